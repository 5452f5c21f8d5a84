/*
 * Registers the input options, then turns what they hold into bytes and picks a single reader for
 * them. The checks attached in add_input_options run while the command line is parsed, and the
 * later conversion relies on them. read_inputs then converts the arguments, hands the key to the
 * library and calls the reader for a capture, the arguments or standard input, in that order of
 * preference.
 */
#include "input_options.hpp"

#include "exit_status.hpp"
#include "streams.hpp"

#include <veltra/veltra.h>

#include <unistd.h>

namespace veltra::tool {

// Dereferences the parse results untested: the attached checks run the same parsers with the same
// limit, so text they refuse does not get this far. Call it before decode is used, because it
// writes decode.company; without --company that field stays as it was.
std::vector<Bytes> InputOptions::inputs() {
    if (!company.empty())
        decode.company = static_cast<std::uint16_t>(*parse_uint(company, 0xFFFF).value);
    std::vector<Bytes> bytes;
    for (const std::string &text : hex)
        bytes.push_back(*parse_hex(text).value);
    return bytes;
}

// A capture path decides alone; HEX arguments count only when there is none.
bool InputOptions::reads_stdin() const {
    return capture_path.empty() ? hex.empty() : capture_path == "-";
}

void add_input_options(CLI::App *app, InputOptions &o) {
    o.hex_option =
        app->add_option("HEX", o.hex,
                        "Manufacturer data, company identifier first; one input per line "
                        "of standard input when none is given")
            ->type_name("")
            ->check(checked_by([](const std::string &text) { return parse_hex(text).error; }));
    o.company_option =
        app->add_option("--company", o.company,
                        "The inputs lack their company identifier (as Android and bleak "
                        "hand them over); put this one in front, e.g. 0xFFF0")
            ->type_name("U16")
            ->check(
                checked_by([](const std::string &text) { return parse_uint(text, 0xFFFF).error; }));
    // Raw advertising data carries a company identifier inside each manufacturer structure, so
    // --company has nothing to put in front.
    o.ad_option = app->add_flag("--ad", o.decode.ad,
                                "The inputs are raw advertising data; decode each "
                                "manufacturer-specific structure")
                      ->excludes(o.company_option);
    app->add_flag("--any-company", o.decode.any_company,
                  "Also decode manufacturer data of companies other than 0xFFF0");
    o.capture_option =
        app->add_option("--btsnoop", o.capture_path,
                        "Read the advertising reports of a btsnoop capture (`btmon -w`); "
                        "- reads standard input")
            ->type_name("FILE")
            ->check(checked_by([](const std::string &path) {
                return path.empty() ? std::string("expected a file name, or - for standard input")
                                    : std::string();
            }))
            ->excludes(o.hex_option)
            ->excludes(o.company_option)
            ->excludes(o.ad_option);
}

int read_inputs(InputOptions &options, Shared &shared, const InputReaders &readers) {
    if (options.reads_stdin() && shared.stdin_closed) {
        complain("standard input is closed; give the inputs as arguments or open it");
        return kFailure;
    }
    const std::vector<Bytes> inputs = options.inputs();
    // resolve_key succeeds even when no source names a key, so the key alone cannot tell decoding
    // whether one was given.
    options.decode.key_given = key_given(shared.key);
    return with_key(shared, [&](const Key &key) {
        veltra_variable_init(key.data(), 0);
        return with_results([&](std::FILE *results) {
            if (!options.capture_path.empty()) return readers.capture(results);
            if (!inputs.empty()) return readers.given(inputs, results);
            FdSource in(STDIN_FILENO, [results] { std::fflush(results); });
            return readers.lines(in, results);
        });
    });
}

} // namespace veltra::tool
