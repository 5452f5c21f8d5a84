// A command as an MQTT message carries it: one JSON object with the command's
// name, its parameters under the tool's option names (--long-payload is
// "long_payload"), and the gateway's own members id, duration_ms, mode,
// plain, expires_ms and, for a query, await.
// Every value goes through the same checks as the tool's options.
// A message may instead carry a command's frame made by a site's hub
// (site_frame.hpp): {"frame": "<hex>", "mode": "radio", "duration_ms": ...,
// "id": ..., "plain": false}, which the gateway keys and advertises.
#pragma once

#include "answers.hpp"
#include "command_table.hpp"
#include "hex.hpp"

#include <veltra/hxjson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace veltra::gateway {

// The largest message read; anything longer is refused unread.
inline constexpr std::size_t kMaxCommandMessage = 4096;
// The longest advertisement one command may ask for.
inline constexpr std::uint32_t kMaxDurationMs = 60000;
// The longest a query may wait for its answer; the queue waits meanwhile.
inline constexpr std::uint32_t kMaxAwaitMs = 60000;
// The most answers one outcome holds; the first is what was waited for.
inline constexpr std::size_t kMaxAnswers = 8;

struct Command {
    std::string id; // the sender's text, echoed in the outcome
    bool has_id = false;
    const tool::Command *entry = nullptr;
    tool::Args args;
    std::string mode; // packet mode word; empty: by frame length
    std::uint32_t duration_ms = 0;
    bool plain = false; // the frame unscrambled
    // Unix time in ms after which it must not go on the air; 0: never.
    std::uint64_t expires_at_ms = 0;
    tool::Bytes frame; // a keyless frame made by the site's hub; entry is then null
    // "await": {"timeout_ms": N}: the query's answers go in its outcome.
    std::uint32_t await_ms = 0;
    tool::Question question;
};

// What a message leaves out, and whether a network key was given.
struct CommandDefaults {
    std::uint32_t duration_ms = 1000;
    bool plain = false;
    bool key_known = false;
};

// A command, or the reason it was refused; id and entry are filled in as far
// as the message got, so that the refusal can name them.
struct CommandMessage {
    Command command;
    std::string error;
};

CommandMessage parse_command(std::string_view payload, const CommandDefaults &defaults);

struct DeleteJson {
    void operator()(HXJSON *tree) const { HXJSON_Delete(tree); }
};
using JsonTree = std::unique_ptr<HXJSON, DeleteJson>;

// A message's JSON object, as every message to the gateway is checked: at
// most kMaxCommandMessage bytes, JSON, no \u0000, an object. Null, with the
// reason in error, otherwise.
JsonTree message_object(std::string_view payload, std::string &error);

// A JSON number that is whole, from 0 and below 2^53, as its decimal text.
tool::Parsed<std::string> whole_number(const HXJSON *item);

// The member name of a parameter in a command message.
std::string member_name(const tool::Param &param);

} // namespace veltra::gateway
