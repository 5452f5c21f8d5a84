/*
 * Puts frames on the air through one radio and gathers what is heard meanwhile in a NetworkBook.
 * Survey, listening and sending share on_air, which feeds each advertisement to the book, so
 * addresses are learned during all three. A change is a send followed by a status query at the
 * resulting address.
 */
#include "provisioner.hpp"

#include "command_args.hpp"
#include "send.hpp"

namespace veltra::tool {

Provisioner::Provisioner(Radio &radio, const Key &key, const ProvisionTimes &times, bool verbose)
    : radio_(radio), key_(key), times_(times), book_(verbose) {}

ExchangeEnd Provisioner::on_air(const Encoded &frame, std::chrono::milliseconds time,
                                const std::function<bool(const std::vector<Asking> &)> &asking) {
    Exchange exchange{.linux_packet = frame.linux_packet,
                      .channel_map = channels_for(frame),
                      .interval_ms = times_.interval_ms,
                      .advertise = time,
                      .listen = time};
    // The book takes the advertisement before the callback decides, so even callers that ignore
    // requests record addresses.
    return run_exchange(radio_, exchange,
                        [&](const hci::Report &advert) { return asking(book_.take(advert)); });
}

ExchangeEnd Provisioner::survey() {
    return on_air(encode_scrambled(survey_command(), key_), times_.survey,
                  [](const std::vector<Asking> &) { return false; });
}

ExchangeEnd Provisioner::listen(const std::function<bool(const Asking &)> &asked) {
    return on_air(encode_scrambled(discovery_command(), key_), times_.listen,
                  [&](const std::vector<Asking> &asking) {
                      bool enough = false;
                      for (const Asking &a : asking) {
                          // The identifier is inserted first, so a repeated request never reaches
                          // asked, even in a later listen call. The loop finishes the batch after
                          // a true.
                          if (asked_.insert(a.did).second && asked(a)) enough = true;
                      }
                      return enough;
                  });
}

ExchangeEnd Provisioner::send(const Encoded &frame) {
    return on_air(frame, times_.configure, [](const std::vector<Asking> &) { return false; });
}

Confirmation Provisioner::configure(const Asking &device, std::uint16_t addr) {
    // Reserved before sending: a device that never confirms may still have taken the address.
    book_.give(addr);
    // The payload carries the network key, scrambled with the device's own.
    if (const ExchangeEnd end = send(encode_scrambled(configuration_command(device, addr), key_));
        end != ExchangeEnd::timeout)
        return {end, {}};
    return confirm(addr);
}

Confirmation Provisioner::change(const Args &command, std::uint16_t addr) {
    book_.give(addr);
    // send never stops early, so timeout means the frame had its full time; any other end skips
    // the confirmation.
    if (const ExchangeEnd end = send(encode_scrambled(command, key_)); end != ExchangeEnd::timeout)
        return {end, {}};
    return confirm(addr);
}

Confirmation Provisioner::confirm(std::uint16_t addr) {
    const Args query = confirmation_query(addr);
    Confirmation confirmation;
    // The answer stays empty unless a report arrives.
    confirmation.end =
        ask(radio_, *question_of(query), encode_scrambled(query, key_), times_.confirm,
            times_.interval_ms,
            [&](const hci::Report &, const std::string &report) { confirmation.answer = report; });
    return confirmation;
}

} // namespace veltra::tool
