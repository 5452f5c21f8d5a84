// The kernel's Bluetooth sockets, defined here rather than taken from
// libbluetooth's headers: the HCI channels (user, raw, monitor), the
// management interface bluetoothd speaks, and what the kernel tells about
// an adapter that someone else has.
#pragma once

#include "hci.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltra::hci::kernel {

constexpr int kAfBluetooth = 31;
constexpr int kBtprotoHci = 1;
constexpr unsigned short kDevNone = 0xFFFF;

enum class Channel : unsigned short { raw = 0, user = 1, monitor = 2, control = 3 };

// A Bluetooth HCI socket bound to one channel (and adapter, or kDevNone);
// -1 with errno set on failure.
int open_channel(Channel channel, unsigned short dev);

// The monitor channel's packet header and the opcodes used here.
constexpr std::size_t kMonitorHeader = 6; // opcode, index, length: 16 bits each
constexpr std::uint16_t kMonitorDelIndex = 1;
constexpr std::uint16_t kMonitorEventPacket = 3;
constexpr std::uint16_t kMonitorCloseIndex = 9;
constexpr std::uint16_t kMonitorControlOpen = 14;

// Management commands and events used here.
constexpr std::uint16_t kMgmtReadInfo = 0x0004;
constexpr std::uint16_t kMgmtAddAdvPatternsMonitor = 0x0052;
constexpr std::uint16_t kMgmtRemoveAdvMonitor = 0x0053;
constexpr std::uint16_t kMgmtCommandComplete = 0x0001;
constexpr std::uint16_t kMgmtCommandStatus = 0x0002;
constexpr std::uint8_t kMgmtInvalidIndex = 0x11;
constexpr std::uint32_t kSettingPowered = 1U << 0;

// One management command on a control socket and its answer: the status
// (0 on success) and the return parameters, or an error when none came in
// time.
struct MgmtReply {
    std::uint8_t status = 0;
    std::vector<std::uint8_t> params;
};
Status mgmt_command(int control, unsigned short index, std::uint16_t opcode,
                    std::span<const std::uint8_t> params, std::chrono::milliseconds timeout,
                    MgmtReply &reply);

// The management status code's name, such as "Busy" for 0x0A.
std::string mgmt_status_name(std::uint8_t status);

// The current settings of adapter index, or nothing when the management
// interface does not show it (held through the user channel, or absent).
std::optional<std::uint32_t> current_settings(unsigned short index);

// The name of the program holding adapter index through the user channel,
// as the monitor channel tells it; empty when it cannot be told.
std::string user_channel_holder(unsigned short index);

// Whether a process called bluetoothd runs.
bool bluetoothd_runs();

// Whether rfkill blocks adapter index ("soft", "hard") or not (empty).
std::string rfkill_block(unsigned short index);

} // namespace veltra::hci::kernel
