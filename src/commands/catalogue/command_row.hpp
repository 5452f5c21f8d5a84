// What a catalogue row says about a command function, and the one binder
// that calls the function from a row: every C parameter in order, with the
// kind of value a caller gives it. A row that does not fit its function's
// signature fails to compile.
//
// Self-sufficient over the public header: the tool, the tests and the fuzz
// targets use it through the veltra_catalogue target.
#pragma once

#include "protocol_constants.hpp"

#include <veltra/veltra.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace veltra::catalogue {

// Where a C parameter's value comes from.
enum class Role : std::uint8_t {
    Value,   // an integer the caller gives
    Pointer, // the caller's bytes or addresses (NULL for an absent optional block)
    Length,  // the count of the pointer before it
    Out,     // the frame buffer
    OutLen,  // its capacity
};

// What the caller gives a Value or Pointer parameter.
enum class Kind : std::uint8_t {
    Integer,       // any value of its C type
    Address,       // a device address: 12 bits are sent
    SceneId,       // a scene identifier: 24 bits are sent
    Block,         // exactly `max` bytes
    Data,          // caller bytes with a room per payload length
    Addrs,         // a list of device addresses
    PayloadLength, // the long_payload switch
};

enum class CType : std::uint8_t { U8, U16, U32, Int, Bytes, Addresses, OutBytes };

// What scrambles the payload of the frame a command returns.
enum class PayloadKey : std::uint8_t { Network, DevKeyOrWhiteKey, WhiteKey };

// The body-frame lengths a command returns.
enum class Frames : std::uint8_t { Short, Long, Either };

inline constexpr int kShortPayload = protocol::kShortPayload;
inline constexpr int kLongPayload = protocol::kLongPayload;
inline constexpr int kHeaderLen = protocol::kHeaderLen;
inline constexpr int kNoRoom = -1;
// The largest values the protocol carries: 12 address bits, 24 scene bits.
inline constexpr std::uint32_t kAddressMax = 0x0FFF;
inline constexpr std::uint32_t kSceneIdMax = 0xFFFFFF;

// Caller data's room for each payload length the command can use.
struct Room {
    int short_payload = kNoRoom;
    int long_payload = kNoRoom;

    constexpr int for_payload(int payload_len) const {
        return payload_len == kLongPayload ? long_payload : short_payload;
    }
};

struct Param {
    std::string_view name; // the C parameter
    Role role = Role::Value;
    CType type = CType::U8;
    Kind kind = Kind::Integer;
    std::uint32_t min = 0; // Block, Data, Addrs: fewest bytes or addresses
    std::uint32_t max = 0; // Value: largest value; Block: size; Addrs: most addresses
    bool required = true;
    std::uint32_t fallback = 0; // a Value left out
    Room room{};                // Data
    bool shares_room = false;   // Data: the addresses take bytes of its room
    std::uint32_t window = 0;   // Addrs: offsets from the first's low byte that have a bit
    bool count_checked = true;  // Addrs: the library refuses more than max
    std::string_view option{};  // the tool's option when the C name would clash

    constexpr bool caller_facing() const { return role == Role::Value || role == Role::Pointer; }
};

// The names the C header and the JSON export give these.
constexpr std::string_view c_type_name(CType type) {
    switch (type) {
    case CType::U8:
        return "uint8_t";
    case CType::U16:
        return "uint16_t";
    case CType::U32:
        return "uint32_t";
    case CType::Int:
        return "int";
    case CType::Bytes:
        return "const uint8_t *";
    case CType::Addresses:
        return "const uint16_t *";
    case CType::OutBytes:
        return "uint8_t *";
    }
    return "";
}
constexpr std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::Integer:
        return "integer";
    case Kind::Address:
        return "address";
    case Kind::SceneId:
        return "scene_id";
    case Kind::Block:
        return "block";
    case Kind::Data:
        return "data";
    case Kind::Addrs:
        return "addrs";
    case Kind::PayloadLength:
        return "payload_length";
    }
    return "";
}
constexpr std::string_view role_name(Role role) {
    switch (role) {
    case Role::Value:
        return "value";
    case Role::Pointer:
        return "pointer";
    case Role::Length:
        return "length";
    case Role::Out:
        return "out";
    case Role::OutLen:
        return "out_len";
    }
    return "";
}
constexpr std::string_view payload_key_name(PayloadKey key) {
    switch (key) {
    case PayloadKey::Network:
        return "network";
    case PayloadKey::DevKeyOrWhiteKey:
        return "dev_key_or_white_key";
    case PayloadKey::WhiteKey:
        return "white_key";
    }
    return "";
}

inline constexpr std::size_t kMaxParams = 8;

class Arguments;
struct Command;
using Call = int (*)(const Command &row, Arguments &args);

struct Command {
    std::string_view name; // the C function without "veltra_"
    std::string_view summary;
    Frames frames;
    PayloadKey payload_key;
    std::array<Param, kMaxParams> param_list{};
    std::size_t param_count = 0;
    std::string_view frames_note{}; // the frame lengths in words, when more than a length
    Call call = nullptr;

    constexpr std::span<const Param> params() const { return {param_list.data(), param_count}; }
};

// The values of one call, asked for in C order; index is the parameter's
// position in the row.
class Arguments {
  public:
    struct Bytes {
        const std::uint8_t *data;
        std::int64_t count;
    };
    struct Addresses {
        const std::uint16_t *list;
        std::int64_t count;
    };
    struct Out {
        std::uint8_t *bytes;
        std::uint32_t len;
    };

    virtual ~Arguments() = default;
    virtual std::uint32_t value(const Command &row, std::size_t index) = 0;
    virtual Bytes bytes(const Command &row, std::size_t index) = 0;
    virtual Addresses addresses(const Command &row, std::size_t index) = 0;
    virtual Out out() = 0;
};

namespace binding {

template <class T> constexpr CType ctype_of() {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return CType::U8;
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return CType::U16;
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return CType::U32;
    } else if constexpr (std::is_same_v<T, int>) {
        return CType::Int;
    } else if constexpr (std::is_same_v<T, const std::uint8_t *>) {
        return CType::Bytes;
    } else if constexpr (std::is_same_v<T, const std::uint16_t *>) {
        return CType::Addresses;
    } else {
        static_assert(std::is_same_v<T, std::uint8_t *>, "a C parameter the catalogue cannot name");
        return CType::OutBytes;
    }
}

constexpr bool is_integer(CType type) {
    return type == CType::U8 || type == CType::U16 || type == CType::U32 || type == CType::Int;
}

// Each parameter has the C type of the function's, and its role fits it: a
// length follows caller data or addresses, out_len follows out.
template <class... P> constexpr bool fits(int (*)(P...), const Command &row) {
    constexpr std::array<CType, sizeof...(P)> types{ctype_of<P>()...};
    if (row.param_count != types.size()) return false;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const Param &p = row.param_list[i];
        if (p.type != types[i]) return false;
        const Param *before = i > 0 ? &row.param_list[i - 1] : nullptr;
        const bool counted =
            p.role == Role::Pointer && (p.kind == Kind::Data || p.kind == Kind::Addrs);
        const bool next_is_length =
            i + 1 < types.size() && row.param_list[i + 1].role == Role::Length;
        switch (p.role) {
        case Role::Value:
            if (!is_integer(p.type)) return false;
            break;
        case Role::Pointer:
            if (counted != next_is_length) return false;
            if (p.type != (p.kind == Kind::Addrs ? CType::Addresses : CType::Bytes)) return false;
            break;
        case Role::Length:
            if (!is_integer(p.type) || before == nullptr || before->role != Role::Pointer)
                return false;
            break;
        case Role::Out:
            if (p.type != CType::OutBytes) return false;
            break;
        case Role::OutLen:
            if (p.type != CType::U32 || before == nullptr || before->role != Role::Out)
                return false;
            break;
        }
    }
    return true;
}

// Hands out the values of one call parameter by parameter.
class Puller {
  public:
    Puller(const Command &row, Arguments &args) : row_(row), args_(args) {}

    template <class T> T take() {
        const std::size_t index = at_++;
        const Param &p = row_.param_list[index];
        if constexpr (std::is_same_v<T, const std::uint8_t *>) {
            const Arguments::Bytes b = args_.bytes(row_, index);
            count_ = b.count;
            return b.data;
        } else if constexpr (std::is_same_v<T, const std::uint16_t *>) {
            const Arguments::Addresses a = args_.addresses(row_, index);
            count_ = a.count;
            return a.list;
        } else if constexpr (std::is_same_v<T, std::uint8_t *>) {
            const Arguments::Out o = args_.out();
            out_len_ = o.len;
            return o.bytes;
        } else {
            switch (p.role) {
            case Role::Length:
                return static_cast<T>(count_);
            case Role::OutLen:
                return static_cast<T>(out_len_);
            default:
                return static_cast<T>(args_.value(row_, index));
            }
        }
    }

  private:
    const Command &row_;
    Arguments &args_;
    std::size_t at_ = 0;
    std::int64_t count_ = 0;
    std::uint32_t out_len_ = 0;
};

template <class... P> int invoke(int (*function)(P...), const Command &row, Arguments &args) {
    Puller puller(row, args);
    // A braced list takes the values left to right, in C order.
    const std::tuple<P...> values{puller.template take<P>()...};
    return std::apply(function, values);
}

template <auto Function> int call(const Command &row, Arguments &args) {
    return invoke(Function, row, args);
}

// Not constexpr: reaching it in a constant expression is the compile error.
inline void row_does_not_fit_its_function_signature() {}

} // namespace binding

// A row bound to its function; fails to compile when they disagree.
template <auto Function> consteval Command bind(Command row) {
    if (!binding::fits(Function, row)) binding::row_does_not_fit_its_function_signature();
    row.call = &binding::call<Function>;
    return row;
}

// Parameter makers, one per kind of value.
namespace params {

constexpr std::uint32_t max_of(CType type) {
    return type == CType::U8 ? 0xFF : type == CType::U16 ? 0xFFFF : 0xFFFFFFFF;
}
constexpr Param integer(std::string_view name, CType type) {
    return {.name = name, .type = type, .max = max_of(type)};
}
constexpr Param u8(std::string_view name) {
    return integer(name, CType::U8);
}
constexpr Param u16(std::string_view name) {
    return integer(name, CType::U16);
}
constexpr Param address(std::string_view name) {
    return {.name = name, .type = CType::U16, .kind = Kind::Address, .max = kAddressMax};
}
constexpr Param scene_id() {
    return {.name = "scene_id", .type = CType::U32, .kind = Kind::SceneId, .max = kSceneIdMax};
}
constexpr Param block(std::string_view name, std::uint32_t size) {
    return {.name = name,
            .role = Role::Pointer,
            .type = CType::Bytes,
            .kind = Kind::Block,
            .min = size,
            .max = size};
}
constexpr Param optional_block(std::string_view name, std::uint32_t size) {
    Param p = block(name, size);
    p.required = false;
    return p;
}
constexpr Param data(Room room, std::uint32_t min = 0) {
    return {.name = "data",
            .role = Role::Pointer,
            .type = CType::Bytes,
            .kind = Kind::Data,
            .min = min,
            .required = min > 0,
            .room = room};
}
constexpr Param length(std::string_view name, CType type) {
    return {.name = name, .role = Role::Length, .type = type};
}
constexpr Param addrs(std::uint32_t min, std::uint32_t max) {
    return {.name = "addrs",
            .role = Role::Pointer,
            .type = CType::Addresses,
            .kind = Kind::Addrs,
            .min = min,
            .max = max,
            .required = min > 0};
}
constexpr Param out() {
    return {.name = "out", .role = Role::Out, .type = CType::OutBytes};
}
constexpr Param out_len() {
    return {.name = "out_len", .role = Role::OutLen, .type = CType::U32};
}
constexpr Param long_payload() {
    return {.name = "long_payload",
            .type = CType::U8,
            .kind = Kind::PayloadLength,
            .max = 1,
            .required = false};
}

} // namespace params

// A row's parameters from a list (at most kMaxParams).
struct ParamList {
    std::array<Param, kMaxParams> list{};
    std::size_t count = 0;

    template <class... P> constexpr ParamList(P... p) : list{p...}, count(sizeof...(P)) {
        static_assert(sizeof...(P) <= kMaxParams, "more parameters than a row holds");
    }
};

constexpr Command row(std::string_view name, std::string_view summary, Frames frames,
                      ParamList list, PayloadKey key = PayloadKey::Network,
                      std::string_view frames_note = {}) {
    return {.name = name,
            .summary = summary,
            .frames = frames,
            .payload_key = key,
            .param_list = list.list,
            .param_count = list.count,
            .frames_note = frames_note};
}

} // namespace veltra::catalogue
