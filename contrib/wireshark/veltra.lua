-- veltra: Wireshark and tshark dissector for the manufacturer data of company
-- 0xFFF0, heard (LE advertising reports, legacy and extended) or sent (LE Set
-- Advertising Data, legacy and extended). It takes each advertisement apart
-- the way `veltra explain` does: carrier (radio frame or marker), body frame
-- header, payload descrambled with the network key, opcode and command name,
-- and the report the library gives for it.
--
-- Load it for one run:     tshark -X lua_script:veltra.lua -o veltra.key:11223344 -r capture
-- or for good: copy it to ~/.local/lib/wireshark/plugins/ (`cmake --install`
-- puts it in Wireshark's global Lua plugin folder). The network key is the
-- preference veltra.key (Edit > Preferences > Protocols > veltra).
--
-- The table between the two GENERATED lines comes from the tool's catalogue
-- export (`veltra list --format json`) through generate_table.py; edit the
-- catalogue, not the table.

-- GENERATED TABLE BEGIN
-- from the catalogue of library 1.1.0
local catalogue = {
    frame = {
        company_id = 65520,
        header_key = { 92, 163, 23, 232 },
        sync = { 113, 15, 85, 195, 194, 193 },
        radio_whitening = { 227, 70, 233, 171, 208, 158, 83, 51, 216, 186, 152, 8, 36, 203, 59, 252, 113, 163, 244, 85, 104, 207, 169, 25 },
    },
    opcodes = {
        extended = {
            [64] = { names = "query_all_device_status_v2", fields = { { offset = 2, width = 1, name = "query_code" }, { offset = 3, width = 1, name = "0" }, { offset = 4, width = 1, name = "base" }, { offset = 5, width = 13, name = "as in add_device_to_group_v2; 01 and twelve 00 with no addresses" } } },
            [65] = { names = "add_device_to_group_v2, remove_group_v2", fields = {  } },
            [66] = { names = "device_alexa_state_query_v2", fields = { { offset = 2, width = 1, name = "addr bits 0-7" }, { offset = 3, width = 1, name = "0" } } },
            [67] = { names = "device_alexa_state_set_v2", fields = { { offset = 2, width = 1, name = "addr bits 0-7" }, { offset = 3, width = 1, name = "1" }, { offset = 4, width = 1, name = "alexa_state" } } },
            [69] = { names = "scene_bind_group_v2", fields = { { offset = 2, width = 2, name = "dev_type, little-endian" }, { offset = 4, width = 1, name = "group_id" }, { offset = 5, width = 1, name = "data_len + 5" }, { offset = 6, width = 1, name = "0" }, { offset = 7, width = 1, name = "0, add" }, { offset = 8, width = 3, name = "scene_id, most significant byte first" } } },
            [70] = { names = "device_control_v2", fields = { { offset = 2, width = 1, name = "data_len + 1" }, { offset = 3, width = 1, name = "addr bits 0-7" } } },
            [71] = { names = "group_control_v2", fields = { { offset = 2, width = 1, name = "data_len + 3" }, { offset = 3, width = 2, name = "dev_type, little-endian" }, { offset = 5, width = 1, name = "group_id" } } },
            [72] = { names = "device_bind_virdev_v2", fields = { { offset = 2, width = 1, name = "addr bits 0-7" }, { offset = 3, width = 2, name = "virdev_id, little-endian" }, { offset = 5, width = 1, name = "virdev_param" }, { offset = 6, width = 2, name = "a 16-bit mask with bit mask_bit set, little-endian" } } },
            [73] = { names = "device_unbind_virdev_v2", fields = { { offset = 2, width = 1, name = "addr bits 0-7" }, { offset = 3, width = 2, name = "virdev_id, little-endian" } } },
            [87] = { names = "radar_group", fields = { { offset = 2, width = 5, name = "group_params" } } },
            [88] = { names = "radar_scene_bind", fields = { { offset = 2, width = 1, name = "target_mode" }, { offset = 3, width = 1, name = "target bits 0-7" }, { offset = 4, width = 11, name = "scene_params" } } },
            [89] = { names = "radar_scene_timer_query", fields = { { offset = 2, width = 1, name = "addr bits 0-7" } } },
            [90] = { names = "radar_scene_timer_set", fields = { { offset = 2, width = 1, name = "target_mode" }, { offset = 3, width = 1, name = "target bits 0-7" }, { offset = 4, width = 9, name = "scene_timer" } } },
            [92] = { names = "radar_timer_query", fields = { { offset = 2, width = 1, name = "addr bits 0-7" } } },
            [93] = { names = "radar_timer_set", fields = { { offset = 2, width = 1, name = "target_mode" }, { offset = 3, width = 1, name = "target bits 0-7" }, { offset = 4, width = 10, name = "radar_timer" } } },
            [94] = { names = "radar_params_set", fields = { { offset = 2, width = 1, name = "target_mode" }, { offset = 3, width = 1, name = "target bits 0-7" }, { offset = 4, width = 8, name = "radar_params" } } },
            [95] = { names = "device_recover_time_v2", fields = { { offset = 2, width = 1, name = "addr bits 0-7" }, { offset = 3, width = 2, name = "recovery_time, little-endian" } } },
            [96] = { names = "device_backlight_control_v2", fields = { { offset = 2, width = 1, name = "addr bits 0-7" }, { offset = 3, width = 1, name = "brightness" } } },
            [98] = { names = "radar_forward", fields = { { offset = 2, width = 1, name = "target_mode" }, { offset = 3, width = 1, name = "target bits 0-7" }, { offset = 4, width = 1, name = "radar_value" } } },
            [100] = { names = "radar_self_learn", fields = { { offset = 2, width = 1, name = "target_mode" }, { offset = 3, width = 1, name = "target bits 0-7" }, { offset = 4, width = 6, name = "learn_params" } } },
            [101] = { names = "radar_car_park_set", fields = { { offset = 2, width = 1, name = "target_mode" }, { offset = 3, width = 1, name = "target bits 0-7" }, { offset = 4, width = 14, name = "park_params" } } },
            [102] = { names = "radar_clear_self_learn", fields = { { offset = 2, width = 1, name = "target_mode" }, { offset = 3, width = 1, name = "target bits 0-7" } } },
            [103] = { names = "radar_reset_key", fields = { { offset = 2, width = 1, name = "target_mode" }, { offset = 3, width = 1, name = "target bits 0-7" }, { offset = 4, width = 1, name = "radar_value" } } },
        },
        lead = {
            [69] = { names = "add_device_to_temp_group_v2", fields = { { offset = 1, width = 1, name = "0xFD, the temporary group" }, { offset = 2, width = 1, name = "base" }, { offset = 3, width = 2, name = "a random word, little-endian" }, { offset = 5, width = 13, name = "address bitmap" } } },
        },
        nibble = {
            [1] = { names = "device_modify_addr, device_modify_roomId", fields = {  } },
            [2] = { names = "device_control", fields = { { offset = 1, width = 1, name = "addr bits 0-7" } } },
            [3] = { names = "group_control", fields = { { offset = 1, width = 2, name = "dev_type, little-endian" }, { offset = 3, width = 1, name = "group_id" } } },
            [4] = { names = "scene_bind_device, scene_remove_device, scene_exception_device, scene_bind_panel, scene_unbind_panel, scene_bind_super_panel", fields = {  } },
            [6] = { names = "group_music", fields = { { offset = 1, width = 1, name = "group_id" } } },
            [7] = { names = "bath_control", fields = {  } },
            [8] = { names = "device_color_mode", fields = { { offset = 1, width = 1, name = "addr bits 0-7" }, { offset = 2, width = 1, name = "mode" } } },
            [9] = { names = "timer_sync_local_date, device_timer_set", fields = {  } },
            [10] = { names = "device_timer_query", fields = { { offset = 1, width = 1, name = "addr bits 0-7" }, { offset = 2, width = 2, name = "query_info" } } },
            [11] = { names = "scene_control", fields = { { offset = 1, width = 3, name = "scene_id, most significant byte first" } } },
            [12] = { names = "group_color_mode", fields = { { offset = 1, width = 1, name = "group_id" }, { offset = 2, width = 1, name = "mode" } } },
            [13] = { names = "remote_control_info_clear", fields = { { offset = 1, width = 1, name = "addr bits 0-7" } } },
            [14] = { names = "device_delay_mode", fields = { { offset = 1, width = 1, name = "addr bits 0-7" }, { offset = 2, width = 8, name = "delay_info" } } },
            [15] = { names = "group_delay_mode", fields = { { offset = 1, width = 1, name = "group_id" }, { offset = 2, width = 8, name = "delay_info" } } },
        },
    },
}
-- GENERATED TABLE END

local band, bor, bxor, lshift, rshift = bit32.band, bit32.bor, bit32.bxor, bit32.lshift, bit32.rshift

local veltra = Proto("veltra", "veltra advertisement")
veltra.prefs.key = Pref.string("Network key", "00000000", "The network key, 8 hex digits, as `veltra --key` takes it")

local type_names = {
    [0] = "discovery", [1] = "discovery request", [2] = "configuration", [3] = "version report",
    [4] = "state/timer report", [5] = "command", [6] = "unused", [7] = "unused",
}

local f = {
    data = ProtoField.bytes("veltra.data", "Manufacturer data behind the company identifier", base.SPACE),
    carrier = ProtoField.string("veltra.carrier", "Carrier"),
    marker = ProtoField.string("veltra.marker", "Marker"),
    length = ProtoField.uint8("veltra.length", "Length"),
    dewhitened = ProtoField.bytes("veltra.dewhitened", "De-whitened", base.SPACE),
    sync = ProtoField.bytes("veltra.sync", "Sync bytes", base.SPACE),
    crc_computed = ProtoField.uint16("veltra.crc.computed", "CRC-16 computed", base.HEX),
    crc_received = ProtoField.uint16("veltra.crc.received", "CRC-16 received", base.HEX),
    header_received = ProtoField.bytes("veltra.header.received", "Header received", base.SPACE),
    header = ProtoField.bytes("veltra.header", "Header descrambled", base.SPACE),
    flag = ProtoField.uint8("veltra.flag", "Flag bit"),
    type = ProtoField.uint8("veltra.type", "Header type", base.DEC, type_names),
    addr_nibble = ProtoField.uint8("veltra.addr_nibble", "Address nibble"),
    seq = ProtoField.uint8("veltra.seq", "Sequence number"),
    key_byte = ProtoField.uint8("veltra.key_byte", "Key byte", base.HEX),
    checksum_computed = ProtoField.uint8("veltra.checksum.computed", "Checksum computed", base.HEX),
    checksum_received = ProtoField.uint8("veltra.checksum.received", "Checksum received", base.HEX),
    payload = ProtoField.bytes("veltra.payload", "Payload", base.SPACE),
    opcode_byte = ProtoField.uint8("veltra.opcode_byte", "Opcode byte", base.HEX),
    opcode = ProtoField.uint8("veltra.opcode", "Opcode", base.HEX),
    length_nibble = ProtoField.uint8("veltra.length_nibble", "Length nibble"),
    command = ProtoField.string("veltra.command", "Command"),
    addr = ProtoField.uint16("veltra.addr", "Address", base.HEX),
    field = ProtoField.bytes("veltra.field", "Payload field", base.SPACE),
    sum_computed = ProtoField.uint8("veltra.gateway.sum.computed", "Sum byte computed", base.HEX),
    sum_received = ProtoField.uint8("veltra.gateway.sum.received", "Sum byte received", base.HEX),
    report = ProtoField.string("veltra.report", "Report"),
}
-- The report's members, filterable by their names in the report: numbers
-- as numbers (veltra.report.addr == 0x123), texts as texts.
local report_fields = {}
local report_texts = { did = true, key = true, version = true, command = true, mac = true,
    token = true, start = true, ["end"] = true }
for _, m in ipairs({ "type", "subType", "addr", "did", "devType", "key", "protocol", "cnt", "roomId",
    "version", "command", "onoff", "out_bri", "out_sceneId", "groupId", "sceneId", "state",
    "errCode", "mac", "token", "enable", "start", "end" }) do
    if report_texts[m] then
        report_fields[m] = ProtoField.string("veltra.report." .. m, m)
    else
        report_fields[m] = ProtoField.int32("veltra.report." .. m, m)
    end
    f["report_" .. m] = report_fields[m]
end
local fields = {}
for _, field in pairs(f) do fields[#fields + 1] = field end
veltra.fields = fields

local ef = {
    length = ProtoExpert.new("veltra.length.bad", "Not a length that decodes", expert.group.MALFORMED, expert.severity.WARN),
    sync = ProtoExpert.new("veltra.sync.mismatch", "Radio-frame sync bytes do not match", expert.group.CHECKSUM, expert.severity.WARN),
    crc = ProtoExpert.new("veltra.crc.mismatch", "Radio-frame CRC-16 mismatch", expert.group.CHECKSUM, expert.severity.WARN),
    checksum = ProtoExpert.new("veltra.checksum.mismatch", "Body frame checksum mismatch", expert.group.CHECKSUM, expert.severity.WARN),
    key = ProtoExpert.new("veltra.key.mismatch", "Key byte is not byte 3 of the network key: a wrong key (preference veltra.key)", expert.group.SECURITY, expert.severity.WARN),
    sum = ProtoExpert.new("veltra.gateway.sum.mismatch", "Gateway sum byte mismatch", expert.group.CHECKSUM, expert.severity.WARN),
    marker = ProtoExpert.new("veltra.marker.unused", "A marker no receiver takes", expert.group.PROTOCOL, expert.severity.NOTE),
    marker_sum = ProtoExpert.new("veltra.marker.sum.mismatch", "Marker sum mismatch", expert.group.CHECKSUM, expert.severity.WARN),
    length_nibble = ProtoExpert.new("veltra.length_nibble.bad", "Length nibble counts more bytes than follow", expert.group.MALFORMED, expert.severity.WARN),
}
local experts = {}
for _, e in pairs(ef) do experts[#experts + 1] = e end
veltra.experts = experts

-- ---- Bytes ------------------------------------------------------------------

local function hex_of(bytes, from, to, sep)
    local out = {}
    for i = from or 1, to or #bytes do out[#out + 1] = string.format("%02x", bytes[i]) end
    return table.concat(out, sep or " ")
end

local function slice(bytes, from, to)
    local out = {}
    for i = from, to do out[#out + 1] = bytes[i] end
    return out
end

local function key_bytes()
    local text = veltra.prefs.key or ""
    local key = { 0, 0, 0, 0 }
    if text:match("^%x%x%x%x%x%x%x%x$") then
        for i = 1, 4 do key[i] = tonumber(text:sub(2 * i - 1, 2 * i), 16) end
    end
    return key
end

local function invert8(v)
    local r = 0
    for _ = 1, 8 do
        r = bor(lshift(r, 1), band(v, 1))
        v = rshift(v, 1)
    end
    return r
end

-- CRC-16 (0x1021, from 0xFFFF) over the prefix from its last byte back and
-- the data bit-reversed, the result bit-reversed and inverted.
local function crc16(prefix, data)
    local reg = 0xFFFF
    local function feed(byte)
        reg = bxor(reg, lshift(byte, 8))
        for _ = 1, 8 do
            if band(reg, 0x8000) ~= 0 then reg = bxor(lshift(reg, 1), 0x1021) else reg = lshift(reg, 1) end
            reg = band(reg, 0xFFFF)
        end
    end
    for i = #prefix, 1, -1 do feed(prefix[i]) end
    for i = 1, #data do feed(invert8(data[i])) end
    local inverted = bor(lshift(invert8(band(reg, 0xFF)), 8), invert8(rshift(reg, 8)))
    return bxor(inverted, 0xFFFF)
end

local function sum_of(bytes, from, to)
    local s = 0
    for i = from, to do s = s + bytes[i] end
    return s % 256
end

local function new_tvb(bytes, name)
    return ByteArray.new(hex_of(bytes, 1, #bytes, "")):tvb(name)
end

-- ---- The report, member by member as the library builds it -------------------

local function reader(bytes, from)
    local r = { at = from, ok = true }
    function r.take(n)
        if r.at + n - 1 > #bytes then r.ok = false; r.at = #bytes + 1; return {} end
        local out = slice(bytes, r.at, r.at + n - 1)
        r.at = r.at + n
        return out
    end
    function r.upto(n)
        if n < 0 then n = 0 end
        if n > #bytes - r.at + 1 then n = #bytes - r.at + 1 end
        return r.take(n)
    end
    function r.u8() local b = r.take(1); return b[1] or 0 end
    function r.le(n)
        local b, v = r.take(n), 0
        for i = #b, 1, -1 do v = v * 256 + b[i] end
        return v
    end
    function r.be(n)
        local v = 0
        for _, b in ipairs(r.take(n)) do v = v * 256 + b end
        return v
    end
    return r
end

-- A report: members in order, each a number, a text or a list of timers.
local function new_report() return { members = {} } end
local function put(report, name, value) report.members[#report.members + 1] = { name, value } end

local function clock(hour, minute) return string.format("%02d:%02d", hour, minute) end
local function bits(word, shift, width) return band(rshift(word, shift), lshift(1, width) - 1) end
local function timer(word)
    return { { "enable", bits(word, 0, 1) }, { "start", clock(bits(word, 13, 5), bits(word, 1, 6)) },
        { "end", clock(bits(word, 18, 5), bits(word, 7, 6)) } }
end

local function fill_report(report, p, header_type, nibble)
    local r = reader(p, 1)
    local function addr(low) return nibble * 256 + low end
    if header_type == 1 then
        put(report, "type", 1); put(report, "subType", 0)
        put(report, "did", hex_of(r.take(6), 1, nil, ""))
        put(report, "devType", r.le(2))
        put(report, "key", hex_of(r.take(4), 1, nil, ""))
        put(report, "protocol", nibble)
        put(report, "cnt", #p == 12 and 1 or r.u8())
    elseif header_type == 3 then
        local op = r.u8()
        if band(op, 0xF) ~= 4 then return r end
        put(report, "type", 3); put(report, "subType", 4)
        put(report, "addr", addr(r.u8())); put(report, "roomId", r.u8())
        local major, minor, patch = r.u8(), r.u8(), r.u8()
        local build, revision = r.le(4), r.le(2)
        put(report, "version", string.format("%d.%d.%d.%d.%d", major, minor, revision, build, patch))
    elseif header_type == 4 then
        local a = addr(r.u8())
        r.take(1)
        local op = r.u8()
        if not r.ok then return r end
        local function head()
            put(report, "type", 3); put(report, "subType", band(op, 0xF)); put(report, "addr", a)
        end
        local function timers()
            local first, second = r.le(3), r.le(3)
            put(report, "timers", { timer(first), timer(second) })
        end
        if band(op, 0xF) == 0 or band(op, 0xF) == 11 then
            head(); put(report, "command", hex_of(r.upto(rshift(op, 4)), 1, nil, ""))
        elseif op == 0x8A then
            head(); put(report, "onoff", r.u8()); put(report, "out_bri", r.u8()); timers()
        elseif op == 0x9D then
            head(); put(report, "onoff", r.u8())
            local top, low = r.u8(), r.u8()
            put(report, "out_sceneId", top * 65536 + low); timers()
        end
    elseif header_type == 5 then
        local op = r.u8()
        if not r.ok then return r end
        local code, length = band(op, 0xF), rshift(op, 4)
        if code == 3 then
            put(report, "type", 5); put(report, "subType", 3)
            put(report, "devType", r.le(2)); put(report, "groupId", r.u8())
            put(report, "command", hex_of(r.upto(length - 3), 1, nil, ""))
        elseif code == 11 then
            put(report, "type", 5); put(report, "subType", 11); put(report, "sceneId", r.be(3))
        elseif code == 2 then
            put(report, "type", 5); put(report, "subType", 2); put(report, "addr", addr(r.u8()))
            put(report, "command", hex_of(r.upto(length - 1), 1, nil, ""))
        end
    end
    return r
end

local function json_of(value)
    if type(value) == "number" then return string.format("%d", value) end
    if type(value) == "string" then return '"' .. value .. '"' end
    local out = {}
    if type(value[1]) == "table" and type(value[1][1]) == "string" then -- an object
        for _, m in ipairs(value) do out[#out + 1] = '"' .. m[1] .. '":' .. json_of(m[2]) end
        return "{" .. table.concat(out, ",") .. "}"
    end
    for _, item in ipairs(value) do out[#out + 1] = json_of(item) end
    return "[" .. table.concat(out, ",") .. "]"
end

local function report_text(report)
    local out = {}
    for _, m in ipairs(report.members) do out[#out + 1] = '"' .. m[1] .. '":' .. json_of(m[2]) end
    return "{" .. table.concat(out, ",") .. "}"
end

local function show_report(tree, report)
    local text = report_text(report)
    local item = tree:add(f.report, text)
    local function members(t, list)
        for _, m in ipairs(list) do
            local name, value = m[1], m[2]
            if type(value) == "table" then
                local sub = t:add(veltra, name)
                sub:set_text(name)
                for _, element in ipairs(value) do
                    local one = sub:add(veltra, "")
                    one:set_text(json_of(element))
                    members(one, element)
                end
            else
                t:add(report_fields[name], value)
            end
        end
    end
    members(item, report.members)
    return text
end

-- ---- The layers ------------------------------------------------------------

local function names_of(form, code)
    local row = catalogue.opcodes[form] and catalogue.opcodes[form][code]
    return row and row.names or "", row and row.fields or {}
end

local function field_bytes(tree, ptvb, p, from, count, name)
    if from >= #p then return end
    if count > #p - from then count = #p - from end
    local where = count == 1 and string.format("P[%d]", from) or string.format("P[%d..%d]", from, from + count - 1)
    tree:add(f.field, ptvb(from, count)):set_text(name .. ": " .. where .. " " .. hex_of(p, from + 1, from + count))
end

local function opcode_fields(tree, ptvb, p, at, names, info)
    local byte = p[at + 1]
    tree:add(f.opcode_byte, ptvb(at, 1)):append_text(string.format(": length nibble %d, opcode %d", rshift(byte, 4), band(byte, 0xF)))
    tree:add(f.opcode, ptvb(at, 1), band(byte, 0xF))
    tree:add(f.command, names == "" and "none known" or names)
    local present = #p - at - 1
    local item = tree:add(f.length_nibble, ptvb(at, 1), rshift(byte, 4))
    item:append_text(string.format(" bytes follow, %d present", present))
    if rshift(byte, 4) > present then item:add_proto_expert_info(ef.length_nibble) end
    info.command = names ~= "" and names or nil
end

-- The payload's fields, as explain names them.
local function payload_layer(tree, ptvb, p, header_type, info)
    local l = tree:add(veltra, ptvb(), "Payload")
    l:add(f.payload, ptvb())
    if header_type == 1 then
        field_bytes(l, ptvb, p, 0, 6, "did"); field_bytes(l, ptvb, p, 6, 2, "devType (little-endian)")
        field_bytes(l, ptvb, p, 8, 4, "key")
        if #p > 12 then field_bytes(l, ptvb, p, 12, 1, "cnt") end
        info.command = "discovery request"
        return
    elseif header_type == 3 then
        local version = band(p[1], 0xF) == 4
        opcode_fields(l, ptvb, p, 0, version and "version report" or "", info)
        if version then
            field_bytes(l, ptvb, p, 1, 1, "addr (low byte)"); field_bytes(l, ptvb, p, 2, 1, "roomId")
            field_bytes(l, ptvb, p, 3, 8, "version parts")
        end
        return
    elseif header_type == 4 then
        field_bytes(l, ptvb, p, 0, 1, "addr (low byte)")
        local op = p[3]
        local state = band(op, 0xF) == 0 or band(op, 0xF) == 11
        local name = state and "state report" or op == 0x8A and "light timer report" or op == 0x9D and "scene timer report" or ""
        opcode_fields(l, ptvb, p, 2, name, info)
        if state then field_bytes(l, ptvb, p, 3, rshift(op, 4), "command") end
        if op == 0x8A or op == 0x9D then
            field_bytes(l, ptvb, p, 3, 1, "onoff")
            field_bytes(l, ptvb, p, 4, op == 0x8A and 1 or 2, op == 0x8A and "out_bri" or "out_sceneId")
            field_bytes(l, ptvb, p, op == 0x8A and 5 or 6, 6, "timers")
        end
        return
    elseif header_type ~= 5 then
        return
    end
    if p[1] == 0x00 then
        local names, fixed = names_of("extended", p[2])
        l:add(ptvb(0, 1), "Lead byte: 0x00: a second-generation payload")
        l:add(f.opcode, ptvb(1, 1), p[2]):prepend_text("Extended ")
        l:add(f.command, names == "" and "none known" or names)
        info.command = names ~= "" and names or nil
        for _, x in ipairs(fixed) do field_bytes(l, ptvb, p, x.offset, x.width, x.name) end
        return
    end
    if p[1] == 0x45 then
        local names = names_of("lead", 0x45)
        l:add(f.opcode, ptvb(0, 1), 0x45):prepend_text("Lead ")
        l:add(f.command, names)
        info.command = names
        return
    end
    local code, nibble = band(p[1], 0xF), rshift(p[1], 4)
    local names, fixed = names_of("nibble", code)
    opcode_fields(l, ptvb, p, 0, names, info)
    if code == 2 then
        field_bytes(l, ptvb, p, 1, 1, "addr (low byte)")
        if nibble > 1 then field_bytes(l, ptvb, p, 2, nibble - 1, "command") end
    elseif code == 3 then
        field_bytes(l, ptvb, p, 1, 2, "devType (little-endian)"); field_bytes(l, ptvb, p, 3, 1, "groupId")
        if nibble > 3 then field_bytes(l, ptvb, p, 4, nibble - 3, "command") end
    elseif code == 11 then
        field_bytes(l, ptvb, p, 1, 3, "sceneId (most significant first)")
    else
        for _, x in ipairs(fixed) do field_bytes(l, ptvb, p, x.offset, x.width, x.name) end
    end
end

-- Header descrambled with the header key, payload with the network key,
-- checksum computed against the one received; then payload and report.
local function body_layers(tree, pinfo, btvb, frame, clear_requests, info)
    local key = key_bytes()
    local l = tree:add(veltra, btvb(), "Body frame")
    l:add(f.header_received, btvb(0, 4))
    local h = {}
    for i = 1, 4 do h[i] = bxor(frame[i], catalogue.frame.header_key[i]) end
    local header_type, nibble = band(rshift(h[1], 4), 7), band(h[1], 0xF)
    local htvb = new_tvb(h, "Descrambled header")
    l:add(f.header, htvb())
    l:add(f.flag, htvb(0, 1), rshift(h[1], 7))
    l:add(f.type, htvb(0, 1), header_type)
    l:add(f.addr_nibble, htvb(0, 1), nibble)
    l:add(f.seq, htvb(1, 1), h[2])
    local key_item = l:add(f.key_byte, htvb(2, 1), h[3])
    local key_ok = h[3] == key[4]
    if header_type == 5 then
        key_item:append_text(key_ok and ", byte 3 of the network key" or ", not byte 3 of the network key")
        if not key_ok then key_item:add_proto_expert_info(ef.key) end
    end
    info.type, info.seq, info.nibble = header_type, h[2], nibble

    local scrambled = not (clear_requests and header_type == 1)
    local p = {}
    for i = 5, #frame do
        p[#p + 1] = scrambled and bxor(frame[i], key[band(i - 5, 3) + 1]) or frame[i]
    end
    l:add(btvb(4), scrambled and "Payload: descrambled with the network key" or "Payload: in the clear (a discovery request)")
    local sum = (h[1] + h[2] + h[3] + sum_of(p, 1, #p)) % 256
    l:add(f.checksum_computed, htvb(3, 1), sum)
    local received = l:add(f.checksum_received, htvb(3, 1), h[4])
    if sum ~= h[4] then
        local why
        if info.crc_bad then
            why = "the radio frame's CRC does not match either: a damaged packet"
        elseif header_type == 5 and not key_ok then
            why = "with a key byte that is not the network key's: scrambled with another network key"
        else
            why = "a wrong network key, a damaged packet or not this protocol"
        end
        received:add_proto_expert_info(ef.checksum, "Body frame checksum mismatch after descrambling: " .. why)
        if scrambled and (h[1] + h[2] + h[3] + sum_of(frame, 5, #frame)) % 256 == h[4] then
            l:add(btvb(4), "Note: the checksum matches the payload as received: sent without scrambling the payload")
        end
        info.bad = "checksum mismatch"
        return
    end
    local ptvb = new_tvb(p, "Descrambled payload")
    payload_layer(tree, ptvb, p, header_type, info)
    local report = new_report()
    local r = fill_report(report, p, header_type, nibble)
    if not r.ok then report.members = {} end
    info.report = show_report(tree, report)
    for _, m in ipairs(report.members) do
        if m[1] == "addr" then info.addr = m[2] end
    end
end

-- The markers of the packet modes no receiver takes.
local function marker_fields(l, tvb, d)
    if #d < 4 then return end
    if d[3] == 0x5A and d[4] == 0xA5 then
        l:add(f.marker, tvb(0, 2), "5a a5 in the clear (packet mode 2): not a marker the receiver takes"):add_proto_expert_info(ef.marker)
    elseif d[3] == 0xAA then
        local sum = sum_of(d, 5, #d)
        local item = l:add(f.marker, tvb(0, 2), string.format("aa and the body's sum (packet mode 3): computed 0x%02x, received 0x%02x; not a marker the receiver takes", sum, d[4]))
        item:add_proto_expert_info(sum == d[4] and ef.marker or ef.marker_sum)
    end
end

local function v2_carrier(l, tvb, d, info)
    if d[3] == 0xA5 and d[4] == 0x5A then
        l:add(f.carrier, tvb(0, 2), "marker a5 5a in the clear, 22-byte body frame")
        info.carrier = "marker"
        return tvb(2):tvb(), slice(d, 5, 26), true
    end
    local frame = {}
    for i = 1, 24 do frame[i] = bxor(d[i + 2], catalogue.frame.radio_whitening[i]) end
    local wtvb = new_tvb(frame, "De-whitened")
    if frame[1] == 0xA5 and frame[2] == 0x5A then
        l:add(f.carrier, tvb(0, 2), "whitened marker a5 5a, 22-byte body frame")
        l:add(f.dewhitened, wtvb())
        info.carrier = "whitened marker"
        return wtvb(2):tvb(), slice(frame, 3, 24), false
    end
    l:add(f.carrier, tvb(), "radio frame: sync bytes, 16-byte body frame, CRC-16")
    info.carrier = "radio frame"
    marker_fields(l, tvb, d)
    l:add(f.dewhitened, wtvb())
    local sync = {}
    for i = 1, 6 do sync[i] = invert8(frame[i]) end
    local sync_ok = true
    for i = 1, 3 do sync_ok = sync_ok and sync[i] == catalogue.frame.sync[i] end
    local sync_item = l:add(f.sync, new_tvb(sync, "Sync bytes")())
    sync_item:append_text(", expected " .. hex_of(catalogue.frame.sync) .. " (the first three are compared)")
    local crc = crc16(slice(frame, 4, 6), slice(frame, 7, 22))
    local received = frame[23] + 256 * frame[24]
    l:add(f.crc_computed, wtvb(22, 2), crc)
    local crc_item = l:add(f.crc_received, wtvb(22, 2), received)
    if crc ~= received then
        crc_item:add_proto_expert_info(ef.crc)
        info.bad, info.crc_bad = "CRC mismatch", true
    end
    if not sync_ok then
        sync_item:add_proto_expert_info(ef.sync)
        info.bad = "sync mismatch"
        return nil
    end
    return wtvb(6, 16):tvb(), slice(frame, 7, 22), false
end

local function gateway_layer(tree, tvb, d, info)
    local l = tree:add(veltra, tvb(), "Gateway status")
    local sum = sum_of(d, 4, 29)
    l:add(f.sum_computed, tvb(0, 1), sum)
    local item = l:add(f.sum_received, tvb(0, 1), d[3])
    info.carrier = "gateway status"
    if sum ~= d[3] then
        item:add_proto_expert_info(ef.sum)
        info.bad = "sum mismatch"
        return
    end
    local report = new_report()
    local state, err = d[12], d[13] >= 128 and d[13] - 256 or d[13]
    put(report, "type", 7); put(report, "state", state); put(report, "errCode", err)
    put(report, "devType", d[4] + 256 * d[5]); put(report, "mac", hex_of(d, 6, 11, ""))
    if state > 2 and err == 0 then put(report, "token", hex_of(d, 14, 29, "")) end
    info.report = show_report(tree, report)
end

function veltra.dissector(tvb, pinfo, tree)
    -- The structure claims 255 bytes; only those captured are there.
    local n = tvb:captured_len()
    local range = tvb(0, n)
    -- d: the manufacturer data, company identifier first, as explain takes it.
    local d = { band(catalogue.frame.company_id, 0xFF), rshift(catalogue.frame.company_id, 8) }
    for i = 0, n - 1 do d[#d + 1] = range:range(i, 1):uint() end
    local root = tree:add(veltra, range)
    root:add(f.data, range)
    local info = {}
    local len = #d
    if len == 29 then
        gateway_layer(root, range, d, info)
    elseif len == 18 then
        root:add(f.carrier, range, "body frame in the clear, no radio frame")
        info.carrier = "body frame"
        body_layers(root, pinfo, range:tvb(), slice(d, 3, 18), true, info)
    elseif len == 26 then
        local l = root:add(veltra, range, "Carrier")
        local btvb, frame, clear = v2_carrier(l, range, d, info)
        if btvb then body_layers(root, pinfo, btvb, frame, clear, info) end
    else
        local l = root:add(veltra, range, "Carrier")
        l:add(f.length, range, len):append_text(" bytes, expected 18, 26 or 29"):add_proto_expert_info(ef.length)
        marker_fields(l, range, d)
        info.bad = "length " .. len
    end

    local text = { "veltra" }
    if info.carrier then text[#text + 1] = info.carrier end
    if info.type then text[#text + 1] = string.format("type %d seq %d", info.type, info.seq) end
    if info.command then text[#text + 1] = info.command end
    if info.addr then
        root:add(f.addr, info.addr):set_generated()
        text[#text + 1] = string.format("addr 0x%03x", info.addr)
    end
    if info.bad then text[#text + 1] = "[" .. info.bad .. "]" end
    root:append_text(": " .. table.concat(text, ", ", 2))
    pinfo.cols.protocol:set("VELTRA")
    pinfo.cols.info:append(" [veltra: " .. table.concat(text, ", ", 2) .. "]")
    pinfo.cols.info:fence()
    return n
end

DissectorTable.get("btcommon.eir_ad.manufacturer_company_id"):add(catalogue.frame.company_id, veltra)
