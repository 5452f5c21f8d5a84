// Timers, clock and remote: local date sync, timer set and query, remote
// control information clear.
#include "commands/envelope.hpp"
#include "commands/first_generation.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

using namespace veltra::codec;
using namespace veltra::commands;

namespace protocol = veltra::protocol;
namespace op = veltra::protocol::op;

namespace {} // namespace

extern "C" {

// Builds timer, clock and remote-clear commands in two steps. The package_ functions write an
// opcode, the low address byte and, where there is one, a fixed-size record into a payload. The
// veltra_ functions hand one of them to run_command or send_record, along with the caller's output
// buffer and its length. No record length is passed in, so a caller's record must hold the number
// of bytes its constant names.
VELTRA_API int package_sync_time_info(uint8_t addr_lo, const uint8_t *time_info, uint8_t *payload) {
    return put_opcode_payload(payload, op::kClock, {addr_lo}, time_info, protocol::kTimeInfoLen);
}

// Shares op::kClock with package_sync_time_info; only the record and its length constant differ.
VELTRA_API int package_timer_set(uint8_t addr_lo, const uint8_t *timer_info, uint8_t *payload) {
    return put_opcode_payload(payload, op::kClock, {addr_lo}, timer_info, protocol::kTimerInfoLen);
}

VELTRA_API int package_timer_get(uint8_t addr_lo, const uint8_t *query_info, uint8_t *payload) {
    return put_opcode_payload(payload, op::kTimerQuery, {addr_lo}, query_info,
                              protocol::kQueryInfoLen);
}

VELTRA_API int package_clean_rm_list(uint8_t addr_lo, uint8_t *payload) {
    return put_opcode_payload(payload, op::kRemoteClear, {addr_lo});
}

VELTRA_API int veltra_timer_sync_local_date(uint8_t dt1, uint8_t dt2, uint8_t dt3, uint8_t dt4,
                                            uint8_t dt5, uint8_t dt6, uint8_t *out,
                                            uint32_t out_len) {
    // Devices read a zero byte between dt3 and dt4.
    const uint8_t time_info[protocol::kTimeInfoLen] = {dt1, dt2, dt3, 0, dt4, dt5, dt6};
    // The date sync names no device: the low address byte is 0 and .addr keeps its default. The
    // lambda borrows time_info from this stack frame.
    return run_command({.out = out, .out_len = out_len, .payload_len = kLongPayload},
                       [&](uint8_t *p) { package_sync_time_info(0, time_info, p); });
}

VELTRA_API int veltra_device_timer_set(uint16_t addr, const uint8_t *timer_info, uint8_t *out,
                                       uint32_t out_len) {
    return send_record(package_timer_set, device(addr), timer_info, out, out_len);
}

VELTRA_API int veltra_device_timer_query(uint16_t addr, const uint8_t *query_info, uint8_t *out,
                                         uint32_t out_len) {
    return send_record(package_timer_get, device(addr), query_info, out, out_len);
}

VELTRA_API int veltra_remote_control_info_clear(uint16_t addr, uint8_t *out, uint32_t out_len) {
    // The full address goes into the request and lo(addr) into the payload. With no record to
    // pass, this command calls run_command directly.
    return run_command({.out = out, .out_len = out_len, .addr = addr, .payload_len = kLongPayload},
                       [&](uint8_t *p) { package_clean_rm_list(lo(addr), p); });
}
}
