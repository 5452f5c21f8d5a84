/*
 * Adds the explain subcommand and turns its parsed options into calls to the explain functions.
 * The constructor binds the command line to input_ and json_; once parsing has filled them, run()
 * hands read_inputs one handler per kind of input, and each handler passes on the same decode
 * options and output format. The exit status comes back through read_inputs unchanged.
 */
#include "explain_command.hpp"

#include "exit_status.hpp"
#include "explain.hpp"
#include "input_options.hpp"
#include "streams.hpp"

#include <unistd.h>

namespace veltra::tool {

namespace {

class ExplainRoom : public Room {
  public:
    ExplainRoom(CLI::App &tool, Shared &shared)
        : Room(tool.add_subcommand("explain", "Show how each input is taken apart, layer by "
                                              "layer, and why it gives no report")) {
        CLI::App *app = this->app();
        add_input_options(app, input_);
        // The callback runs during parsing, so json_ is settled before run() reads it. It captures
        // this, as the other options hold references to input_, so the object must keep its
        // address once built.
        one_of(app->add_option_function<std::string>(
                   "--format", [this](const std::string &f) { json_ = f == "json"; },
                   "text or json (one object per input, or per report of a capture); default text"),
               {"text", "json"});
        add_key_options(app, shared);
        add_verbose_flag(app, shared);
    }

    int run(Shared &shared) override {
        return read_inputs(input_, shared,
                           {.capture =
                                [this](std::FILE *results) {
                                    // The capture path comes from input_, whereas the other two
                                    // handlers are given their inputs as arguments.
                                    return explain_capture(input_.capture_path, input_.decode,
                                                           json_, results);
                                },
                            .given =
                                [this](const std::vector<Bytes> &inputs, std::FILE *results) {
                                    return explain_inputs(inputs, input_.decode, json_, results);
                                },
                            .lines =
                                [this](Source &in, std::FILE *results) {
                                    return explain_lines(in, input_.decode, json_, results);
                                }});
    }

  private:
    InputOptions input_;
    bool json_ = false;
};

} // namespace

std::unique_ptr<Room> explain_room(CLI::App &tool, Shared &shared) {
    return std::make_unique<ExplainRoom>(tool, shared);
}

} // namespace veltra::tool
