// One exchange on the air: a packet advertised while the controller listens,
// until the listener has heard what it waits for, the time is up, or a
// signal ends it. Query, provisioning and their confirmations are made of
// exchanges on one open radio.
#pragma once

#include "answers.hpp"
#include "encode.hpp"
#include "hex.hpp"
#include "radio.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

namespace veltra::tool {

struct Exchange {
    Bytes linux_packet;              // length byte, then the advertising data; empty: listen only
    std::uint8_t channel_map = 0x07; // as channels_for gives it
    unsigned interval_ms = 100;
    std::chrono::milliseconds advertise{1000}; // then listening alone goes on
    std::chrono::milliseconds listen{3000};    // the whole exchange, advertising included
};

enum class ExchangeEnd {
    heard,       // the listener has what it waited for
    timeout,     // the time was up first
    interrupted, // SIGINT or SIGTERM
    failed,      // the controller failed; said already
};

// Returns true once it has heard what it waits for.
using Listener = std::function<bool(const hci::Report &report)>;

ExchangeEnd run_exchange(Radio &radio, const Exchange &exchange, const Listener &listener);

// An answer: the advertisement and the library's report of it.
using AnswerSink = std::function<void(const hci::Report &advert, const std::string &report)>;

// Advertises the query until the first report that answers the question
// (answers.hpp) arrives, or for the timeout; the answer goes to sink.
ExchangeEnd ask(Radio &radio, const Question &question, const Encoded &query,
                std::chrono::milliseconds timeout, unsigned interval_ms, const AnswerSink &sink);

} // namespace veltra::tool
