// Names of HCI status codes and of the commands this layer sends, for
// messages a person can act on.
#include "hci.hpp"

#include <cstdio>
#include <iterator>

namespace veltra::hci {

namespace {

// Indexed by the status code, 0x00 to 0x45. The "Reserved" and "Previously used" entries hold the
// places of codes without a meaning of their own; taking one out would shift the names after it,
// so that 0x3C, for example, would no longer give "Advertising Timeout".
constexpr const char *kStatusNames[] = {
    "Success",
    "Unknown HCI Command",
    "Unknown Connection Identifier",
    "Hardware Failure",
    "Page Timeout",
    "Authentication Failure",
    "PIN or Key Missing",
    "Memory Capacity Exceeded",
    "Connection Timeout",
    "Connection Limit Exceeded",
    "Synchronous Connection Limit To A Device Exceeded",
    "Connection Already Exists",
    "Command Disallowed",
    "Connection Rejected due to Limited Resources",
    "Connection Rejected Due To Security Reasons",
    "Connection Rejected due to Unacceptable BD_ADDR",
    "Connection Accept Timeout Exceeded",
    "Unsupported Feature or Parameter Value",
    "Invalid HCI Command Parameters",
    "Remote User Terminated Connection",
    "Remote Device Terminated Connection due to Low Resources",
    "Remote Device Terminated Connection due to Power Off",
    "Connection Terminated By Local Host",
    "Repeated Attempts",
    "Pairing Not Allowed",
    "Unknown LMP PDU",
    "Unsupported Remote Feature",
    "SCO Offset Rejected",
    "SCO Interval Rejected",
    "SCO Air Mode Rejected",
    "Invalid LMP Parameters / Invalid LL Parameters",
    "Unspecified Error",
    "Unsupported LMP Parameter Value / Unsupported LL Parameter Value",
    "Role Change Not Allowed",
    "LMP Response Timeout / LL Response Timeout",
    "LMP Error Transaction Collision / LL Procedure Collision",
    "LMP PDU Not Allowed",
    "Encryption Mode Not Acceptable",
    "Link Key cannot be Changed",
    "Requested QoS Not Supported",
    "Instant Passed",
    "Pairing With Unit Key Not Supported",
    "Different Transaction Collision",
    "Reserved",
    "QoS Unacceptable Parameter",
    "QoS Rejected",
    "Channel Classification Not Supported",
    "Insufficient Security",
    "Parameter Out Of Mandatory Range",
    "Reserved",
    "Role Switch Pending",
    "Reserved",
    "Reserved Slot Violation",
    "Role Switch Failed",
    "Extended Inquiry Response Too Large",
    "Secure Simple Pairing Not Supported By Host",
    "Host Busy - Pairing",
    "Connection Rejected due to No Suitable Channel Found",
    "Controller Busy",
    "Unacceptable Connection Parameters",
    "Advertising Timeout",
    "Connection Terminated due to MIC Failure",
    "Connection Failed to be Established / Synchronization Timeout",
    "Previously used",
    "Coarse Clock Adjustment Rejected but Will Try to Adjust Using Clock Dragging",
    "Type0 Submap Not Defined",
    "Unknown Advertising Identifier",
    "Limit Reached",
    "Operation Cancelled by Host",
    "Packet Too Long",
};

// Opcodes are sparse 16-bit numbers, so each is stored beside its name instead of serving as an
// index as the status codes do.
struct CommandName {
    std::uint16_t opcode;
    const char *name;
};

// The order is free, since command_name compares the opcodes one by one. A command without an
// entry still gets a readable text from its numbers, so a forgotten entry costs only the name.
constexpr CommandName kCommandNames[] = {
    {opcode(0x03, 0x0001), "Set Event Mask"},
    {opcode(0x03, 0x0003), "Reset"},
    {opcode(0x04, 0x0002), "Read Local Supported Commands"},
    {opcode(0x04, 0x0009), "Read BD_ADDR"},
    {opcode(0x08, 0x0001), "LE Set Event Mask"},
    {opcode(0x08, 0x0003), "LE Read Local Supported Features"},
    {opcode(0x08, 0x0005), "LE Set Random Address"},
    {opcode(0x08, 0x0006), "LE Set Advertising Parameters"},
    {opcode(0x08, 0x0008), "LE Set Advertising Data"},
    {opcode(0x08, 0x000A), "LE Set Advertising Enable"},
    {opcode(0x08, 0x000B), "LE Set Scan Parameters"},
    {opcode(0x08, 0x000C), "LE Set Scan Enable"},
    {opcode(0x08, 0x0035), "LE Set Advertising Set Random Address"},
    {opcode(0x08, 0x0036), "LE Set Extended Advertising Parameters"},
    {opcode(0x08, 0x0037), "LE Set Extended Advertising Data"},
    {opcode(0x08, 0x0039), "LE Set Extended Advertising Enable"},
    {opcode(0x08, 0x003C), "LE Remove Advertising Set"},
    {opcode(0x08, 0x0041), "LE Set Extended Scan Parameters"},
    {opcode(0x08, 0x0042), "LE Set Extended Scan Enable"},
};

} // namespace

// The number stays in front of the name so that it can be looked up: 0x0C gives "0x0C Command
// Disallowed". The text is four characters for any status byte, so with its NUL it fits the
// buffer.
std::string status_name(std::uint8_t status) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", status);
    // The bound comes from the table's own size and moves with it; today 0x46 is the first code to
    // give "Unknown status".
    const char *name = status < std::size(kStatusNames) ? kStatusNames[status] : "Unknown status";
    return std::string(code) + " " + name;
}

// Unlike status_name, a known command gives its name alone, without the number: 0x0C03 gives
// "Reset".
std::string command_name(std::uint16_t op) {
    for (const CommandName &entry : kCommandNames) {
        if (entry.opcode == op) return entry.name;
    }
    // The text is 36 characters and a NUL for any 16-bit opcode, so 40 is enough; a longer format
    // needs a larger buffer.
    char text[40];
    // The upper 6 bits are the OGF and the lower 10 the OCF: 0x1001 becomes "command 0x1001 (OGF
    // 0x04, OCF 0x001)".
    std::snprintf(text, sizeof text, "command 0x%04X (OGF 0x%02X, OCF 0x%03X)", op, op >> 10,
                  op & 0x3FF);
    return text;
}

} // namespace veltra::hci
