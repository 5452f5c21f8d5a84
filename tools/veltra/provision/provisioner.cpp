#include "provisioner.hpp"

#include "btsnoop.hpp"
#include "command_args.hpp"
#include "decode.hpp"
#include "explain.hpp"
#include "send.hpp"
#include "streams.hpp"

#include <veltra/hxjson.h>

#include <memory>

namespace veltra::tool {

namespace {

struct DeleteTree {
    void operator()(HXJSON *tree) const { HXJSON_Delete(tree); }
};

const HXJSON *member(const HXJSON *object, const char *name, int type) {
    const HXJSON *item = HXJSON_GetObjectItem(object, name);
    return item != nullptr && (item->type & type) != 0 ? item : nullptr;
}

const Command &command_named(std::string_view name) {
    return *find_command(name);
}

} // namespace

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
    asking.did = did->valuestring;
    asking.protocol = protocol->valueint;
    asking.dev_type = dev_type->valueint;
    asking.dev_key = *key_bytes.value;
    asking.cnt = static_cast<std::uint8_t>(cnt->valueint);
    return asking;
}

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

AddressRange parse_address_range(const std::string &text) {
    const std::size_t dash = text.find('-');
    return {static_cast<std::uint16_t>(*parse_uint(text.substr(0, dash), 0x0FFF).value),
            static_cast<std::uint16_t>(*parse_uint(text.substr(dash + 1), 0x0FFF).value)};
}

Provisioner::Provisioner(Radio &radio, const Key &key, const ProvisionTimes &times, bool verbose)
    : radio_(radio), key_(key), times_(times), verbose_(verbose) {}

std::vector<Asking> Provisioner::take(const hci::Report &advert) {
    std::vector<Asking> asking;
    for_each_manufacturer_data(
        advert.data, advert.data_len, [&](const std::uint8_t *data, std::size_t len) {
            if (len < 2 || data[0] != (kCompanyId & 0xFF) || data[1] != kCompanyId >> 8) return;
            const Report report = decode_manufacturer(data, len, false);
            if (report == nullptr) {
                const std::string seen = to_hex(data, len);
                if (verbose_ && explained_.insert(seen).second) {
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
            if (const std::optional<ReportFacts> facts = facts_of(report.get());
                facts && facts->addr) {
                in_use_.insert(static_cast<std::uint16_t>(*facts->addr));
            }
        });
    return asking;
}

ExchangeEnd Provisioner::survey() {
    const Args query = args_of(command_named("query_all_device_status_v2"), {});
    const Encoded frame = encode_scrambled(query, key_);
    Exchange exchange{.linux_packet = frame.linux_packet,
                      .channel_map = channels_for(frame),
                      .interval_ms = times_.interval_ms,
                      .advertise = times_.survey,
                      .listen = times_.survey};
    return run_exchange(radio_, exchange, [&](const hci::Report &advert) {
        take(advert);
        return false;
    });
}

ExchangeEnd Provisioner::listen(const std::function<bool(const Asking &)> &asked) {
    const Encoded frame = encode_scrambled(args_of(command_named("discover_device"), {}), key_);
    Exchange exchange{.linux_packet = frame.linux_packet,
                      .channel_map = channels_for(frame),
                      .interval_ms = times_.interval_ms,
                      .advertise = times_.listen,
                      .listen = times_.listen};
    return run_exchange(radio_, exchange, [&](const hci::Report &advert) {
        bool enough = false;
        for (const Asking &a : take(advert)) {
            if (asked_.insert(a.did).second && asked(a)) enough = true;
        }
        return enough;
    });
}

ExchangeEnd Provisioner::send(const Encoded &frame) {
    Exchange exchange{.linux_packet = frame.linux_packet,
                      .channel_map = channels_for(frame),
                      .interval_ms = times_.interval_ms,
                      .advertise = times_.configure,
                      .listen = times_.configure};
    return run_exchange(radio_, exchange, [&](const hci::Report &advert) {
        take(advert);
        return false;
    });
}

Confirmation Provisioner::configure(const Asking &device, std::uint16_t addr) {
    in_use_.insert(addr);
    const Args config =
        args_of(command_named("device_config"), {{"did", bytes_value(*parse_hex(device.did).value)},
                                                 {"addr", number_value(addr)},
                                                 {"cnt", number_value(device.cnt)},
                                                 {"dev_key", bytes_value(device.dev_key)}});
    // The payload carries the network key, scrambled with the device's own.
    if (const ExchangeEnd end = send(encode_scrambled(config, key_)); end != ExchangeEnd::timeout)
        return {end, {}};
    return confirm(addr);
}

Confirmation Provisioner::change(const Args &command, std::uint16_t addr) {
    in_use_.insert(addr);
    if (const ExchangeEnd end = send(encode_scrambled(command, key_)); end != ExchangeEnd::timeout)
        return {end, {}};
    return confirm(addr);
}

Confirmation Provisioner::confirm(std::uint16_t addr) {
    const Args query =
        args_of(command_named("query_all_device_status_v2"), {{"addrs", addrs_value({addr})}});
    Confirmation confirmation;
    confirmation.end =
        ask(radio_, *question_of(query), encode_scrambled(query, key_), times_.confirm,
            times_.interval_ms,
            [&](const hci::Report &, const std::string &report) { confirmation.answer = report; });
    return confirmation;
}

std::optional<std::uint16_t> Provisioner::next_free(const AddressRange &range) const {
    for (unsigned addr = range.first; addr <= range.last; ++addr) {
        if ((addr & 0xFF) != 0 && in_use_.count(static_cast<std::uint16_t>(addr)) == 0)
            return static_cast<std::uint16_t>(addr);
    }
    return std::nullopt;
}

} // namespace veltra::tool
