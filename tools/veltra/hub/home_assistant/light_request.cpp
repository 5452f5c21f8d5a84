/*
 * Turns one JSON command from Home Assistant into the messages the node's profile defines for it.
 * The checks run from size and syntax through the profile to the single members, and the first
 * failure returns an error with no commands. OFF gives the off command alone; ON gathers
 * brightness, colour temperature and colour as separate commands, preceded by "on" where needed. A
 * query, if the profile has one, closes either list.
 */
#include "light_request.hpp"

#include "json_document.hpp"

#include <cmath>
#include <cstring>

namespace veltra::home_assistant {

namespace {

// A whole number in [lo, hi] of a member, rounded; nullopt when absent.
struct NumberMember {
    std::optional<std::int64_t> value;
    std::string error;
};

// An absent member gives neither value nor error, so callers can tell it from a bad one.
NumberMember number(const HXJSON *object, const char *name, double lo, double hi) {
    const HXJSON *m = HXJSON_GetObjectItem(object, name);
    if (m == nullptr) return {};
    // The range is checked before rounding: for 0 to 255, 254.6 becomes 255 but 255.2 is refused.
    // The negated comparison refuses NaN too.
    if (json_type(m) != HXJSON_Number || !(m->valuedouble >= lo) || m->valuedouble > hi) {
        return {std::nullopt, std::string(name) + " must be a number from " +
                                  std::to_string(static_cast<long long>(lo)) + " to " +
                                  std::to_string(static_cast<long long>(hi))};
    }
    return {std::llround(m->valuedouble), {}};
}

} // namespace

LightRequest light_request(const Node &node, std::string_view payload, const ReportedState &last) {
    LightRequest out;
    if (payload.size() > kMaxRequest) {
        out.error = "message of " + std::to_string(payload.size()) + " bytes; at most " +
                    std::to_string(kMaxRequest) + " are read";
        return out;
    }
    tool::Parsed<JsonDocument> doc = JsonDocument::parse(std::string(payload));
    if (!doc || json_type(doc.value->root()) != HXJSON_Object) {
        out.error = "expected a JSON object such as {\"state\":\"ON\"}";
        return out;
    }
    const HXJSON *root = doc.value->root();
    if (node.kind == NodeKind::scene_panel || node.kind == NodeKind::radar || !node.on) {
        out.error = "node " + std::to_string(node.addr) + " takes no commands in its profile";
        return out;
    }
    // Required even when only brightness or colour is to change, and matched in capitals only.
    const HXJSON *state = HXJSON_GetObjectItem(root, "state");
    if (state == nullptr || json_type(state) != HXJSON_String ||
        (std::strcmp(state->valuestring, "ON") != 0 &&
         std::strcmp(state->valuestring, "OFF") != 0)) {
        out.error = "state must be \"ON\" or \"OFF\"";
        return out;
    }
    SlotValues values{};
    const NumberMember transition = number(root, "transition", 0, 65535);
    if (!transition.error.empty()) {
        out.error = transition.error;
        return out;
    }
    // A missing transition counts as 0. Each command starts from a copy of these values, so all
    // carry the same transition.
    values[slot_index(Slot::transition)] = static_cast<std::uint32_t>(transition.value.value_or(0));
    if (std::strcmp(state->valuestring, "OFF") == 0) {
        out.commands.push_back(outgoing(node, *node.off, values));
    } else {
        std::vector<OutgoingCommand> settings;
        const NumberMember brightness = number(root, "brightness", 0, 255);
        const NumberMember temp = number(root, "color_temp", 1, 1000000);
        // A number out of range refuses the whole request, even if the profile has no command for
        // that setting; a good number without such a command is ignored.
        for (const NumberMember *m : {&brightness, &temp}) {
            if (!m->error.empty()) {
                out.error = m->error;
                return out;
            }
        }
        if (brightness.value && node.brightness) {
            SlotValues v = values;
            v[slot_index(Slot::value)] = static_cast<std::uint32_t>(
                rescale(*brightness.value, {0, 255}, node.brightness->scale));
            settings.push_back(outgoing(node, *node.brightness, v));
        }
        if (temp.value && node.color_temp) {
            SlotValues v = values;
            v[slot_index(Slot::value)] = static_cast<std::uint32_t>(
                rescale(*temp.value, node.color_temp->mireds, node.color_temp->scale));
            settings.push_back(outgoing(node, *node.color_temp, v));
            out.color_mode = "color_temp";
        }
        // Colour comes after colour temperature, so if a request has both, its command is sent
        // later and the mode ends as "rgb".
        if (const HXJSON *color = HXJSON_GetObjectItem(root, "color"); color && node.color) {
            SlotValues v = values;
            const char *names[] = {"r", "g", "b"};
            for (std::size_t i = 0; i < 3; ++i) {
                const NumberMember c = json_type(color) == HXJSON_Object
                                           ? number(color, names[i], 0, 255)
                                           : NumberMember{std::nullopt, "color must be an object"};
                // All three parts are needed: a missing one has no error text of its own and gets
                // the general message. Settings gathered so far are dropped, as they are not yet
                // in out.commands.
                if (!c.value) {
                    out.error = c.error.empty() ? std::string("color needs r, g and b") : c.error;
                    return out;
                }
                // Relies on the slots r, g and b having consecutive indexes.
                v[slot_index(Slot::r) + i] = static_cast<std::uint32_t>(*c.value);
            }
            settings.push_back(outgoing(node, *node.color, v));
            out.color_mode = "rgb";
        }
        // A light last reported on gets just its settings; otherwise "on" goes first. For
        // {"state":"ON","brightness":128} a light that is off gets on, then brightness, and one
        // that is on gets brightness alone. A bare ON is sent whatever the last state.
        if (settings.empty() || last.on != true) {
            out.commands.push_back(outgoing(node, *node.on, values));
        }
        out.commands.insert(out.commands.end(), settings.begin(), settings.end());
    }
    // Placed last so that the node is asked after the changes have been sent.
    if (node.query) out.commands.push_back(outgoing(node, *node.query, values));
    return out;
}

} // namespace veltra::home_assistant
