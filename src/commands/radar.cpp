// Radar sensor commands: one pass-through payload form, 00 (0x40 | sub_op)
// and parameter bytes. The caller's blocks are opaque and copied unchanged.
#include "commands/catalogue/command_catalogue.hpp"
#include "commands/envelope.hpp"
#include "commands/payload_data.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>

using namespace veltra::codec;
using namespace veltra::commands;
namespace op = veltra::protocol::op;

namespace {

// One member of the family: its sub-operation and the caller block it carries.
struct Radar {
    // Goes through op::pass_through to become the opcode byte and is not written to a payload as
    // it stands.
    std::uint8_t sub_op;
    // The exact number of bytes read from the caller's block, not an upper limit. Zero means the
    // member has no block, and send then lists no check for the pointer.
    int block_len;
};

// The block length counts only the caller's bytes, not the targeting or address bytes that send
// puts in front. The two timer queries and the self-learn clear therefore have length 0, although
// their payloads still carry an address or a target.
constexpr Radar kGroup{op::kRadarGroup, 5};
constexpr Radar kSceneBind{op::kRadarSceneBind, 11};
constexpr Radar kSceneTimerQuery{op::kRadarSceneTimerQuery, 0};
constexpr Radar kSceneTimerSet{op::kRadarSceneTimerSet, 9};
constexpr Radar kTimerQuery{op::kRadarTimerQuery, 0};
constexpr Radar kTimerSet{op::kRadarTimerSet, 10};
constexpr Radar kParamsSet{op::kRadarParamsSet, 8};
// Used here only by package_device_ota, which writes the block straight after the lead bytes, 15
// bytes in all.
constexpr Radar kOta{op::kRadarOta, 13};
// The block of this member and of kResetKey is a single value that the exported functions take by
// value, so there is no caller pointer behind it.
constexpr Radar kForward{op::kRadarForward, 1};
constexpr Radar kSelfLearn{op::kRadarSelfLearn, 6};
constexpr Radar kCarParkSet{op::kRadarCarParkSet, 14};
constexpr Radar kClearSelfLearn{op::kRadarClearSelfLearn, 0};
constexpr Radar kResetKey{op::kRadarResetKey, 1};

// Callers size their blocks as the catalogue says; these are the bytes read.
namespace catalogue = veltra::catalogue;
// Compares the catalogue's maximum for one named block with the length this file copies. It is
// constexpr so that the comparison can sit in a static_assert and a mismatch stops the build
// instead of reading past a caller's buffer at run time.
constexpr bool block_as_catalogued(std::string_view command, std::string_view block, Radar member) {
    return catalogue::find_param(command, block)->max ==
           static_cast<std::uint32_t>(member.block_len);
}
// These cover the members whose block comes from the caller through an exported veltra_ function.
// When such a member is added or its length changes, the table above and the catalogue have to
// change together. The strings must match the catalogue's command and parameter names.
static_assert(block_as_catalogued("radar_group", "group_params", kGroup));
static_assert(block_as_catalogued("radar_scene_bind", "scene_params", kSceneBind));
static_assert(block_as_catalogued("radar_scene_timer_set", "scene_timer", kSceneTimerSet));
static_assert(block_as_catalogued("radar_timer_set", "radar_timer", kTimerSet));
static_assert(block_as_catalogued("radar_params_set", "radar_params", kParamsSet));
static_assert(block_as_catalogued("radar_self_learn", "learn_params", kSelfLearn));
static_assert(block_as_catalogued("radar_car_park_set", "park_params", kCarParkSet));

// Target modes that the _dev_ and _group_ forms pass. They travel as the first parameter byte, so
// the values are part of the payload format.
constexpr std::uint8_t kOneDevice = 0;
constexpr std::uint8_t kOneGroup = 1;

constexpr int kLeadLen = 2;
constexpr int kTargetLen = 2;
// The payload area is 18 bytes, so 16 remain after the lead bytes for targeting and block
// together.
constexpr int kParamRoom = kLongPayload - kLeadLen;
// kCarParkSet has the longest block in the table, 2 + 14 = 16, so while this holds every other
// targeted member fits as well. A longer block elsewhere in the table would not be caught by this
// line. Neither send nor put_data compares a length with the area.
static_assert(kTargetLen + kCarParkSet.block_len == kParamRoom,
              "the car-park payload fills the area exactly");

// The pass-through payload: the lead bytes, then the parameter bytes, `first`
// (targeting or the address) and the caller's block. Every frame carries the
// whole area.
int send(Radar member, std::uint16_t addr, std::initializer_list<std::uint8_t> first,
         const std::uint8_t *block, std::uint8_t *out, std::uint32_t out_len) {
    // The check list has one entry in every case: an empty Check stands in when the member has no
    // block, since those callers pass nullptr on purpose. The builder captures everything by
    // reference, including the list behind first, so it has to run before this call returns.
    return run_command({.out = out,
                        .out_len = out_len,
                        .checks = std::array{member.block_len > 0 ? present(block) : Check{}},
                        .addr = addr,
                        .payload_len = kLongPayload},
                       [&](std::uint8_t *p) {
                           // std::copy returns the position after the last byte of first, and the
                           // block starts there. For kParamsSet with a target, the lead bytes are
                           // 0 and 1, the targeting bytes 2 and 3, and the block bytes 4 to 11.
                           // With an empty first, the block starts at byte 2. A zero block_len
                           // makes put_data return before it touches the null pointer.
                           put_lead(p, op::pass_through(member.sub_op));
                           put_data(std::copy(first.begin(), first.end(), p + kLeadLen), block,
                                    member.block_len);
                       });
}

// The target is used twice: whole as the envelope address, and through lo as the second targeting
// byte. target_mode is not compared with the two known modes.
int send_targeted(Radar member, std::uint8_t target_mode, std::uint16_t target,
                  const std::uint8_t *block, std::uint8_t *out, std::uint32_t out_len) {
    return send(member, target, {target_mode, lo(target)}, block, out, out_len);
}

// For members without a block only, because it hands nullptr to send. The payload has a single
// address byte and no target mode.
int send_to_addr(Radar member, std::uint16_t addr, std::uint8_t *out, std::uint32_t out_len) {
    return send(member, addr, {lo(addr)}, nullptr, out, out_len);
}

// Bridges the member table to the exported builder, so the package_ functions take their block
// length from the same entry as the framed commands. No targeting bytes are added here; the block
// begins at byte 2.
int pass_block(Radar member, const std::uint8_t *block, std::uint8_t *payload) {
    return package_pass_through_control_v2(member.sub_op, block, member.block_len, payload);
}

} // namespace

extern "C" {

// The bare form of the payload, without envelope or checks. It returns the used length, not the 18
// bytes that send frames: 8 parameter bytes give 10. The payload buffer must have room for
// param_len + 2 bytes.
VELTRA_API int package_pass_through_control_v2(uint8_t sub_op, const uint8_t *params, int param_len,
                                               uint8_t *payload) {
    put_lead(payload, op::pass_through(sub_op));
    put_data(payload + kLeadLen, params, param_len);
    return param_len + kLeadLen;
}

VELTRA_API int package_radar_params(const uint8_t *radar_params, uint8_t *payload) {
    return pass_block(kParamsSet, radar_params, payload);
}

// Goes around pass_block because kTimerQuery has block_len 0 and the address would be dropped. The
// address of the by-value parameter is enough, as the byte is copied before the return. The result
// is 3 bytes, the same ones that send_to_addr writes.
VELTRA_API int package_radar_timer_query(uint8_t addr_lo, uint8_t *payload) {
    return package_pass_through_control_v2(kTimerQuery.sub_op, &addr_lo, 1, payload);
}

VELTRA_API int package_radar_timer_set(const uint8_t *radar_timer, uint8_t *payload) {
    return pass_block(kTimerSet, radar_timer, payload);
}

VELTRA_API int package_radar_scene_params_set(const uint8_t *scene_params, uint8_t *payload) {
    return pass_block(kSceneBind, scene_params, payload);
}

// Uses the scene timer query's sub-operation, not that of kTimerQuery, so its counterpart among
// the framed commands is veltra_radar_scene_timer_query.
VELTRA_API int package_24g_radar_timer_query(uint8_t addr_lo, uint8_t *payload) {
    return package_pass_through_control_v2(kSceneTimerQuery.sub_op, &addr_lo, 1, payload);
}

// The caller must supply 13 readable bytes; neither this builder nor pass_block checks the
// pointer.
VELTRA_API int package_device_ota(const uint8_t *ota_params, uint8_t *payload) {
    return pass_block(kOta, ota_params, payload);
}

VELTRA_API int veltra_radar_timer_query(uint16_t addr, uint8_t *out, uint32_t out_len) {
    return send_to_addr(kTimerQuery, addr, out, out_len);
}

VELTRA_API int veltra_radar_scene_timer_query(uint16_t addr, uint8_t *out, uint32_t out_len) {
    return send_to_addr(kSceneTimerQuery, addr, out, out_len);
}

// Sends no targeting bytes and uses envelope address 0. The five block bytes directly follow the
// lead bytes, at 2 to 6, so any addressing has to be inside the caller's block.
VELTRA_API int veltra_radar_group(const uint8_t *group_params, uint8_t *out, uint32_t out_len) {
    return send(kGroup, 0, {}, group_params, out, out_len);
}

// The targeted members carry target_mode as given; a value byte travels as a
// one-byte block.

VELTRA_API int veltra_radar_params_set(uint8_t target_mode, uint16_t target,
                                       const uint8_t *radar_params, uint8_t *out,
                                       uint32_t out_len) {
    // Reads exactly 8 bytes from radar_params. The caller passes no length, so a shorter buffer
    // cannot be noticed here.
    return send_targeted(kParamsSet, target_mode, target, radar_params, out, out_len);
}

VELTRA_API int veltra_radar_scene_bind(uint8_t target_mode, uint16_t target,
                                       const uint8_t *scene_params, uint8_t *out,
                                       uint32_t out_len) {
    return send_targeted(kSceneBind, target_mode, target, scene_params, out, out_len);
}

VELTRA_API int veltra_radar_timer_set(uint8_t target_mode, uint16_t target,
                                      const uint8_t *radar_timer, uint8_t *out, uint32_t out_len) {
    return send_targeted(kTimerSet, target_mode, target, radar_timer, out, out_len);
}

VELTRA_API int veltra_radar_scene_timer_set(uint8_t target_mode, uint16_t target,
                                            const uint8_t *scene_timer, uint8_t *out,
                                            uint32_t out_len) {
    return send_targeted(kSceneTimerSet, target_mode, target, scene_timer, out, out_len);
}

// radar_value is a parameter of this function, so its address stays valid until send_targeted
// returns. It ends up at byte 4, behind the two targeting bytes.
VELTRA_API int veltra_radar_forward(uint8_t target_mode, uint16_t target, uint8_t radar_value,
                                    uint8_t *out, uint32_t out_len) {
    return send_targeted(kForward, target_mode, target, &radar_value, out, out_len);
}

VELTRA_API int veltra_radar_self_learn(uint8_t target_mode, uint16_t target,
                                       const uint8_t *learn_params, uint8_t *out,
                                       uint32_t out_len) {
    return send_targeted(kSelfLearn, target_mode, target, learn_params, out, out_len);
}

// Nothing follows the two targeting bytes. The null block is accepted because kClearSelfLearn has
// length 0.
VELTRA_API int veltra_radar_clear_self_learn(uint8_t target_mode, uint16_t target, uint8_t *out,
                                             uint32_t out_len) {
    return send_targeted(kClearSelfLearn, target_mode, target, nullptr, out, out_len);
}

VELTRA_API int veltra_radar_reset_key(uint8_t target_mode, uint16_t target, uint8_t radar_value,
                                      uint8_t *out, uint32_t out_len) {
    return send_targeted(kResetKey, target_mode, target, &radar_value, out, out_len);
}

// The largest member: lead, targeting and 14 block bytes use the payload up to its last byte, 17.
VELTRA_API int veltra_radar_car_park_set(uint8_t target_mode, uint16_t target,
                                         const uint8_t *park_params, uint8_t *out,
                                         uint32_t out_len) {
    return send_targeted(kCarParkSet, target_mode, target, park_params, out, out_len);
}

// The _dev_ and _group_ forms fix target_mode. A group number is 8 bits, so
// group frames carry address nibble 0.

VELTRA_API int veltra_radar_dev_params_set(uint16_t addr, const uint8_t *radar_params, uint8_t *out,
                                           uint32_t out_len) {
    return veltra_radar_params_set(kOneDevice, addr, radar_params, out, out_len);
}

// group_id widens to 16 bits with a zero high byte, so group 7 becomes target 0x0007. The _group_
// forms below rely on the same widening.
VELTRA_API int veltra_radar_group_params_set(uint8_t group_id, const uint8_t *radar_params,
                                             uint8_t *out, uint32_t out_len) {
    return veltra_radar_params_set(kOneGroup, group_id, radar_params, out, out_len);
}

VELTRA_API int veltra_radar_dev_scene_bind(uint16_t addr, const uint8_t *scene_params, uint8_t *out,
                                           uint32_t out_len) {
    return veltra_radar_scene_bind(kOneDevice, addr, scene_params, out, out_len);
}

VELTRA_API int veltra_radar_group_scene_bind(uint8_t group_id, const uint8_t *scene_params,
                                             uint8_t *out, uint32_t out_len) {
    return veltra_radar_scene_bind(kOneGroup, group_id, scene_params, out, out_len);
}

VELTRA_API int veltra_radar_dev_timer_set(uint16_t addr, const uint8_t *radar_timer, uint8_t *out,
                                          uint32_t out_len) {
    return veltra_radar_timer_set(kOneDevice, addr, radar_timer, out, out_len);
}

VELTRA_API int veltra_radar_group_timer_set(uint8_t group_id, const uint8_t *radar_timer,
                                            uint8_t *out, uint32_t out_len) {
    return veltra_radar_timer_set(kOneGroup, group_id, radar_timer, out, out_len);
}

VELTRA_API int veltra_radar_dev_scene_timer_set(uint16_t addr, const uint8_t *scene_timer,
                                                uint8_t *out, uint32_t out_len) {
    return veltra_radar_scene_timer_set(kOneDevice, addr, scene_timer, out, out_len);
}

VELTRA_API int veltra_radar_group_scene_timer_set(uint8_t group_id, const uint8_t *scene_timer,
                                                  uint8_t *out, uint32_t out_len) {
    return veltra_radar_scene_timer_set(kOneGroup, group_id, scene_timer, out, out_len);
}

// The device forms keep the whole 16-bit address down to the envelope; the targeting part of the
// payload has one byte for it.
VELTRA_API int veltra_radar_dev_forward(uint16_t addr, uint8_t radar_value, uint8_t *out,
                                        uint32_t out_len) {
    return veltra_radar_forward(kOneDevice, addr, radar_value, out, out_len);
}

VELTRA_API int veltra_radar_group_forward(uint8_t group_id, uint8_t radar_value, uint8_t *out,
                                          uint32_t out_len) {
    return veltra_radar_forward(kOneGroup, group_id, radar_value, out, out_len);
}

VELTRA_API int veltra_radar_dev_self_learn(uint16_t addr, const uint8_t *learn_params, uint8_t *out,
                                           uint32_t out_len) {
    return veltra_radar_self_learn(kOneDevice, addr, learn_params, out, out_len);
}

VELTRA_API int veltra_radar_group_self_learn(uint8_t group_id, const uint8_t *learn_params,
                                             uint8_t *out, uint32_t out_len) {
    return veltra_radar_self_learn(kOneGroup, group_id, learn_params, out, out_len);
}

VELTRA_API int veltra_radar_dev_clear_self_learn(uint16_t addr, uint8_t *out, uint32_t out_len) {
    return veltra_radar_clear_self_learn(kOneDevice, addr, out, out_len);
}

VELTRA_API int veltra_radar_group_clear_self_learn(uint8_t group_id, uint8_t *out,
                                                   uint32_t out_len) {
    return veltra_radar_clear_self_learn(kOneGroup, group_id, out, out_len);
}

VELTRA_API int veltra_radar_dev_reset_key(uint16_t addr, uint8_t radar_value, uint8_t *out,
                                          uint32_t out_len) {
    return veltra_radar_reset_key(kOneDevice, addr, radar_value, out, out_len);
}

VELTRA_API int veltra_radar_group_reset_key(uint8_t group_id, uint8_t radar_value, uint8_t *out,
                                            uint32_t out_len) {
    return veltra_radar_reset_key(kOneGroup, group_id, radar_value, out, out_len);
}

VELTRA_API int veltra_radar_dev_car_park_set(uint16_t addr, const uint8_t *park_params,
                                             uint8_t *out, uint32_t out_len) {
    return veltra_radar_car_park_set(kOneDevice, addr, park_params, out, out_len);
}

// Like every _dev_ and _group_ form, it only fixes the mode and delegates, so checks and layout
// stay in send.
VELTRA_API int veltra_radar_group_car_park_set(uint8_t group_id, const uint8_t *park_params,
                                               uint8_t *out, uint32_t out_len) {
    return veltra_radar_car_park_set(kOneGroup, group_id, park_params, out, out_len);
}
}
