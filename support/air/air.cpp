/*
 * Runs radio tests against programs started as child processes: btvirt supplies the air, through
 * sockets in /tmp or as new kernel adapters, and the tool, a bus with bluetoothd and in-process
 * devices or fake controllers meet on it. Children start through spawn and are stopped and reaped
 * through end_child, while their output goes to scratch files that the waiting functions read
 * again on each poll. PrivateTmp::SetUp has to run before children or threads exist, because the
 * mount namespace is inherited from the thread that enters it. What it finds wrong is kept as
 * text, and AirTest::SetUp turns that into a skip or a failure.
 */
#include "support/air.hpp"

#include "kernel_bluetooth.hpp"
#include "support/hex.hpp"
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace veltra::radio_test {

namespace {

using Clock = std::chrono::steady_clock;

// Empty means the air can be used. PrivateTmp::SetUp stores the reason here instead of throwing,
// so the tests themselves can report it.
std::string g_problem;

// The message takes errno as it stands at the throw, so the condition has to come from a call that
// sets it, or the caller must set it first, as spawn does.
void check(bool ok, const std::string &what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A file that cannot be opened gives the same empty text as an empty one, which the polling
// callers simply take as "not there yet". Reading to the end of the stream also suits /proc files,
// which report a size of 0.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The condition is tested before the clock, so it is tried at least once even with a timeout of 0.
// It runs again about every 10 ms, so it must bear repeating.
bool wait_until(const std::function<bool()> &done, milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// Ends a child of this process. Its command line may not name the program
// started (a launcher that execs qemu-user), so it is known by its parent:
// unreaped, its PID cannot be another's. One that ignores SIGTERM is killed
// after a while, so a test never waits for ever.
void end_child(int pid, const std::string &program) {
    // kill takes 0 and negative numbers as process groups or as all processes, so a child that was
    // never started or is already collected must stop here.
    if (pid <= 0) return;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last one. From "70 (a) b) S 42 ..." the scan starts at " S 42",
    // skips the state and reads parent 42.
    const std::size_t close_paren = stat.rfind(')');
    // Stays -1 when the stat file is gone or unreadable. That equals no PID, so nothing is
    // signalled.
    long parent = -1;
    if (close_paren != std::string::npos)
        std::sscanf(stat.c_str() + close_paren + 1, " %*c %ld", &parent);
    if (parent != getpid()) {
        std::fprintf(stderr, "not ending %d (%s): not a child of this test\n", pid,
                     program.c_str());
        return;
    }
    kill(pid, SIGTERM);
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs. One that had already exited is a
    // zombie until now and is collected on the first try.
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                    std::chrono::seconds(60))) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Starts args[0], a path that is not looked up in PATH, and returns its PID, which the caller owes
// to end_child or waitpid. A negative descriptor leaves that stream as inherited; a failed start
// throws.
int spawn(const std::vector<std::string> &args, const std::vector<std::string> &extra_env,
          int in_fd, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates at 0, 1 and 2 lose the close-on-exec flag, so they survive in the child while
    // the O_CLOEXEC originals close there.
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        // A key in the test run's own environment must not reach the children unnoticed. The 11
        // characters include the "=", so longer names with the same beginning are kept, and a key
        // given in extra_env still arrives because that is appended after this filter.
        if (std::strncmp(*e, "VELTRA_KEY=", 11) != 0) env.emplace_back(*e);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv_strings = args;
    // These pointers lead into argv_strings, and those of envp into env, so neither vector may
    // change between here and posix_spawn.
    std::vector<char *> argv;
    for (std::string &a : argv_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number and need not set errno, where check looks for it.
    errno = result;
    check(result == 0, "spawning " + args[0]);
    return pid;
}

// The folder is made on the first call and shared by the rest of the process. Should mkdtemp fail,
// the exception leaves the static unset and the next call tries again.
std::string scratch() {
    static const std::string dir = [] {
        char path[] = "/tmp/veltra_radio_XXXXXX";
        check(mkdtemp(path) != nullptr, "mkdtemp");
        return std::string(path);
    }();
    return dir;
}

// One counter serves all stems, so asking for "out" and then "err" gives for example out1 and
// err2. Only the name is made here, not the file.
std::string fresh_path(const std::string &stem) {
    static int counter = 0;
    return scratch() + "/" + stem + std::to_string(++counter);
}

void write_all(int fd, const Bytes &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error instead of a SIGPIPE that would
        // end the test program. A pseudo-terminal is no socket and refuses send with ENOTSOCK,
        // hence the plain write after it.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// An address as scans print it: most significant byte first.
std::string address_text(const std::uint8_t *addr) {
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", addr[5], addr[4], addr[3],
                  addr[2], addr[1], addr[0]);
    return text;
}

} // namespace

namespace {

// The folders of the shared /tmp, bound back into the private one: a build
// tree may live there. btvirt's sockets are files, so they start afresh.
void keep_folders_of(int old_tmp) {
    // The descriptor was opened before the tmpfs covered /tmp and is the way left to the old
    // folder. The stream takes it over, so closedir closes it too.
    DIR *dir = fdopendir(old_tmp);
    if (dir == nullptr) return;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        // d_type can be DT_UNKNOWN (under qemu-arm, for one), so ask stat.
        if (name == "." || name == ".." ||
            fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode)) {
            // Links are not followed by the stat above, so a link to a folder is passed over like
            // a plain file.
            continue;
        }
        // mount takes paths, not descriptors, and /tmp/name already means the new tmpfs. Going
        // through /proc/self/fd reaches the old folder of that name.
        const std::string source = "/proc/self/fd/" + std::to_string(dirfd(dir)) + "/" + name;
        const std::string target = "/tmp/" + name;
        if (mkdir(target.c_str(), 0700) == 0) {
            mount(source.c_str(), target.c_str(), "none", MS_BIND | MS_REC, nullptr);
        }
    }
    closedir(dir);
}

} // namespace

// Returns an empty string on success, else the reason. The new namespace holds for the calling
// thread and for the threads and children it starts later; those already running keep the shared
// /tmp.
std::string enter_private_tmp() {
    if (unshare(CLONE_NEWNS) != 0) {
        return std::string("cannot enter a mount namespace of its own (unshare: ") +
               std::strerror(errno) + ")";
    }
    // Opened before the mount below, after which the path /tmp leads to the empty tmpfs.
    const int old_tmp = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The tree is made private first: where / is a shared mount, the tmpfs would otherwise spread
    // to the namespace the process came from and cover /tmp there.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        // close may overwrite errno, so it is kept for the message.
        const int error = errno;
        if (old_tmp >= 0) close(old_tmp);
        return std::string("cannot mount a private /tmp (") + std::strerror(error) + ")";
    }
    if (old_tmp >= 0) keep_folders_of(old_tmp);
    return {};
}

const std::string &air_problem() {
    return g_problem;
}
void set_air_problem(std::string problem) {
    g_problem = std::move(problem);
}

void PrivateTmp::SetUp() {
    if (access(VELTRA_BTVIRT, X_OK) != 0) {
        set_air_problem("btvirt is not installed (Debian package bluez-test-tools)");
        return;
    }
    set_air_problem(enter_private_tmp());
}

// Only the exact value "kernel" selects the kernel's adapters; unset or anything else means the
// emulator. The variable is read anew on each call, so it must not change while a Btvirt lives:
// its destructor asks again how to clean up.
AirKind air_kind() {
    const char *kind = std::getenv("VELTRA_AIR");
    return kind != nullptr && std::string(kind) == "kernel" ? AirKind::kernel : AirKind::emulator;
}

milliseconds patience() {
    return air_kind() == AirKind::kernel ? milliseconds(20000) : milliseconds(5000);
}

void AirTest::SetUp() {
    if (!air_problem().empty()) {
        // Set to any value, this variable makes a missing air a failure, so a run that must cover
        // the radio cannot pass by skipping. Both macros return, and no btvirt is started.
        if (std::getenv("VELTRA_RADIO_REQUIRED") != nullptr) FAIL() << air_problem();
        GTEST_SKIP() << air_problem();
    }
    air_ = std::make_unique<Btvirt>(kernel_adapters());
}

namespace {

const char *const kAdapters = "/sys/class/bluetooth";

// The kernel's hciN, in index order.
std::vector<std::string> kernel_adapters() {
    // Paired with the number because sorting by name alone would put hci10 before hci2.
    std::vector<std::pair<int, std::string>> found;
    // Without Bluetooth in the kernel the folder is missing, and the result is an empty list, not
    // an error.
    if (DIR *dir = opendir(kAdapters)) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // hciN:M entries are connections, not adapters.
            if (name.rfind("hci", 0) == 0 && name.find(':') == std::string::npos) {
                found.emplace_back(std::atoi(name.c_str() + 3), name);
            }
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto &f : found)
        names.push_back(f.second);
    return names;
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &n : names)
        text += (text.empty() ? "" : " ") + n;
    return text.empty() ? "none" : text;
}

} // namespace

// Returns only once the air answers: in emulator mode when both server sockets exist, in kernel
// mode when the new adapters have appeared and each could be opened. adapters_ stays empty in
// emulator mode, which is how hci() tells the two apart.
Btvirt::Btvirt(Flavour flavour) {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (air_kind() == AirKind::emulator) {
        pid_ =
            spawn({VELTRA_BTVIRT, "-s"}, {"LD_PRELOAD=" VELTRA_AF_ALG_SHIM}, -1, null_fd, null_fd);
        close(null_fd);
        const bool up = wait_until(
            [] {
                struct stat s {};
                return stat("/tmp/bt-server-le", &s) == 0 &&
                       stat("/tmp/bt-server-bredrle", &s) == 0;
            },
            milliseconds(3000));
        if (!up) throw std::runtime_error("btvirt did not create its servers in /tmp");
        return;
    }
    // Taken before btvirt starts, since its adapters are recognised only by not being in this
    // list. With hci0 before and hci0 and hci1 after, hci1 alone is collected.
    const std::vector<std::string> before = kernel_adapters();
    std::vector<std::string> args{VELTRA_BTVIRT, "-l" + std::to_string(kParties)};
    // Goes in at index 1 because args[0] is the program's path.
    if (flavour == Flavour::le) args.insert(args.begin() + 1, "-L");
    pid_ = spawn(args, {}, -1, null_fd, null_fd);
    close(null_fd);
    const bool up = wait_until(
        [&] {
            // Each poll lists the adapters afresh. Without clearing, names from the last poll
            // would be added again and the count could jump past kParties.
            adapters_.clear();
            for (const std::string &name : kernel_adapters()) {
                if (std::find(before.begin(), before.end(), name) == before.end()) {
                    adapters_.push_back(name);
                }
            }
            return adapters_.size() == kParties;
        },
        patience());
    if (!up) {
        throw std::runtime_error("btvirt -l" + std::to_string(kParties) + " made " +
                                 joined(adapters_) + " (adapters before it: " + joined(before) +
                                 "; is hci_vhci loaded?)");
    }
    // A new adapter is busy until the kernel has set it up.
    for (const std::string &name : adapters_) {
        std::string last;
        const bool free = wait_until(
            [&] {
                hci::Transport transport;
                const hci::Status s = hci::open_transport(name, transport);
                // Keeps the newest error so that a timeout can say why the adapter would not open.
                last = s.error;
                return s.ok();
            },
            patience());
        if (!free) throw std::runtime_error("the new adapter stays busy: " + last);
    }
}

Btvirt::~Btvirt() {
    end_child(pid_, "btvirt");
    if (air_kind() == AirKind::kernel) {
        // The next air must not take a going adapter for one of its own.
        wait_until(
            [this] {
                const std::vector<std::string> now = kernel_adapters();
                return std::none_of(adapters_.begin(), adapters_.end(), [&](const std::string &a) {
                    return std::find(now.begin(), now.end(), a) != now.end();
                });
            },
            milliseconds(5000));
        return;
    }
    // A socket file outlives its server. One left here would satisfy the next constructor's stat
    // before the new btvirt is listening.
    unlink("/tmp/bt-server-le");
    unlink("/tmp/bt-server-bredrle");
    unlink("/tmp/bt-server-bredr");
    unlink("/tmp/bt-server-amp");
    unlink("/tmp/bt-server-mon");
}

// The bus comes first and its socket is waited for, because bluetoothd connects to it on starting.
// bluetoothd itself is not waited for, so callers have to poll for what they need from it.
Bluetoothd::Bluetoothd() : dir_(fresh_path("bluetoothd")) {
    check(mkdir(dir_.c_str(), 0700) == 0, "mkdir " + dir_);
    const std::string socket = dir_ + "/bus";
    address_ = "unix:path=" + socket;
    // A system bus that lets everyone talk to everyone: only this test's
    // programs are on it.
    std::ofstream(dir_ + "/bus.conf")
        << "<busconfig><type>system</type><listen>" << address_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
           "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
           "</policy></busconfig>\n";
    // Opened once for both daemons: they share one file offset, so their lines follow one another
    // instead of overwriting.
    const int log = open((dir_ + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // --nofork keeps the daemon in the process whose PID spawn returned, and end_child depends on
    // that; --nodetach does the same for bluetoothd.
    bus_pid_ = spawn(
        {VELTRA_DBUS_DAEMON, "--config-file=" + dir_ + "/bus.conf", "--nofork", "--nopidfile"}, {},
        -1, log, log);
    if (!wait_until(
            [&] {
                struct stat st {};
                return stat(socket.c_str(), &st) == 0;
            },
            patience())) {
        close(log);
        throw std::runtime_error("dbus-daemon did not make its socket " + socket);
    }
    daemon_pid_ = spawn({VELTRA_BLUETOOTHD, "--nodetach"}, env(), -1, log, log);
    close(log);
}

Bluetoothd::~Bluetoothd() {
    // Stopped in reverse order of starting, so bluetoothd still has its bus while it shuts down.
    end_child(daemon_pid_, "bluetoothd");
    end_child(bus_pid_, "dbus-daemon");
}

std::string Bluetoothd::log() const {
    return read_file(dir_ + "/log");
}

// Returns an empty string on success, else the reason. hci_name must be "hci" and a number, as the
// index is read from the fourth character on: hci3 gives 3.
std::string set_powered(const std::string &hci_name, bool on) {
    const auto index = static_cast<unsigned short>(std::atoi(hci_name.c_str() + 3));
    // The control channel belongs to no single adapter, so it is opened without one and the index
    // travels in the command.
    const int control =
        hci::kernel::open_channel(hci::kernel::Channel::control, hci::kernel::kDevNone);
    if (control < 0) return std::string("management interface: ") + std::strerror(errno);
    constexpr std::uint16_t kSetPowered = 0x0005;
    const std::uint8_t value = on ? 1 : 0;
    hci::kernel::MgmtReply reply;
    const hci::Status s =
        hci::kernel::mgmt_command(control, index, kSetPowered, {&value, 1}, patience(), reply);
    close(control);
    if (!s) return s.error;
    // A command can be delivered and answered and still be refused, so the reply's own status is
    // checked apart from s.
    if (reply.status != 0) return "Set Powered: " + hci::kernel::mgmt_status_name(reply.status);
    return {};
}

// In emulator mode the parties share one server and only the flavour counts. In kernel mode the
// flavour was settled by the constructor and each party has its own adapter; a party out of range
// makes at() throw.
std::string Btvirt::hci(int party, Flavour flavour) const {
    if (adapters_.empty()) return flavour == Flavour::le ? le() : bredrle();
    return adapters_.at(static_cast<std::size_t>(party));
}

// Gives the arguments without the program, which ToolProcess puts in front. Whatever is in more
// comes last.
std::vector<std::string> gateway_command(const std::string &hci, const std::string &url,
                                         const std::string &id,
                                         const std::vector<std::string> &more) {
    std::vector<std::string> args{
        "gateway",          "--hci",           hci, "--mqtt", url, "--id", id, "--key",
        test::kTestKeyText, "--reconnect-max", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> hub_command(const std::string &url, const std::string &site,
                                     const std::string &id, const std::vector<std::string> &more) {
    std::vector<std::string> args{"hub",  "--mqtt", url,     "--site",           site,
                                  "--id", id,       "--key", test::kTestKeyText, "--reconnect-max",
                                  "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

ToolProcess::ToolProcess(const std::vector<std::string> &args, const std::string &input)
    : ToolProcess(VELTRA_TOOL_PATH, args, {}, input) {}

// Input and output go through files, not pipes, so the child cannot stall on a full pipe and its
// output can be read both while it runs and after it has ended.
ToolProcess::ToolProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::vector<std::string> &env, const std::string &input)
    : program_(program), out_path_(fresh_path("out")), err_path_(fresh_path("err")) {
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string in_path = fresh_path("in");
    { std::ofstream(in_path, std::ios::binary) << input; }
    // The stream that wrote the input was a temporary, closed and flushed by now, so the child
    // reads the whole text and then meets end of file.
    const int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, env, in, out, err);
    close(in);
    close(out);
    close(err);
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0) end_child(pid_, program_);
}

// Searches the output from the start of the process, so text printed before the call counts too. A
// child that exits early does not shorten the wait.
bool ToolProcess::wait_for_out(const std::string &text, milliseconds timeout) const {
    return wait_until([&] { return out().find(text) != std::string::npos; }, timeout);
}

bool ToolProcess::wait_for_err(const std::string &text, milliseconds timeout) const {
    return wait_until([&] { return err().find(text) != std::string::npos; }, timeout);
}

// Meant for a child not yet collected: after a successful wait, pid_ no longer names it.
void ToolProcess::signal(int sig) const {
    kill(pid_, sig);
}

// Gives the exit code, or 128 plus the signal number as shells do, so SIGTERM (15) reads as 143.
// After a timeout the result is -1 and pid_ is kept, so the caller may wait again.
int ToolProcess::wait(milliseconds timeout) {
    int status = 0;
    const bool done = wait_until(
        [&] {
            const int r = waitpid(pid_, &status, WNOHANG);
            return r == pid_;
        },
        timeout);
    if (!done) return -1;
    // The PID may be reused once collected, so forgetting it keeps the destructor from acting on
    // it.
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string ToolProcess::out() const {
    return read_file(out_path_);
}
std::string ToolProcess::err() const {
    return read_file(err_path_);
}

// Does not throw for a failing controller: the first error stays in problem_ and no thread starts.
// The initialiser of controller_ writes problem_, so problem_ must be declared before controller_
// in the class.
TestDevice::TestDevice(const std::string &hci_text, hci::CommandSet commands,
                       const std::uint8_t *key, Bytes answer)
    : controller_([&] {
          hci::Transport transport;
          if (hci::Status s = hci::open_transport(hci_text, transport); !s) problem_ = s.error;
          return transport;
      }()),
      answer_(std::move(answer)) {
    if (!problem_.empty()) return;
    // veltra_upload_parse takes no key, so the library gets it here, before scanning can deliver a
    // report.
    veltra_variable_init(key, 0);
    hci::SetupOptions setup;
    setup.commands = commands;
    hci::Status s = controller_.setup(setup);
    std::vector<std::uint8_t> bdaddr;
    // From here on each step runs only if the one before succeeded, so s ends up holding the first
    // error.
    if (s) s = controller_.command(hci::opcode(0x04, 0x0009), {}, &bdaddr);
    if (s && bdaddr.size() == 6) address_ = address_text(bdaddr.data());
    if (s) {
        s = controller_.start_scanning({}, [this](const hci::Report &report) {
            Heard heard;
            heard.addr = address_text(report.addr.data());
            heard.addr_type = report.addr_type;
            heard.ad.assign(report.data, report.data + report.data_len);
            // The manufacturer structure follows the 3-byte flags structure.
            if (heard.ad.size() > 5 && heard.ad[4] == 0xFF) {
                // Byte 3 is the structure's length and byte 4 its type, so the manufacturer data
                // starts at 5 with the company identifier. A null result leaves report empty,
                // which marks an advertisement that did not decode.
                char *text =
                    veltra_upload_parse(heard.ad.data() + 5, static_cast<int>(heard.ad.size() - 5));
                if (text != nullptr) heard.report = text;
                std::free(text);
            }
            // Decoding is done before the lock is taken, so heard() waits at most for the push.
            const std::lock_guard<std::mutex> lock(mutex_);
            heard_.push_back(std::move(heard));
        });
    }
    if (!s) {
        problem_ = s.error;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

TestDevice::~TestDevice() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
}

void TestDevice::listen_from_now() {
    // Whatever has arrived is read by the device's next wait; forgetting
    // after it leaves nothing from before.
    forget_ = true;
    // run() lowers the flag only after emptying heard_, so seeing it down means the old entries
    // are gone. If run() has already returned on an error, this gives up after patience().
    wait_until([this] { return !forget_; }, patience());
}

void TestDevice::run() {
    while (!quit_) {
        if (hci::Status s = controller_.wait_for_reports(milliseconds(20)); !s) return;
        if (forget_) {
            const std::lock_guard<std::mutex> lock(mutex_);
            heard_.clear();
            forget_ = false;
        }
        // With no answer set the device only listens. Otherwise it answers once, after the first
        // report that decodes; emptying heard_ does not make it answer again.
        if (answer_.empty() || answered_) continue;
        bool heard_command = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (const Heard &h : heard_)
                heard_command = heard_command || !h.report.empty();
        }
        if (!heard_command) continue;
        hci::Advertising adv;
        adv.data = answer_;
        adv.channel_map = 0x01; // a radio frame, pre-whitened for channel 37
        if (hci::Status s = controller_.start_advertising(adv); !s) return;
        answered_ = true;
    }
}

// Returns what has decoded when n are there or time is up, so the list may be shorter or longer
// than n. The lock is released between polls to let new reports in.
std::vector<Heard> TestDevice::heard(std::size_t n, milliseconds timeout) {
    wait_until(
        [&] {
            const std::lock_guard<std::mutex> lock(mutex_);
            std::size_t decoded = 0;
            for (const Heard &h : heard_)
                if (!h.report.empty()) ++decoded;
            return decoded >= n;
        },
        timeout);
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Heard> decoded;
    for (const Heard &h : heard_) {
        if (!h.report.empty()) decoded.push_back(h);
    }
    return decoded;
}

SerialBridge::SerialBridge(const std::string &unix_path) {
    // O_NOCTTY keeps the terminal from becoming the test program's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0, "pseudo-terminal");
    tty_ = ptsname(master_);
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", unix_path.c_str());
    check(connect(socket_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0,
          "connecting to " + unix_path);
    thread_ = std::thread([this] {
        std::uint8_t chunk[512];
        while (!quit_) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {socket_, POLLIN, 0}};
            // The 50 ms limit lets the loop notice quit_ while the line is idle.
            if (poll(fds, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // poll reports a hang-up without being asked, so an event alone does not mean
                // there is something to read.
                if ((fds[i].revents & POLLIN) == 0) continue;
                const int from = i == 0 ? master_ : socket_;
                const int to = i == 0 ? socket_ : master_;
                const ssize_t n = read(from, chunk, sizeof chunk);
                if (n > 0) write_all(to, Bytes(chunk, chunk + n));
            }
            // The tool closing its end leaves the master hung up: wait for
            // it to open the line again, or for the end.
            if ((fds[0].revents & POLLHUP) != 0) std::this_thread::sleep_for(milliseconds(10));
        }
    });
}

SerialBridge::~SerialBridge() {
    quit_ = true;
    // The thread must be done before the descriptors close, or it would poll numbers that may by
    // then belong to other files.
    if (thread_.joinable()) thread_.join();
    close(socket_);
    close(master_);
}

ScriptedController::ScriptedController(Behaviour behaviour)
    : behaviour_(behaviour), path_(fresh_path("controller")) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener_ >= 0, "socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    check(bind(listener_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0, "bind");
    // Listening starts before the constructor returns, so a client can connect at once even if the
    // thread has not reached accept. Only one connection is served.
    check(listen(listener_, 4) == 0, "listen");
    thread_ = std::thread([this] {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd >= 0) {
            serve(fd);
            close(fd);
        }
    });
}

ScriptedController::~ScriptedController() {
    quit_ = true;
    // Wakes a thread still blocked in accept because nobody connected; setting quit_ alone would
    // leave the join waiting.
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
    unlink(path_.c_str());
}

void ScriptedController::serve(int fd) {
    Bytes pending;
    std::uint8_t chunk[512];
    while (!quit_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        // A stream may split a command or join several, so bytes gather here until a whole one is
        // present.
        pending.insert(pending.end(), chunk, chunk + n);
        // Whole commands: 01, opcode (2), length, parameters.
        while (pending.size() >= 4 && pending.size() >= 4U + pending[3]) {
            const std::uint8_t lo = pending[1];
            const std::uint8_t hi = pending[2];
            pending.erase(pending.begin(), pending.begin() + 4 + pending[3]);
            // The opcode travels low byte first. For 01 03 0C 00, lo is 0x03 and hi is 0x0C,
            // giving 0x0C03 with no parameters.
            const std::uint16_t op = static_cast<std::uint16_t>(lo | hi << 8);
            switch (behaviour_) {
            case Behaviour::silent:
                // The command is consumed without a reply, which leaves the client to its own
                // timeout.
                break;
            case Behaviour::hang_up:
                // Leaves serve, and the accepting thread then closes the connection.
                return;
            case Behaviour::garbage:
                write_all(fd, {'h', 'e', 'l', 'l', 'o', '\n'});
                break;
            case Behaviour::refuse_reset:
                // A Command Complete event that echoes the opcode and ends in a nonzero status. It
                // answers whatever command arrives, not just a reset.
                write_all(fd, {0x04, 0x0E, 0x04, 0x01, lo, hi, 0x03});
                break;
            case Behaviour::bad_report: {
                Bytes complete{0x04, 0x0E, 0x04, 0x01, lo, hi, 0x00};
                if (op == hci::opcode(0x04, 0x0002)) { // supported commands: none extended
                    complete.resize(complete.size() + 64, 0);
                    // The event's length byte has to grow with the 64 added bytes, from 4 to 68,
                    // or the client would take the rest for a new packet.
                    complete[2] = static_cast<std::uint8_t>(4 + 64);
                }
                write_all(fd, complete);
                // This command has already been removed from pending, so empty means that nothing
                // further had arrived behind it.
                if (op == hci::opcode(0x08, 0x000C) && pending.empty()) {
                    // Three reports announced, bytes for one: event type,
                    // address type, address, 3 data bytes, RSSI.
                    write_all(fd, {0x04, 0x3E, 0x10, 0x02, 0x03, 0x03, 0x00, 1, 2, 3, 4, 5, 6, 0x03,
                                   0x02, 0x01, 0x00, 0xC5});
                }
                break;
            }
            }
        }
    }
}

Bytes state_report_ad(const std::uint8_t key[4]) {
    std::uint8_t payload[12] = {0x34, 0x00, 0x8a, 0x01, 0x64, 0xbd,
                                0x16, 0x45, 0xf6, 0xe2, 0x1a, 0x00};
    std::uint8_t body[16] = {};
    package_ble_veltra_body(4, 1, 0, key[3], 0, payload, 12, body, key, 1);
    std::uint8_t packet[32] = {};
    const int n = veltra_linux_drv_pkt(body, 16, packet, 0);
    // n counts the whole packet; its first byte is left out, so the result has n - 1 bytes.
    return Bytes(packet + 1, packet + n);
}

std::uint8_t sequence_of(const Bytes &frame, const std::uint8_t key[4]) {
    // The decoding works in place, so it gets a copy and the caller's frame stays as it was. A
    // frame shorter than two bytes makes at() throw.
    Bytes clear = frame;
    package_ble_decode_body(clear.data(), static_cast<std::uint32_t>(clear.size()), key);
    return clear.at(1);
}

std::string hex(const Bytes &bytes) {
    return test::to_hex(bytes);
}

Bytes unhex(const std::string &text) {
    return test::hex(text);
}

// Standard error is merged in, so complaints from btmon show up in the text; if popen fails the
// text is empty. The path passes through a shell as it stands, so it must hold no spaces or shell
// characters.
std::string btmon_reads(const std::string &capture) {
    const std::string command = std::string(VELTRA_BTMON) + " -r " + capture + " 2>&1";
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            text.append(chunk, n);
        pclose(pipe);
    }
    return text;
}

// A final newline adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // Without a further newline end is npos, and the huge length that results is cut by substr
        // to what is left.
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

} // namespace veltra::radio_test
