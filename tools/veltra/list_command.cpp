/*
 * Prints the command table as JSON or as text, as --format asks. ListRoom registers the subcommand
 * and its option when it is constructed, and run reads the chosen format after parsing.
 */
#include "list_command.hpp"

#include "catalogue_json.hpp"
#include "command_options.hpp"
#include "exit_status.hpp"

namespace veltra::tool {

namespace {

void print_list(std::FILE *out) {
    for (const Command &entry : command_table()) {
        std::fprintf(out, "%s (%s)\n    %s\n", std::string(entry.name).c_str(),
                     function_of(entry).c_str(), summary_of(entry).c_str());
        for (const Param &param : entry.params()) {
            // Parameters that are not caller-facing are left out of the text form.
            if (!param.caller_facing()) continue;
            const std::string option = option_name(param) + " " + value_form(param);
            // Pads the option to 26 columns; a longer one is not cut but pushes its description to
            // the right.
            std::fprintf(out, "    %-26s %s%s\n", option.c_str(),
                         param.required ? "" : "optional, ", describe(param).c_str());
        }
    }
}

class ListRoom : public Room {
  public:
    explicit ListRoom(CLI::App &tool)
        : Room(tool.add_subcommand("list", "List every command with its parameters")) {
        // Parsing writes into format_ through a reference, so the room must outlive it; without
        // the option the member keeps its default.
        one_of(app()->add_option("--format", format_,
                                 "text (default), or json: one object describing every command "
                                 "and parameter"),
               {"text", "json"});
    }

    int run(Shared &) override {
        return with_results([this](std::FILE *out) {
            if (format_ == "json") {
                write_catalogue_json(out);
            } else {
                print_list(out);
            }
            return kSuccess;
        });
    }

  private:
    std::string format_ = "text";
};

} // namespace

std::unique_ptr<Room> list_room(CLI::App &tool, Shared &) {
    return std::make_unique<ListRoom>(tool);
}

} // namespace veltra::tool
