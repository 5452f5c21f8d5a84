/*
 * veltra: encoder and decoder of the veltra BLE advertising protocol.
 *
 * A host initialises the library once with veltra_variable_init(), calls one
 * command function per command to get a body frame (16 or 22 bytes), and hands
 * that frame to veltra_linux_drv_pkt() or veltra_android_drv_pkt() to get the
 * advertising data for its BLE stack. Received manufacturer data goes to
 * veltra_upload_parse(), which returns a JSON text report or NULL.
 *
 * Ownership: the caller owns every buffer it passes; the send side allocates
 * nothing. A report text is allocated through the JSON hooks (see hxjson.h)
 * and belongs to the caller, who releases it with veltra_free() as long as
 * the hooks in force when it was made are still in force, or else with the
 * release function of those hooks: free() unless the host installed other
 * hooks with HXJSON_InitHooks().
 *
 * Errors: command functions return the body-frame length or -2001 (a NULL
 * pointer, a zero count, too many addresses, an address a group bitmap cannot
 * carry, data longer than its room) or -2002 (out_len too small); each
 * failure prints a fixed message without a newline and leaves out untouched.
 * A command sends its caller data whole: the room stated for each command is
 * what its payload frames and its length field counts. Helpers check nothing
 * and never fail.
 *
 * Messages: the library prints its log lines and messages to standard output
 * unless the host installs a log function with veltra_set_log_function(),
 * which then receives each of them whole, one per call, and nothing is printed.
 *
 * Threads: the decoders may run concurrently with each other and with the
 * senders, and senders with each other: the sequence counter is stepped
 * atomically, so concurrent commands get distinct numbers. veltra_variable_init(),
 * veltra_set_log_function() and HXJSON_InitHooks() are set-up calls: make them
 * before other threads use the library. With a log function installed, the
 * messages of concurrent calls may interleave with each other, but never
 * inside one message.
 *
 * Addresses: a device address (addr, target, each entry of addrs) is a 16-bit
 * argument of which the protocol carries 12 bits; bits 12 to 15 are dropped
 * without a word, so veltra_device_control(0x1123, ...) builds the frame of
 * the device 0x0123. A host checks an address against VELTRA_MAX_ADDRESS
 * before it calls; veltra.hpp, the veltra tool and the Python package refuse
 * larger ones.
 *
 * Scrambling: until veltra_variable_init() is called the network key is 0 and
 * scrambling is off, so commands built before it go out unscrambled and
 * receivers expecting a network key drop them.
 *
 * Symbols: the library binds its calls to its own functions, so a host
 * function of the same name as one of them does not replace it. A host must
 * not define global_keys, global_need_encrypt or white_key itself.
 */
#ifndef VELTRA_VELTRA_H
#define VELTRA_VELTRA_H

#include <stdint.h>

#include <veltra/version.h>

#if defined(__GNUC__)
#define VELTRA_API __attribute__((visibility("default")))
#else
#define VELTRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the command functions. */
#define VELTRA_ERR_PARAMS  (-2001) /* NULL pointer, zero count, bad length */
#define VELTRA_ERR_OUT_LEN (-2002) /* out_len below the body-frame length */

/* Protocol sizes a host needs for its buffers and advertisements. */
#define VELTRA_COMPANY_ID         0xFFF0 /* manufacturer data company identifier */
#define VELTRA_HEADER_LEN         4      /* body frame header: type, sequence, key byte, sum */
#define VELTRA_SHORT_PAYLOAD      12     /* payload of a 16-byte body frame */
#define VELTRA_LONG_PAYLOAD       18     /* payload of a 22-byte body frame */
#define VELTRA_MIN_BODY_FRAME     16     /* smallest body frame a command returns */
#define VELTRA_MAX_BODY_FRAME     22     /* largest body frame a command returns */
#define VELTRA_MAX_LINUX_PACKET   32     /* largest veltra_linux_drv_pkt result */
#define VELTRA_MAX_ANDROID_PACKET 24     /* largest veltra_android_drv_pkt result */
#define VELTRA_MAX_ADDRESS        0x0FFF /* highest device address: 12 bits are sent */

/* ---- Host interface -------------------------------------------------------- */

/* Sends every message the library would print (each framing log line on its
 * own, without its line end; each error and decoder message) to fn, with
 * context, one whole message per call; nothing is printed then. NULL restores
 * printing to standard output. A set-up call. */
VELTRA_API void veltra_set_log_function(void (*fn)(void *context, const char *message),
                                        void *context);
/* The version of the loaded library, "MAJOR.MINOR.PATCH"; a static text. */
VELTRA_API const char *veltra_version(void);
/* A static text describing a command result code; "unknown" for others. */
VELTRA_API const char *veltra_error_message(int code);
/* Releases a report text with the release function of the JSON hooks now in
 * force; NULL is ignored. */
VELTRA_API void veltra_free(void *report);

/* ---- Library state ---------------------------------------------------- */

/* The network key: byte 3 is the key byte of type-5 headers. 4 bytes. */
extern VELTRA_API uint8_t global_keys[4];
/* The scrambling switch: nonzero scrambles every body frame. */
extern VELTRA_API uint8_t global_need_encrypt;
/* The header scrambling key, a protocol constant shared by every peer. 4 bytes. */
extern VELTRA_API const uint8_t white_key[4];

/* Copies the 4-byte network key and stores the switch; returns 0. The first
 * sequence number is the process's first rand() value: a host should seed
 * rand() (from the system's randomness) before its first command, or every
 * run sends the same first number and receivers that drop repeats ignore it. */
VELTRA_API int veltra_variable_init(const uint8_t *keys, uint8_t need_encrypt);

/* ---- Body frame ------------------------------------------------------- */

/* Frames payload behind a 4-byte header into out (payload_len + 4 bytes),
 * prints the two log lines, scrambles when need_encrypt is nonzero (payload
 * in place, with keys or white_key when keys is NULL); returns payload_len + 4. */
VELTRA_API int package_ble_veltra_body(uint8_t header_type, uint8_t addr_hi, uint8_t seq,
                                       uint8_t key_byte, uint8_t flag, uint8_t *payload,
                                       int payload_len, uint8_t *out, const uint8_t *keys,
                                       uint8_t need_encrypt);
/* package_ble_veltra_body with flag bit 1; returns payload_len + 4. */
VELTRA_API int package_ble_veltra_body_with_flag(uint8_t header_type, uint8_t addr_hi, uint8_t seq,
                                                 uint8_t key_byte, uint8_t *payload,
                                                 int payload_len, uint8_t *out, const uint8_t *keys,
                                                 uint8_t need_encrypt);
/* package_ble_veltra_body with flag bit 0; returns payload_len + 4. */
VELTRA_API int package_ble_veltra_body_without_flag(uint8_t header_type, uint8_t addr_hi,
                                                    uint8_t seq, uint8_t key_byte, uint8_t *payload,
                                                    int payload_len, uint8_t *out,
                                                    const uint8_t *keys, uint8_t need_encrypt);
/* Frames without scrambling and without log lines; returns payload_len + 4. */
VELTRA_API int package_ble_veltra_body_without_encrty(uint8_t header_type, uint8_t addr_hi,
                                                      uint8_t seq, uint8_t key_byte, uint8_t flag,
                                                      const uint8_t *payload, int payload_len,
                                                      uint8_t *out);
/* Sum modulo 256 of data[0..len-1] except byte 3; 0 when len <= 0. */
VELTRA_API uint8_t hx_ble_veltra_checksum(const uint8_t *data, int len);
/* dst[i] = src[i] ^ keys[i % 4] for i < len (dst may equal src). keys: 4 bytes. */
VELTRA_API void hx_ble_veltra_encrty(const uint8_t *src, uint8_t *dst, int len,
                                     const uint8_t *keys);
/* hx_ble_veltra_encrty with white_key as the key. */
VELTRA_API void hx_ble_veltra_header_encrty(const uint8_t *src, uint8_t *dst, int len);
/* Descrambles a received body frame in place (header with white_key, payload
 * with keys); returns len, or 0 (data untouched) when len <= 3. */
VELTRA_API int package_ble_decode_body(uint8_t *data, uint32_t len, const uint8_t *keys);
/* package_ble_decode_body with global_keys; returns its result. */
VELTRA_API int veltra_decode_package(uint8_t *data, uint8_t len);

/* ---- Checksums, bit order, TLV ------------------------------------------ */

/* value with its 8 bits in reverse order. */
VELTRA_API uint8_t hx_invert_8(uint8_t value);
/* value with its 16 bits in reverse order. */
VELTRA_API uint16_t hx_invert_16(uint16_t value);
/* CRC-16/X-25 over the bit-reversed prefix bytes (last first) and the data. */
VELTRA_API uint16_t hx_check_crc16(const uint8_t *prefix, uint8_t prefix_len, const uint8_t *data,
                                   uint8_t data_len);
/* Sum of len bytes modulo 256. */
VELTRA_API uint8_t hx_sum_crc8(const uint8_t *data, uint8_t len);
/* Sum of len bytes modulo 65536. */
VELTRA_API uint16_t hx_sum_crc16(const uint8_t *data, uint8_t len);
/* 0xBEAF plus every byte of data[0..len-1] except positions 8 and 9, modulo 65536. */
VELTRA_API uint16_t hx_wifi_getcsum(const uint8_t *data, int len);
/* First tag-length-value element whose tag byte is tag, or NULL. */
VELTRA_API uint8_t *ble_payload_get_tlv(const uint8_t *payload, uint8_t payload_len, uint8_t tag);
/* Writes tag, value_len and the value to buf; returns value_len + 2. */
VELTRA_API int ble_payload_put_tlv(uint8_t *buf, uint8_t tag, const uint8_t *value,
                                   uint8_t value_len);

/* ---- Whitening, radio frame, driver packets ------------------------------ */

/* Packet modes of the driver-packet functions (only the low 8 bits count). */
#define VELTRA_PKT_RADIO    0 /* pre-whitened radio frame; 16-byte body only */
#define VELTRA_PKT_A55A     1 /* body behind the marker A5 5A (any other mode too) */
#define VELTRA_PKT_5AA5     2 /* body behind the marker 5A A5 */
#define VELTRA_PKT_CHECKSUM 3 /* Android: AA and the body's 8-bit sum; Linux: A5 5A */

/* Sets the 7-entry whitening state for a BLE channel index. state: 7 ints. */
VELTRA_API void hx_whitening_init(int channel, int *state);
/* Next whitening bit (0 or 1); advances the state by one step. */
VELTRA_API int hx_whitening_output(int *state);
/* Whitens len bytes of buf in place, least significant bit first. */
VELTRA_API void hx_whitening_encode(uint8_t *buf, int len, int *state);
/* Turns a 39-byte radio frame buffer (sync bytes at 15, body at 21) into its
 * bit-reversed, CRC-protected, channel-37-whitened form. frame: 39 bytes. */
VELTRA_API void veltra_txdata_handle(uint8_t *frame);
/* Length byte and advertising data for a Linux host: 32 bytes in radio mode,
 * body_len + 10 in marker modes; returns the count. Writes nothing and
 * returns 0 for a radio-mode body other than 16 bytes or a marker-mode body
 * above 22 bytes. out: up to 32 bytes. */
VELTRA_API int veltra_linux_drv_pkt(const uint8_t *body, uint8_t body_len, uint8_t *out,
                                    uint8_t pkt_mode);
/* Manufacturer data behind the company identifier for an Android host: 24
 * bytes in radio mode, body_len + 2 in marker modes; returns the count. Writes
 * nothing and returns 0 on the same bodies as veltra_linux_drv_pkt. out: up to 24. */
VELTRA_API int veltra_android_drv_pkt(const uint8_t *body, uint8_t body_len, uint8_t *out,
                                      uint8_t pkt_mode);

/* ---- Provisioning and addressing ---------------------------------------- */
/* Every command writes its body frame to out (capacity out_len) and returns
 * 16 or 22, or VELTRA_ERR_PARAMS / VELTRA_ERR_OUT_LEN. */

/* Discovery frame (header type 0). */
VELTRA_API int veltra_discover_device(uint8_t *out, uint32_t out_len);
/* Hands the device did (6 bytes) address addr and the network key (header
 * type 2, payload scrambled with dev_key, 4 bytes or NULL); 16 if addr < 256, else 22 (addr: 12
 * bits sent). */
VELTRA_API int veltra_device_config(const uint8_t *did, uint16_t addr, uint8_t cnt,
                                    const uint8_t *dev_key, uint8_t *out, uint32_t out_len);
/* Gives the device did (6 bytes) the new address addr; 16 (addr: 12 bits sent). */
VELTRA_API int veltra_device_modify_addr(const uint8_t *did, uint16_t addr, uint8_t *out,
                                         uint32_t out_len);
/* Sets the room number of the device at addr; 16 (addr: 12 bits sent). */
VELTRA_API int veltra_device_modify_roomId(uint16_t addr, uint8_t room_id, uint8_t *out,
                                           uint32_t out_len);

/* Short configuration payload (did, addr_lo, cfg_value, 4 key bytes); returns 12. */
VELTRA_API int package_disc_res(const uint8_t *did, uint8_t addr_lo, uint8_t cfg_value,
                                const uint8_t *keys, uint8_t *payload);
/* Long configuration payload (the short one and cnt); returns 13. */
VELTRA_API int package_disc_res2(const uint8_t *did, uint8_t addr_lo, uint8_t cnt,
                                 uint8_t cfg_value, const uint8_t *keys, uint8_t *payload);
/* Address change payload 0x91 00 00 data addr_lo; returns ((data_len + 3) & 0xF) + 1. */
VELTRA_API int package_device_shortaddr(const uint8_t *data, int data_len, uint8_t addr_lo,
                                        uint8_t *payload);
/* Room change payload 0x21 addr_lo room_id; returns 3. */
VELTRA_API int package_device_groupId(uint8_t addr_lo, uint8_t room_id, uint8_t *payload);

/* ---- Device and group control ------------------------------------------- */
/* long_payload: nonzero for an 18-byte payload (22-byte frame), 0 for 12 (16). */

/* Controls the device addr with data (at most 10 bytes with a 12-byte
 * payload, 14 with an 18-byte one); 16 or 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_control(uint16_t addr, const uint8_t *data, int data_len, uint8_t *out,
                                     uint32_t out_len, uint8_t long_payload);
/* Controls a group of a device type with data (at most 8 bytes with a
 * 12-byte payload, 12 with an 18-byte one); 16 or 22. */
VELTRA_API int veltra_group_control(uint8_t group_id, uint16_t dev_type, const uint8_t *data,
                                    int data_len, uint8_t *out, uint32_t out_len,
                                    uint8_t long_payload);
/* Controls up to 5 devices with data (11 bytes of data and addresses); 16 (addrs: 12 bits of each
 * sent). */
VELTRA_API int veltra_bath_control(const uint16_t *addrs, uint32_t addr_count, const uint8_t *data,
                                   int data_len, uint8_t *out, uint32_t out_len);
/* Music data (at most 10 bytes) for a group; the flag bit is header_flag's lowest bit; 16. */
VELTRA_API int veltra_group_music(uint8_t group_id, uint8_t header_flag, const uint8_t *data,
                                  int data_len, uint8_t *out, uint32_t out_len);
/* Colour mode with data (1 to 13 bytes) for the device addr; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_color_mode(uint16_t addr, uint8_t mode, const uint8_t *data,
                                        uint8_t data_len, uint8_t *out, uint32_t out_len);
/* Colour mode with data (1 to 13 bytes) for a group; 22. */
VELTRA_API int veltra_group_color_mode(uint8_t group_id, uint8_t mode, const uint8_t *data,
                                       uint8_t data_len, uint8_t *out, uint32_t out_len);
/* Delayed operation (delay_info: 8 bytes) for the device addr; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_delay_mode(uint16_t addr, const uint8_t *delay_info, uint8_t *out,
                                        uint32_t out_len);
/* Delayed operation (delay_info: 8 bytes) for a group; 22. */
VELTRA_API int veltra_group_delay_mode(uint8_t group_id, const uint8_t *delay_info, uint8_t *out,
                                       uint32_t out_len);

/* Device control payload (opcode 2); returns ((data_len + 1) & 0xF) + 1. */
VELTRA_API int package_device_control(uint8_t addr_lo, const uint8_t *data, int data_len,
                                      uint8_t *payload);
/* Group control payload (opcode 3); returns ((data_len + 3) & 0xF) + 1. */
VELTRA_API int package_broadcast_control(uint16_t dev_type, uint8_t group_id, const uint8_t *data,
                                         int data_len, uint8_t *payload);
/* Group music payload (opcode 6); returns ((data_len + 1) & 0xF) + 1. */
VELTRA_API int package_music_control(uint8_t group_id, const uint8_t *data, int data_len,
                                     uint8_t *payload);
/* Bath control payload (opcode 7): data, then the address low bytes;
 * returns ((addr_count + data_len) & 0xF) + 1. */
VELTRA_API int package_bath_control(const uint8_t *addr_lo_list, uint32_t addr_count,
                                    const uint8_t *data, int data_len, uint8_t *payload);
/* Device colour mode payload (opcode 8); returns ((data_len + 2) & 0xF) + 1. */
VELTRA_API int package_scene_control(uint8_t addr_lo, uint8_t mode, const uint8_t *data,
                                     int data_len, uint8_t *payload);
/* Group colour mode payload (opcode 12); returns ((data_len + 2) & 0xF) + 1. */
VELTRA_API int package_groupId_scene_control(uint8_t group_id, uint8_t mode, const uint8_t *data,
                                             int data_len, uint8_t *payload);
/* Device delay payload 0x9E addr_lo delay_info (8 bytes); returns 10. */
VELTRA_API int package_delayed_operation(uint8_t addr_lo, const uint8_t *delay_info,
                                         uint8_t *payload);
/* Group delay payload 0x9F group_id delay_info (8 bytes); returns 10. */
VELTRA_API int package_delayed_group_operation(uint8_t group_id, const uint8_t *delay_info,
                                               uint8_t *payload);

/* ---- Timers, clock, remote ---------------------------------------------- */

/* Sets every device's clock to the date and time bytes dt1..dt6; 22. */
VELTRA_API int veltra_timer_sync_local_date(uint8_t dt1, uint8_t dt2, uint8_t dt3, uint8_t dt4,
                                            uint8_t dt5, uint8_t dt6, uint8_t *out,
                                            uint32_t out_len);
/* Writes a timer record (timer_info: 10 bytes) to the device addr; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_timer_set(uint16_t addr, const uint8_t *timer_info, uint8_t *out,
                                       uint32_t out_len);
/* Queries the device addr's timers (query_info: 2 bytes); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_timer_query(uint16_t addr, const uint8_t *query_info, uint8_t *out,
                                         uint32_t out_len);
/* Clears the remote control information of the device addr; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_remote_control_info_clear(uint16_t addr, uint8_t *out, uint32_t out_len);

/* Clock payload 0x89 addr_lo time_info (7 bytes); returns 9. */
VELTRA_API int package_sync_time_info(uint8_t addr_lo, const uint8_t *time_info, uint8_t *payload);
/* Timer payload 0xB9 addr_lo timer_info (10 bytes); returns 12. */
VELTRA_API int package_timer_set(uint8_t addr_lo, const uint8_t *timer_info, uint8_t *payload);
/* Timer query payload 0x3A addr_lo query_info (2 bytes); returns 4. */
VELTRA_API int package_timer_get(uint8_t addr_lo, const uint8_t *query_info, uint8_t *payload);
/* Remote clear payload 0x1D addr_lo; returns 2. */
VELTRA_API int package_clean_rm_list(uint8_t addr_lo, uint8_t *payload);

/* ---- Scenes and panels ---------------------------------------------------- */
/* scene_id: 24 bits used, sent most significant byte first. */

/* Recalls a scene; 16 or 22. */
VELTRA_API int veltra_scene_control(uint32_t scene_id, uint8_t *out, uint32_t out_len,
                                    uint8_t long_payload);
/* Marks the device addr as an exception of a scene; 16 or 22 (addr: 12 bits sent). */
VELTRA_API int veltra_scene_exception_device(uint32_t scene_id, uint16_t addr, uint8_t *out,
                                             uint32_t out_len, uint8_t long_payload);
/* Takes the device addr out of a scene; 16 or 22 (addr: 12 bits sent). */
VELTRA_API int veltra_scene_remove_device(uint32_t scene_id, uint16_t addr, uint8_t *out,
                                          uint32_t out_len, uint8_t long_payload);
/* Adds the device addr to a scene with data (at most 6 bytes with a 12-byte
 * payload, 10 with an 18-byte one); 16 or 22 (addr: 12 bits sent). */
VELTRA_API int veltra_scene_bind_device(uint32_t scene_id, uint16_t addr, const uint8_t *data,
                                        int data_len, uint8_t *out, uint32_t out_len,
                                        uint8_t long_payload);
/* Binds a scene to the panel addr (panel_byte as one data byte); 16 or 22 (addr: 12 bits sent). */
VELTRA_API int veltra_scene_bind_panel(uint32_t scene_id, uint16_t addr, uint8_t panel_byte,
                                       uint8_t *out, uint32_t out_len, uint8_t long_payload);
/* Unbinds a scene from the panel addr; 16 or 22 (addr: 12 bits sent). */
VELTRA_API int veltra_scene_unbind_panel(uint32_t scene_id, uint16_t addr, uint8_t panel_byte,
                                         uint8_t *out, uint32_t out_len, uint8_t long_payload);
/* Binds a scene to the super panel addr; 16 or 22 (addr: 12 bits sent). */
VELTRA_API int veltra_scene_bind_super_panel(uint32_t scene_id, uint16_t addr, uint8_t panel_byte,
                                             uint8_t *out, uint32_t out_len, uint8_t long_payload);

/* Writes bits 23..0 of scene_id as 3 bytes, most significant first, to dst. */
VELTRA_API void convertSceneIdToStruct(uint32_t scene_id, uint8_t *dst);
/* Scene recall payload 0x3B and the scene identifier; returns 4. */
VELTRA_API int package_room_scene_control(uint32_t scene_id, uint8_t *payload);
/* Add-device payload (operation 0); returns ((data_len + 5) & 0xF) + 1. */
VELTRA_API int package_room_scene_add(uint8_t addr_lo, uint32_t scene_id, const uint8_t *data,
                                      int data_len, uint8_t *payload);
/* Remove-device payload (operation 1); returns 6. */
VELTRA_API int package_room_scene_delete(uint8_t addr_lo, uint32_t scene_id, uint8_t *payload);
/* Exception payload (operation 3); returns 6. */
VELTRA_API int package_room_scene_except(uint8_t addr_lo, uint32_t scene_id, uint8_t *payload);
/* Panel unbind payload (operation 1, scene bits 8-11 and panel nibble); returns 7. */
VELTRA_API int package_pannel_scene_delete(uint8_t addr_lo, uint32_t scene_id, uint8_t panel_byte,
                                           uint8_t *payload);
/* Super panel bind payload (operation 4); returns ((data_len + 5) & 0xF) + 1. */
VELTRA_API int package_super_panel_bind(uint8_t addr_lo, uint32_t scene_id, const uint8_t *data,
                                        int data_len, uint8_t *payload);
/* Default command change payload (operation 2); returns ((data_len + 5) & 0xF) + 1. */
VELTRA_API int package_room_scene_modify_default_command(uint8_t addr_lo, uint8_t default_index,
                                                         uint16_t default_value,
                                                         const uint8_t *data, int data_len,
                                                         uint8_t *payload);
/* Default command reset payload 0x34 addr_lo 2 default_index; returns 4. */
VELTRA_API int package_room_scene_reset_default_command(uint8_t addr_lo, uint8_t default_index,
                                                        uint8_t *payload);
/* Scene query payload 0x3B byte1 byte2 byte3; returns 4. */
VELTRA_API int package_room_scene_query(uint8_t byte1, uint8_t byte2, uint8_t byte3,
                                        uint8_t *payload);

/* ---- Group membership and status (104-bit address bitmap) ----------------- */
/* Only each address's low byte travels in these payloads, as a bit at its
 * offset from the first address's low byte (the base), counted modulo 256:
 * 0x0101 and 0x0001 are the same bit, and a low byte of 0 has no bit. */

/* Status query for the listed devices whose offset from the base is below
 * 104 and whose low byte is not 0 (the others are not asked), or for all
 * devices when addrs is NULL, addr_count is 0 or the base is 0; 22 (addrs: 12 bits of each sent).
 */
VELTRA_API int veltra_query_all_device_status_v2(const uint16_t *addrs, uint32_t addr_count,
                                                 uint8_t query_code, uint8_t *out,
                                                 uint32_t out_len);
/* Adds 1 to 104 devices to a group; 22. Every address must have its bit:
 * -2001 "input addrs is out of range!" for an offset of 104 or more (a low
 * byte below the base's included) or a low byte of 0. Repeats are accepted (addrs: 12 bits of each
 * sent). */
VELTRA_API int veltra_add_device_to_group_v2(uint8_t group_id, const uint16_t *addrs,
                                             uint32_t addr_count, uint8_t *out, uint32_t out_len);
/* Adds 1 to 104 devices to the temporary group 253 (draws one rand()); 22.
 * Refuses addresses without a bit as veltra_add_device_to_group_v2 does,
 * before the draw (addrs: 12 bits of each sent). */
VELTRA_API int veltra_add_device_to_temp_group_v2(const uint16_t *addrs, uint32_t addr_count,
                                                  uint8_t *out, uint32_t out_len);
/* Removes a group, naming the device addr; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_remove_group_v2(uint8_t group_id, uint16_t addr, uint8_t *out,
                                      uint32_t out_len);

/* Status query payload (00 40); writes 18 bytes, returns 18. */
VELTRA_API int package_query_device_status(uint8_t base, const uint8_t *addr_lo_list,
                                           uint32_t list_len, uint8_t query_code, uint8_t *payload);
/* Group membership payload (00 41); writes 18 bytes, returns 18. */
VELTRA_API int package_bath_fixed_group(uint8_t base, const uint8_t *addr_lo_list,
                                        uint32_t list_len, uint8_t group_id, uint8_t *payload);
/* Temporary group payload (45); base is addr_lo_list[0]; writes 18 bytes, returns 18. */
VELTRA_API int package_bath_temp_group(const uint8_t *addr_lo_list, uint32_t list_len,
                                       uint8_t group_id, uint16_t random_word, uint8_t *payload);
/* Group removal payload (00 41, empty bitmap); writes 18 bytes, returns 18 (addr: 12 bits sent). */
VELTRA_API int package_remove_fixed_group(uint16_t addr, uint8_t group_id, uint8_t *payload);

/* ---- Second generation ------------------------------------------------------ */

/* Queries the device addr's alexa state; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_alexa_state_query_v2(uint16_t addr, uint8_t *out, uint32_t out_len);
/* Sets the device addr's alexa state; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_alexa_state_set_v2(uint16_t addr, uint8_t alexa_state, uint8_t *out,
                                                uint32_t out_len);
/* Binds a scene to a group of a device type with data (at most 7 bytes); 22. */
VELTRA_API int veltra_scene_bind_group_v2(uint32_t scene_id, uint8_t group_id, uint16_t dev_type,
                                          const uint8_t *data, int data_len, uint8_t *out,
                                          uint32_t out_len);
/* Second-generation device control with data (at most 14 bytes); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_control_v2(uint16_t addr, const uint8_t *data, int data_len,
                                        uint8_t *out, uint32_t out_len);
/* Second-generation group control with data (at most 12 bytes); 22. */
VELTRA_API int veltra_group_control_v2(uint8_t group_id, uint16_t dev_type, const uint8_t *data,
                                       int data_len, uint8_t *out, uint32_t out_len);
/* Binds the device addr to a virtual device; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_bind_virdev_v2(uint16_t addr, uint8_t mask_bit, uint16_t virdev_id,
                                            uint8_t virdev_param, uint8_t *out, uint32_t out_len);
/* Unbinds the device addr from a virtual device; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_unbind_virdev_v2(uint16_t addr, uint16_t virdev_id, uint8_t *out,
                                              uint32_t out_len);
/* Sets a sensor's recovery time; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_recover_time_v2(uint16_t addr, uint16_t recovery_time, uint8_t *out,
                                             uint32_t out_len);
/* Sets a device's backlight brightness; 22 (addr: 12 bits sent). */
VELTRA_API int veltra_device_backlight_control_v2(uint16_t addr, uint8_t brightness, uint8_t *out,
                                                  uint32_t out_len);

/* Alexa query payload 00 42 addr_lo 00; returns 4. */
VELTRA_API int package_alexa_query_command(uint8_t addr_lo, uint8_t *payload);
/* Alexa set payload 00 43 addr_lo 01 alexa_state; returns 5. */
VELTRA_API int package_alexa_set_command(uint8_t addr_lo, uint8_t alexa_state, uint8_t *payload);
/* Group scene add payload (45, operation 0); leaves byte 0; returns data_len + 11. */
VELTRA_API int package_group_scene_add(uint8_t group_id, uint16_t dev_type, uint32_t scene_id,
                                       const uint8_t *data, int data_len, uint8_t *payload);
/* Group scene delete payload (45, operation 1); leaves byte 0; returns 11. */
VELTRA_API int package_group_scene_delete(uint8_t group_id, uint16_t dev_type, uint32_t scene_id,
                                          uint8_t *payload);
/* Device control payload (46); leaves byte 0; returns data_len + 4. */
VELTRA_API int package_device_control_v2(uint8_t addr_lo, const uint8_t *data, int data_len,
                                         uint8_t *payload);
/* Group control payload (47); leaves byte 0; returns data_len + 6. */
VELTRA_API int package_group_control_v2(uint16_t dev_type, uint8_t group_id, const uint8_t *data,
                                        int data_len, uint8_t *payload);
/* Virtual device bind payload (48), mask 1 << mask_bit (0 from 16 on); returns 8. */
VELTRA_API int package_vir_dev_bind(uint8_t addr_lo, uint8_t mask_bit, uint16_t virdev_id,
                                    uint8_t virdev_param, uint8_t *payload);
/* Virtual device unbind payload (49); leaves bytes 0 and 5-7; returns 8. */
VELTRA_API int package_vir_dev_unbind(uint8_t addr_lo, uint16_t virdev_id, uint8_t *payload);
/* Recovery time payload 00 5F addr_lo time (LE16); returns 5. */
VELTRA_API int package_sensor_set_recovery_time(uint8_t addr_lo, uint16_t recovery_time,
                                                uint8_t *payload);
/* Backlight payload 00 60 addr_lo brightness; returns 4. */
VELTRA_API int package_backlight_brightness(uint8_t addr_lo, uint8_t brightness, uint8_t *payload);

/* ---- Radar sensors ---------------------------------------------------------- */
/* target_mode: 0 one device, 1 one group; target: device address or group.
 * The _dev_ wrappers fix target_mode 0, the _group_ wrappers 1. All return 22. */

/* Sets radar parameters (radar_params: 8 bytes) (target: 12 bits sent). */
VELTRA_API int veltra_radar_params_set(uint8_t target_mode, uint16_t target,
                                       const uint8_t *radar_params, uint8_t *out, uint32_t out_len);
/* Binds radar scenes (scene_params: 11 bytes) (target: 12 bits sent). */
VELTRA_API int veltra_radar_scene_bind(uint8_t target_mode, uint16_t target,
                                       const uint8_t *scene_params, uint8_t *out, uint32_t out_len);
/* Sets a radar timer (radar_timer: 10 bytes) (target: 12 bits sent). */
VELTRA_API int veltra_radar_timer_set(uint8_t target_mode, uint16_t target,
                                      const uint8_t *radar_timer, uint8_t *out, uint32_t out_len);
/* Sets a radar scene timer (scene_timer: 9 bytes) (target: 12 bits sent). */
VELTRA_API int veltra_radar_scene_timer_set(uint8_t target_mode, uint16_t target,
                                            const uint8_t *scene_timer, uint8_t *out,
                                            uint32_t out_len);
/* Radar forwarding with one value byte (target: 12 bits sent). */
VELTRA_API int veltra_radar_forward(uint8_t target_mode, uint16_t target, uint8_t radar_value,
                                    uint8_t *out, uint32_t out_len);
/* Starts radar self-learning (learn_params: 6 bytes) (target: 12 bits sent). */
VELTRA_API int veltra_radar_self_learn(uint8_t target_mode, uint16_t target,
                                       const uint8_t *learn_params, uint8_t *out, uint32_t out_len);
/* Clears what a radar learnt (target: 12 bits sent). */
VELTRA_API int veltra_radar_clear_self_learn(uint8_t target_mode, uint16_t target, uint8_t *out,
                                             uint32_t out_len);
/* Resets a radar key with one value byte (target: 12 bits sent). */
VELTRA_API int veltra_radar_reset_key(uint8_t target_mode, uint16_t target, uint8_t radar_value,
                                      uint8_t *out, uint32_t out_len);
/* Sets car-park parameters (park_params: 14 bytes) (target: 12 bits sent). */
VELTRA_API int veltra_radar_car_park_set(uint8_t target_mode, uint16_t target,
                                         const uint8_t *park_params, uint8_t *out,
                                         uint32_t out_len);
/* Queries the radar addr's timers (addr: 12 bits sent). */
VELTRA_API int veltra_radar_timer_query(uint16_t addr, uint8_t *out, uint32_t out_len);
/* Queries the radar addr's scene timers (addr: 12 bits sent). */
VELTRA_API int veltra_radar_scene_timer_query(uint16_t addr, uint8_t *out, uint32_t out_len);
/* Radar grouping (group_params: 5 bytes). */
VELTRA_API int veltra_radar_group(const uint8_t *group_params, uint8_t *out, uint32_t out_len);

/* veltra_radar_params_set for the one device addr (target_mode 0); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_radar_dev_params_set(uint16_t addr, const uint8_t *radar_params, uint8_t *out,
                                           uint32_t out_len);
/* veltra_radar_params_set for the group group_id (target_mode 1); 22. */
VELTRA_API int veltra_radar_group_params_set(uint8_t group_id, const uint8_t *radar_params,
                                             uint8_t *out, uint32_t out_len);
/* veltra_radar_scene_bind for the one device addr (target_mode 0); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_radar_dev_scene_bind(uint16_t addr, const uint8_t *scene_params, uint8_t *out,
                                           uint32_t out_len);
/* veltra_radar_scene_bind for the group group_id (target_mode 1); 22. */
VELTRA_API int veltra_radar_group_scene_bind(uint8_t group_id, const uint8_t *scene_params,
                                             uint8_t *out, uint32_t out_len);
/* veltra_radar_timer_set for the one device addr (target_mode 0); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_radar_dev_timer_set(uint16_t addr, const uint8_t *radar_timer, uint8_t *out,
                                          uint32_t out_len);
/* veltra_radar_timer_set for the group group_id (target_mode 1); 22. */
VELTRA_API int veltra_radar_group_timer_set(uint8_t group_id, const uint8_t *radar_timer,
                                            uint8_t *out, uint32_t out_len);
/* veltra_radar_scene_timer_set for the one device addr (target_mode 0); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_radar_dev_scene_timer_set(uint16_t addr, const uint8_t *scene_timer,
                                                uint8_t *out, uint32_t out_len);
/* veltra_radar_scene_timer_set for the group group_id (target_mode 1); 22. */
VELTRA_API int veltra_radar_group_scene_timer_set(uint8_t group_id, const uint8_t *scene_timer,
                                                  uint8_t *out, uint32_t out_len);
/* veltra_radar_forward for the one device addr (target_mode 0); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_radar_dev_forward(uint16_t addr, uint8_t radar_value, uint8_t *out,
                                        uint32_t out_len);
/* veltra_radar_forward for the group group_id (target_mode 1); 22. */
VELTRA_API int veltra_radar_group_forward(uint8_t group_id, uint8_t radar_value, uint8_t *out,
                                          uint32_t out_len);
/* veltra_radar_self_learn for the one device addr (target_mode 0); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_radar_dev_self_learn(uint16_t addr, const uint8_t *learn_params, uint8_t *out,
                                           uint32_t out_len);
/* veltra_radar_self_learn for the group group_id (target_mode 1); 22. */
VELTRA_API int veltra_radar_group_self_learn(uint8_t group_id, const uint8_t *learn_params,
                                             uint8_t *out, uint32_t out_len);
/* veltra_radar_clear_self_learn for the one device addr (target_mode 0); 22 (addr: 12 bits sent).
 */
VELTRA_API int veltra_radar_dev_clear_self_learn(uint16_t addr, uint8_t *out, uint32_t out_len);
/* veltra_radar_clear_self_learn for the group group_id (target_mode 1); 22. */
VELTRA_API int veltra_radar_group_clear_self_learn(uint8_t group_id, uint8_t *out,
                                                   uint32_t out_len);
/* veltra_radar_reset_key for the one device addr (target_mode 0); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_radar_dev_reset_key(uint16_t addr, uint8_t radar_value, uint8_t *out,
                                          uint32_t out_len);
/* veltra_radar_reset_key for the group group_id (target_mode 1); 22. */
VELTRA_API int veltra_radar_group_reset_key(uint8_t group_id, uint8_t radar_value, uint8_t *out,
                                            uint32_t out_len);
/* veltra_radar_car_park_set for the one device addr (target_mode 0); 22 (addr: 12 bits sent). */
VELTRA_API int veltra_radar_dev_car_park_set(uint16_t addr, const uint8_t *park_params,
                                             uint8_t *out, uint32_t out_len);
/* veltra_radar_car_park_set for the group group_id (target_mode 1); 22. */
VELTRA_API int veltra_radar_group_car_park_set(uint8_t group_id, const uint8_t *park_params,
                                               uint8_t *out, uint32_t out_len);

/* Pass-through payload 00 (0x40 | sub_op) params; returns param_len + 2. */
VELTRA_API int package_pass_through_control_v2(uint8_t sub_op, const uint8_t *params, int param_len,
                                               uint8_t *payload);
/* 00 5E and radar_params (8 bytes); returns 10. */
VELTRA_API int package_radar_params(const uint8_t *radar_params, uint8_t *payload);
/* 00 5C addr_lo; returns 3. */
VELTRA_API int package_radar_timer_query(uint8_t addr_lo, uint8_t *payload);
/* 00 5D and radar_timer (10 bytes); returns 12. */
VELTRA_API int package_radar_timer_set(const uint8_t *radar_timer, uint8_t *payload);
/* 00 58 and scene_params (11 bytes); returns 13. */
VELTRA_API int package_radar_scene_params_set(const uint8_t *scene_params, uint8_t *payload);
/* 00 59 addr_lo; returns 3. */
VELTRA_API int package_24g_radar_timer_query(uint8_t addr_lo, uint8_t *payload);
/* 00 61 and ota_params (13 bytes); returns 15. */
VELTRA_API int package_device_ota(const uint8_t *ota_params, uint8_t *payload);

/* ---- Report decoding ---------------------------------------------------------- */
/* Each returns a newly allocated JSON text (release it as said above) or NULL. */

/* Decodes manufacturer data, company identifier first, by its length (18, 26, 29). */
VELTRA_API char *veltra_upload_parse(const uint8_t *data, int len);
/* Clear body frame behind f0 ff; len must be 18. keys: 4 bytes. */
VELTRA_API char *analyzeDataV1(const uint8_t *data, int len, const uint8_t *keys);
/* Radio frame, device data or whitened device data behind f0 ff; len must be 26. */
VELTRA_API char *analyzeDataV2(const uint8_t *data, int len, const uint8_t *keys);
/* Device data (f0 ff a5 5a and a 22-byte body frame); len must be 26. */
VELTRA_API char *analyzeDeviceDataV2(const uint8_t *data, int len, const uint8_t *keys);
/* Gateway status report; len must be 29. */
VELTRA_API char *analyzeDataGateway(const uint8_t *data, int len);
/* Report of a descrambled body frame (payload directly behind the 4 header
 * bytes); NULL when the checksum fails. keys is not used. */
VELTRA_API char *analyzeHarbexProtocol(const uint8_t *header, const uint8_t *payload,
                                       int payload_len, const uint8_t *keys);

#ifdef __cplusplus
}
#endif

#endif /* VELTRA_VELTRA_H */
