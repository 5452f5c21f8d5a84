/*
 * Runs a private mosquitto for a test. The Broker constructor writes a configuration into a fresh
 * directory, starts the program as a child process and returns once its ports accept connections;
 * stop() or kill() ends it, start() brings it back with the same configuration, and the destructor
 * removes the directory. pid_ above zero means a child is still to be reaped.
 * enter_private_network() moves the calling process into its own network and mounts, and has to
 * come before a broker is started that should live in there.
 */
#include "support/broker.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace veltra::gateway_test {

namespace {

// mkdtemp() replaces the six X in place, so the string it was given is afterwards the name of the
// new directory.
std::string make_dir() {
    std::string pattern = std::filesystem::temp_directory_path() / "veltra_broker_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// True once something listens on the loopback port. The connection is closed at once without a
// byte sent.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A CA and a server certificate for localhost and 127.0.0.1, made fresh.
void make_certificates(const std::string &dir) {
    // The CA comes first because it signs the server's request. -nodes leaves the keys without a
    // passphrase, so nothing has to prompt for one. The cd happens in the child shell and leaves
    // the test's own directory alone.
    shell("cd '" + dir +
          "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=veltra-test-ca "
          "-keyout ca.key -out ca.crt 2>/dev/null"
          " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key "
          "-out server.csr 2>/dev/null"
          " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext"
          " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
          "-days 2 -extfile san.ext -out server.crt 2>/dev/null");
}

// The kernel wants a uid or gid map in one write(), so a short write counts as a failure and is
// not continued.
bool write_proc(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Reads errno, so it must be called before another system call can change it.
std::string failed(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

// Returns an empty string on success, else what went wrong. Call it before starting threads: the
// kernel refuses a new user namespace to a process with several, and threads already running would
// stay in the old network.
std::string enter_private_network() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        // Not root: a user namespace gives the rights within.
        const uid_t uid = getuid();
        // Both ids are read before unshare(): inside the new user namespace they show as the
        // overflow id until the maps are written.
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
            return failed("cannot enter a network namespace of its own (unshare)");
        }
        // Without privileges, gid_map can be written only after setgroups has been denied. The
        // result is not checked here, since a refusal shows up in the gid_map write.
        write_proc("/proc/self/setgroups", "deny");
        // User 1000 writes "0 1000 1": one id, root inside, the old user outside.
        if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            return failed("cannot map the user into its namespace");
        }
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
    // Built before close(), which could overwrite errno.
    const std::string down = up ? "" : failed("cannot bring the loopback up");
    if (fd >= 0) close(fd);
    if (!up) return down;
    // Where / is a shared mount, the bind mount below would otherwise spread to the rest of the
    // system.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
        return failed("cannot make the mounts private");
    }
    const std::string dir = make_dir();
    const std::string hosts = dir + "/hosts";
    write_file(hosts, "::1 localhost ip6-localhost ip6-loopback\n127.0.0.1 localhost\n");
    const bool bound = mount(hosts.c_str(), "/etc/hosts", "none", MS_BIND, nullptr) == 0;
    const std::string problem = bound ? "" : failed("cannot put a private /etc/hosts in place");
    std::error_code ignored;
    // The bind mount keeps the file itself alive, so its name and directory can go.
    std::filesystem::remove_all(dir, ignored);
    return problem;
}

// A status other than 0 covers both a failing command and a shell that could not be started. The
// exception repeats the command, so no password belongs in it.
void shell(const std::string &command) {
    const int status = std::system(command.c_str());
    if (status != 0) throw std::runtime_error("failed: " + command);
}

// Port 0 lets the kernel choose, and getsockname() tells which port it chose. The socket is closed
// again so that mosquitto can bind the number.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

Broker::Broker(BrokerSetup setup) : setup_(std::move(setup)), dir_(make_dir()) {
    port_ = free_port();
    std::ostringstream conf;
    // Run as whoever runs the test: as root mosquitto would switch to its own
    // user, who cannot read this directory.
    const passwd *me = getpwuid(getuid());
    conf << "user " << (me != nullptr ? me->pw_name : "root") << "\n"
         << "per_listener_settings false\n"
         << (setup_.persistent ? "persistence true\npersistence_location " + dir_ + "/\n"
                               : std::string("persistence false\n"))
         // The flood tests count every message: the broker must drop none.
         << "max_queued_messages 100000\n"
         // Without it the broker holds small messages back (Nagle) for tens of ms.
         << "set_tcp_nodelay true\n"
         << "log_dest file " << dir_ << "/broker.log\n"
         << (setup_.quiet ? "log_type error\n" : "log_type all\n") << "listener " << port_
         << " 127.0.0.1\n";
    // With per_listener_settings false, the choice made here holds for the plain and the TLS
    // listener alike.
    if (setup_.user.empty()) {
        conf << "allow_anonymous true\n";
    } else {
        // The password goes in a file that mosquitto_passwd then hashes in
        // place, so that it never appears on a command line.
        std::string users = setup_.user + ":" + setup_.password + "\n";
        if (!setup_.other_user.empty()) {
            users += setup_.other_user + ":" + setup_.other_password + "\n";
        }
        write_file(dir_ + "/passwords", users);
        shell("mosquitto_passwd -U '" + dir_ + "/passwords'");
        conf << "allow_anonymous false\npassword_file " << dir_ << "/passwords\n";
    }
    if (!setup_.acl_file.empty()) conf << "acl_file " << setup_.acl_file << "\n";
    if (setup_.tls) {
        make_certificates(dir_);
        ca_file_ = dir_ + "/ca.crt";
        // A port other than 0 also tells start() to wait for the TLS listener.
        tls_port_ = free_port();
        conf << "listener " << tls_port_ << " 127.0.0.1\n"
             << "cafile " << ca_file_ << "\n"
             << "certfile " << dir_ << "/server.crt\n"
             << "keyfile " << dir_ << "/server.key\n";
    }
    // Last: a bridge's lines belong to its connection up to the end.
    conf << setup_.extra;
    // Written once and kept: a later start() reuses the ports, so url() stays valid, and a
    // persistent broker finds its stored data again.
    config_ = dir_ + "/mosquitto.conf";
    write_file(config_, conf.str());
    start();
}

Broker::~Broker() {
    // The broker has to be gone before its directory is removed, as it keeps its log and any
    // stored data there.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Does nothing while a child is held. Otherwise returns only when every configured port accepts,
// or throws with the broker's log.
void Broker::start() {
    if (pid_ > 0) return;
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        execlp("mosquitto", "mosquitto", "-c", config_.c_str(), static_cast<char *>(nullptr));
        // Reached only when exec fails. _exit() skips the exit handlers and stream buffers copied
        // from the test; the parent sees the child's end in the loop below.
        _exit(127);
    }
    pid_ = pid;
    // 500 tries with pauses of 10 ms: about five seconds.
    for (int i = 0; i < 500; ++i) {
        if (accepts(port_) && (tls_port_ == 0 || accepts(tls_port_))) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped, so its number may go to another process; end() must not
            // signal it.
            pid_ = -1;
            throw std::runtime_error("mosquitto exited at start:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No destructor runs after a constructor throws: a broker left behind
    // would hold the test's output open until ctest's timeout.
    const std::string seen = log();
    kill();
    throw std::runtime_error("mosquitto did not start listening:\n" + seen);
}

// Signals the child, waits about ten seconds (1000 times 10 ms), then turns to SIGKILL. It leaves
// pid_ at -1, so a second call does nothing and start() may run again.
void Broker::end(int signal) {
    if (pid_ <= 0) return;
    // Only the process this fixture started, and only while it is still ours.
    std::ifstream cmdline("/proc/" + std::to_string(pid_) + "/cmdline");
    std::string first;
    // The arguments in cmdline are separated by NUL, so this reads the program name alone. For a
    // child that has exited but is not yet reaped the file is empty: no signal is sent, and
    // waitpid() below collects it.
    std::getline(cmdline, first, '\0');
    const bool ours = first.find("mosquitto") != std::string::npos;
    if (ours) ::kill(pid_, signal);
    int status = 0;
    // A broker that does not stop when asked is killed, not waited for.
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop has already reaped the child, this call returns -1 and not 0, and the block is
    // skipped.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        if (ours) ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

// Ends the broker like a crash: it gets no chance to save its state or take leave of its clients.
void Broker::kill() {
    end(SIGKILL);
}

// SIGTERM lets mosquitto shut down in order and, if persistent, write its data for the next
// start().
void Broker::stop() {
    end(SIGTERM);
}

std::string Broker::url() const {
    return "mqtt://127.0.0.1:" + std::to_string(port_);
}

// Uses the name localhost, which the server certificate covers along with 127.0.0.1. Only of use
// when the setup asked for TLS.
std::string Broker::tls_url() const {
    return "mqtts://localhost:" + std::to_string(tls_port_);
}

// Reads the whole file anew on each call. If it does not exist yet the result is empty, which lets
// start() call this for a broker that never got going.
std::string Broker::log() const {
    std::ifstream in(dir_ + "/broker.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace veltra::gateway_test
