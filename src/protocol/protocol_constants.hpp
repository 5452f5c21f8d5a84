// The protocol's constants, once: frame and payload sizes (public in
// veltra.h), the lengths of the manufacturer data a receiver takes, the radio
// frame's sync bytes, every opcode and the fixed blocks commands carry. The
// commands, the decoder, the codec, the catalogue and the tool's explain all
// read them from here; the catalogue export hands them to the bindings.
#pragma once

#include <veltra/veltra.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace veltra::protocol {

// Body frames.
inline constexpr int kHeaderLen = VELTRA_HEADER_LEN;
inline constexpr int kShortPayload = VELTRA_SHORT_PAYLOAD;
inline constexpr int kLongPayload = VELTRA_LONG_PAYLOAD;
inline constexpr int kShortBody = VELTRA_MIN_BODY_FRAME;
inline constexpr int kLongBody = VELTRA_MAX_BODY_FRAME;
static_assert(kShortBody == kHeaderLen + kShortPayload && kLongBody == kHeaderLen + kLongPayload);

// Manufacturer data as receivers take it, company identifier first: a
// 16-byte body frame in the clear, a radio frame or marker, a gateway status.
inline constexpr std::size_t kCompanyIdLen = 2;
inline constexpr std::size_t kBodyInputLen = kCompanyIdLen + kShortBody; // 18
inline constexpr std::size_t kRadioInputLen = 26;                        // radio frame or marker
inline constexpr std::size_t kGatewayInputLen = 29;                      // gateway status

// The radio frame: sync bytes, a 16-byte body frame, CRC-16, as the receiver
// reads them once de-whitened on channel 37.
inline constexpr std::array<std::uint8_t, 6> kSyncBytes = {0x71, 0x0F, 0x55, 0xC3, 0xC2, 0xC1};
inline constexpr std::size_t kSyncLen = kSyncBytes.size();
inline constexpr std::size_t kSyncChecked = 3; // receivers compare only the first three
inline constexpr std::size_t kRadioFrameLen = kSyncLen + kShortBody + 2;
static_assert(kRadioInputLen == kCompanyIdLen + kRadioFrameLen);
inline constexpr int kRadioChannel = 37;
// Where the whitening sequence meets the sync bytes: behind a 2-byte PDU
// header, a 6-byte address and the 7-byte advertising head.
inline constexpr std::size_t kSyncOffset = 15;
// The marker of packet mode 1 in front of a body frame.
inline constexpr std::array<std::uint8_t, 2> kDeviceDataMarker = {0xA5, 0x5A};

// First-generation opcodes: the low nibble of payload byte 0.
namespace op {
inline constexpr std::uint8_t kState = 0x0; // in reports; 0xB as well
inline constexpr std::uint8_t kConfig = 0x1;
inline constexpr std::uint8_t kDeviceControl = 0x2;
inline constexpr std::uint8_t kGroupControl = 0x3;
inline constexpr std::uint8_t kRoomScene = 0x4; // in reports: the version report
inline constexpr std::uint8_t kVersion = 0x4;
inline constexpr std::uint8_t kGroupMusic = 0x6;
inline constexpr std::uint8_t kBathControl = 0x7;
inline constexpr std::uint8_t kDeviceColorMode = 0x8;
inline constexpr std::uint8_t kClock = 0x9; // the clock and the timer record share it
inline constexpr std::uint8_t kTimerQuery = 0xA;
inline constexpr std::uint8_t kSceneControl = 0xB;
inline constexpr std::uint8_t kStateB = 0xB;
inline constexpr std::uint8_t kGroupColorMode = 0xC;
inline constexpr std::uint8_t kRemoteClear = 0xD;
inline constexpr std::uint8_t kDeviceDelay = 0xE;
inline constexpr std::uint8_t kGroupDelay = 0xF;
// Timer reports, told apart by the whole opcode byte, length nibble included.
inline constexpr std::uint8_t kLightTimerByte = 0x8A;
inline constexpr std::uint8_t kSceneTimerByte = 0x9D;

// Second-generation opcodes: payload byte 1 behind the lead byte 0x00.
inline constexpr std::uint8_t kLead = 0x00;
inline constexpr std::uint8_t kGroupStatus = 0x40;
inline constexpr std::uint8_t kGroup = 0x41;
inline constexpr std::uint8_t kAlexaQuery = 0x42;
inline constexpr std::uint8_t kAlexaSet = 0x43;
inline constexpr std::uint8_t kGroupScene = 0x45;
inline constexpr std::uint8_t kTempGroup = 0x45; // as payload byte 0 of a temporary group
inline constexpr std::uint8_t kDeviceControlV2 = 0x46;
inline constexpr std::uint8_t kGroupControlV2 = 0x47;
inline constexpr std::uint8_t kVirDevBind = 0x48;
inline constexpr std::uint8_t kVirDevUnbind = 0x49;
inline constexpr std::uint8_t kRecoveryTime = 0x5F;
inline constexpr std::uint8_t kBacklight = 0x60;

// Radar sub-operations: a radar command's extended opcode is its
// sub-operation with bit 6 set (package_pass_through_control_v2 takes the
// sub-operation).
inline constexpr std::uint8_t kPassThrough = 0x40;
inline constexpr std::uint8_t kRadarGroup = 0x17;
inline constexpr std::uint8_t kRadarSceneBind = 0x18;
inline constexpr std::uint8_t kRadarSceneTimerQuery = 0x19;
inline constexpr std::uint8_t kRadarSceneTimerSet = 0x1A;
inline constexpr std::uint8_t kRadarTimerQuery = 0x1C;
inline constexpr std::uint8_t kRadarTimerSet = 0x1D;
inline constexpr std::uint8_t kRadarParamsSet = 0x1E;
inline constexpr std::uint8_t kRadarOta = 0x21;
inline constexpr std::uint8_t kRadarForward = 0x22;
inline constexpr std::uint8_t kRadarSelfLearn = 0x24;
inline constexpr std::uint8_t kRadarCarParkSet = 0x25;
inline constexpr std::uint8_t kRadarClearSelfLearn = 0x26;
inline constexpr std::uint8_t kRadarResetKey = 0x27;
constexpr std::uint8_t pass_through(std::uint8_t sub_op) {
    return static_cast<std::uint8_t>(sub_op | kPassThrough);
}
} // namespace op

// Fixed blocks the commands carry, in bytes.
inline constexpr int kDidLen = 6;
inline constexpr int kKeyLen = 4;
inline constexpr int kDelayInfoLen = 8;
inline constexpr int kTimeInfoLen = 7;
inline constexpr int kTimerInfoLen = 10;
inline constexpr int kQueryInfoLen = 2;
inline constexpr int kSceneIdLen = 3;

} // namespace veltra::protocol
