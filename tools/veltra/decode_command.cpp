/*
 * Declares the options of the decode subcommand and carries it out. The constructor ties the
 * options to input_ and dedup_, so parsing fills these members before run reads them. run then
 * gives read_inputs three handlers, one for a capture, one for inputs given as arguments and one
 * for lines from a source, each passing its share on to the matching decode function.
 */
#include "decode_command.hpp"

#include "dedup.hpp"
#include "exit_status.hpp"
#include "input_options.hpp"
#include "streams.hpp"

#include <unistd.h>

namespace veltra::tool {

namespace {

class DecodeRoom : public Room {
  public:
    DecodeRoom(CLI::App &tool, Shared &shared)
        : Room(tool.add_subcommand(
              "decode",
              "Decode manufacturer data, advertising data or a btsnoop capture to JSON lines")) {
        CLI::App *app = this->app();
        // This comes before the flags below because --wrap and --dedup refer to
        // input_.capture_option, which has to be set by then.
        add_input_options(app, input_);
        app->add_flag("--wrap", input_.decode.wrap,
                      "Print {\"data\":\"<hex>\",\"report\":{...}} per report")
            ->excludes(input_.capture_option);
        app->add_flag("--all", input_.decode.all,
                      "Also print a line (null) for each input the library rejects");
        app->add_flag("--quiet,-q", input_.decode.quiet,
                      "No line on standard error saying why an input gave no report");
        // The value is kept as text, so that an empty string can mean the option was left out. The
        // check refuses bad numbers while the command line is parsed.
        app->add_option("--dedup", dedup_,
                        "With --btsnoop: drop a report equal to one printed for the same "
                        "advertiser within the last MS milliseconds of capture time, up to a day "
                        "(default 0: "
                        "print every report)")
            ->type_name("MS")
            ->needs(input_.capture_option)
            ->check(checked_by(
                [](const std::string &text) { return parse_uint(text, kMaxDedupMs).error; }));
        add_key_options(app, shared);
        add_verbose_flag(app, shared);
    }

    int run(Shared &shared) override {
        CaptureOptions capture;
        capture.path = input_.capture_path;
        // The check on --dedup has already run the same parse with the same limit, so value is set
        // here. Without the option, dedup_ms keeps the default of CaptureOptions.
        if (!dedup_.empty()) capture.dedup_ms = *parse_uint(dedup_, kMaxDedupMs).value;
        capture.all = input_.decode.all;
        capture.any_company = input_.decode.any_company;
        return read_inputs(
            input_, shared,
            {.capture = [&](std::FILE *results) { return decode_capture(capture, results); },
             .given =
                 [this](const std::vector<Bytes> &inputs, std::FILE *results) {
                     return decode_inputs(inputs, input_.decode, results);
                 },
             .lines =
                 [this](Source &in, std::FILE *results) {
                     return decode_lines(in, input_.decode, results);
                 }});
    }

  private:
    // The options hold references to these two members, so the object must outlive parsing and
    // stay in place.
    InputOptions input_;
    std::string dedup_;
};

} // namespace

std::unique_ptr<Room> decode_room(CLI::App &tool, Shared &shared) {
    return std::make_unique<DecodeRoom>(tool, shared);
}

} // namespace veltra::tool
