/*
 * Turns the JSON payload of a command message into a checked Command, or into a sentence saying
 * what is wrong with it. message_object makes the tree after checking size and form; parse_members
 * then reads the id, goes either the frame or the command way, and fills in defaults before the
 * message's own members. Parameter values become text first, so that they meet the same checks as
 * the tool's command-line options. Helpers return an empty string for success, and the first
 * problem ends the parse.
 */
#include "command_message.hpp"

#include "encode.hpp"
#include "site_frame.hpp"

#include <veltra/hxjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <span>

namespace veltra::gateway {

namespace {

using catalogue::Kind;
using tool::Param;
using tool::Parsed;

constexpr const char *kId = "id";
constexpr const char *kCommand = "command";
constexpr const char *kDuration = "duration_ms";
constexpr const char *kMode = "mode";
constexpr const char *kPlain = "plain";
constexpr const char *kExpires = "expires_ms";
constexpr const char *kFrame = "frame";
constexpr const char *kAwait = "await";
constexpr const char *kTimeout = "timeout_ms";

bool is_string(const HXJSON *item) {
    // The type sits in the low byte; the mask drops any flag bits kept beside it. The type tests
    // below do the same.
    return (item->type & 0xFF) == HXJSON_String;
}

// The text form of a member: what the tool would take as the option's value.
Parsed<std::string> option_text(const Param &param, const HXJSON *item) {
    const int type = item->type & 0xFF;
    if (type == HXJSON_String) return {std::string(item->valuestring), {}};
    // A number and a string both leave here as text, so 12 and "12" meet the same checks in
    // parse_value. A string is passed on unread.
    if (tool::is_integer(param.kind)) {
        if (type == HXJSON_Number) return whole_number(item);
        return {{}, "expected a number or a string"};
    }
    // The list becomes the comma-separated form of the option: [1, "2"] gives 1,2. An empty list
    // gives empty text, which is left to parse_value to judge.
    if (param.kind == Kind::Addrs && type == HXJSON_Array) {
        std::string text;
        for (const HXJSON *a = item->child; a != nullptr; a = a->next) {
            const int t = a->type & 0xFF;
            Parsed<std::string> one = t == HXJSON_Number   ? whole_number(a)
                                      : t == HXJSON_String ? Parsed<std::string>{a->valuestring, {}}
                                                           : Parsed<std::string>{};
            if (!one) return {{}, "each address must be a number or a string"};
            text += (text.empty() ? "" : ",") + *one.value;
        }
        return {std::move(text), {}};
    }
    if (param.kind == Kind::Addrs) return {{}, "expected a list of addresses or a string"};
    return {{}, "expected a string of hex"};
}

// The members that say how a command or a frame goes on the air.
bool is_delivery_member(const std::string &key) {
    return key == kDuration || key == kMode || key == kPlain || key == kExpires;
}

// Call it only for keys that is_delivery_member accepts: the last part takes whatever remains as
// expires_ms without looking at the key. A key added there needs its own branch here.
std::string delivery_member(const std::string &key, const HXJSON *m, Command &c) {
    if (key == kPlain) {
        const int type = m->type & 0xFF;
        if (type != HXJSON_True && type != HXJSON_False) return "plain must be true or false";
        c.plain = type == HXJSON_True;
        return {};
    }
    if (key == kDuration) {
        if ((m->type & 0xFF) != HXJSON_Number) return "duration_ms must be a number";
        const Parsed<std::string> text = whole_number(m);
        // A fraction or a negative number already fails in whole_number, and the empty result then
        // gets the same message as 0 or a value above the maximum.
        const auto ms =
            text ? tool::parse_uint(*text.value, kMaxDurationMs) : Parsed<std::uint64_t>{};
        if (!ms || *ms.value == 0) {
            return "duration_ms must be a whole number from 1 to " + std::to_string(kMaxDurationMs);
        }
        c.duration_ms = static_cast<std::uint32_t>(*ms.value);
        return {};
    }
    if (key == kMode) {
        if (!is_string(m)) return "mode must be a string";
        if (tool::mode_index(m->valuestring) < 0) return "mode must be radio, a55a, 5aa5 or sum";
        c.mode = m->valuestring;
        return {};
    }
    const Parsed<std::string> text =
        (m->type & 0xFF) == HXJSON_Number ? whole_number(m) : Parsed<std::string>{};
    // No upper limit and no comparison with the clock here: a time already past is stored like any
    // other, and so is 0.
    const auto ms = text ? tool::parse_uint(*text.value, UINT64_MAX) : Parsed<std::uint64_t>{};
    if (!ms) return "expires_ms must be a whole number: Unix time in milliseconds";
    c.expires_at_ms = *ms.value;
    return {};
}

// A frame message: the frame, its mode, and how it goes on the air.
std::string parse_frame_members(const HXJSON *root, const CommandDefaults &defaults, Command &c) {
    // Set before the loop, so that a duration_ms in the message replaces it.
    c.duration_ms = defaults.duration_ms;
    for (const HXJSON *m = root->child; m != nullptr; m = m->next) {
        const std::string key = m->string;
        // parse_members has already checked and stored the id.
        if (key == kId) continue;
        if (key == kFrame) {
            const Parsed<tool::Bytes> bytes =
                is_string(m) ? tool::parse_hex(m->valuestring) : Parsed<tool::Bytes>{};
            if (!bytes) return "frame must be a string of hex";
            c.frame = *bytes.value;
            continue;
        }
        if (!is_delivery_member(key)) {
            return "unknown member " + key +
                   " for a frame; it takes id, frame, mode, plain, duration_ms and expires_ms";
        }
        if (std::string problem = delivery_member(key, m, c); !problem.empty()) return problem;
    }
    // Checked after the loop, because the members may come in any order and the frame may be the
    // last of them.
    if (std::string problem = keyless_frame_problem(c.frame); !problem.empty()) return problem;
    // Asked for whatever plain says, whereas parse_members waives the key for a plain command.
    if (!defaults.key_known) {
        return "a frame gets the gateway's network key, and this gateway has none: start it with "
               "--key-file FILE";
    }
    return {};
}

// "await": {"timeout_ms": N}, on a query command only.
std::string await_member(const HXJSON *m, Command &c) {
    // Needs c.entry to be set, which parse_members does before it reads any member but the id.
    const tool::Command &entry = *c.entry;
    if (catalogue::answers_of(entry.name) == nullptr) {
        return std::string("await needs a query command; ") + std::string(entry.name) +
               " has no answer (`veltra list` shows the answer kinds of each query)";
    }
    // Exactly one member is taken: {"timeout_ms": 500} passes, while an empty object, a second
    // member or another name is refused.
    const HXJSON *timeout = (m->type & 0xFF) == HXJSON_Object ? m->child : nullptr;
    if (timeout == nullptr || timeout->next != nullptr ||
        std::strcmp(timeout->string, kTimeout) != 0 || (timeout->type & 0xFF) != HXJSON_Number) {
        return "await must be {\"timeout_ms\": N}";
    }
    const Parsed<std::string> text = whole_number(timeout);
    const auto ms = text ? tool::parse_uint(*text.value, kMaxAwaitMs) : Parsed<std::uint64_t>{};
    // Zero must stay out, since parse_members reads a non-zero await_ms as the sign that an answer
    // is wanted.
    if (!ms || *ms.value == 0)
        return "await timeout_ms must be a whole number from 1 to " + std::to_string(kMaxAwaitMs);
    c.await_ms = static_cast<std::uint32_t>(*ms.value);
    return {};
}

// Works in a fixed order: id and duplicates, frame or command, defaults, members, then the checks
// that need all of them together. When it returns a problem, c may be partly filled and only its
// id is of use.
std::string parse_members(const HXJSON *root, const CommandDefaults &defaults, Command &c) {
    // The id first, so that every later refusal can carry it.
    std::set<std::string_view> seen;
    for (const HXJSON *m = root->child; m != nullptr; m = m->next) {
        // With repeats refused here, the later loops can count on meeting each name once. The set
        // only views names held by the tree, which outlives it.
        if (!seen.insert(m->string).second)
            return std::string("member ") + m->string + " given twice";
        if (std::strcmp(m->string, kId) == 0) {
            if (!is_string(m)) return "id must be a string";
            c.id = m->valuestring;
            // Tells an id that is an empty string from no id at all.
            c.has_id = true;
        }
    }
    // A frame message has its own, smaller set of members, so it leaves here before any command is
    // looked up.
    if (HXJSON_GetObjectItem(root, kFrame) != nullptr) {
        if (HXJSON_GetObjectItem(root, kCommand) != nullptr) {
            return "a message carries a command or a frame, not both";
        }
        return parse_frame_members(root, defaults, c);
    }
    const HXJSON *name = HXJSON_GetObjectItem(root, kCommand);
    if (name == nullptr) return "no command member";
    if (!is_string(name)) return "command must be a string";
    c.entry = tool::find_command(name->valuestring);
    if (c.entry == nullptr) {
        return std::string("unknown command ") + name->valuestring +
               "; `veltra list` shows the commands";
    }

    const std::span<const Param> params = c.entry->params();
    // values runs parallel to params: the same index means the same parameter throughout, hidden
    // ones included.
    std::vector<tool::Value> values(params.size());
    // Parameters the message does not name keep their fallback. Whether one was named is judged by
    // given further down, not by its number.
    for (std::size_t i = 0; i < params.size(); ++i)
        values[i].number = params[i].fallback;
    // Defaults go in before the members are read, so that the message's own duration_ms and plain
    // win.
    c.duration_ms = defaults.duration_ms;
    c.plain = defaults.plain;

    for (const HXJSON *m = root->child; m != nullptr; m = m->next) {
        const std::string key = m->string;
        if (key == kId || key == kCommand) continue;
        if (key == kAwait) {
            if (std::string problem = await_member(m, c); !problem.empty()) return problem;
            continue;
        }
        if (is_delivery_member(key)) {
            if (std::string problem = delivery_member(key, m, c); !problem.empty()) return problem;
            continue;
        }
        std::size_t i = 0;
        // Parameters that are not caller-facing are passed over, so a message naming one is told
        // that the member is unknown.
        while (i < params.size() && (!params[i].caller_facing() || member_name(params[i]) != key))
            ++i;
        if (i == params.size()) {
            return "unknown member " + key + " for " + std::string(c.entry->name) +
                   "; `veltra list` shows its parameters";
        }
        const Parsed<std::string> text = option_text(params[i], m);
        if (!text) return key + ": " + text.error;
        Parsed<tool::Value> value = tool::parse_value(params[i], *text.value);
        if (!value) return key + ": " + value.error;
        // The whole slot is replaced, so nothing of the fallback is left in it.
        values[i] = std::move(*value.value);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Hidden parameters are not asked for, since no message could supply them.
        if (params[i].caller_facing() && params[i].required && !values[i].given) {
            return member_name(params[i]) + " is required";
        }
    }
    // Runs once every slot is settled, as the members may have come in any order.
    if (std::string problem = tool::check_values(*c.entry, values); !problem.empty()) {
        return problem;
    }
    // Has to wait until all members are read, because plain may come last. Without a key, a
    // command that needs one is refused under a default of plain false but passes if the message
    // says plain is true.
    if (!c.plain && tool::needs_network_key(*c.entry) && !defaults.key_known) {
        return std::string(c.entry->name) +
               " scrambles with the network key: start the gateway with --key-file FILE, --key "
               "HEX8 or the environment variable VELTRA_KEY, or send \"plain\": true for an "
               "unscrambled frame";
    }
    c.args = tool::Args{c.entry, std::move(values)};
    // Read from c.args, so it comes after values has been moved there. A question is expected to
    // exist, as await_member lets await through only for commands that answers_of knows.
    if (c.await_ms != 0) c.question = *tool::question_of(c.args);
    return {};
}

// The parser's strings end at a NUL: a \u0000 would cut whatever it is in
// (a name, hex data, an address) and let the rest through unseen.
bool holds_escaped_nul(std::string_view text) {
    // Tracks whether the scan is inside a string, which works because the text has already parsed
    // as JSON and its quotes pair up.
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            in_string = !in_string;
        } else if (in_string && text[i] == '\\' && i + 1 < text.size()) {
            if (text.substr(i + 1, 5) == "u0000") return true;
            ++i;
        }
    }
    return false;
}

} // namespace

std::string member_name(const Param &param) {
    // Drops the leading dashes and turns the inner ones into underscores, so an option --some-name
    // is the member some_name.
    std::string name = tool::option_name(param);
    name.erase(0, name.find_first_not_of('-'));
    for (char &ch : name) {
        if (ch == '-') ch = '_';
    }
    return name;
}

// JSON numbers are doubles: only whole, non-negative ones below 2^53 are
// taken, written out as the decimal text the tool's checks read.
Parsed<std::string> whole_number(const HXJSON *item) {
    const double v = item->valuedouble;
    // Written as !(v >= 0) so that a NaN is refused along with negatives. 2.0 and 1e3 pass as 2
    // and 1000, and 1.5 fails the floor test.
    if (!(v >= 0) || v > 9007199254740992.0 || std::floor(v) != v) {
        return {{}, "expected a whole number from 0"};
    }
    return {std::to_string(static_cast<std::uint64_t>(v)), {}};
}

// Returns the tree, which owns every name and string read from it, or null with error set. Item
// pointers are valid only while the caller holds the tree.
JsonTree message_object(std::string_view payload, std::string &error) {
    // Checked first, so that an oversized payload is neither copied nor parsed.
    if (payload.size() > kMaxCommandMessage) {
        error = "message of " + std::to_string(payload.size()) + " bytes; at most " +
                std::to_string(kMaxCommandMessage) + " are read";
        return nullptr;
    }
    // The payload is not terminated, and a NUL inside would end the text early.
    const std::string text(payload);
    const char *end = nullptr;
    JsonTree root(HXJSON_ParseWithOpts(text.c_str(), &end, 1));
    // The end must be the end of the payload, not just of the C string. For {} followed by a NUL
    // and an x, parsing stops at offset 2 while the size is 4, so the message is refused.
    if (root == nullptr || end != text.c_str() + text.size()) {
        error = "not JSON";
        return nullptr;
    }
    // Searches the raw text, because in the parsed strings the cut has already happened. It comes
    // after the parse, as the scan needs well-formed strings.
    if (holds_escaped_nul(text)) {
        error = "a string holds \\u0000, which no member may";
        return nullptr;
    }
    if ((root->type & 0xFF) != HXJSON_Object) {
        error = "expected a JSON object";
        return nullptr;
    }
    return root;
}

// An empty error means that the command is complete. Otherwise only the id, if one was read, is
// meant for use, so that the refusal can be matched to its message.
CommandMessage parse_command(std::string_view payload, const CommandDefaults &defaults) {
    CommandMessage message;
    const JsonTree root = message_object(payload, message.error);
    if (root != nullptr) message.error = parse_members(root.get(), defaults, message.command);
    return message;
}

} // namespace veltra::gateway
