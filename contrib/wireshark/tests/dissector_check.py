#!/usr/bin/env python3
"""The Wireshark dissector against `veltra explain`, packet by packet.

    dissector_check.py --tshark T --dissector veltra.lua --tool veltra --work DIR
                       [--fixture BTSNOOP_FIXTURE] [--seeds DIR KEY]
                       [--air BTVIRT AF_ALG_SHIM]

Every capture given, and captures this script writes from the tool's own
packets (sent: LE Set Advertising Data, legacy and extended; received:
advertising reports, legacy and extended) and from the decoder's seeds, go
through tshark with the dissector. Each veltra packet's fields must agree
with `veltra explain --format json` on the same bytes: carrier, CRC, header,
checksum, payload, opcode, command name, report, and the checks that fail.
Every packet also goes again with one byte damaged, and with a wrong key.
With --fixture, the captures of the tool's tests are checked too; with
--air, captures that `veltra send` and `veltra scan` record on btvirt's air
(in a mount namespace with a /tmp of its own); the run exits 77 when that
air cannot be had here.
Exits 1 on the first disagreement, naming the packet, or on a Lua error.
"""
SKIP = 77
import argparse
import json
import os
import re
import signal
import struct
import subprocess
import sys
import time

FIELDS = [
    "frame.number", "veltra.data", "veltra.carrier", "veltra.marker", "veltra.length",
    "veltra.dewhitened", "veltra.sync", "veltra.crc.computed", "veltra.crc.received",
    "veltra.header.received", "veltra.header", "veltra.flag", "veltra.type",
    "veltra.addr_nibble", "veltra.seq", "veltra.key_byte", "veltra.checksum.computed",
    "veltra.checksum.received", "veltra.payload", "veltra.opcode_byte", "veltra.opcode",
    "veltra.command", "veltra.length_nibble", "veltra.gateway.sum.computed",
    "veltra.gateway.sum.received", "veltra.report", "_ws.expert.message",
]

# explain's failing checks and the dissector's expert messages that say the same.
CHECKS = {
    "length": "Not a length that decodes",
    "sync bytes": "Radio-frame sync bytes do not match",
    "CRC-16": "Radio-frame CRC-16 mismatch",
    "checksum": "Body frame checksum mismatch",
    "key byte": "Key byte is not byte 3 of the network key",
    "sum byte": "Gateway sum byte mismatch",
    "marker": "Marker sum mismatch",
    "length nibble": "Length nibble counts more bytes than follow",
}

COMMANDS = [
    "discover_device",
    "device_config --did 112233445566 --addr 0x105 --cnt 1",
    "device_control --addr 0x123 --data 0102",
    "device_control --addr 0x123 --data 0102 --long-payload 1",
    "group_control --dev-type 0x102 --group-id 5 --data aabb",
    "scene_control --scene-id 0x123456",
    "device_control_v2 --addr 0x107 --data 01",
    "add_device_to_temp_group_v2 --addrs 0x101,0x102",
    "radar_dev_reset_key --addr 0x201 --radar-value 1",
    "device_timer_query --addr 0x105 --query-info 0102",
]
MODES = ["radio", "a55a", "5aa5", "sum"]
# Year 2024 in microseconds since year 0, as btsnoop counts.
START = 0x00E2F5164908B000


def fail(message):
    print("dissector_check: " + message, file=sys.stderr)
    sys.exit(1)


def run(argv, stdin=None):
    result = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=120)
    return result


# ---- Captures ---------------------------------------------------------------

def advertising_data(manufacturer):
    """Flags and a manufacturer structure of the protocol's constant length byte."""
    return bytes.fromhex("02011aff") + b"\xff" + manufacturer


def legacy_report(ad):
    body = bytes([0x02, 1, 0x00, 0x00]) + bytes.fromhex("010000eeffc0") + bytes([len(ad)]) + ad + b"\xc4"
    return b"\x04\x3e" + bytes([len(body)]) + body


def extended_report(ad):
    body = (bytes([0x0D, 1]) + struct.pack("<H", 0x0010) + b"\x00" + bytes.fromhex("020000eeffc0")
            + bytes([1, 0, 0xFF, 0x7F, 0xC4]) + b"\x00\x00" + b"\x00" + bytes(6) + bytes([len(ad)]) + ad)
    return b"\x04\x3e" + bytes([len(body)]) + body


def set_advertising_data(linux_packet):
    params = linux_packet.ljust(32, b"\x00")
    return b"\x01\x08\x20" + bytes([len(params)]) + params


def set_extended_advertising_data(linux_packet):
    ad = linux_packet[1:1 + linux_packet[0]]
    params = bytes([0, 3, 1, len(ad)]) + ad
    return b"\x01\x37\x20" + bytes([len(params)]) + params


def write_btsnoop(path, records):
    """records: (bytes with the H4 indicator, received?) in order."""
    with open(path, "wb") as f:
        f.write(b"btsnoop\x00" + struct.pack(">II", 1, 1002))
        for i, (packet, received) in enumerate(records):
            flags = (1 if received else 0) | 2
            f.write(struct.pack(">IIIIQ", len(packet), len(packet), flags, 0, START + i * 1000))
            f.write(packet)


def received_records(manufacturer):
    ad = advertising_data(manufacturer)
    records = [(extended_report(ad), True)]
    if len(ad) <= 31:
        records.insert(0, (legacy_report(ad), True))
    return records


def sent_records(linux_packet):
    return [(set_advertising_data(linux_packet), False),
            (set_extended_advertising_data(linux_packet), False)]


def tool_packets(tool, key):
    """(linux packet, android packet) of each command in each packet mode."""
    packets = []
    for command in COMMANDS:
        for mode in MODES:
            r = run([tool, "encode"] + command.split() + ["--key", key, "--mode", mode, "--format", "json"])
            if r.returncode != 0:
                continue  # a mode the frame length does not allow
            made = json.loads(r.stdout)
            packets.append((bytes.fromhex(made["linux"]), bytes.fromhex(made["android"])))
    if len(packets) < len(COMMANDS):
        fail("the tool encoded too few packets: %d" % len(packets))
    return packets


# ---- The two sides ------------------------------------------------------------

def dissected(args, capture, key):
    """One dict per veltra packet in the capture, from tshark's fields."""
    argv = [args.tshark, "-n", "-X", "lua_script:" + args.dissector, "-o", "veltra.key:" + key,
            "-r", capture, "-T", "fields", "-E", "separator=\t",
            "-E", "occurrence=a", "-E", "aggregator=|"]
    for field in FIELDS:
        argv += ["-e", field]
    r = run(argv)
    lua_check(r, capture)
    rows = []
    for line in r.stdout.splitlines():
        values = line.split("\t")
        row = dict(zip(FIELDS, values + [""] * (len(FIELDS) - len(values))))
        if row["veltra.data"]:
            rows.append(row)
    return rows


def lua_check(result, capture):
    for text in (result.stdout, result.stderr):
        if "Lua Error" in text or "lua_script" in text and "error" in text.lower():
            fail(capture + ": tshark reports a Lua error:\n" + text[-2000:])
    if result.returncode not in (0, 2):  # 2: a capture cut short, as a fixture is
        fail(capture + ": tshark exits %d: %s" % (result.returncode, result.stderr[-500:]))


def explained(args, inputs, key):
    r = run([args.tool, "explain", "--format", "json", "--key", key], stdin="".join(i.hex() + "\n" for i in inputs))
    lines = r.stdout.splitlines()
    if len(lines) != len(inputs):
        fail("explain gave %d results for %d inputs: %s" % (len(lines), len(inputs), r.stderr[-500:]))
    return [json.loads(line) for line in lines]


def hex_text(text):
    return re.sub(r"[^0-9a-f]", "", text.lower())


def number(text):
    return int(text, 0) if text.startswith("0x") else int(text)


def computed_received(value):
    m = re.match(r"computed (0x[0-9a-f]+), received (0x[0-9a-f]+)", value)
    return (int(m.group(1), 16), int(m.group(2), 16))


def expected_fields(e):
    """What the dissector must show for explain's analysis e."""
    want = {}
    failed = set()
    for layer in e["layers"]:
        for field in layer["fields"]:
            name, value = field["name"], field["value"]
            if field.get("ok") is False and name in CHECKS:
                failed.add(CHECKS[name])
            where = layer["layer"]
            if name == "kind":
                want["veltra.carrier"] = value
            elif name == "marker":
                want["veltra.marker"] = value
            elif name == "length" and where == "carrier":
                want["veltra.length"] = int(value.split()[0])
            elif name == "de-whitened":
                want["veltra.dewhitened"] = hex_text(value)
            elif name == "sync bytes":
                want["veltra.sync"] = hex_text(value.split(",")[0].replace("found", ""))
            elif name == "CRC-16":
                want["veltra.crc.computed"], want["veltra.crc.received"] = computed_received(value)
            elif name == "header received":
                want["veltra.header.received"] = hex_text(value)
            elif name == "header descrambled":
                want["veltra.header"] = hex_text(value)
            elif name == "flag bit":
                want["veltra.flag"] = int(value)
            elif name == "header type":
                want["veltra.type"] = int(value.split()[0])
            elif name == "address nibble":
                want["veltra.addr_nibble"] = int(value)
            elif name == "sequence number":
                want["veltra.seq"] = int(value)
            elif name == "key byte":
                want["veltra.key_byte"] = int(value.split(",")[0], 16)
            elif name == "checksum":
                want["veltra.checksum.computed"], want["veltra.checksum.received"] = computed_received(value)
            elif name == "sum byte":
                pair = computed_received(value)
                want["veltra.gateway.sum.computed"], want["veltra.gateway.sum.received"] = pair
            elif name == "bytes" and where == "payload":
                want["veltra.payload"] = hex_text(value)
            elif name == "opcode byte":
                m = re.match(r"(0x[0-9a-f]+) at P\[\d+\]: length nibble (\d+), opcode (\d+)", value)
                want["veltra.opcode_byte"] = int(m.group(1), 16)
                want["veltra.length_nibble"] = int(m.group(2))
                want["veltra.opcode"] = int(m.group(3))
            elif name == "extended opcode":
                want["veltra.opcode"] = int(value.split()[0], 16)
            elif name == "lead byte" and value.startswith("0x45"):
                want["veltra.opcode"] = 0x45
                want["veltra.command"] = value.split(": ", 1)[1]
            elif name == "opcode name":
                want["veltra.command"] = value
    if e.get("report") is not None and any(l["layer"] in ("payload", "gateway status") for l in e["layers"]):
        want["veltra.report"] = e["report"]
    return want, failed


def shown_fields(row, want):
    got = {}
    for name in want:
        text = row.get(name, "")
        if name == "veltra.report":
            got[name] = json.loads(text) if text else None
        elif name in ("veltra.carrier", "veltra.marker", "veltra.command"):
            got[name] = text
        elif name in ("veltra.dewhitened", "veltra.sync", "veltra.header.received",
                      "veltra.header", "veltra.payload"):
            got[name] = hex_text(text)
        else:
            got[name] = number(text) if text else None
    return got


def shown_failures(row):
    messages = row.get("_ws.expert.message", "")
    return {m for m in CHECKS.values() if m in messages}


def compare(args, capture, key, where):
    rows = dissected(args, capture, key)
    if not rows:
        fail(capture + ": the dissector shows no packet")
    inputs = [bytes.fromhex("f0ff") + bytes.fromhex(hex_text(r["veltra.data"])) for r in rows]
    analyses = explained(args, inputs, key)
    kinds = set()
    failures = 0
    reports = 0
    for row, data, e in zip(rows, inputs, analyses):
        want, failed = expected_fields(e)
        got = shown_fields(row, want)
        name = "%s frame %s (%s, key %s)" % (where, row["frame.number"], data.hex(), key)
        for field in want:
            if got[field] != want[field]:
                fail("%s: %s is %r, explain says %r" % (name, field, got[field], want[field]))
        shown = shown_failures(row)
        if shown != failed:
            fail("%s: the dissector flags %s, explain %s" % (name, sorted(shown), sorted(failed)))
        kinds.add(want.get("veltra.carrier", "gateway status" if "veltra.gateway.sum.computed" in want else "length"))
        failures += bool(failed)
        reports += "veltra.report" in want
    print("dissector_check: %s: %d packets agree, %d with a failing check, %d with a report"
          % (where, len(rows), failures, reports))
    return rows, kinds, failures


def wait_for(what, seconds, done):
    """Polls done() until it holds; False when the time is up."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if done():
            return True
        time.sleep(0.05)
    return done()


def air_inner(args):
    """Inside the namespace: btvirt, a scan, and two sends, each recording."""
    if subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"]).returncode != 0:
        print("no private /tmp for btvirt", file=sys.stderr)
        return SKIP
    btvirt, shim = args.air
    env = dict(os.environ, LD_PRELOAD=shim)
    air = subprocess.Popen([btvirt, "-s"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for("btvirt", 3, lambda: os.path.exists("/tmp/bt-server-le")):
            fail("btvirt made no /tmp/bt-server-le within 3 s")
        hci = ["--hci", "unix:/tmp/bt-server-le", "--legacy", "--key", "11223344"]
        scan_out = os.path.join(args.work, "scan.out")
        with open(scan_out, "w") as out, open(scan_out + ".err", "w") as err:
            scan = subprocess.Popen([args.tool, "scan"] + hci + ["--write-btsnoop",
                                    os.path.join(args.work, "air_scan.btsnoop")], stdout=out, stderr=err)
        try:
            if not wait_for("scan", 10, lambda: "scanning on" in open(scan_out + ".err").read()):
                fail("the scan did not start: " + open(scan_out + ".err").read())
            for name, command in (("radio", "device_control --addr 0x123 --data 0102"),
                                  ("marker", "device_control --addr 0x124 --data 0102 --long-payload 1")):
                sent = run([args.tool, "send"] + hci + ["--duration", "300", "--write-btsnoop",
                           os.path.join(args.work, "air_send_%s.btsnoop" % name)] + command.split())
                if sent.returncode != 0:
                    fail("send %s failed: %s" % (name, sent.stderr))
            if not wait_for("reports", 10, lambda: open(scan_out).read().count("\n") >= 2):
                fail("the scan heard %r" % open(scan_out).read())
        finally:
            scan.send_signal(signal.SIGINT)
            scan.wait(timeout=10)
    finally:
        air.terminate()
        air.wait(timeout=10)
    return 0


def record_air(args):
    """Captures from btvirt's air, or None when it cannot be had here."""
    argv = [sys.executable, os.path.abspath(__file__), "--air-inner", "--tshark", args.tshark,
            "--dissector", args.dissector, "--tool", args.tool, "--work", args.work,
            "--air"] + args.air
    scan_out = os.path.join(args.work, "scan.out")
    if os.path.exists(scan_out):
        os.remove(scan_out)
    r = subprocess.run(["unshare", "-m", "--propagation", "private"] + argv, timeout=120)
    if r.returncode == SKIP or (r.returncode != 0 and not os.path.exists(scan_out)):
        return None
    if r.returncode != 0:
        fail("recording on the air failed")
    return [os.path.join(args.work, name) for name in
            ("air_scan.btsnoop", "air_send_radio.btsnoop", "air_send_marker.btsnoop")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tshark", required=True)
    parser.add_argument("--dissector", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--fixture")
    parser.add_argument("--seeds", nargs=2, metavar=("DIR", "KEY"))
    parser.add_argument("--air", nargs=2, metavar=("BTVIRT", "AF_ALG_SHIM"))
    parser.add_argument("--air-inner", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.air_inner:
        sys.exit(air_inner(args))
    if args.air:
        captures = record_air(args)
        if captures is None:
            print("dissector_check: no emulated air here (unshare, a private /tmp or btvirt)")
            sys.exit(SKIP)
        kinds = set()
        for capture in captures:
            rows, found, _ = compare(args, capture, "11223344", os.path.basename(capture))
            kinds |= found
        for kind in ("radio frame: sync bytes, 16-byte body frame, CRC-16",
                     "marker a5 5a in the clear, 22-byte body frame"):
            if kind not in kinds:
                fail("the air captures hold no " + kind)
        print("dissector_check: every packet from the air agrees")
        return

    key = "11223344"
    packets = tool_packets(args.tool, key)
    received = [android for _, android in packets]
    sets = [("sent", key, [r for linux, _ in packets for r in sent_records(linux)]),
            ("received", key, [r for m in received for r in received_records(b"\xf0\xff" + m)])]
    if args.seeds:
        seeds = []
        for name in sorted(os.listdir(args.seeds[0])):
            if name.split("_")[0] in ("v1", "radio", "device", "whitened", "gateway"):
                with open(os.path.join(args.seeds[0], name), "rb") as f:
                    seeds.append(f.read())
        if not seeds:
            fail("no decoder seeds in " + args.seeds[0])
        sets.append(("seeds", args.seeds[1], [r for s in seeds for r in received_records(s)]))

    kinds = set()
    for where, k, records in sets:
        capture = os.path.join(args.work, where + ".btsnoop")
        write_btsnoop(capture, records)
        _, found, _ = compare(args, capture, k, where)
        kinds |= found
        # A byte damaged in each packet: both sides see the same mismatch.
        broken = []
        for packet, rx in records:
            broken.append((packet[:-12] + bytes([packet[-12] ^ 0x10]) + packet[-11:], rx))
        capture = os.path.join(args.work, where + "_damaged.btsnoop")
        write_btsnoop(capture, broken)
        _, _, failures = compare(args, capture, k, where + " damaged")
        if failures == 0:
            fail(where + ": no damaged packet shows a mismatch")
        # Another key: the key byte and the checksum say so on both sides.
        _, _, failures = compare(args, os.path.join(args.work, where + ".btsnoop"), "01020304",
                                 where + " other key")
        if failures == 0:
            fail(where + ": no packet shows the wrong key")
    if args.fixture:
        # The tool tests' capture, in each datalink btmon and hcidump write.
        for datalink in ("2001", "1001", "1002"):
            capture = os.path.join(args.work, "fixture_%s.btsnoop" % datalink)
            r = run([args.fixture, capture, datalink])
            if r.returncode != 0:
                fail("the btsnoop fixture failed: " + r.stderr)
            _, found, _ = compare(args, capture, "11223344", os.path.basename(capture))
            kinds |= found
    print("dissector_check: every packet agrees; carriers: " + "; ".join(sorted(kinds)))


if __name__ == "__main__":
    main()
