/*
 * Reads node reports through the conditions and readings of the node's profile and writes the
 * result as state JSON. ReportedState::take first filters the report, then overwrites just the
 * fields it could read, so values from earlier reports stay. json writes what has gathered so far.
 * matches serves both that filter and pressed_buttons, which keeps no state between reports.
 */
#include "reported_state.hpp"

#include "json_document.hpp"
#include "json_text.hpp"

#include <cmath>

namespace veltra::home_assistant {

namespace {

// The bytes of a hex member, or its number.
struct Member {
    std::optional<tool::Bytes> bytes;
    std::optional<std::int64_t> number;
};

// At most one of the two is set. An absent member, text that is not hex, a fraction or a number
// too large leaves both empty, which read() passes on as no value. The limit is 2^53, below which
// a double holds whole numbers exactly.
Member member(const HXJSON *report, const std::string &name) {
    const HXJSON *m = HXJSON_GetObjectItem(report, name.c_str());
    Member out;
    if (m == nullptr) return out;
    if (json_type(m) == HXJSON_String) {
        if (tool::Parsed<tool::Bytes> b = tool::parse_hex(m->valuestring)) out.bytes = *b.value;
    } else if (json_type(m) == HXJSON_Number && std::floor(m->valuedouble) == m->valuedouble &&
               std::fabs(m->valuedouble) < 9007199254740992.0) {
        out.number = static_cast<std::int64_t>(m->valuedouble);
    }
    return out;
}

// The value a reading reads from a report, offset bytes further on.
std::optional<std::int64_t> read(const Reading &r, const HXJSON *report, int offset = 0) {
    const Member m = member(report, r.member);
    // A number member has no bytes, so offset plays no part here.
    if (r.byte < 0) return m.number;
    const std::size_t at = static_cast<std::size_t>(r.byte + offset);
    // A report too short gives no value: byte 2 with offset 1 needs index 3, which three bytes do
    // not have.
    if (!m.bytes || at >= m.bytes->size()) return std::nullopt;
    return (*m.bytes)[at];
}

// Empty means that the report does not tell. Any value read other than r->on counts as off.
std::optional<bool> read_on(const std::optional<Reading> &r, const HXJSON *report) {
    if (!r) return std::nullopt;
    const auto v = read(*r, report);
    if (!v) return std::nullopt;
    return *v == r->on;
}

// What a device's own report carries; a command heard on the air (another
// host's) says only what was asked.
const Condition kOwnReport{.member = "type", .is_number = true, .number = 3, .text = {}};

char lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Ignores the case of ASCII letters, so hex text matches in either case. The last test refuses a
// mere prefix: "ab" does not match "abc".
bool same_text(const std::string &a, const char *b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return i == a.size() && b[i] == '\0';
}

} // namespace

// An empty list matches any report. Numbers are compared exactly, as doubles.
bool matches(const std::vector<Condition> &match, const HXJSON *report) {
    for (const Condition &c : match) {
        const HXJSON *m = HXJSON_GetObjectItem(report, c.member.c_str());
        if (m == nullptr) return false;
        if (c.is_number) {
            if (json_type(m) != HXJSON_Number || m->valuedouble != c.number) return false;
        } else if (json_type(m) != HXJSON_String || !same_text(c.text, m->valuestring)) {
            return false;
        }
    }
    return true;
}

// The result has at least one entry, which json() relies on for modes[0]. brightness and onoff
// appear only when there is no colour mode.
std::vector<std::string> color_modes(const Node &node) {
    std::vector<std::string> modes;
    if (node.color_temp) modes.emplace_back("color_temp");
    if (node.color) modes.emplace_back("rgb");
    if (modes.empty()) modes.emplace_back(node.brightness ? "brightness" : "onoff");
    return modes;
}

bool ReportedState::take(const Node &node, const HXJSON *report) {
    if (node.kind == NodeKind::scene_panel || json_type(report) != HXJSON_Object) return false;
    // Without a match in the profile, only the device's own reports count.
    if (node.state_match.empty() ? !matches({kOwnReport}, report)
                                 : !matches(node.state_match, report)) {
        return false;
    }
    bool any = false;
    if (const auto v = read_on(node.state_on, report)) on = v, any = true;
    if (const auto v = read_on(node.occupancy, report)) occupancy = v, any = true;
    if (node.state_brightness && node.brightness) {
        if (const auto v = read(*node.state_brightness, report)) {
            // Converts from the device's scale: with a scale of 0-100, a reading of 50 gives
            // 127.5, rounded to 128.
            brightness = rescale(*v, node.brightness->scale, {0, 255});
            any = true;
        }
    }
    // Kept outside the block because the choice of colour mode below needs to know whether it was
    // read.
    const std::optional<std::int64_t> temp =
        node.state_color_temp ? read(*node.state_color_temp, report) : std::nullopt;
    if (temp && node.color_temp) {
        color_temp = rescale(*temp, node.color_temp->scale, node.color_temp->mireds);
        any = true;
    }
    std::optional<std::array<int, 3>> rgb;
    if (node.state_color) {
        const auto r = read(*node.state_color, report), g = read(*node.state_color, report, 1),
                   b = read(*node.state_color, report, 2);
        // The colour changes only if all three bytes are there, so no mix of old and new parts
        // arises.
        if (r && g && b) rgb = {static_cast<int>(*r), static_cast<int>(*g), static_cast<int>(*b)};
    }
    if (rgb) color = rgb, any = true;
    // A report with both readings does not tell which mode is active, so color_mode then stays as
    // it was.
    if (rgb && !temp) color_mode = "rgb";
    if (temp && !rgb) color_mode = "color_temp";
    return any;
}

std::string ReportedState::json(const Node &node) const {
    tool::JsonText text;
    bool any = false;
    if (on) text.string("state", *on ? "ON" : "OFF"), any = true;
    if (occupancy) text.string("occupancy", *occupancy ? "ON" : "OFF"), any = true;
    // The light's details need a known on/off state: brightness alone still gives an empty string.
    if (node.kind == NodeKind::light && any) {
        const std::vector<std::string> modes = color_modes(node);
        // A light with one mode ignores color_mode. One with two falls back to the first,
        // color_temp, until a mode is known.
        const std::string mode = modes.size() == 1 || color_mode.empty() ? modes[0] : color_mode;
        text.string("color_mode", mode);
        if (brightness) text.number("brightness", *brightness);
        if (color_temp) text.number("color_temp", *color_temp);
        if (color) {
            text.raw("color", tool::JsonText()
                                  .number("r", (*color)[0])
                                  .number("g", (*color)[1])
                                  .number("b", (*color)[2])
                                  .done());
        }
    }
    return any ? text.done() : std::string();
}

// One report may stand for several buttons, named in the profile's order. The own-report filter of
// take() is not applied here; a button's match decides alone.
std::vector<std::string> pressed_buttons(const Node &node, const HXJSON *report) {
    std::vector<std::string> names;
    for (const Button &b : node.buttons) {
        if (matches(b.match, report)) names.push_back(b.name);
    }
    return names;
}

} // namespace veltra::home_assistant
