/*
 * veltra.hpp: a header-only C++20 interface over the veltra C API, for C++
 * hosts. Every command of veltra.h is a function of namespace veltra with the
 * C name less its veltra_ prefix and the same arguments, except that
 *   - a byte block of fixed size is a Block<N> (std::span<const std::uint8_t, N>),
 *     so its size is checked when the program is compiled,
 *   - caller data and address lists are spans (ByteView, Addresses),
 *   - long_payload is a PayloadLength and target_mode a TargetMode,
 *   - out and out_len are gone: the result is the Frame, or the library's Error.
 *
 * Ownership: the send side allocates nothing; a Frame and a driver packet
 * hold their bytes in place. A Report owns the text the decoder allocated and
 * releases it when it goes away, with veltra_free() unless the caller names
 * the release function of the hooks the report was made with.
 *
 * Errors: no exceptions. A command's Result holds the frame or Error::params
 * (the library's -2001, which it reports with its usual message); a decode that gives nothing is an
 * empty Report. A device address (addr, target, each of addrs) above 0x0FFF is
 * Error::params before the library is called, without a message: the protocol
 * carries 12 bits, and the C API would send the frame to the address's low 12 bits.
 *
 * Threads and messages: as for the C API.
 */
#ifndef VELTRA_VELTRA_HPP
#define VELTRA_VELTRA_HPP

#if __cplusplus < 202002L
#error "veltra.hpp needs C++20"
#endif

#include <veltra/veltra.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

namespace veltra {

// The library's negative results.
enum class Error : int {
    params = VELTRA_ERR_PARAMS,  // no data or addresses where some are needed, too many
    out_len = VELTRA_ERR_OUT_LEN // room below the frame length (not reachable from here)
};

// A value or the library's error code. On an error value() is an empty T.
template <class T> class [[nodiscard]] Result {
  public:
    constexpr Result(const T &value) noexcept : value_(value) {}
    constexpr Result(Error error) noexcept : error_(error), ok_(false) {}

    constexpr bool has_value() const noexcept { return ok_; }
    constexpr explicit operator bool() const noexcept { return ok_; }
    constexpr const T &value() const noexcept { return value_; }
    constexpr const T &operator*() const noexcept { return value_; }
    constexpr const T *operator->() const noexcept { return &value_; }
    // Meaningful only when has_value() is false.
    constexpr Error error() const noexcept { return error_; }

  private:
    T value_{};
    Error error_ = Error::params;
    bool ok_ = true;
};

// Up to Capacity bytes held in place, and their count. A contiguous range,
// so it converts to std::span<const std::uint8_t>.
template <std::size_t Capacity> class ByteBuffer {
  public:
    static constexpr std::size_t capacity = Capacity;

    constexpr const std::uint8_t *data() const noexcept { return bytes_.data(); }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr const std::uint8_t *begin() const noexcept { return bytes_.data(); }
    constexpr const std::uint8_t *end() const noexcept { return bytes_.data() + size_; }
    constexpr std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }

    friend constexpr bool operator==(const ByteBuffer &a, const ByteBuffer &b) noexcept {
        return std::ranges::equal(a, b);
    }

    // Lets a C function fill a new buffer: write(out, capacity) returns the
    // count it wrote or a negative error code.
    template <class Write> static Result<ByteBuffer> fill(Write &&write) noexcept {
        ByteBuffer buffer;
        const int n = write(buffer.bytes_.data(), static_cast<std::uint32_t>(Capacity));
        if (n < 0) return Error{n};
        buffer.size_ = std::min(static_cast<std::size_t>(n), Capacity);
        return buffer;
    }

  private:
    std::array<std::uint8_t, Capacity> bytes_{};
    std::size_t size_ = 0;
};

// A body frame: 16 or 22 bytes.
using Frame = ByteBuffer<VELTRA_MAX_BODY_FRAME>;
// A length byte and advertising data for a Linux host: up to 32 bytes.
using LinuxPacket = ByteBuffer<VELTRA_MAX_LINUX_PACKET>;
// Manufacturer data behind the company identifier for an Android host: up to 24 bytes.
using AndroidPacket = ByteBuffer<VELTRA_MAX_ANDROID_PACKET>;

template <std::size_t N> using Block = std::span<const std::uint8_t, N>;
using ByteView = std::span<const std::uint8_t>;
using Addresses = std::span<const std::uint16_t>;

// Payload length of the commands that let the caller choose it.
enum class PayloadLength : std::uint8_t {
    short12 = 0, // 16-byte frame, the one the radio frame carries
    long18 = 1   // 22-byte frame, marker modes only
};

// What a radar command's target is.
enum class TargetMode : std::uint8_t { device = 0, group = 1 };

// Carriers of the driver packets.
enum class PacketMode : std::uint8_t {
    radio = VELTRA_PKT_RADIO,       // pre-whitened radio frame; 16-byte frames only
    marker_a55a = VELTRA_PKT_A55A,  // the frame unchanged behind A5 5A
    marker_5aa5 = VELTRA_PKT_5AA5,  // the frame unchanged behind 5A A5
    checksum = VELTRA_PKT_CHECKSUM, // Android: AA and the frame's 8-bit sum; Linux: A5 5A
};

namespace detail {

// An empty span may have no pointer at all; the library reads no byte of an
// empty block but wants one that exists.
template <class T> const T *pointer(std::span<const T> s) noexcept {
    static constexpr T none{};
    return s.empty() ? &none : s.data();
}

// A span's size in the C argument's type, saturated so that an oversized
// block is refused rather than cut to a size the library accepts.
template <class Count, class T> constexpr Count count(std::span<const T> s) noexcept {
    constexpr Count most = std::numeric_limits<Count>::max();
    return s.size() > static_cast<std::size_t>(most) ? most : static_cast<Count>(s.size());
}

// The protocol carries 12 bits of a device address; the C functions drop the
// rest silently, so an address above 0x0FFF is refused here instead of
// reaching another device.
inline constexpr std::uint16_t max_address = VELTRA_MAX_ADDRESS;
constexpr bool fits(std::uint16_t addr) noexcept {
    return addr <= max_address;
}
constexpr bool fits(Addresses addrs) noexcept {
    return std::ranges::all_of(addrs, [](std::uint16_t a) { return a <= max_address; });
}
template <class... Targets> constexpr bool fits(Targets... targets) noexcept {
    return (fits(targets) && ...);
}

template <class E> constexpr auto raw(E e) noexcept {
    return static_cast<std::underlying_type_t<E>>(e);
}

// command(args..., out, out_len) into a new frame.
template <class Command, class... Args>
Result<Frame> encode(Command command, Args... args) noexcept {
    return Frame::fill(
        [&](std::uint8_t *out, std::uint32_t out_len) { return command(args..., out, out_len); });
}

// command(args..., out, out_len, long_payload) into a new frame.
template <class Command, class... Args>
Result<Frame> encode_sized(PayloadLength length, Command command, Args... args) noexcept {
    return Frame::fill([&](std::uint8_t *out, std::uint32_t out_len) {
        return command(args..., out, out_len, raw(length));
    });
}

// A driver packet; the library writes nothing for a body its mode cannot carry.
template <class Packet, class Wrap>
Result<Packet> wrap(Wrap wrap_body, ByteView body, PacketMode mode) noexcept {
    if (body.size() > Frame::capacity) return Error::params;
    return Packet::fill([&](std::uint8_t *out, std::uint32_t) {
        const int n =
            wrap_body(pointer(body), static_cast<std::uint8_t>(body.size()), out, raw(mode));
        return n > 0 ? n : VELTRA_ERR_PARAMS;
    });
}

} // namespace detail

// ---- Library state ---------------------------------------------------------

// Sets the network key and the scrambling switch for every later call.
inline void variable_init(Block<4> network_key, bool scramble) noexcept {
    veltra_variable_init(network_key.data(), scramble ? 1 : 0);
}

// ---- Provisioning and addressing ---------------------------------------------

// Discovery frame; 16 bytes.
inline Result<Frame> discover_device() noexcept {
    return detail::encode(veltra_discover_device);
}
// Hands the device did its address addr and the network key, the payload
// scrambled with dev_key; 16 bytes if addr < 256, else 22.
inline Result<Frame> device_config(Block<6> did, std::uint16_t addr, std::uint8_t cnt,
                                   Block<4> dev_key) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_config, did.data(), addr, cnt, dev_key.data());
}
// The same with the payload scrambled with white_key.
inline Result<Frame> device_config(Block<6> did, std::uint16_t addr, std::uint8_t cnt) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_config, did.data(), addr, cnt, nullptr);
}
// Gives the device did the new address addr; 16 bytes.
inline Result<Frame> device_modify_addr(Block<6> did, std::uint16_t addr) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_modify_addr, did.data(), addr);
}
// Sets the room number of the device addr; 16 bytes.
inline Result<Frame> device_modify_roomId(std::uint16_t addr, std::uint8_t room_id) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_modify_roomId, addr, room_id);
}

// ---- Device and group control -----------------------------------------------

// Controls the device addr with data (at most 10 bytes, 14 with the long payload).
inline Result<Frame> device_control(std::uint16_t addr, ByteView data,
                                    PayloadLength length = PayloadLength::short12) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode_sized(length, veltra_device_control, addr, detail::pointer(data),
                                detail::count<int>(data));
}
// Controls a group of a device type with data (at most 8 bytes, 12 with the long payload).
inline Result<Frame> group_control(std::uint8_t group_id, std::uint16_t dev_type, ByteView data,
                                   PayloadLength length = PayloadLength::short12) noexcept {
    return detail::encode_sized(length, veltra_group_control, group_id, dev_type,
                                detail::pointer(data), detail::count<int>(data));
}
// Controls 1 to 5 devices with data (11 bytes of data and addresses); 16 bytes.
inline Result<Frame> bath_control(Addresses addrs, ByteView data) noexcept {
    if (!detail::fits(addrs)) return Error::params;
    return detail::encode(veltra_bath_control, detail::pointer(addrs),
                          detail::count<std::uint32_t>(addrs), detail::pointer(data),
                          detail::count<int>(data));
}
// Music data (at most 10 bytes) for a group; the flag bit is header_flag's lowest bit; 16 bytes.
inline Result<Frame> group_music(std::uint8_t group_id, std::uint8_t header_flag,
                                 ByteView data) noexcept {
    return detail::encode(veltra_group_music, group_id, header_flag, detail::pointer(data),
                          detail::count<int>(data));
}
// Colour mode with data (1 to 13 bytes) for the device addr; 22 bytes.
inline Result<Frame> device_color_mode(std::uint16_t addr, std::uint8_t mode,
                                       ByteView data) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_color_mode, addr, mode, detail::pointer(data),
                          detail::count<std::uint8_t>(data));
}
// Colour mode with data (1 to 13 bytes) for a group; 22 bytes.
inline Result<Frame> group_color_mode(std::uint8_t group_id, std::uint8_t mode,
                                      ByteView data) noexcept {
    return detail::encode(veltra_group_color_mode, group_id, mode, detail::pointer(data),
                          detail::count<std::uint8_t>(data));
}
// Delayed operation for the device addr; 22 bytes.
inline Result<Frame> device_delay_mode(std::uint16_t addr, Block<8> delay_info) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_delay_mode, addr, delay_info.data());
}
// Delayed operation for a group; 22 bytes.
inline Result<Frame> group_delay_mode(std::uint8_t group_id, Block<8> delay_info) noexcept {
    return detail::encode(veltra_group_delay_mode, group_id, delay_info.data());
}

// ---- Timers, clock, remote ------------------------------------------------------

// Sets every device's clock to the date and time bytes dt1..dt6; 22 bytes.
inline Result<Frame> timer_sync_local_date(std::uint8_t dt1, std::uint8_t dt2, std::uint8_t dt3,
                                           std::uint8_t dt4, std::uint8_t dt5,
                                           std::uint8_t dt6) noexcept {
    return detail::encode(veltra_timer_sync_local_date, dt1, dt2, dt3, dt4, dt5, dt6);
}
// Writes a timer record to the device addr; 22 bytes.
inline Result<Frame> device_timer_set(std::uint16_t addr, Block<10> timer_info) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_timer_set, addr, timer_info.data());
}
// Queries the device addr's timers; 22 bytes.
inline Result<Frame> device_timer_query(std::uint16_t addr, Block<2> query_info) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_timer_query, addr, query_info.data());
}
// Clears the remote control information of the device addr; 22 bytes.
inline Result<Frame> remote_control_info_clear(std::uint16_t addr) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_remote_control_info_clear, addr);
}

// ---- Scenes and panels (scene_id: 24 bits used) -----------------------------------

// Recalls a scene.
inline Result<Frame> scene_control(std::uint32_t scene_id,
                                   PayloadLength length = PayloadLength::short12) noexcept {
    return detail::encode_sized(length, veltra_scene_control, scene_id);
}
// Marks the device addr as an exception of a scene.
inline Result<Frame>
scene_exception_device(std::uint32_t scene_id, std::uint16_t addr,
                       PayloadLength length = PayloadLength::short12) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode_sized(length, veltra_scene_exception_device, scene_id, addr);
}
// Takes the device addr out of a scene.
inline Result<Frame> scene_remove_device(std::uint32_t scene_id, std::uint16_t addr,
                                         PayloadLength length = PayloadLength::short12) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode_sized(length, veltra_scene_remove_device, scene_id, addr);
}
// Adds the device addr to a scene with data (at most 6 bytes, 10 with the long payload).
inline Result<Frame> scene_bind_device(std::uint32_t scene_id, std::uint16_t addr, ByteView data,
                                       PayloadLength length = PayloadLength::short12) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode_sized(length, veltra_scene_bind_device, scene_id, addr,
                                detail::pointer(data), detail::count<int>(data));
}
// Binds a scene to the panel addr.
inline Result<Frame> scene_bind_panel(std::uint32_t scene_id, std::uint16_t addr,
                                      std::uint8_t panel_byte,
                                      PayloadLength length = PayloadLength::short12) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode_sized(length, veltra_scene_bind_panel, scene_id, addr, panel_byte);
}
// Unbinds a scene from the panel addr.
inline Result<Frame> scene_unbind_panel(std::uint32_t scene_id, std::uint16_t addr,
                                        std::uint8_t panel_byte,
                                        PayloadLength length = PayloadLength::short12) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode_sized(length, veltra_scene_unbind_panel, scene_id, addr, panel_byte);
}
// Binds a scene to the super panel addr.
inline Result<Frame>
scene_bind_super_panel(std::uint32_t scene_id, std::uint16_t addr, std::uint8_t panel_byte,
                       PayloadLength length = PayloadLength::short12) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode_sized(length, veltra_scene_bind_super_panel, scene_id, addr, panel_byte);
}

// ---- Group membership and status; 22 bytes each -------------------------------------

// Status query for the listed devices, or for all devices when addrs is empty.
inline Result<Frame> query_all_device_status_v2(Addresses addrs, std::uint8_t query_code) noexcept {
    if (!detail::fits(addrs)) return Error::params;
    return detail::encode(veltra_query_all_device_status_v2, detail::pointer(addrs),
                          detail::count<std::uint32_t>(addrs), query_code);
}
// Adds 1 to 104 devices to a group.
inline Result<Frame> add_device_to_group_v2(std::uint8_t group_id, Addresses addrs) noexcept {
    if (!detail::fits(addrs)) return Error::params;
    return detail::encode(veltra_add_device_to_group_v2, group_id, detail::pointer(addrs),
                          detail::count<std::uint32_t>(addrs));
}
// Adds 1 to 104 devices to the temporary group 253 (draws one rand()).
inline Result<Frame> add_device_to_temp_group_v2(Addresses addrs) noexcept {
    if (!detail::fits(addrs)) return Error::params;
    return detail::encode(veltra_add_device_to_temp_group_v2, detail::pointer(addrs),
                          detail::count<std::uint32_t>(addrs));
}
// Removes a group, naming the device addr.
inline Result<Frame> remove_group_v2(std::uint8_t group_id, std::uint16_t addr) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_remove_group_v2, group_id, addr);
}

// ---- Second generation; 22 bytes each --------------------------------------------------

inline Result<Frame> device_alexa_state_query_v2(std::uint16_t addr) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_alexa_state_query_v2, addr);
}
inline Result<Frame> device_alexa_state_set_v2(std::uint16_t addr,
                                               std::uint8_t alexa_state) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_alexa_state_set_v2, addr, alexa_state);
}
// Binds a scene to a group of a device type with data (at most 7 bytes).
inline Result<Frame> scene_bind_group_v2(std::uint32_t scene_id, std::uint8_t group_id,
                                         std::uint16_t dev_type, ByteView data) noexcept {
    return detail::encode(veltra_scene_bind_group_v2, scene_id, group_id, dev_type,
                          detail::pointer(data), detail::count<int>(data));
}
// Device control with data (at most 14 bytes).
inline Result<Frame> device_control_v2(std::uint16_t addr, ByteView data) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_control_v2, addr, detail::pointer(data),
                          detail::count<int>(data));
}
// Group control with data (at most 12 bytes).
inline Result<Frame> group_control_v2(std::uint8_t group_id, std::uint16_t dev_type,
                                      ByteView data) noexcept {
    return detail::encode(veltra_group_control_v2, group_id, dev_type, detail::pointer(data),
                          detail::count<int>(data));
}
inline Result<Frame> device_bind_virdev_v2(std::uint16_t addr, std::uint8_t mask_bit,
                                           std::uint16_t virdev_id,
                                           std::uint8_t virdev_param) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_bind_virdev_v2, addr, mask_bit, virdev_id, virdev_param);
}
inline Result<Frame> device_unbind_virdev_v2(std::uint16_t addr, std::uint16_t virdev_id) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_unbind_virdev_v2, addr, virdev_id);
}
inline Result<Frame> device_recover_time_v2(std::uint16_t addr,
                                            std::uint16_t recovery_time) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_recover_time_v2, addr, recovery_time);
}
inline Result<Frame> device_backlight_control_v2(std::uint16_t addr,
                                                 std::uint8_t brightness) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_device_backlight_control_v2, addr, brightness);
}

// ---- Radar sensors; 22 bytes each ------------------------------------------------------
// target: a device address (TargetMode::device) or a group (TargetMode::group).

inline Result<Frame> radar_params_set(TargetMode mode, std::uint16_t target,
                                      Block<8> radar_params) noexcept {
    if (!detail::fits(target)) return Error::params;
    return detail::encode(veltra_radar_params_set, detail::raw(mode), target, radar_params.data());
}
inline Result<Frame> radar_scene_bind(TargetMode mode, std::uint16_t target,
                                      Block<11> scene_params) noexcept {
    if (!detail::fits(target)) return Error::params;
    return detail::encode(veltra_radar_scene_bind, detail::raw(mode), target, scene_params.data());
}
inline Result<Frame> radar_timer_set(TargetMode mode, std::uint16_t target,
                                     Block<10> radar_timer) noexcept {
    if (!detail::fits(target)) return Error::params;
    return detail::encode(veltra_radar_timer_set, detail::raw(mode), target, radar_timer.data());
}
inline Result<Frame> radar_scene_timer_set(TargetMode mode, std::uint16_t target,
                                           Block<9> scene_timer) noexcept {
    if (!detail::fits(target)) return Error::params;
    return detail::encode(veltra_radar_scene_timer_set, detail::raw(mode), target,
                          scene_timer.data());
}
inline Result<Frame> radar_forward(TargetMode mode, std::uint16_t target,
                                   std::uint8_t radar_value) noexcept {
    if (!detail::fits(target)) return Error::params;
    return detail::encode(veltra_radar_forward, detail::raw(mode), target, radar_value);
}
inline Result<Frame> radar_self_learn(TargetMode mode, std::uint16_t target,
                                      Block<6> learn_params) noexcept {
    if (!detail::fits(target)) return Error::params;
    return detail::encode(veltra_radar_self_learn, detail::raw(mode), target, learn_params.data());
}
inline Result<Frame> radar_clear_self_learn(TargetMode mode, std::uint16_t target) noexcept {
    if (!detail::fits(target)) return Error::params;
    return detail::encode(veltra_radar_clear_self_learn, detail::raw(mode), target);
}
inline Result<Frame> radar_reset_key(TargetMode mode, std::uint16_t target,
                                     std::uint8_t radar_value) noexcept {
    if (!detail::fits(target)) return Error::params;
    return detail::encode(veltra_radar_reset_key, detail::raw(mode), target, radar_value);
}
inline Result<Frame> radar_car_park_set(TargetMode mode, std::uint16_t target,
                                        Block<14> park_params) noexcept {
    if (!detail::fits(target)) return Error::params;
    return detail::encode(veltra_radar_car_park_set, detail::raw(mode), target, park_params.data());
}
inline Result<Frame> radar_timer_query(std::uint16_t addr) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_timer_query, addr);
}
inline Result<Frame> radar_scene_timer_query(std::uint16_t addr) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_scene_timer_query, addr);
}
inline Result<Frame> radar_group(Block<5> group_params) noexcept {
    return detail::encode(veltra_radar_group, group_params.data());
}

// The same commands with their target fixed: _dev_ a device address, _group_ a group.
inline Result<Frame> radar_dev_params_set(std::uint16_t addr, Block<8> radar_params) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_dev_params_set, addr, radar_params.data());
}
inline Result<Frame> radar_group_params_set(std::uint8_t group_id, Block<8> radar_params) noexcept {
    return detail::encode(veltra_radar_group_params_set, group_id, radar_params.data());
}
inline Result<Frame> radar_dev_scene_bind(std::uint16_t addr, Block<11> scene_params) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_dev_scene_bind, addr, scene_params.data());
}
inline Result<Frame> radar_group_scene_bind(std::uint8_t group_id,
                                            Block<11> scene_params) noexcept {
    return detail::encode(veltra_radar_group_scene_bind, group_id, scene_params.data());
}
inline Result<Frame> radar_dev_timer_set(std::uint16_t addr, Block<10> radar_timer) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_dev_timer_set, addr, radar_timer.data());
}
inline Result<Frame> radar_group_timer_set(std::uint8_t group_id, Block<10> radar_timer) noexcept {
    return detail::encode(veltra_radar_group_timer_set, group_id, radar_timer.data());
}
inline Result<Frame> radar_dev_scene_timer_set(std::uint16_t addr, Block<9> scene_timer) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_dev_scene_timer_set, addr, scene_timer.data());
}
inline Result<Frame> radar_group_scene_timer_set(std::uint8_t group_id,
                                                 Block<9> scene_timer) noexcept {
    return detail::encode(veltra_radar_group_scene_timer_set, group_id, scene_timer.data());
}
inline Result<Frame> radar_dev_forward(std::uint16_t addr, std::uint8_t radar_value) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_dev_forward, addr, radar_value);
}
inline Result<Frame> radar_group_forward(std::uint8_t group_id, std::uint8_t radar_value) noexcept {
    return detail::encode(veltra_radar_group_forward, group_id, radar_value);
}
inline Result<Frame> radar_dev_self_learn(std::uint16_t addr, Block<6> learn_params) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_dev_self_learn, addr, learn_params.data());
}
inline Result<Frame> radar_group_self_learn(std::uint8_t group_id, Block<6> learn_params) noexcept {
    return detail::encode(veltra_radar_group_self_learn, group_id, learn_params.data());
}
inline Result<Frame> radar_dev_clear_self_learn(std::uint16_t addr) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_dev_clear_self_learn, addr);
}
inline Result<Frame> radar_group_clear_self_learn(std::uint8_t group_id) noexcept {
    return detail::encode(veltra_radar_group_clear_self_learn, group_id);
}
inline Result<Frame> radar_dev_reset_key(std::uint16_t addr, std::uint8_t radar_value) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_dev_reset_key, addr, radar_value);
}
inline Result<Frame> radar_group_reset_key(std::uint8_t group_id,
                                           std::uint8_t radar_value) noexcept {
    return detail::encode(veltra_radar_group_reset_key, group_id, radar_value);
}
inline Result<Frame> radar_dev_car_park_set(std::uint16_t addr, Block<14> park_params) noexcept {
    if (!detail::fits(addr)) return Error::params;
    return detail::encode(veltra_radar_dev_car_park_set, addr, park_params.data());
}
inline Result<Frame> radar_group_car_park_set(std::uint8_t group_id,
                                              Block<14> park_params) noexcept {
    return detail::encode(veltra_radar_group_car_park_set, group_id, park_params.data());
}

// ---- Driver packets ----------------------------------------------------------------------
// Error::params for a body the mode cannot carry: radio mode takes 16 bytes,
// the marker modes at most 22.

inline Result<LinuxPacket> linux_drv_pkt(ByteView body, PacketMode mode) noexcept {
    return detail::wrap<LinuxPacket>(veltra_linux_drv_pkt, body, mode);
}
inline Result<AndroidPacket> android_drv_pkt(ByteView body, PacketMode mode) noexcept {
    return detail::wrap<AndroidPacket>(veltra_android_drv_pkt, body, mode);
}

// ---- Reports --------------------------------------------------------------------------------

// The release function of the JSON hooks a report was made with.
using ReleaseFn = void (*)(void *);
// veltra_free: right while the hooks the report was made with are in force.
inline void free_report(void *text) noexcept {
    veltra_free(text);
}

namespace detail {
struct Release {
    ReleaseFn release = free_report;
    void operator()(char *text) const noexcept { release(text); }
};
} // namespace detail

// A report text, owned: released on destruction with the function it was given.
class Report {
  public:
    Report() noexcept = default;
    // A null release function means free().
    Report(char *text, ReleaseFn release) noexcept
        : text_(text, detail::Release{release != nullptr ? release : free_report}) {}

    // False when the decoder gave nothing.
    explicit operator bool() const noexcept { return text_ != nullptr; }
    // The NUL-terminated text, or NULL.
    const char *c_str() const noexcept { return text_.get(); }
    std::string_view text() const noexcept {
        return text_ ? std::string_view(text_.get()) : std::string_view();
    }

  private:
    std::unique_ptr<char, detail::Release> text_;
};

// Decodes manufacturer data, company identifier first (18, 26 or 29 bytes).
inline Report decode(ByteView data, ReleaseFn release = free_report) noexcept {
    return Report(veltra_upload_parse(detail::pointer(data), detail::count<int>(data)), release);
}

// Decodes manufacturer data given apart from its company identifier, as
// Android's scan records and BlueZ's ManufacturerData property hand it over.
inline Report decode(std::uint16_t company_id, ByteView data,
                     ReleaseFn release = free_report) noexcept {
    std::array<std::uint8_t, 29> joined{}; // the longest layout the decoder takes
    if (data.size() > joined.size() - 2) return Report();
    joined[0] = static_cast<std::uint8_t>(company_id & 0xFF);
    joined[1] = static_cast<std::uint8_t>(company_id >> 8);
    std::ranges::copy(data, joined.begin() + 2);
    return decode(ByteView(joined.data(), data.size() + 2), release);
}

} // namespace veltra

#endif // VELTRA_VELTRA_HPP
