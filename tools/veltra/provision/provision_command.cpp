/*
 * Turns the options of three subcommands into work for one Provisioner on one open radio. The
 * constructors bind options to members of the room, and run reads those members once parsing is
 * over; option checks vet the text first, so the storing callbacks convert it without testing
 * again. Choosing addresses takes a survey, then listening, then configuring the collected devices
 * one after another, while the other two subcommands send a single command. The key and the
 * results stream come through Common, and report_confirmation turns each outcome into a JSON line
 * and an exit status.
 */
#include "provision_command.hpp"

#include "command_args.hpp"
#include "exit_status.hpp"
#include "json_text.hpp"
#include "provisioner.hpp"
#include "streams.hpp"

#include <cstdio>

namespace veltra::tool {

namespace {

// One hour, the upper bound of each duration option in this file.
constexpr std::uint64_t kMaxWaitMs = 3600000;

// Borrows the address parameter of a catalogue command, so the command line accepts what that
// command accepts. The pointer is dereferenced untested: the catalogue must keep an entry under
// these two names.
const Param &address_param() {
    return *catalogue::find_param("device_modify_addr", "addr");
}

// An option or argument taking a device address, 0 to 0x0FFF.
CLI::Option *add_address(CLI::App *app, const std::string &name, std::uint16_t &addr,
                         const std::string &description) {
    // The text is parsed twice: the check reports the error, and the callback, which runs only
    // after the check passed, takes the value without looking. Dropping the check would make the
    // callback read a missing value. The callback keeps a reference to addr, which must outlive
    // the parser's use of it.
    return app
        ->add_option_function<std::string>(
            name,
            [&addr](const std::string &text) {
                // Addresses end at 0x0FFF, so the narrowing to 16 bits loses nothing.
                addr = static_cast<std::uint16_t>(parse_value(address_param(), text).value->number);
            },
            description)
        ->check(checked_by(
            [](const std::string &text) { return parse_value(address_param(), text).error; }))
        ->type_name("ADDR");
}

// Stores the identifier as to_hex writes it, not as typed, so that different spellings of the same
// bytes give one string. ProvisionRoom compares that string directly with the did of a device that
// asks.
CLI::Option *add_did(CLI::App *app, std::string &did, const std::string &description) {
    return app
        ->add_option_function<std::string>(
            "--did", [&did](const std::string &text) { did = to_hex(*parse_hex(text).value); },
            description)
        ->check(checked_by([](const std::string &text) {
            // The hex error comes first, because there is a value to measure only when parsing
            // succeeded. Six bytes correspond to the 12 hex digits of Asking::did.
            const Parsed<Bytes> bytes = parse_hex(text);
            if (!bytes) return bytes.error;
            return bytes.value->size() == 6 ? std::string()
                                            : std::string("expected the 6-byte device identifier");
        }))
        ->type_name("HEX6");
}

// What every room of this file shares: radio, timing, key.
struct Common {
    RadioOptions radio;
    ProvisionTimes times;
    // These two are plain integers because the duration options write integers. The fields of the
    // same meaning in times keep their defaults until timing() fills them in, so sessions must
    // take their times from there.
    std::uint64_t configure_ms = 1000;
    std::uint64_t confirm_ms = 3000;

    // Binds options to the members of this very object. It must not be copied or moved afterwards,
    // or parsing would write to the old one; each room therefore holds it as a member and calls
    // this from its constructor.
    void add(CLI::App *app, Shared &shared) {
        add_duration_option(app, "--duration", configure_ms, kMaxWaitMs,
                            "How long each configuration or change is on the air, in ms or "
                            "seconds with the suffix s (default 1000)")
            ->group("Timing");
        add_duration_option(app, "--confirm-timeout", confirm_ms, kMaxWaitMs,
                            "How long the confirming status query waits for the answer "
                            "(default 3000)")
            ->group("Timing");
        app->add_option("--interval", times.interval_ms,
                        "Advertising interval in milliseconds, 20 to 10240 (default 100)")
            ->check(unlabelled(CLI::Range(20U, 10240U)))
            ->type_name("MS")
            ->group("Timing");
        add_radio_options(app, radio, "--hci-timeout");
        add_key_options(app, shared);
        add_verbose_flag(app, shared);
    }

    // Works on a copy, so it can be called repeatedly. The interval is already in times, as its
    // option writes there directly; listen and survey keep their defaults unless the caller sets
    // them.
    ProvisionTimes timing() const {
        ProvisionTimes t = times;
        t.configure = std::chrono::milliseconds(configure_ms);
        t.confirm = std::chrono::milliseconds(confirm_ms);
        return t;
    }

    // Runs work with the network key, refusing to start without one: it is
    // what the devices are given and answer under.
    static int with_network_key(const Shared &shared, const std::string &room,
                                const std::function<int(const Key &, std::FILE *)> &work) {
        // Tested before the radio is opened, so a forgotten key ends as a usage error with no
        // frame sent.
        if (!key_given(shared.key)) {
            complain(room +
                     " needs the network key: --key-file FILE, --key or VELTRA_KEY; the device "
                     "is given it and answers under it");
            return kUsage;
        }
        // The work runs innermost, once both the key and the results stream are at hand.
        return with_key(shared, [&](const Key &key) {
            return with_results([&](std::FILE *results) { return work(key, results); });
        });
    }
};

// The outcome of one change, as a line and, when it failed, a complaint.
int report_confirmation(std::FILE *results, JsonText line, const Confirmation &c,
                        const std::string &who, std::uint16_t addr, std::uint64_t confirm_ms) {
    // An interrupted or failed exchange prints no result line, as nothing was learned about the
    // device. Only an answer or a timeout gets one.
    if (c.end == ExchangeEnd::interrupted) return kInterrupted;
    if (c.end == ExchangeEnd::failed) return kFailure;
    const bool confirmed = c.end == ExchangeEnd::heard;
    // raw puts the text in unquoted: a confirming report becomes a nested value, and a timeout
    // gives confirmed false with a JSON null as the answer.
    line.boolean("confirmed", confirmed).raw("answer", confirmed ? c.answer : "null");
    std::fprintf(results, "%s\n", line.done().c_str());
    // Flushed line by line, so that a program reading a pipe learns of each device as soon as it
    // is settled.
    std::fflush(results);
    if (confirmed) return kSuccess;
    complain(who + " not confirmed: no answer to a status query at " + device_address_text(addr) +
             " within " + std::to_string(confirm_ms) + " ms");
    // A timeout counts as failure here, although silence does not prove that the device ignored
    // the change.
    return kFailure;
}

// One class serves three modes: listing when neither --did nor --all is given, configuring one
// device, or configuring each device that asks.
class ProvisionRoom : public Room {
  public:
    ProvisionRoom(CLI::App &tool, Shared &shared)
        : Room(tool.add_subcommand("provision",
                                   "Broadcast the discovery frame and list the devices that ask "
                                   "to join; with --did or --all, configure them")) {
        CLI::App *app = this->app();
        add_duration_option(app, "--timeout", listen_ms_, kMaxWaitMs,
                            "How long the discovery frame is on the air, in ms or seconds with "
                            "the suffix s (default 10s); --did stops once the device asked");
        CLI::Option *did = add_did(app, did_, "Configure the device with this identifier");
        CLI::Option *addr = add_address(app, "--addr", addr_, "The address it is given");
        CLI::Option *next_free =
            app->add_flag("--next-free", next_free_,
                          "Give it the lowest address of --addr-range not heard in the network");
        CLI::Option *all = app->add_flag(
            "--all", all_, "Configure every device that asks, with the next free addresses");
        app->add_option("--addr-range", range_text_,
                        "Addresses --next-free and --all give, FIRST-LAST (default 1-0x0FFF)")
            ->check(checked_by(address_range_problem))
            ->type_name("FIRST-LAST");
        add_duration_option(app, "--survey", survey_ms_, kMaxWaitMs,
                            "How long --next-free and --all ask every device for its status "
                            "first, to learn the addresses in use (default 1500)")
            ->group("Timing");
        // --addr and --next-free both depend on --did, so --all, which excludes --did, rules them
        // out as well. What these relations leave open is --did with no source for the address;
        // run tests that.
        addr->needs(did)->excludes(next_free);
        next_free->needs(did);
        all->excludes(did);
        common_.add(app, shared);
        app->footer("Without --did or --all, one JSON line per device that asked: identifier, "
                    "protocol, device type, RSSI and advertiser. Configuring prints one line per "
                    "device with its address and whether a status query at that address was "
                    "answered under the network key; exit status 1 when one was not.\nThe "
                    "network key and a device's own key are never printed.");
    }

    int run(Shared &shared) override {
        // Without this test the device would be configured with the initial value of addr_, 0.
        if (!did_.empty() && !next_free_ && addr_given() == false) {
            complain("provision --did needs --addr ADDR or --next-free");
            return kUsage;
        }
        return Common::with_network_key(shared, "provision", [&](const Key &key, std::FILE *out) {
            return provision(key, out, shared.verbose);
        });
    }

  private:
    // Counts the option instead of looking at addr_, because 0 is a value the option accepts and
    // so cannot stand for absent.
    bool addr_given() const { return app()->count("--addr") > 0; }

    int provision(const Key &key, std::FILE *results, bool verbose) {
        // Declared before the provisioner, which keeps a reference to it and so must be destroyed
        // first.
        Radio radio;
        if (!radio.open(common_.radio)) return kFailure;
        ProvisionTimes times = common_.timing();
        times.listen = std::chrono::milliseconds(listen_ms_);
        times.survey = std::chrono::milliseconds(survey_ms_);
        Provisioner provisioner(radio, key, times, verbose);
        const int status = run_session(provisioner, results);
        // The radio is finished whatever the session's status, and a failure there overrides even
        // a successful session.
        return radio.finish() ? status : kFailure;
    }

    int run_session(Provisioner &provisioner, std::FILE *results) {
        // An empty text means the option was not given, which leaves the defaults 1 and 0x0FFF.
        // Other text has passed address_range_problem during parsing.
        const AddressRange range =
            range_text_.empty() ? AddressRange{} : parse_address_range(range_text_);
        // The survey has to come before any address is chosen, since next_free knows only the
        // addresses heard or given so far. With an explicit --addr it is skipped.
        if (next_free_ || all_) {
            if (const int status = status_of(provisioner.survey()); status != kSuccess)
                return status;
        }
        std::vector<Asking> heard;
        // Returning true ends the listening early, which happens only when the device named by
        // --did asks. The other modes use the full time. Since listen hands over each identifier
        // once, heard holds no device twice.
        const ExchangeEnd listened = provisioner.listen([&](const Asking &a) {
            if (!did_.empty()) {
                if (a.did != did_) return false;
                heard.push_back(a);
                return true;
            }
            heard.push_back(a);
            // Printed at once in listing mode, so devices appear while the discovery frame is
            // still on the air.
            if (!all_) print_asking(a, results);
            return false;
        });
        if (const int status = status_of(listened); status != kSuccess) return status;
        // A listing succeeds even when nobody asked; from here on, an empty heard is a failure.
        if (did_.empty() && !all_) return kSuccess;
        if (heard.empty()) {
            complain(did_.empty()
                         ? "no device asked to join within " + std::to_string(listen_ms_) + " ms"
                         : "the device " + did_ + " did not ask to join within " +
                               std::to_string(listen_ms_) + " ms");
            return kFailure;
        }
        int status = kSuccess;
        for (const Asking &device : heard) {
            std::optional<std::uint16_t> addr = addr_;
            // Asked anew for each device, because configure marks its address as used. With 1 and
            // 2 in use, the first device gets 3 and the second 4, even if the first never
            // confirmed. After 0x00FF comes 0x0101, as 0x0100 has a low byte of 0.
            if (next_free_ || all_) addr = provisioner.next_free(range);
            if (!addr) {
                complain("no free address left in " +
                         (range_text_.empty() ? std::string("1-0x0FFF") : range_text_) + " for " +
                         device.did);
                status = kFailure;
                // Goes on instead of returning, so that each device left without an address is
                // named in a complaint.
                continue;
            }
            JsonText line;
            line.string("did", device.did).number("addr", *addr);
            // configure runs as an argument and returns only after sending and confirming, so one
            // device is finished before the next begins.
            const int one = report_confirmation(results, line, provisioner.configure(device, *addr),
                                                device.did, *addr, common_.confirm_ms);
            // An interruption abandons the remaining devices. Any other failure is only
            // remembered: the rest still get their turn, and a later success does not clear it.
            if (one == kInterrupted) return one;
            if (one != kSuccess) status = one;
        }
        return status;
    }

    // For the survey and the listening, running out of time is the normal end, so timeout maps to
    // success along with heard. Confirmations must not use this mapping, since for them a timeout
    // is a failure.
    static int status_of(ExchangeEnd end) {
        switch (end) {
        case ExchangeEnd::interrupted:
            return kInterrupted;
        case ExchangeEnd::failed:
            return kFailure;
        default:
            return kSuccess;
        }
    }

    static void print_asking(const Asking &a, std::FILE *results) {
        JsonText line;
        add_asking_members(line, a);
        std::fprintf(results, "%s\n", line.done().c_str());
        std::fflush(results);
    }

    Common common_;
    std::uint64_t listen_ms_ = 10000;
    std::uint64_t survey_ms_ = 1500;
    std::string did_;
    // Read only when --addr was given; the 0 is never sent as a default.
    std::uint16_t addr_ = 0;
    bool next_free_ = false;
    bool all_ = false;
    std::string range_text_;
};

// Sends one change command to a device known by its identifier, without discovery or survey: the
// user answers for the new address being free.
class ReaddressRoom : public Room {
  public:
    ReaddressRoom(CLI::App &tool, Shared &shared)
        : Room(tool.add_subcommand("readdress", "Give the device with an identifier a new "
                                                "address, and confirm it answers there")) {
        CLI::App *app = this->app();
        add_did(app, did_, "The device's identifier")->required();
        add_address(app, "--addr", addr_, "Its new address")->required();
        common_.add(app, shared);
    }

    int run(Shared &shared) override {
        return Common::with_network_key(shared, "readdress", [&](const Key &key, std::FILE *out) {
            Radio radio;
            if (!radio.open(common_.radio)) return kFailure;
            Provisioner provisioner(radio, key, common_.timing(), shared.verbose);
            // did_ was stored from six checked bytes, so parsing it again yields a value. The
            // argument names must match the parameters of the catalogue command.
            const Args change = args_of(
                *find_command("device_modify_addr"),
                {{"did", bytes_value(*parse_hex(did_).value)}, {"addr", number_value(addr_)}});
            JsonText line;
            line.string("did", did_).number("addr", addr_);
            // addr_ goes in twice, inside the command as the new address and here as the place to
            // ask for confirmation.
            const int status = report_confirmation(out, line, provisioner.change(change, addr_),
                                                   did_, addr_, common_.confirm_ms);
            return radio.finish() ? status : kFailure;
        });
    }

  private:
    Common common_;
    std::string did_;
    std::uint16_t addr_ = 0;
};

// Unlike readdress, the address here selects the device and stays the same, so a device already
// answering there can confirm whether or not it took the room number.
class SetRoomRoom : public Room {
  public:
    SetRoomRoom(CLI::App &tool, Shared &shared)
        : Room(tool.add_subcommand("set-room", "Set the room number of the device at an address, "
                                               "and confirm it still answers there")) {
        CLI::App *app = this->app();
        add_address(app, "ADDR", addr_, "The device's address")->required();
        app->add_option("--room", room_, "The room number, 0 to 255")
            ->required()
            ->check(unlabelled(CLI::Range(0U, 255U)))
            ->type_name("U8");
        common_.add(app, shared);
        app->footer("No answer carries the room number: the confirmation is that the device "
                    "answers a status query at its address after the change.");
    }

    int run(Shared &shared) override {
        return Common::with_network_key(shared, "set-room", [&](const Key &key, std::FILE *out) {
            Radio radio;
            if (!radio.open(common_.radio)) return kFailure;
            Provisioner provisioner(radio, key, common_.timing(), shared.verbose);
            // The line printed later repeats the requested room; it is not read back from the
            // device.
            const Args change =
                args_of(*find_command("device_modify_roomId"),
                        {{"addr", number_value(addr_)}, {"room_id", number_value(room_)}});
            JsonText line;
            line.number("addr", addr_).number("room", room_);
            const int status =
                report_confirmation(out, line, provisioner.change(change, addr_),
                                    device_address_text(addr_), addr_, common_.confirm_ms);
            return radio.finish() ? status : kFailure;
        });
    }

  private:
    Common common_;
    std::uint16_t addr_ = 0;
    unsigned room_ = 0;
};

} // namespace

// The parser's options point into the returned room, so the caller must keep it alive through
// parsing as well as run.
std::unique_ptr<Room> provision_room(CLI::App &tool, Shared &shared) {
    return std::make_unique<ProvisionRoom>(tool, shared);
}
std::unique_ptr<Room> readdress_room(CLI::App &tool, Shared &shared) {
    return std::make_unique<ReaddressRoom>(tool, shared);
}
std::unique_ptr<Room> set_room_room(CLI::App &tool, Shared &shared) {
    return std::make_unique<SetRoomRoom>(tool, shared);
}

} // namespace veltra::tool
