/*
 * Turns a JSON payload into a listen or configure request, or into a text saying what is wrong
 * with it. parse_provision_request obtains the object, and parse_members walks its members twice,
 * handing those other than id to the function for the kind; checks that span several members come
 * last. The helpers that read members return an empty string on success, and the first problem
 * ends the parse.
 */
#include "provision_message.hpp"

#include "command_message.hpp"

#include <cstring>
#include <set>

namespace veltra::gateway {

namespace {

using tool::Parsed;
using Kind = ProvisionRequest::Kind;

bool is_string(const HXJSON *item) {
    // Only the low byte of type is compared, so bits set above it do not matter; the other type
    // tests here do the same.
    return (item->type & 0xFF) == HXJSON_String;
}

// A whole number of milliseconds from low to high.
std::string milliseconds_member(const HXJSON *m, std::uint32_t low, std::uint32_t high,
                                std::uint32_t &out) {
    const std::string range = std::string(m->string) + " must be a whole number from " +
                              std::to_string(low) + " to " + std::to_string(high);
    if ((m->type & 0xFF) != HXJSON_Number) return range;
    const Parsed<std::string> text = whole_number(m);
    const auto ms = text ? tool::parse_uint(*text.value, high) : Parsed<std::uint64_t>{};
    // high was given to parse_uint as the limit, so only low is left to test. survey_ms passes 0
    // and may be zero; confirm_ms and listen_ms pass 1.
    if (!ms || *ms.value < low) return range;
    out = static_cast<std::uint32_t>(*ms.value);
    return {};
}

// 1 to 0x0FFF, a number or its text; one a status query can name alone.
std::string address_member(const HXJSON *m, std::uint16_t &addr) {
    const int type = m->type & 0xFF;
    const Parsed<std::string> text = type == HXJSON_Number ? whole_number(m)
                                     : type == HXJSON_String
                                         ? Parsed<std::string>{m->valuestring, {}}
                                         : Parsed<std::string>{};
    const auto value =
        text ? tool::parse_uint(*text.value, catalogue::kAddressMax) : Parsed<std::uint64_t>{};
    // Zero is refused, which lets parse_members read an addr of 0 as not given.
    if (!value || *value.value == 0) return "addr must be an address from 1 to 4095 (0x0FFF)";
    addr = static_cast<std::uint16_t>(*value.value);
    // For example 256, 0x0100, is within the range yet ends in a zero byte.
    if (!tool::confirmable(addr)) {
        return "addr " + std::to_string(addr) +
               " ends in a zero byte, which a status query cannot name alone: the device could "
               "not be confirmed there";
    }
    return {};
}

std::string listen_member(const std::string &key, const HXJSON *m, ProvisionRequest &r) {
    if (key == "listen_ms") return milliseconds_member(m, 1, kMaxListenMs, r.listen_ms);
    return "unknown member " + key + " for provision/request; it takes id and listen_ms";
}

std::string configure_member(const std::string &key, const HXJSON *m, ProvisionRequest &r,
                             bool &next_free) {
    if (key == "did") {
        const Parsed<tool::Bytes> bytes =
            is_string(m) ? tool::parse_hex(m->valuestring) : Parsed<tool::Bytes>{};
        if (!bytes || bytes.value->size() != 6)
            return "did must be the device's 6-byte identifier in hex";
        // Written back from the bytes, so that inputs parsing to the same six bytes give one text
        // to compare.
        r.did = tool::to_hex(*bytes.value);
        return {};
    }
    if (key == "addr") return address_member(m, r.addr);
    if (key == "next_free") {
        if ((m->type & 0xFF) != HXJSON_True) return "next_free must be true, or left out";
        next_free = true;
        return {};
    }
    if (key == "addr_range") {
        if (!is_string(m)) return "addr_range must be a string FIRST-LAST";
        if (std::string problem = tool::address_range_problem(m->valuestring); !problem.empty())
            return "addr_range: " + problem;
        r.range = tool::parse_address_range(m->valuestring);
        return {};
    }
    if (key == "confirm_ms") return milliseconds_member(m, 1, kMaxConfirmMs, r.confirm_ms);
    if (key == "survey_ms") return milliseconds_member(m, 0, kMaxSurveyMs, r.survey_ms);
    return "unknown member " + key +
           " for provision/configure; it takes id, did, addr or next_free with addr_range, "
           "confirm_ms and survey_ms";
}

std::string parse_members(const HXJSON *root, ProvisionRequest &r) {
    std::set<std::string_view> seen;
    // Takes id before the other members are judged, so an error from the second pass leaves the
    // request with its id, wherever that stands in the payload. The views in seen point at names
    // in the tree, which outlives the set.
    for (const HXJSON *m = root->child; m != nullptr; m = m->next) {
        if (!seen.insert(m->string).second)
            return std::string("member ") + m->string + " given twice";
        if (std::strcmp(m->string, "id") == 0) {
            if (!is_string(m)) return "id must be a string";
            r.id = m->valuestring;
            r.has_id = true;
        }
    }
    bool next_free = false;
    for (const HXJSON *m = root->child; m != nullptr; m = m->next) {
        const std::string key = m->string;
        if (key == "id") continue;
        std::string problem = r.kind == Kind::listen ? listen_member(key, m, r)
                                                     : configure_member(key, m, r, next_free);
        if (!problem.empty()) return problem;
    }
    // Nothing is required to listen: without listen_ms the field keeps its initial value.
    if (r.kind == Kind::listen) return {};
    if (r.did.empty()) return "did is required: the identifier the device asked to join with";
    // Equal sides mean both or neither was given: addr 5 with next_free compares true with true,
    // and leaving out both compares false with false.
    if ((r.addr != 0) == next_free) return "give addr or \"next_free\": true, one of them";
    if (seen.count("addr_range") != 0 && !next_free) return "addr_range goes with next_free";
    return {};
}

} // namespace

const char *kind_name(Kind kind) {
    return kind == Kind::listen ? "listen" : "configure";
}

ProvisionMessage parse_provision_request(std::string_view payload, Kind kind) {
    ProvisionMessage message;
    message.request.kind = kind;
    const JsonTree root = message_object(payload, message.error);
    // A failed parse can leave the request partly filled, so error has to be looked at before the
    // request is used.
    if (root != nullptr) message.error = parse_members(root.get(), message.request);
    return message;
}

} // namespace veltra::gateway
