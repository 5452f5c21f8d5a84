/*
 * Turns the text of a profile file into checked Node values and builds the command messages those
 * nodes are driven with. load_profiles reads the bytes and hands them to parse_profiles, which
 * parses the JSON and lets a Reader walk the tree. The Reader stops at the first problem by
 * throwing a Refusal, and parse_profiles turns that back into an error string. While loading, each
 * capability is tried on the gateway's own parser through command_message, the function that
 * outgoing later uses for the real sends. rescale is separate arithmetic between value ranges.
 */
#include "profile.hpp"

#include "gateway/command_message.hpp"
#include "json_document.hpp"
#include "json_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace veltra::home_assistant {

namespace {

// Profile members of a capability that are no command message members.
constexpr const char *kData = "data";
constexpr const char *kScale = "scale";
constexpr const char *kMireds = "mireds";

// The largest profile read: far above any site's, far below trouble.
constexpr std::size_t kMaxProfileBytes = 4 * 1024 * 1024;

// Thrown by Reader::fail and caught in parse_profiles. It does not derive from std::exception, so
// a handler for that type would miss it.
struct Refusal {
    std::string text;
};

// The printer hands over a heap string, which is copied and then freed here. A null result becomes
// the JSON word null, so the member still gets a value.
std::string printed(const HXJSON *node) {
    char *text = HXJSON_PrintUnformatted(node);
    std::string out = text != nullptr ? text : "null";
    std::free(text);
    return out;
}

// The ranges are spelled out, so the locale has no say in what counts as a letter. An empty name
// is refused.
bool valid_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '_' || ch == '-';
    });
}

// Reads one file's nodes; the first problem ends the reading with a Refusal.
class Reader {
  public:
    Reader(const std::string &file, const JsonDocument &doc) : file_(file), doc_(doc) {}

    // An empty list of nodes is accepted and gives an empty Profiles.
    Profiles read() {
        const HXJSON *root = doc_.root();
        if (json_type(root) != HXJSON_Object) fail(root, "expected an object with \"nodes\"");
        // about may hold any JSON value: it is let through here and then not read.
        only(root, {"about", "nodes"});
        const HXJSON *nodes = HXJSON_GetObjectItem(root, "nodes");
        if (nodes == nullptr || json_type(nodes) != HXJSON_Array) {
            fail(root, "\"nodes\" must be a list of nodes");
        }
        Profiles profiles;
        std::set<std::uint16_t> seen;
        for (const HXJSON *n = nodes->child; n != nullptr; n = n->next) {
            Node node = read_node(n);
            // insert reports false when the address is already in the set, so the error points at
            // the second node. Unique addresses are what lets Profiles::find stop at its first
            // hit.
            if (!seen.insert(node.addr).second) {
                fail(n, "address " + std::to_string(node.addr) + " is profiled twice");
            }
            profiles.nodes.push_back(std::move(node));
        }
        return profiles;
    }

  private:
    // Because this does not return, callers use a pointer or value right after the check that
    // guards it, and whole() can end without a return.
    [[noreturn]] void fail(const HXJSON *at, const std::string &what) const {
        throw Refusal{file_ + ":" + std::to_string(doc_.line_of(at)) + ": " + what};
    }

    // Refuses a member outside names: a misspelt member would go unused.
    void only(const HXJSON *object, std::initializer_list<const char *> names) const {
        // The views point into the document's own strings, which outlive this call. Repeats are
        // refused because a lookup by name yields a single item, and the other value would be lost
        // without a word.
        std::set<std::string_view> seen;
        for (const HXJSON *m = object->child; m != nullptr; m = m->next) {
            if (!seen.insert(m->string).second) fail(m, std::string(m->string) + " given twice");
            if (std::none_of(names.begin(), names.end(),
                             [m](const char *n) { return std::strcmp(n, m->string) == 0; })) {
                std::string list;
                for (const char *n : names)
                    list += std::string(list.empty() ? "" : ", ") + n;
                fail(m, std::string("unknown member ") + m->string + "; expected one of " + list);
            }
        }
    }

    // Null means the member is absent. A member that is there with another type, JSON null
    // included, ends the reading.
    const HXJSON *object_member(const HXJSON *parent, const char *name) const {
        const HXJSON *m = HXJSON_GetObjectItem(parent, name);
        if (m != nullptr && json_type(m) != HXJSON_Object) {
            fail(m, std::string(name) + " must be an object");
        }
        return m;
    }

    // An optional member that is absent gives an empty string, but one written as "" is refused.
    // An empty area or model in a Node therefore means that the file did not give it.
    std::string text(const HXJSON *parent, const char *name, bool required) const {
        const HXJSON *m = HXJSON_GetObjectItem(parent, name);
        if (m == nullptr) {
            if (required) fail(parent, std::string(name) + " is required");
            return {};
        }
        if (json_type(m) != HXJSON_String || m->valuestring[0] == '\0') {
            fail(m, std::string(name) + " must be a string of text");
        }
        return m->valuestring;
    }

    // Takes a JSON number or a string that tool::parse_uint accepts up to hi, so hi must not be
    // negative. Both forms fall through to the same failure: for addr, 12.5 fails the floor test
    // and 4096 the range test.
    std::int64_t whole(const HXJSON *m, std::int64_t lo, std::int64_t hi,
                       const std::string &what) const {
        if (json_type(m) == HXJSON_String) {
            const auto v = tool::parse_uint(m->valuestring, static_cast<std::uint64_t>(hi));
            if (v && static_cast<std::int64_t>(*v.value) >= lo)
                return static_cast<std::int64_t>(*v.value);
        } else if (json_type(m) == HXJSON_Number && std::floor(m->valuedouble) == m->valuedouble &&
                   m->valuedouble >= static_cast<double>(lo) &&
                   m->valuedouble <= static_cast<double>(hi)) {
            // The range was tested first, because casting a double that does not fit the integer
            // type is undefined.
            return static_cast<std::int64_t>(m->valuedouble);
        }
        fail(m, what + " must be a whole number from " + std::to_string(lo) + " to " +
                    std::to_string(hi));
    }

    // Keeps the ends in the order given: [255, 0] becomes lo 255 and hi 0, a map that falls. Equal
    // ends are refused, since all values would then land on one.
    std::optional<Scale> scale(const HXJSON *parent, const char *name, std::int64_t hi) const {
        const HXJSON *m = HXJSON_GetObjectItem(parent, name);
        if (m == nullptr) return std::nullopt;
        if (json_type(m) != HXJSON_Array || HXJSON_GetArraySize(m) != 2) {
            fail(m, std::string(name) + " must be a list of two numbers [from, to]");
        }
        // The size check above makes both child and child->next valid here.
        Scale s{whole(m->child, 0, hi, name), whole(m->child->next, 0, hi, name)};
        if (s.lo == s.hi) fail(m, std::string(name) + " spans no values");
        return s;
    }

    // The order matters. The kind is read before only(), because the permitted members depend on
    // it, and the address before any capability, because capability() puts node.addr into its
    // trial messages.
    Node read_node(const HXJSON *n) {
        if (json_type(n) != HXJSON_Object) fail(n, "a node is an object");
        Node node;
        node.line = doc_.line_of(n);
        const HXJSON *addr = HXJSON_GetObjectItem(n, "addr");
        if (addr == nullptr) fail(n, "addr is required (the node's protocol address, 0-4095)");
        node.addr = static_cast<std::uint16_t>(whole(addr, 0, 4095, "addr"));
        node.name = text(n, "name", true);
        node.area = text(n, "area", false);
        node.model = text(n, "model", false);
        node.manufacturer = text(n, "manufacturer", false);
        const std::string kind = text(n, "kind", true);
        // kind is a std::string, so find compares the text and not the pointers.
        const auto *word = std::find(std::begin(kKindNames), std::end(kKindNames), kind);
        if (word == std::end(kKindNames)) {
            fail(HXJSON_GetObjectItem(n, "kind"),
                 "kind " + kind + "; expected light, switch, scene_panel, radar or other");
        }
        // The position in kKindNames is the enum value: "radar" is at index 3, which is
        // NodeKind::radar. A new kind must go to the same place in both lists.
        node.kind = static_cast<NodeKind>(word - std::begin(kKindNames));

        // These lists go to DataTemplate::parse as the slots a template may use. Commands without
        // a value of their own, on, off and query, get transition alone.
        const std::vector<Slot> fixed = {Slot::transition};
        const std::vector<Slot> one = {Slot::value, Slot::transition};
        const std::vector<Slot> rgb = {Slot::r, Slot::g, Slot::b, Slot::transition};
        switch (node.kind) {
        case NodeKind::light:
            only(n, {"about", "addr", "name", "area", "model", "manufacturer", "kind", "on", "off",
                     "brightness", "color_temp", "color", "query", "state"});
            node.brightness = capability(node, n, "brightness", one);
            node.color_temp = capability(node, n, "color_temp", one);
            node.color = capability(node, n, "color", rgb);
            break;
        case NodeKind::switch_:
        case NodeKind::other:
            only(n, {"about", "addr", "name", "area", "model", "manufacturer", "kind", "on", "off",
                     "query", "state"});
            break;
        case NodeKind::radar:
            only(n, {"about", "addr", "name", "area", "model", "manufacturer", "kind", "query",
                     "state"});
            break;
        case NodeKind::scene_panel:
            only(n, {"about", "addr", "name", "area", "model", "manufacturer", "kind", "buttons"});
            break;
        }
        // For kinds that have no such commands, only() has already refused the members, so these
        // calls find nothing and leave the fields empty.
        node.on = capability(node, n, "on", fixed);
        node.off = capability(node, n, "off", fixed);
        node.query = capability(node, n, "query", fixed);
        if (node.on.has_value() != node.off.has_value()) {
            fail(n, "on and off come together");
        }
        // Testing on is enough, because the check above has made sure that off is there whenever
        // on is.
        if ((node.kind == NodeKind::light || node.kind == NodeKind::switch_) && !node.on) {
            fail(n, std::string("a ") + kind + " needs the commands on and off");
        }
        // Must follow the capabilities: read_state refuses a reading whose command is missing.
        read_state(node, n);
        read_buttons(node, n);
        return node;
    }

    // Resolves the command in the catalogue, parses the data template, settles the scales against
    // it and keeps the remaining members as JSON text. The result holds a plain pointer to the
    // catalogue entry and does not own it.
    std::optional<Capability> capability(const Node &node, const HXJSON *parent, const char *name,
                                         const std::vector<Slot> &slots) {
        const HXJSON *c = object_member(parent, name);
        if (c == nullptr) return std::nullopt;
        Capability cap;
        const HXJSON *command = HXJSON_GetObjectItem(c, "command");
        if (command == nullptr || json_type(command) != HXJSON_String) {
            fail(c, std::string(name) + ": command is required (a command of `veltra list`)");
        }
        const tool::Command *entry = tool::find_command(command->valuestring);
        if (entry == nullptr) {
            fail(command, std::string(name) + ": unknown command " + command->valuestring +
                              "; `veltra list` shows the commands");
        }
        cap.entry = entry;
        // Where later errors point: at the data member if there is one, else at the capability
        // itself.
        const HXJSON *data_at = c;
        // There is no only() here, since the member names depend on the command. Names not handled
        // in this loop go unchanged into the trial messages below.
        for (const HXJSON *m = c->child; m != nullptr; m = m->next) {
            if (std::strcmp(m->string, kData) == 0) {
                if (json_type(m) != HXJSON_String)
                    fail(m, std::string(name) + ": data is hex text");
                auto parsed = DataTemplate::parse(m->valuestring, slots);
                if (!parsed) fail(m, std::string(name) + ": " + parsed.error);
                cap.data = std::move(*parsed.value);
                data_at = m;
            } else if (std::strcmp(m->string, kScale) == 0 ||
                       std::strcmp(m->string, kMireds) == 0) {
                // Read after the loop, because their checks need the template's width and data may
                // stand after scale in the file.
                continue;
            } else if (std::strcmp(m->string, "addr") == 0) {
                fail(m, std::string(name) + ": addr is the node's own; leave it out");
            } else {
                // Kept as printed JSON, so a string keeps its quotes and command_message can
                // insert the text raw.
                cap.members.emplace_back(m->string, printed(m));
            }
        }
        // 0 stands for both no data and no {value} in it. If the width is 255, the scale defaults
        // to 0-255 and a given [0, 300] is refused below.
        const std::uint32_t widest = cap.data ? cap.data->widest(Slot::value) : 0;
        if (const auto s = scale(c, kScale, 65535)) {
            if (widest == 0)
                fail(HXJSON_GetObjectItem(c, kScale),
                     std::string(name) + ": scale without {value}");
            cap.scale = *s;
        } else if (widest != 0) {
            cap.scale = {0, widest};
        }
        // Only a scale from the file can fail this, as the default one ends exactly at widest. The
        // larger end is tested because a scale may fall.
        if (widest != 0 && std::max(cap.scale.lo, cap.scale.hi) > widest) {
            fail(HXJSON_GetObjectItem(c, kScale), std::string(name) +
                                                      ": scale runs past what {value} holds (" +
                                                      std::to_string(widest) + ")");
        }
        if (const auto m = scale(c, kMireds, 1000)) {
            if (std::strcmp(name, "color_temp") != 0)
                fail(HXJSON_GetObjectItem(c, kMireds), "mireds belong to color_temp");
            // Sorted, unlike scale, so the direction is carried by scale alone. [500, 153] is
            // stored as 153 to 500; a lamp whose byte falls as the mireds rise says so with a
            // scale such as [255, 0].
            cap.mireds = {std::min(m->lo, m->hi), std::max(m->lo, m->hi)};
        }
        if ((std::strcmp(name, "brightness") == 0 || std::strcmp(name, "color_temp") == 0) &&
            widest == 0) {
            fail(data_at, std::string(name) + ": data must carry {value}");
        }
        // The message at both ends of every value must be one the gateway takes.
        for (const bool top : {false, true}) {
            // The first pass leaves all slots at zero and the second sets each to its widest.
            // Without a template both passes build the same message, which still tries the
            // members.
            SlotValues v{};
            if (top) {
                for (std::size_t s = 0; s < kSlots; ++s)
                    v[s] = cap.data ? cap.data->widest(static_cast<Slot>(s)) : 0;
            }
            const gateway::CommandMessage message = gateway::parse_command(
                command_message(node, cap, v), {.duration_ms = 1000, .key_known = true});
            if (!message.error.empty()) fail(data_at, std::string(name) + ": " + message.error);
        }
        return cap;
    }

    // An absent byte leaves -1, which makes the reading take the member as a number.
    std::optional<Reading> reading(const HXJSON *parent, const char *name, bool on_off) const {
        const HXJSON *r = object_member(parent, name);
        if (r == nullptr) return std::nullopt;
        if (on_off) {
            only(r, {"member", "byte", "on"});
        } else {
            only(r, {"member", "byte"});
        }
        Reading out;
        out.member = text(r, "member", true);
        if (const HXJSON *b = HXJSON_GetObjectItem(r, "byte")) {
            out.byte = static_cast<int>(whole(b, 0, 31, "byte"));
        }
        // The byte is read first because it sets the bound: one byte holds at most 255, a number
        // member may go to 4294967295. Without this member, 1 means on. For readings that are not
        // on/off, only() has already refused it.
        if (const HXJSON *v = HXJSON_GetObjectItem(r, "on")) {
            out.on = whole(v, 0, out.byte >= 0 ? 255 : 4294967295, "on");
        }
        return out;
    }

    // Turns each member into one condition, all of which a report must meet. Booleans, null, lists
    // and objects are refused. An empty object gives an empty list, whose meaning is up to the
    // caller: for state it selects the default filter in ReportedState::take.
    std::vector<Condition> conditions(const HXJSON *match) const {
        std::vector<Condition> out;
        for (const HXJSON *m = match->child; m != nullptr; m = m->next) {
            Condition c{.member = m->string, .is_number = false, .number = 0, .text = {}};
            if (json_type(m) == HXJSON_Number) {
                c.is_number = true;
                c.number = m->valuedouble;
            } else if (json_type(m) == HXJSON_String) {
                c.text = m->valuestring;
            } else {
                fail(m, std::string("match: ") + m->string + " must be a number or a string");
            }
            out.push_back(std::move(c));
        }
        return out;
    }

    // The state may be left out except for a radar, which has nothing else to tell.
    void read_state(Node &node, const HXJSON *n) {
        const HXJSON *s = object_member(n, "state");
        if (s == nullptr) {
            if (node.kind == NodeKind::radar) fail(n, "a radar needs state with occupancy");
            return;
        }
        switch (node.kind) {
        case NodeKind::light:
            only(s, {"match", "on", "brightness", "color_temp", "color"});
            break;
        case NodeKind::radar:
            only(s, {"match", "occupancy"});
            break;
        default:
            only(s, {"match", "on"});
        }
        if (const HXJSON *m = object_member(s, "match")) node.state_match = conditions(m);
        // Readings that do not belong to the kind were refused by only() above, so they come back
        // empty here.
        node.state_on = reading(s, "on", true);
        node.state_brightness = reading(s, "brightness", false);
        node.state_color_temp = reading(s, "color_temp", false);
        node.state_color = reading(s, "color", false);
        node.occupancy = reading(s, "occupancy", true);
        // A colour takes three bytes in a row: byte 4 means 4, 5 and 6. With -1, all three reads
        // would return the same number member.
        if (node.state_color && node.state_color->byte < 0) {
            fail(HXJSON_GetObjectItem(s, "color"),
                 "color: byte is required (red, then green, blue)");
        }
        // ReportedState::take converts brightness and color_temp through the scale of their
        // capability, so a reading without its command would have no scale to go by.
        const auto unread = [&](const std::optional<Reading> &r, const std::optional<Capability> &c,
                                const char *what) {
            if (r && !c)
                fail(HXJSON_GetObjectItem(s, what),
                     std::string(what) + " is read but has no command");
        };
        unread(node.state_brightness, node.brightness, "brightness");
        unread(node.state_color_temp, node.color_temp, "color_temp");
        unread(node.state_color, node.color, "color");
        // The earlier check covers a radar without any state, this one a state that lacks
        // occupancy.
        if (node.kind == NodeKind::radar && !node.occupancy) {
            fail(s, "a radar needs state with occupancy");
        }
    }

    // For kinds other than scene_panel the member was refused in read_node, so they return early.
    void read_buttons(Node &node, const HXJSON *n) {
        const HXJSON *b = object_member(n, "buttons");
        if (b == nullptr) {
            if (node.kind == NodeKind::scene_panel) fail(n, "a scene_panel needs buttons");
            return;
        }
        for (const HXJSON *m = b->child; m != nullptr; m = m->next) {
            if (!valid_id(m->string)) {
                fail(m, std::string("button ") + m->string +
                            ": a button's name holds only letters, digits, '_' and '-'");
            }
            if (json_type(m) != HXJSON_Object) fail(m, "a button is an object with match");
            only(m, {"match"});
            const HXJSON *match = object_member(m, "match");
            // An empty match must not pass: matches() is true for an empty list, so the button
            // would count as pressed on any report.
            if (match == nullptr || match->child == nullptr) {
                fail(m, std::string("button ") + m->string + ": match names what its report holds");
            }
            node.buttons.push_back({m->string, conditions(match)});
        }
        if (node.buttons.empty()) fail(b, "buttons names no button");
    }

    // Both are references and must outlive the Reader. parse_profiles uses it as a temporary while
    // the two are still alive.
    const std::string &file_;
    const JsonDocument &doc_;
};

} // namespace

// Null when the address has no profile. The pointer leads into nodes, so it is good only while
// that vector is neither changed nor destroyed.
const Node *Profiles::find(std::uint16_t addr) const {
    for (const Node &n : nodes) {
        if (n.addr == addr) return &n;
    }
    return nullptr;
}

tool::Parsed<Profiles> parse_profiles(const std::string &file, std::string text) {
    tool::Parsed<JsonDocument> doc = JsonDocument::parse(std::move(text));
    if (!doc) return {{}, file + ":" + doc.error.substr(std::strlen("line "))};
    try {
        return {Reader(file, *doc.value).read(), {}};
    } catch (const Refusal &refusal) {
        return {{}, refusal.text};
    }
}

// Binary mode keeps the bytes as they are on disk, so line endings are not translated before the
// size is measured. Exactly 4194304 bytes still pass.
tool::Parsed<Profiles> load_profiles(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {{}, file + ": cannot be read: " + std::strerror(errno)};
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > kMaxProfileBytes) {
        return {{}, file + ": larger than " + std::to_string(kMaxProfileBytes) + " bytes"};
    }
    return parse_profiles(file, text.str());
}

// Writes the profile's members first, then the expanded data, then the address. No member comes
// twice, as capability() keeps data and addr out of members.
std::string command_message(const Node &node, const Capability &capability,
                            const SlotValues &values) {
    tool::JsonText message;
    // A profile may give its own addrs, for instance to drive several devices at once; that list
    // then stands in place of the node's address.
    bool addrs_given = false;
    for (const auto &[name, json] : capability.members) {
        message.raw(name, json);
        addrs_given = addrs_given || name == "addrs";
    }
    if (capability.data) message.string(kData, capability.data->expand(values));
    // The address goes in only if the command has a parameter for it. For node 12 that is 12 as
    // addr, or [12] as addrs.
    for (const tool::Param &p : capability.entry->params()) {
        if (!p.caller_facing()) continue;
        const std::string member = gateway::member_name(p);
        if (member == "addr") message.number("addr", node.addr);
        if (member == "addrs" && !addrs_given) {
            std::string list = "[";
            list += std::to_string(node.addr);
            list += ']';
            message.raw("addrs", list);
        }
    }
    return message.done();
}

// Only a parameter named addr makes the message the node's own. A command that takes addrs goes to
// the site's topic, even if its list holds just this node.
OutgoingCommand outgoing(const Node &node, const Capability &capability, const SlotValues &values) {
    bool addressed = false;
    for (const tool::Param &p : capability.entry->params())
        addressed = addressed || (p.caller_facing() && gateway::member_name(p) == "addr");
    return {command_message(node, capability, values), addressed};
}

// Either range may fall. From {255, 0} to {153, 500}, x = 51 gives t = -204 / -255 = 0.8 and 153 +
// round(277.6) = 431.
std::int64_t rescale(std::int64_t x, const Scale &from, const Scale &to) {
    const std::int64_t span = from.hi - from.lo;
    // Avoids a division by zero when the source range is a single point.
    if (span == 0) return to.lo;
    const double t = static_cast<double>(x - from.lo) / static_cast<double>(span);
    // The fraction is clamped and not x, since from.lo may be above from.hi and std::clamp needs
    // ordered bounds. An x outside the range lands on the nearer end.
    const double clamped = std::clamp(t, 0.0, 1.0);
    return to.lo + std::llround(clamped * static_cast<double>(to.hi - to.lo));
}

} // namespace veltra::home_assistant
