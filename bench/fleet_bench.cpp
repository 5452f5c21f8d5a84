// A fleet of N sites on one mosquitto: N `veltra hub` processes, and this
// program standing in for each site's gateways (two per site, on one air:
// every report is heard by both) and for the users. It measures:
// - command latency: from a command published on a node's topic to the
//   packet reaching a gateway (the moment it goes on the air), idle and
//   under the report load, and to its outcome on the site's sent topic;
// - broadcast completion: one group command on every site's send topic at
//   once, until the last site's outcome;
// - reports end to end: gateway reports at R per site per second, each heard
//   by both gateways, to the hub's merged report on node/<addr>/heard, with
//   loss and latency, and the CPU of the hubs and of the broker per 1,000
//   reports/s.
//   fleet_bench TOOL SITES [SECONDS] [RATE]
// Prints one line of key=value pairs.
#include "support/broker.hpp"
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using veltra::test::kTestKey;
// take() expands a packet for the gateway name "all" into this many replies, and report_load()
// sends each report this many times.
constexpr int kGateways = 2;
// 308 is 0x134, so report_data() splits it: the low byte 0x34 goes into the payload and the high
// part 1 into the body call.
constexpr int kNode = 308;
constexpr unsigned kDurationMs = 100;

// Swallows the library's log lines, so that standard output carries nothing but the result line.
void quiet_library(void *, const char *) {}

std::string hex(const std::uint8_t *data, std::size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < len; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// The manufacturer data of a state report of node 308 whose content carries
// the counter: every report is a new frame and a new state.
std::string report_data(std::uint32_t counter) {
    // The counter sits big-endian in bytes 3 to 6, so 258 becomes 00 00 01 02. take() reads it
    // back from the first eight hex digits of the hub's command text, so moving it here breaks the
    // matching there.
    std::uint8_t payload[12] = {kNode & 0xFF,
                                0x00,
                                0x90, // nine bytes of state, opcode 0
                                static_cast<std::uint8_t>(counter >> 24),
                                static_cast<std::uint8_t>(counter >> 16),
                                static_cast<std::uint8_t>(counter >> 8),
                                static_cast<std::uint8_t>(counter),
                                0,
                                0,
                                0,
                                0,
                                0};
    std::uint8_t body[16] = {};
    package_ble_veltra_body(4, kNode >> 8, static_cast<std::uint8_t>(counter), kTestKey[3], 0,
                            payload, 12, body, kTestKey.data(), 1);
    std::uint8_t out[VELTRA_MAX_ANDROID_PACKET] = {};
    const int n = veltra_android_drv_pkt(body, 16, out, VELTRA_PKT_RADIO);
    return "f0ff" + hex(out, static_cast<std::size_t>(n));
}

// Finds a string member by plain text search, not by parsing: there must be no space around the
// colon, and escapes stay as they are. In {"id":"7"} the key is found at 1, the value starts at 7
// and the closing quote is at 8, which gives "7". An absent member, a number or null gives an
// empty string.
std::string member(const std::string &json, const std::string &name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return {};
    const std::size_t end = json.find('"', at + key.size());
    return json.substr(at + key.size(), end - at - key.size());
}

// veltra/<site>/... : the site's number.
int site_of(const std::string &topic) {
    // The first "/s" has to be the one taken, because later levels such as /send and /sent contain
    // it too. For veltra/s12/sent, atoi starts at "12/sent" and stops at the slash.
    const std::size_t at = topic.find("/s");
    if (at == std::string::npos) return -1;
    return std::atoi(topic.c_str() + at + 2);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU seconds a process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so
    // counting fields is reliable only after the last closing one. Two characters further on
    // begins field 3.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks a second, 250
        // ticks give 2.5 seconds.
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory from the VmRSS line; stol skips the padding and stops before the unit. The
// result is 0 if there is no such line, as when the process has ended, so read it while the hubs
// still run.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// The MQTT client that plays gateways and users. Its state is shared by the calling threads, the
// mosquitto network thread that runs take(), and the thread that runs reply(); mutex_ guards what
// they share, and changed_ wakes both command_round() and reply().
class Fleet {
  public:
    Fleet(int port, int sites)
        : sites_(sites), outcome_at_(static_cast<std::size_t>(sites)),
          packet_at_(static_cast<std::size_t>(sites)), sent_at_(static_cast<std::size_t>(sites)) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new("fleet-bench", true, this);
        // Without this, small publishes could be held back to be joined with later ones, and that
        // delay would show up in the latencies.
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(mosq_, arrived);
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
            throw std::runtime_error("cannot connect");
        }
        // A plus sign matches exactly one topic level. So veltra/+/sent brings the sites' outcomes
        // but not the gateway replies that reply() publishes on veltra/<site>/gw/<gateway>/sent.
        for (const char *filter : {"veltra/+/gw/+/send", "veltra/+/sent", "veltra/+/error",
                                   "veltra/+/node/+/heard", "veltra/+/health"}) {
            mosquitto_subscribe(mosq_, nullptr, filter, 1);
        }
        mosquitto_loop_start(mosq_);
        // Started last, since reply() publishes through mosq_ and uses the queue, the mutex and
        // the condition.
        replies_ = std::thread([this] { reply(); });
    }
    ~Fleet() {
        {
            // Set under the lock, so that reply() cannot miss it between testing quit_ and going
            // to sleep.
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        // The reply thread must end before the client it publishes through is taken down. Replies
        // still queued are dropped.
        replies_.join();
        // loop_stop without force waits for the network thread, which ends once the client has
        // disconnected, so the disconnect comes first and destroy last.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }

    void publish(const std::string &topic, const std::string &payload, bool retain = false,
                 int qos = 1) {
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos, retain);
    }

    // A site counts from its first health message, whatever the payload says; the set keeps
    // repeated messages from counting twice.
    std::size_t healthy() {
        const std::lock_guard lock(mutex_);
        return healthy_.size();
    }

    // Commands to the node of each of the sites given, at once; returns the
    // latencies to the air and to the outcome, in ms.
    void command_round(const std::vector<int> &sites, const std::string &body, bool node_topic,
                       std::vector<double> &to_air, std::vector<double> &to_outcome) {
        // One start time serves the whole round, so a site late in the list also bears the time
        // spent publishing to those before it.
        const Clock::time_point start = Clock::now();
        {
            // The slots are cleared before anything is published. Cleared later, they could lose a
            // quick answer, and left alone, the times of the previous round would satisfy the wait
            // below at once.
            const std::lock_guard lock(mutex_);
            for (const int s : sites) {
                packet_at_[static_cast<std::size_t>(s)] = {};
                outcome_at_[static_cast<std::size_t>(s)] = {};
                sent_at_[static_cast<std::size_t>(s)] = start;
            }
        }
        for (const int s : sites) {
            const std::string site = "veltra/s" + std::to_string(s);
            // A node command goes to a topic such as veltra/s3/node/308/send; a group command goes
            // to veltra/s3/send and names its group in the body.
            publish(node_topic ? site + "/node/" + std::to_string(kNode) + "/send" : site + "/send",
                    body);
        }
        std::unique_lock lock(mutex_);
        // Gives up after 30 seconds. Sites without an outcome by then add nothing to to_outcome,
        // so the vectors may grow by fewer entries than there are sites.
        changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::all_of(sites.begin(), sites.end(), [&](int s) {
                return outcome_at_[static_cast<std::size_t>(s)] != Clock::time_point{};
            });
        });
        for (const int s : sites) {
            const auto i = static_cast<std::size_t>(s);
            // A default time point means that nothing arrived. The two times are checked apart, so
            // a packet that reached the air still counts when its outcome did not come.
            if (packet_at_[i] != Clock::time_point{})
                to_air.push_back(ms_between(start, packet_at_[i]));
            if (outcome_at_[i] != Clock::time_point{}) {
                to_outcome.push_back(ms_between(start, outcome_at_[i]));
            }
        }
    }

    // Reports at rate per site for seconds, each from both gateways.
    void report_load(int rate, int seconds) {
        const std::string line_head =
            R"({"time":"2026-01-01T00:00:00.000000Z","addr":"00:AA:01:00:00:42","addr_type":"public","rssi":-60,"data":")";
        const auto period = milliseconds(10);
        // Reports due per 10 ms tick over all sites: 10 a second on 50 sites gives 5. On 3 sites
        // it gives 0.3, so the first report leaves on the fourth tick, at 1.2, and 0.2 is carried
        // over; the carried fraction keeps the average rate right.
        const double per_tick = static_cast<double>(rate) * static_cast<double>(sites_) / 100.0;
        double owed = 0;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
        Clock::time_point tick = Clock::now();
        int next_site = 0;
        while (Clock::now() < end) {
            owed += per_tick;
            for (; owed >= 1; owed -= 1) {
                const std::uint32_t counter = ++counter_;
                const std::string data = report_data(counter);
                {
                    // The time is stored before publishing. Otherwise the hub's merged report
                    // could come back before its entry exists and be counted as lost.
                    const std::lock_guard lock(mutex_);
                    report_sent_[counter] = Clock::now();
                }
                const std::string line = line_head + data + R"(","report":null})";
                const std::string site = "veltra/s" + std::to_string(next_site) + "/gw/g";
                // Both gateways send the identical line, at QoS 0, so a copy may be dropped
                // without being sent again.
                for (int g = 0; g < kGateways; ++g)
                    publish(site + std::to_string(g) + "/report", line, false, 0);
                next_site = (next_site + 1) % sites_;
                // Counts the report once, not once per gateway, to match the one merged report
                // expected back.
                ++reports_offered_;
            }
            // The tick advances by a fixed step and not from the current time, so a late pass is
            // followed by shorter sleeps that catch up.
            tick += period;
            std::this_thread::sleep_until(tick);
        }
    }

    // Read without the lock, so call it only after the thread running report_load() has been
    // joined.
    std::size_t reports_offered() const { return reports_offered_; }
    std::vector<double> report_latencies() {
        const std::lock_guard lock(mutex_);
        return report_latency_;
    }

  private:
    struct Reply {
        Clock::time_point due;
        std::string topic;
        std::string payload;
        // Reversed on purpose: priority_queue puts the largest element on top, and here that has
        // to be the reply due first.
        bool operator<(const Reply &other) const { return due > other.due; }
    };

    // A plain function for the C callback; self is the pointer given to mosquitto_new. Topic and
    // payload are copied because the library frees the message after the callback returns.
    static void arrived(mosquitto *, void *self, const mosquitto_message *message) {
        auto *fleet = static_cast<Fleet *>(self);
        const std::string topic = message->topic;
        const std::string payload(static_cast<const char *>(message->payload),
                                  static_cast<std::size_t>(message->payloadlen));
        fleet->take(topic, payload);
    }

    void take(const std::string &topic, const std::string &payload) {
        // Taken before the lock, so that waiting for the mutex does not count as latency.
        const Clock::time_point now = Clock::now();
        const int site = site_of(topic);
        // The site number indexes the per-site vectors, so a topic outside the fleet has to stop
        // here.
        if (site < 0 || site >= sites_) return;
        const auto i = static_cast<std::size_t>(site);
        std::unique_lock lock(mutex_);
        if (topic.find("/health") != std::string::npos) {
            healthy_.insert(site);
        } else if (topic.size() > 5 && topic.compare(topic.size() - 5, 5, "/send") == 0 &&
                   topic.find("/gw/") != std::string::npos) {
            // The first packet of a round sets the time; further ones do not move it, but are
            // still answered below.
            if (packet_at_[i] == Clock::time_point{}) packet_at_[i] = now;
            // The gateways advertise it for its duration, then say so.
            const std::string id = member(payload, "id");
            const std::string base = "veltra/s" + std::to_string(site) + "/gw/";
            std::vector<std::string> gateways;
            // Cuts the gateway's name from between base and the five characters of "/send":
            // veltra/s3/gw/g1/send has 20 characters, and 20 - 13 - 5 leaves the two of "g1".
            const std::string gw = topic.substr(base.size(), topic.size() - base.size() - 5);
            if (gw == "all") {
                for (int g = 0; g < kGateways; ++g)
                    gateways.push_back("g" + std::to_string(g));
            } else {
                gateways.push_back(gw);
            }
            for (const std::string &g : gateways) {
                // The reply repeats the packet's id and is queued rather than slept for, as this
                // runs on the network thread and a sleep would hold up all other messages.
                replies_due_.push({now + milliseconds(kDurationMs), base + g + "/sent",
                                   "{\"id\":\"" + id + "\",\"mode\":\"radio\",\"duration_ms\":" +
                                       std::to_string(kDurationMs) + "}"});
            }
            lock.unlock();
            changed_.notify_all();
            return;
        } else if (topic.size() > 5 && topic.compare(topic.size() - 5, 5, "/sent") == 0) {
            // The first outcome since command_round() cleared the slot is the one kept.
            if (outcome_at_[i] == Clock::time_point{}) outcome_at_[i] = now;
        } else if (topic.find("/heard") != std::string::npos) {
            const std::string command = member(payload, "command");
            // Eight hex digits are the four counter bytes: "00000102" gives 258. A shorter command
            // cannot hold a counter and is passed over.
            if (command.size() >= 8) {
                const auto counter = static_cast<std::uint32_t>(
                    std::strtoul(command.substr(0, 8).c_str(), nullptr, 16));
                const auto found = report_sent_.find(counter);
                if (found != report_sent_.end()) {
                    report_latency_.push_back(ms_between(found->second, now));
                    // Erasing the entry makes a second merged report with the same counter count
                    // for nothing, so the number of latencies is the number of distinct reports
                    // delivered.
                    report_sent_.erase(found);
                }
            }
        }
        lock.unlock();
        changed_.notify_all();
    }

    // Sends queued replies when they fall due. Each wake-up goes back to the top of the loop, so a
    // spurious one does no harm and a newly queued reply is taken into account.
    void reply() {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (replies_due_.empty()) {
                changed_.wait_for(lock, milliseconds(50));
                continue;
            }
            // Copied, because pop() destroys the element and the publish happens after that.
            const Reply next = replies_due_.top();
            if (Clock::now() < next.due) {
                changed_.wait_until(lock, next.due);
                continue;
            }
            replies_due_.pop();
            // Released while publishing, so that take() can go on recording arrivals.
            lock.unlock();
            publish(next.topic, next.payload);
            lock.lock();
        }
    }

    int sites_;
    mosquitto *mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool quit_ = false;
    std::set<int> healthy_;
    // Indexed by site number, like packet_at_; a default time point stands for no arrival in the
    // current round.
    std::vector<Clock::time_point> outcome_at_;
    std::vector<Clock::time_point> packet_at_;
    std::vector<Clock::time_point> sent_at_;
    std::priority_queue<Reply> replies_due_;
    std::thread replies_;
    std::atomic<std::uint32_t> counter_{0};
    std::size_t reports_offered_ = 0;
    // Reports sent and not yet seen back, by counter; what stays here to the end is what the
    // result line calls lost.
    std::map<std::uint32_t, Clock::time_point> report_sent_;
    std::vector<double> report_latency_;
};

pid_t spawn_hub(const std::string &tool, const std::string &url, int site) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The hubs inherit this program's standard output, so theirs goes to /dev/null to keep the
        // result line alone.
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        // This name becomes the site level of the topics, and site_of() relies on its form of "s"
        // and a number.
        const std::string name = "s" + std::to_string(site);
        execl(tool.c_str(), tool.c_str(), "hub", "--mqtt", url.c_str(), "--site", name.c_str(),
              "--id", "h", "--key", veltra::test::kTestKeyText, static_cast<char *>(nullptr));
        // Reached only if execl failed. _exit leaves without running the parent's exit handlers or
        // flushing its copied stdio buffers.
        _exit(127);
    }
    return pid;
}

void end_hub(pid_t pid) {
    // Only our own child, checked by its command line.
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    // Arguments in cmdline are separated by zero bytes, so this reads the program's path alone.
    std::getline(cmdline, first, '\0');
    if (first.find("veltra") != std::string::npos) kill(pid, SIGTERM);
    int status = 0;
    // Waits for the hub to end and reaps it, so no zombie is left.
    waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fleet_bench TOOL SITES [SECONDS] [RATE]\n");
        return 2;
    }
    const std::string tool = argv[1];
    const int sites = std::atoi(argv[2]);
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    const int rate = argc > 4 ? std::atoi(argv[4]) : 10;
    veltra_set_log_function(quiet_library, nullptr);
    // report_data() encodes with this key setup, so it has to come before the load starts.
    veltra_variable_init(kTestKey.data(), 1);

    veltra::gateway_test::BrokerSetup setup;
    setup.quiet = true;
    // Declared before the fleet and therefore destroyed after it, so the client disconnects while
    // the broker still runs.
    veltra::gateway_test::Broker broker(setup);
    const pid_t mosquitto_pid = broker.pid();
    Fleet fleet(broker.port(), sites);
    for (int s = 0; s < sites; ++s) {
        for (int g = 0; g < kGateways; ++g) {
            // Retained, so that hubs started later still learn on subscribing that their gateways
            // are online.
            fleet.publish("veltra/s" + std::to_string(s) + "/gw/g" + std::to_string(g) + "/status",
                          "online", true);
        }
    }
    std::vector<pid_t> hubs;
    for (int s = 0; s < sites; ++s)
        hubs.push_back(spawn_hub(tool, broker.url(), s));
    const Clock::time_point started = Clock::now();
    // Waits at most 120 seconds and then goes on with the sites that are up. Polling every 100 ms
    // limits how finely start_s can be read.
    while (fleet.healthy() < static_cast<std::size_t>(sites) &&
           Clock::now() - started < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    const double start_s = ms_between(started, Clock::now()) / 1000;

    const std::string control = R"({"command":"device_control","data":"01","duration_ms":100})";
    std::vector<double> idle_air, idle_outcome;
    // Every site at least once, in rounds of at most 50 sites at a time, at
    // least 100 commands.
    const int commands = std::max(100, sites);
    const int per_round = std::min(50, sites);
    for (int done = 0; done < commands; done += per_round) {
        std::vector<int> round;
        for (int k = 0; k < per_round; ++k)
            round.push_back((done + k) % sites);
        fleet.command_round(round, control, true, idle_air, idle_outcome);
    }

    // Broadcast: one group command on every site at once.
    std::vector<double> b_air, b_outcome;
    std::vector<int> all(static_cast<std::size_t>(sites));
    for (int s = 0; s < sites; ++s)
        all[static_cast<std::size_t>(s)] = s;
    fleet.command_round(
        all, R"({"command":"group_control","group_id":1,"dev_type":1,"duration_ms":100})", false,
        b_air, b_outcome);

    // Reports, with commands beside them.
    double hub_cpu = 0;
    // Subtracting the readings now and adding the later ones leaves the CPU time used in between:
    // 2 and 3 seconds before, 2.5 and 3.5 after, give 1.
    for (const pid_t pid : hubs)
        hub_cpu -= cpu_seconds(pid);
    double broker_cpu = -cpu_seconds(mosquitto_pid);
    std::vector<double> busy_air, busy_outcome;
    std::thread load([&] { fleet.report_load(rate, seconds); });
    const Clock::time_point load_end = Clock::now() + std::chrono::seconds(seconds);
    // Lets the load settle before the first command is timed.
    std::this_thread::sleep_for(milliseconds(500));
    // No command starts in the last second, so that those timed run beside the reports. With
    // SECONDS at 1 none runs, and the busy percentiles print as -1.
    for (int k = 0; Clock::now() + milliseconds(1000) < load_end; ++k) {
        fleet.command_round({k % sites}, control, true, busy_air, busy_outcome);
        std::this_thread::sleep_for(milliseconds(100));
    }
    // Joined before the CPU readings and before reports_offered() is read.
    load.join();
    for (const pid_t pid : hubs)
        hub_cpu += cpu_seconds(pid);
    broker_cpu += cpu_seconds(mosquitto_pid);
    // Comes after the CPU readings, so the drain adds nothing to them. A report arriving later
    // than this counts as lost.
    std::this_thread::sleep_for(milliseconds(3000)); // the last reports drain
    long rss = 0;
    for (const pid_t pid : hubs)
        rss += rss_kib(pid);

    const std::vector<double> lat = fleet.report_latencies();
    const double offered = static_cast<double>(fleet.reports_offered());
    // The rate actually offered, not the one asked for. At 5000 reports in 10 seconds per_thousand
    // is 0.5, so 2 CPU seconds print as 100 * 2 / 10 / 0.5 = 40 percent.
    const double per_s = offered / seconds;
    const double per_thousand = per_s / 1000;
    // The broadcast time is the slowest outcome among those that came, so read it together with
    // broadcast_outcomes, which shows whether all sites answered.
    std::printf("sites=%d start_s=%.1f cmd_air_ms_p50=%.1f cmd_air_ms_p99=%.1f "
                "cmd_outcome_ms_p50=%.1f cmd_outcome_ms_p99=%.1f cmds=%zu busy_cmd_air_ms_p50=%.1f "
                "busy_cmd_air_ms_p99=%.1f busy_cmds=%zu broadcast_all_outcomes_ms=%.1f "
                "broadcast_outcomes=%zu/%d reports_offered_per_s=%.0f reports_delivered=%zu/%.0f "
                "lost=%.0f report_ms_p50=%.1f report_ms_p99=%.1f hub_cpu_pct_per_1000=%.1f "
                "broker_cpu_pct_per_1000=%.1f hub_rss_kib_each=%ld\n",
                sites, start_s, percentile(idle_air, 0.5), percentile(idle_air, 0.99),
                percentile(idle_outcome, 0.5), percentile(idle_outcome, 0.99), idle_air.size(),
                percentile(busy_air, 0.5), percentile(busy_air, 0.99), busy_air.size(),
                b_outcome.empty() ? -1.0 : *std::max_element(b_outcome.begin(), b_outcome.end()),
                b_outcome.size(), sites, per_s, lat.size(), offered,
                offered - static_cast<double>(lat.size()), percentile(lat, 0.5),
                percentile(lat, 0.99), 100 * hub_cpu / seconds / per_thousand,
                100 * broker_cpu / seconds / per_thousand, rss / sites);
    // The hubs are stopped while the broker is still up; fleet and broker go when main returns.
    for (const pid_t pid : hubs)
        end_hub(pid);
    return 0;
}
