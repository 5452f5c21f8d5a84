/*
 * Sorts received advertisements into two things: devices asking for a configuration, which go back
 * to the caller, and addresses already used, which are kept in in_use_. take feeds that set and
 * next_free picks an address missing from it, so its answer is only as good as the reports taken
 * before. The functions at the end build the command arguments for discovery, survey,
 * configuration and the query of a single address.
 */
#include "network_book.hpp"

#include "answers.hpp"
#include "btsnoop.hpp"
#include "decode.hpp"
#include "explain.hpp"
#include "manufacturer_data.hpp"
#include "streams.hpp"

#include <veltra/hxjson.h>

#include <memory>

namespace veltra::tool {

namespace {

struct DeleteTree {
    void operator()(HXJSON *tree) const { HXJSON_Delete(tree); }
};

// Here type is a bit mask, and a member of another type counts as absent.
const HXJSON *member(const HXJSON *object, const char *name, int type) {
    const HXJSON *item = HXJSON_GetObjectItem(object, name);
    return item != nullptr && (item->type & type) != 0 ? item : nullptr;
}

// name must be one that find_command knows, since its result is dereferenced; the callers here
// pass literals.
const Command &command_named(std::string_view name) {
    return *find_command(name);
}

} // namespace

// Accepts only a type 1 report with all the members below, a did of 6 bytes and a key of 4;
// anything else gives nullopt. rssi and advertiser are not read from the report, so take fills
// them in.
std::optional<Asking> asking_of(const std::string &report) {
    const std::unique_ptr<HXJSON, DeleteTree> tree{HXJSON_Parse(report.c_str())};
    if (tree == nullptr) return std::nullopt;
    const HXJSON *type = member(tree.get(), "type", HXJSON_Number);
    const HXJSON *did = member(tree.get(), "did", HXJSON_String);
    const HXJSON *key = member(tree.get(), "key", HXJSON_String);
    const HXJSON *protocol = member(tree.get(), "protocol", HXJSON_Number);
    const HXJSON *dev_type = member(tree.get(), "devType", HXJSON_Number);
    const HXJSON *cnt = member(tree.get(), "cnt", HXJSON_Number);
    if (type == nullptr || type->valueint != 1 || did == nullptr || key == nullptr ||
        protocol == nullptr || dev_type == nullptr || cnt == nullptr) {
        return std::nullopt;
    }
    const Parsed<Bytes> did_bytes = parse_hex(did->valuestring);
    const Parsed<Bytes> key_bytes = parse_hex(key->valuestring);
    if (!did_bytes || did_bytes.value->size() != 6 || !key_bytes || key_bytes.value->size() != 4)
        return std::nullopt;
    Asking asking;
    asking.did = to_hex(*did_bytes.value);
    asking.protocol = protocol->valueint;
    asking.dev_type = dev_type->valueint;
    asking.dev_key = *key_bytes.value;
    asking.cnt = static_cast<std::uint8_t>(cnt->valueint);
    return asking;
}

JsonText &add_asking_members(JsonText &line, const Asking &asking) {
    line.string("did", asking.did)
        .number("protocol", asking.protocol)
        .number("dev_type", asking.dev_type);
    if (asking.rssi == kRssiUnknown) {
        line.raw("rssi", "null");
    } else {
        line.number("rssi", asking.rssi);
    }
    return line.string("advertiser", asking.advertiser);
}

// An empty string means that no problem was found; a single address, as in 0x0101-0x0101, passes.
std::string address_range_problem(const std::string &text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) return "expected FIRST-LAST, such as 0x0101-0x01FF";
    const Parsed<std::uint64_t> first = parse_uint(text.substr(0, dash), catalogue::kAddressMax);
    const Parsed<std::uint64_t> last = parse_uint(text.substr(dash + 1), catalogue::kAddressMax);
    if (!first) return "FIRST: " + first.error;
    if (!last) return "LAST: " + last.error;
    if (*first.value > *last.value) return "FIRST is above LAST";
    return {};
}

// Run address_range_problem on the text first: neither the dash nor the two numbers are checked
// here.
AddressRange parse_address_range(const std::string &text) {
    const std::size_t dash = text.find('-');
    return {static_cast<std::uint16_t>(*parse_uint(text.substr(0, dash), 0x0FFF).value),
            static_cast<std::uint16_t>(*parse_uint(text.substr(dash + 1), 0x0FFF).value)};
}

// An address bitmap sets no bit for a low byte of 0, so a query could not ask for 0x0200, while
// 0x0201 works.
bool confirmable(std::uint16_t addr) {
    return (addr & 0xFF) != 0 && addr <= catalogue::kAddressMax;
}

std::vector<Asking> NetworkBook::take(const hci::Report &advert) {
    std::vector<Asking> asking;
    for_each_manufacturer_data(
        advert.data, advert.data_len, [&](const std::uint8_t *data, std::size_t len) {
            // The length test comes first because both bytes are read. The company identifier
            // stands low byte first.
            if (len < 2 || data[0] != (kCompanyId & 0xFF) || data[1] != kCompanyId >> 8) return;
            const Report report = decode_manufacturer(data, len, false);
            if (report == nullptr) {
                if (!verbose_) return;
                // insert reports true only for new data, so a repeated frame is explained once.
                if (explained_.insert(to_hex(data, len)).second) {
                    complain("ignored from " + address_text(advert.addr.data()) + ": " +
                             why_no_report(data, len, DecodeOptions{}));
                }
                return;
            }
            if (std::optional<Asking> a = asking_of(report.get())) {
                a->rssi = advert.rssi;
                a->advertiser = address_text(advert.addr.data());
                asking.push_back(std::move(*a));
                return;
            }
            // The range is checked as int before the cast, which would otherwise fold a negative
            // or larger value onto a wrong address.
            if (const std::optional<ReportFacts> facts = facts_of(report.get());
                facts && facts->addr && *facts->addr >= 0 &&
                *facts->addr <= static_cast<int>(catalogue::kAddressMax)) {
                in_use_.insert(static_cast<std::uint16_t>(*facts->addr));
            }
        });
    return asking;
}

std::optional<std::uint16_t> NetworkBook::next_free(const AddressRange &range) const {
    // The counter is wider than the 16-bit address, so it can pass the highest one without
    // wrapping to 0.
    for (unsigned addr = range.first; addr <= range.last; ++addr) {
        const auto a = static_cast<std::uint16_t>(addr);
        // Nothing is reserved here: the same address comes back until in_use_ holds it.
        if (confirmable(a) && in_use_.count(a) == 0) return a;
    }
    return std::nullopt;
}

Args discovery_command() {
    return args_of(command_named("discover_device"), {});
}

Args survey_command() {
    return args_of(command_named("query_all_device_status_v2"), {});
}

// device.did must be valid hex, as asking_of leaves it, because the parsed value is used
// unchecked.
Args configuration_command(const Asking &device, std::uint16_t addr) {
    return args_of(command_named("device_config"),
                   {{"did", bytes_value(*parse_hex(device.did).value)},
                    {"addr", number_value(addr)},
                    {"cnt", number_value(device.cnt)},
                    {"dev_key", bytes_value(device.dev_key)}});
}

Args confirmation_query(std::uint16_t addr) {
    return args_of(command_named("query_all_device_status_v2"), {{"addrs", addrs_value({addr})}});
}

} // namespace veltra::tool
