// A real mosquitto broker of the test's own: its configuration, password
// file and certificates in a directory of its own, listening on free
// loopback ports, started and stopped (by its PID) by the test.
#pragma once

#include <string>
#include <sys/types.h>

namespace veltra::gateway_test {

struct BrokerSetup {
    bool tls = false;        // a second listener with a certificate of a test CA
    bool persistent = false; // sessions and queued messages kept across restarts
    std::string user;        // when set, only this user with this password may connect
    std::string password;
    std::string other_user; // a second user, with other_password
    std::string other_password;
    std::string acl_file; // access control, when set
    std::string extra;    // more configuration lines (a bridge)
    bool quiet = false;   // log errors only: a benchmark's load would fill the log

    static BrokerSetup with_tls() {
        BrokerSetup setup;
        setup.tls = true;
        return setup;
    }
    static BrokerSetup with_persistence() {
        BrokerSetup setup;
        setup.persistent = true;
        return setup;
    }
    static BrokerSetup with_user(std::string name, std::string secret) {
        BrokerSetup setup;
        setup.user = std::move(name);
        setup.password = std::move(secret);
        return setup;
    }
};

class Broker {
  public:
    explicit Broker(BrokerSetup setup = {});
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // Starts (again, on the same ports) and waits until it accepts connections.
    void start();
    // SIGKILL, as when the broker's machine goes away.
    void kill();
    void stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    std::string url() const;     // mqtt://127.0.0.1:PORT
    std::string tls_url() const; // mqtts://localhost:TLS_PORT
    const std::string &ca_file() const { return ca_file_; }
    const std::string &dir() const { return dir_; }
    std::string log() const;

  private:
    void end(int signal);

    BrokerSetup setup_;
    std::string dir_;
    std::string config_;
    std::string ca_file_;
    int port_ = 0;
    int tls_port_ = 0;
    pid_t pid_ = -1;
};

// Puts the process in a network namespace of its own, as a fresh Debian 12
// root is: loopback up with 127.0.0.1 and ::1, and a private /etc/hosts in
// which localhost is ::1 first, then 127.0.0.1. Brokers listen on 127.0.0.1
// only, so that a client which tries the first address alone fails here on
// every machine. Call it before any thread starts (an unprivileged user gets
// a user namespace for it). Returns the problem, empty on success.
std::string enter_private_network();

// A port on 127.0.0.1 that nothing listens on now.
int free_port();

// Runs a shell command line made by the test; fails the test when it fails.
void shell(const std::string &command);

} // namespace veltra::gateway_test
