/*
 * Asks a single device one question and prints the reports that answer it. The word given with
 * --what selects a catalogue entry, which names the command to send; that command's own parameters
 * decide which of the option values are used. The exchange then runs on a radio opened for it, and
 * its end decides the exit status.
 */
#include "query_command.hpp"

#include "btsnoop.hpp"
#include "command_args.hpp"
#include "exchange.hpp"
#include "exit_status.hpp"
#include "radio.hpp"
#include "streams.hpp"

#include <cstdio>

namespace veltra::tool {

namespace {

// Ten minutes.
constexpr std::uint64_t kMaxTimeoutMs = 600000;

// The accepted words come from the same table as the help text and the lookup in ask_device, so a
// new entry there reaches all three.
std::vector<std::string> what_words() {
    std::vector<std::string> words;
    for (const catalogue::QueryAnswers &q : catalogue::kQueryAnswers)
        words.emplace_back(q.what);
    return words;
}

std::string what_help() {
    std::string text = "What to ask (default status):";
    for (const catalogue::QueryAnswers &q : catalogue::kQueryAnswers) {
        text += "\n  " + std::string(q.what) + ": " + std::string(q.command) + ", answered by " +
                answer_kinds_text(q);
    }
    return text;
}

class QueryRoom : public Room {
  public:
    QueryRoom(CLI::App &tool, Shared &shared)
        : Room(tool.add_subcommand("query", "Ask one device over HCI and print the reports that "
                                            "answer, as scan prints them")) {
        CLI::App *app = this->app();
        // A pointer, captured: clang and g++ differ on whether the reference
        // needs capturing.
        const Param *addr = catalogue::find_param("device_timer_query", "addr");
        // The callback reads the parsed value untested, relying on the check below, which runs
        // first and rejects text with an error. Both capture this room or the parameter by
        // pointer, so the room must stay where it was built.
        app->add_option_function<std::string>(
               "ADDR",
               [this, addr](const std::string &text) {
                   addr_ = static_cast<std::uint16_t>(parse_value(*addr, text).value->number);
               },
               "The device's address, 0 to 0x0FFF")
            ->required()
            ->check(checked_by(
                [addr](const std::string &text) { return parse_value(*addr, text).error; }))
            ->type_name("ADDR");
        // Limiting the option to the table's words is what lets ask_device dereference its lookup
        // without a test.
        one_of(app->add_option("--what", what_, what_help()), what_words());
        app->add_option("--code", code_,
                        "The status query's query code, a byte the device maker defines "
                        "(default 0)")
            ->check(unlabelled(CLI::Range(0U, 255U)))
            ->type_name("U8");
        app->add_option_function<std::string>(
               "--query-info",
               [this](const std::string &text) { query_info_ = *parse_hex(text).value; },
               "The timer query's 2 bytes, which the device maker defines (default 0000)")
            ->check(checked_by([](const std::string &text) {
                // A hex error is reported before the length, as only a successful parse has bytes
                // to count. For example, 0a0b passes and 0a is refused.
                const Parsed<Bytes> bytes = parse_hex(text);
                if (!bytes) return bytes.error;
                return bytes.value->size() == 2 ? std::string()
                                                : std::string("expected 2 bytes of hex");
            }))
            ->type_name("HEX");
        add_duration_option(app, "--timeout", timeout_ms_, kMaxTimeoutMs,
                            "How long to wait for an answer, in milliseconds or seconds with the "
                            "suffix s (default 3000); the query is on the air until then");
        app->add_option("--interval", interval_ms_,
                        "Advertising interval in milliseconds, 20 to 10240 (default 100)")
            ->check(unlabelled(CLI::Range(20U, 10240U)))
            ->type_name("MS");
        add_radio_options(app, radio_, "--hci-timeout");
        add_key_options(app, shared);
        add_verbose_flag(app, shared);
        app->footer("Exit status 0 when the device answered, 1 when no answer came in time.\n"
                    "What a device answers is its maker's choice; the answer kinds are those "
                    "that `veltra list` and docs/commands.md show for each query.");
    }

    int run(Shared &shared) override {
        // Refused before a radio is opened, and as a usage error, so that it differs from a device
        // that stays silent.
        if (!key_given(shared.key)) {
            complain("query needs the network key: --key-file FILE, --key or VELTRA_KEY; the "
                     "device answers under it");
            return kUsage;
        }
        return with_key(shared, [&](const Key &key) {
            return with_results([&](std::FILE *results) { return ask_device(key, results); });
        });
    }

  private:
    // The query is fully built and scrambled before the radio is opened, so no hardware is touched
    // until the frame is ready.
    int ask_device(const Key &key, std::FILE *results) {
        const catalogue::QueryAnswers &kinds = *catalogue::answers_for_what(what_);
        const Command &entry = *find_command(kinds.command);
        const Args args = args_of(entry, named_values(entry));
        // The question is derived from the same arguments as the frame, so what is waited for
        // matches what was asked.
        const Question question = *question_of(args);
        const Encoded query = encode_scrambled(args, key);
        Radio radio;
        if (!radio.open(radio_)) return kFailure;
        ReportPrinter printer({.path = {}, .dedup_ms = 0, .all = false, .any_company = false},
                              results);
        const ExchangeEnd end =
            ask(radio, question, query, std::chrono::milliseconds(timeout_ms_), interval_ms_,
                [&](const hci::Report &advert, const std::string &) {
                    // Reports are printed as they arrive, so the current time serves as their time
                    // of reception.
                    printer.print(advert, hci::btsnoop_time(std::chrono::system_clock::now()));
                    // Flushed for each report, so a reader on a pipe need not wait for the
                    // exchange to end.
                    std::fflush(results);
                });
        // Finished before the outcome is examined, so that it happens for each end. Its result
        // matters only after an answer, which it can turn into a failure; the other ends are
        // unsuccessful already.
        const bool finished = radio.finish();
        switch (end) {
        case ExchangeEnd::heard:
            return finished ? kSuccess : kFailure;
        case ExchangeEnd::timeout:
            complain("no answer from " + device_address_text(addr_) + " to " + what_ + " within " +
                     std::to_string(timeout_ms_) + " ms");
            return kFailure;
        case ExchangeEnd::interrupted:
            return kInterrupted;
        // No complaint is added here, unlike for a timeout; only the failure status is returned.
        case ExchangeEnd::failed:
            break;
        }
        return kFailure;
    }

    // The values each query takes: the address, and the bytes the maker defines.
    std::vector<Named> named_values(const Command &entry) const {
        // Walks the command's parameters and supplies only those it has, since the queries differ
        // in what they take. A command with addr gets the number, while one with addrs gets a list
        // holding that single address. A parameter with another name is left out, so a new query
        // that needs one must be given a case here.
        std::vector<Named> named;
        for (const Param &p : entry.params()) {
            if (p.name == "addr") named.push_back({"addr", number_value(addr_)});
            if (p.name == "addrs") named.push_back({"addrs", addrs_value({addr_})});
            if (p.name == "query_code") named.push_back({"query_code", number_value(code_)});
            if (p.name == "query_info") named.push_back({"query_info", bytes_value(query_info_)});
        }
        return named;
    }

    RadioOptions radio_;
    std::uint16_t addr_ = 0;
    std::string what_ = "status";
    unsigned code_ = 0;
    // Two bytes, the length the option demands, so the default fits the same parameter.
    Bytes query_info_{0x00, 0x00};
    std::uint64_t timeout_ms_ = 3000;
    unsigned interval_ms_ = 100;
};

} // namespace

// The options registered by the constructor refer to the room's members, so it has to outlive
// parsing.
std::unique_ptr<Room> query_room(CLI::App &tool, Shared &shared) {
    return std::make_unique<QueryRoom>(tool, shared);
}

} // namespace veltra::tool
