// The bridge itself: commands from the broker wait in the bounded queue and
// go on the air one at a time; every outcome and every report heard is
// published. Broker and radio are given, so the same bridge runs on the HCI
// layer or on whatever a test stands in.
#pragma once

#include "../btsnoop.hpp"
#include "../key.hpp"
#include "command_queue.hpp"
#include "publisher.hpp"
#include "radio.hpp"
#include "topics.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::gateway {

struct GatewayOptions {
    std::size_t queue_limit = 256;
    std::uint32_t duration_ms = 1000; // for commands that name none
    std::uint64_t dedup_ms = 0;
    tool::Key key{};
    bool key_known = false; // commands may be scrambled with key
    bool plain = false;     // for messages that do not say
    // Also the frames it cannot decode (report null): a site's hub decodes
    // them with the key it alone may hold.
    bool undecoded_reports = false;
};

class Gateway {
  public:
    Gateway(const GatewayOptions &options, const Topics &topics, Radio &radio,
            Publisher &publisher);

    // One command message, from the broker's thread: queued, or refused on
    // the error topic at once.
    void take(std::string_view payload);

    // Sends and listens until request_stop(); returns the status it was
    // given, or 1 when the radio fails. The advertisement on the air when
    // the stop comes is finished; commands still waiting are refused.
    int run();

    // Safe from any thread and from a signal handler.
    void request_stop(int status);

  private:
    void send(const Command &command);
    void refuse(const Command &command, const std::string &reason);

    const GatewayOptions options_;
    const tool::CaptureOptions printing_;
    const Topics &topics_;
    Radio &radio_;
    Publisher &publisher_;
    CommandQueue queue_;
    tool::ReportPrinter lines_;
    HeardSink sink_;
    std::atomic<int> stop_status_{-1};
};

} // namespace veltra::gateway
