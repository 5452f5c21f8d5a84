// The bridge itself: commands from the broker wait in the bounded queue and
// go on the air one at a time; every command taken gets exactly one outcome
// (sent or error), and every report heard is published. Broker and radio are
// given, so the same bridge runs on the HCI layer or on whatever a test
// stands in.
#pragma once

#include "btsnoop.hpp"
#include "command_queue.hpp"
#include "device_copies.hpp"
#include "key.hpp"
#include "provision_desk.hpp"
#include "publisher.hpp"
#include "received.hpp"
#include "topics.hpp"
#include "transceiver.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::gateway {

struct GatewayOptions {
    std::size_t queue_limit = 256;
    std::uint32_t duration_ms = 1000; // for commands that name none
    std::uint64_t dedup_ms = 1000;
    tool::Key key{};
    bool key_known = false; // commands may be scrambled with key
    bool plain = false;     // for messages that do not say
    // Also the frames it cannot decode (report null): a site's hub decodes
    // them with the key it alone may hold.
    bool undecoded_reports = false;
    DeviceCopyOptions devices;
};

class Gateway {
  public:
    // Installs the key at once, so that reports decode before any command.
    Gateway(const GatewayOptions &options, const Topics &topics, Transceiver &radio,
            Publisher &publisher);

    // One message from the broker's thread: queued, or refused on the error
    // topic at once.
    void take(const Received &message);

    // Sends and listens until request_stop(); returns the status it was
    // given, or 1 when the radio fails. The advertisement on the air when
    // the stop comes is finished; commands still waiting are refused.
    int run();

    // Safe from any thread and from a signal handler.
    void request_stop(int status);

  private:
    void send(const Command &command);
    void refuse(const Command &command, const std::string &reason, std::string_view quote = {});
    void heard(const std::string &addr, const std::string &line);
    // Listens until the first answer to the command's query, or its await
    // time from start; the answers heard, or none.
    std::vector<std::string> await_answers(const Command &command,
                                           std::chrono::steady_clock::time_point start);
    void forget_quiet_devices();

    // Provisioning over MQTT (provision_desk.hpp): requests wait beside the
    // commands, and the discovery frame is on the air while the window is
    // open and no command waits.
    void take_provision(const Received &message, ProvisionRequest::Kind kind);
    void provision(const ProvisionRequest &request);
    void configure(const ProvisionRequest &request);
    void refuse(const ProvisionRequest &request, const std::string &reason,
                std::string_view quote = {});
    void hear_asking(const hci::Report &report);
    // The frame on the air in slices until the awaited answer comes or
    // timeout_ms has passed; false, after refusing the request, when the
    // radio fails.
    bool air_until_answered(const tool::Encoded &frame, std::uint32_t timeout_ms,
                            const ProvisionRequest &request);
    // A short listen between advertisements.
    void listen_between();

    const GatewayOptions options_;
    const tool::CaptureOptions printing_;
    const Topics &topics_;
    Transceiver &radio_;
    Publisher &publisher_;
    CommandQueue queue_;
    DeviceCopies devices_;
    std::uint64_t forgotten_ms_ = 0;
    tool::ReportPrinter lines_;
    HeardSink sink_;
    const tool::Question *awaiting_ = nullptr; // while a query waits for its answer
    std::vector<std::string> answers_;
    ProvisionDesk provisioning_;
    tool::Encoded discovery_; // the discovery frame, while the window is open
    std::atomic<int> stop_status_{-1};
};

} // namespace veltra::gateway
