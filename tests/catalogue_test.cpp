// The hand-written ABI against the catalogue: the C header declares every
// command function with the catalogue's parameter names and widths and
// states each fixed block's size, exports.txt exports each one, and the C++
// interface wraps each with parameters of the same widths.
#include <command_catalogue.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using veltra::catalogue::c_type_name;
using veltra::catalogue::Command;
using veltra::catalogue::kCommands;
using veltra::catalogue::Kind;
using veltra::catalogue::Param;
using veltra::catalogue::Role;

namespace {

// Reads the whole file below the source tree into one string. A file that cannot be opened gives
// an empty string rather than an error, so the tests then report missing declarations, wrappers or
// exports.
std::string read(const std::string &relative) {
    std::ifstream in(std::string(VELTRA_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reduces each run of spaces, newlines and tabs to one space and drops it at both ends, so "  a \n
// b " becomes "a b". Line breaks and indentation in a declaration then do not matter when texts
// are compared.
std::string squeeze(const std::string &text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        // An empty out means the text has not begun yet, so leading whitespace is dropped by the
        // same test that shortens a run.
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Cuts at each comma, with no regard to brackets, so a parameter whose own type holds a comma
// would come out as two. "uint16_t addr,\n uint8_t *out" gives "uint16_t addr" and "uint8_t *out".
std::vector<std::string> split_params(const std::string &list) {
    std::vector<std::string> params;
    std::string current;
    for (const char c : list) {
        if (c == ',') {
            params.push_back(squeeze(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last parameter has no comma after it and is added here. The test for emptiness makes an
    // empty list give no parameters instead of one empty string.
    if (!squeeze(current).empty()) params.push_back(squeeze(current));
    return params;
}

struct Declaration {
    std::vector<std::string> params; // "uint16_t addr", "const uint8_t *data", ...
    std::string comment;             // the comment lines just above it
};

// The command functions of the C header: every veltra_ function with out_len.
std::map<std::string, Declaration> header_commands() {
    const std::string header = read("include/veltra/veltra.h");
    std::map<std::string, Declaration> found;
    const std::string mark = "VELTRA_API int veltra_";
    for (std::size_t at = header.find(mark); at != std::string::npos;
         at = header.find(mark, at + 1)) {
        const std::size_t open = header.find('(', at);
        // The first closing parenthesis ends the list, so a parameter that has parentheses of its
        // own, such as a function pointer, would cut it short.
        const std::size_t close = header.find(')', open);
        const std::string name = header.substr(at + mark.size(), open - at - mark.size());
        const std::string list = header.substr(open + 1, close - open - 1);
        // Functions without out_len are not commands. Leaving them out here keeps the reverse
        // check of the first test from asking for a catalogue row for them.
        if (list.find("out_len") == std::string::npos) continue;
        Declaration d;
        d.params = split_params(list);
        // Searching backwards finds the nearest comment that ends before the declaration.
        // Declarations that follow one another under a single comment therefore share it, and a
        // size stated there counts for each of them.
        const std::size_t comment_end = header.rfind("*/", at);
        const std::size_t comment_start = header.rfind("/*", comment_end);
        d.comment = squeeze(header.substr(comment_start, comment_end - comment_start));
        found[name] = d;
    }
    return found;
}

// Spells a catalogue parameter as the header does. A pointer type ends in its asterisk and the
// name follows directly, as in "const uint8_t *data"; other types get a space, as in "uint16_t
// addr".
std::string c_declaration(const Param &p) {
    const std::string type(c_type_name(p.type));
    return type.back() == '*' ? type + std::string(p.name) : type + " " + std::string(p.name);
}

// "did (6 bytes)", "timer_info: 10 bytes", "dev_key, 4 bytes": the size the
// comment gives a block, or -1.
int stated_size(const std::string &comment, std::string_view block) {
    std::size_t at = comment.find(block);
    while (at != std::string::npos) {
        // From the end of the name, step over separators to where a number may start: in "did (6
        // bytes)" the space and the parenthesis are skipped and i stands on the 6.
        std::size_t i = at + block.size();
        while (i < comment.size() &&
               (comment[i] == ' ' || comment[i] == ':' || comment[i] == '(' || comment[i] == ',')) {
            ++i;
        }
        std::size_t digits = i;
        while (digits < comment.size() && std::isdigit(static_cast<unsigned char>(comment[digits])))
            ++digits;
        // Counts as a size only if at least one digit was read and " bytes" follows at once. A
        // number with another unit, or none, is passed over.
        if (digits > i && comment.compare(digits, 6, " bytes") == 0) {
            return std::stoi(comment.substr(i, digits - i));
        }
        // The name may be mentioned first without a size, or inside a longer word, so the search
        // goes on to its next occurrence.
        at = comment.find(block, at + 1);
    }
    return -1;
}

} // namespace

// Checks both directions: each catalogue row has a declaration with equal parameters, and each
// command found in the header has a row.
TEST(Catalogue, TheHeaderDeclaresEveryCommandWithItsParameters) {
    const std::map<std::string, Declaration> declared = header_commands();
    std::set<std::string> catalogued;
    for (const Command &row : kCommands) {
        const std::string name(row.name);
        catalogued.insert(name);
        const auto found = declared.find(name);
        if (found == declared.end()) {
            ADD_FAILURE() << "veltra.h does not declare veltra_" << name;
            continue;
        }
        std::vector<std::string> expected;
        for (const Param &p : row.params())
            expected.push_back(c_declaration(p));
        // Compares the full lists, so a difference in count, order, name or width fails, the
        // output parameters included.
        EXPECT_EQ(found->second.params, expected) << "veltra_" << name;
    }
    for (const auto &[name, declaration] : declared) {
        EXPECT_TRUE(catalogued.contains(name)) << "veltra_" << name << " has no catalogue row";
    }
}

// Each block's size is stated in the header at least once, and wherever it
// is stated it is the catalogue's.
TEST(Catalogue, TheHeaderStatesTheBlockSizes) {
    const std::map<std::string, Declaration> declared = header_commands();
    std::map<std::string, bool> stated;
    for (const Command &row : kCommands) {
        const auto found = declared.find(std::string(row.name));
        // A missing declaration is already reported by the test above.
        if (found == declared.end()) continue;
        for (const Param &p : row.params()) {
            if (p.kind != Kind::Block) continue;
            const int size = stated_size(found->second.comment, p.name);
            // A negative size means this command's comment does not state one, which is allowed as
            // long as another command's comment does.
            if (size >= 0) {
                EXPECT_EQ(size, static_cast<int>(p.max)) << row.name << " " << p.name;
            }
            // Keyed by block name across the commands. The first visit creates the entry as false,
            // so a block whose size is nowhere stated stays in the map and fails below; one
            // statement is enough to turn it true for good.
            stated[std::string(p.name)] |= size >= 0;
        }
    }
    for (const auto &[block, is_stated] : stated)
        EXPECT_TRUE(is_stated) << "no size of " << block << " in veltra.h";
}

// Works in one direction only: further lines in the export list are not reported. Names are
// compared as whole lines, so trailing whitespace would make a name count as absent.
TEST(Catalogue, ExportsListsEveryCommand) {
    std::set<std::string> exported;
    std::istringstream lines(read("cmake/exports.txt"));
    for (std::string line; std::getline(lines, line);)
        exported.insert(line);
    for (const Command &row : kCommands) {
        EXPECT_TRUE(exported.contains("veltra_" + std::string(row.name)))
            << "cmake/exports.txt lacks veltra_" << row.name;
    }
}

// The first C++ wrapper of each command takes its parameters in C order with
// the same widths and block sizes, and calls the C function.
TEST(Catalogue, TheCppInterfaceWrapsEveryCommandWithTheSameWidths) {
    const std::string hpp = read("include/veltra/veltra.hpp");
    for (const Command &row : kCommands) {
        const std::string name(row.name);
        std::size_t at = std::string::npos;
        for (std::size_t w = hpp.find("inline Result<Frame>");
             w != std::string::npos && at == std::string::npos;
             w = hpp.find("inline Result<Frame>", w + 1)) {
            std::size_t n = w + std::string_view("inline Result<Frame>").size();
            // The function name may stand on the line after the return type. At the end of the
            // text hpp[n] is a null character, which ends the loop.
            while (hpp[n] == ' ' || hpp[n] == '\n')
                ++n;
            // The opening parenthesis is part of the comparison, so device_control does not match
            // device_control_v2.
            if (hpp.compare(n, name.size() + 1, name + "(") == 0) at = n;
        }
        if (at == std::string::npos) {
            ADD_FAILURE() << "veltra.hpp does not wrap veltra_" << name;
            continue;
        }
        const std::size_t open = hpp.find('(', at);
        const std::size_t close = hpp.find(')', open);
        // The body ends at the first closing brace in column one; braces of inner blocks are
        // indented and do not match.
        const std::size_t body_end = hpp.find("\n}", close);
        const std::string body = hpp.substr(close, body_end - close) + " ";
        // The C function's name must be followed by a comma or a closing parenthesis, as when it
        // is passed on as an argument. That also keeps veltra_device_control from being found in
        // veltra_device_control_v2.
        EXPECT_TRUE(body.find("veltra_" + name + ",") != std::string::npos ||
                    body.find("veltra_" + name + ")") != std::string::npos)
            << name << " does not call veltra_" << name;
        std::vector<std::string> expected;
        for (const Param &p : row.params()) {
            const std::string param(p.name);
            switch (p.kind) {
            case Kind::Block:
                // The size is part of the type, so a catalogue maximum of 8 expects "Block<8>" and
                // the name.
                expected.push_back("Block<" + std::to_string(p.max) + "> " + param);
                break;
            case Kind::Data:
                expected.push_back("ByteView " + param);
                break;
            case Kind::Addrs:
                expected.push_back("Addresses " + param);
                break;
            case Kind::PayloadLength:
                // The text includes the default argument, so a wrapper without the short default
                // fails too.
                expected.push_back("PayloadLength length = PayloadLength::short12");
                break;
            default:
                // The C++ interface names the two targeting modes.
                if (p.name == "target_mode") {
                    expected.push_back("TargetMode mode");
                } else if (p.role == Role::Value) {
                    // Parameters with another role add nothing to the expected list, so a wrapper
                    // that exposes one of them fails the comparison.
                    expected.push_back("std::" + std::string(c_type_name(p.type)) + " " + param);
                }
            }
        }
        std::vector<std::string> wrapped = split_params(hpp.substr(open + 1, close - open - 1));
        EXPECT_EQ(wrapped, expected) << name;
    }
}
