"""Driver packets through the package, and round trips from command to
report through both of them."""

import pytest

import veltra

BODY = bytes(range(16))
LONG_BODY = bytes(range(0x30, 0x30 + 22))
HEAD = "02011afffff0ff"


@pytest.mark.parametrize(
    "packet, frame, mode, expected",
    [
        ("linux", BODY, "radio",
         "1f" + HEAD + "6db64368931d5332dab99c0d22cc33f57ba8f85866c09eac"),
        ("android", BODY, "radio", "6db64368931d5332dab99c0d22cc33f57ba8f85866c09eac"),
        ("android", BODY, 0, "6db64368931d5332dab99c0d22cc33f57ba8f85866c09eac"),
        ("android", BODY, "sum", "aa78" + BODY.hex()),
        ("linux", BODY, "sum", "19" + HEAD + "a55a" + BODY.hex()),
        ("linux", BODY, "a55a", "19" + HEAD + "a55a" + BODY.hex()),
        ("android", BODY, 255, "a55a" + BODY.hex()),
        ("linux", LONG_BODY, "5aa5", "1f" + HEAD + "5aa5" + LONG_BODY.hex()),
        ("android", LONG_BODY, 2, "5aa5" + LONG_BODY.hex()),
    ],
    ids=lambda v: v if isinstance(v, str) and len(v) < 10 else None,
)
def test_packet_bytes(packet, frame, mode, expected):
    build = veltra.linux_packet if packet == "linux" else veltra.android_packet
    assert build(frame, mode=mode).hex() == expected


@pytest.mark.parametrize(
    "frame, mode, error, text",
    [
        (LONG_BODY, "radio", ValueError, "16-byte"),
        (bytes(23), "a55a", ValueError, "at most 22"),
        (bytes(256 + 16), "radio", ValueError, "at most 22"),
        (BODY, "marker", ValueError, "mode"),
        (BODY, 256, ValueError, "mode"),
        (BODY, True, ValueError, "mode"),
        ("00" * 16, "radio", TypeError, "bytes"),
    ],
)
def test_packet_refusals(frame, mode, error, text):
    for build in (veltra.linux_packet, veltra.android_packet):
        with pytest.raises(error, match=text):
            build(frame, mode=mode)


def from_linux(packet):
    # Length byte, flags structure, manufacturer structure's length and type:
    # what follows is the manufacturer data, company identifier first.
    return packet[6:]


def test_round_trip_through_both_packets(scrambled):
    short = veltra.device_control(addr=0x0123, data=b"\x01\x02")
    long = veltra.device_control(addr=0x0a45, data=bytes(range(1, 15)), long_payload=1)
    for frame, mode, addr, command in [
        (short, "radio", 0x0123, "0102"),
        (long, "a55a", 0x0a45, bytes(range(1, 15)).hex()),
    ]:
        android = veltra.decode(veltra.android_packet(frame, mode), company_id=0xFFF0)
        linux = veltra.decode(from_linux(veltra.linux_packet(frame, mode)))
        assert android == linux
        assert android["addr"] == addr
        assert android["command"].startswith(command)


@pytest.mark.parametrize(
    "frame, expected_linux, expected_android",
    [
        (BODY, "1f" + HEAD + "6db64368931d5332dab99c0d22cc33f57ba8f85866c09eac",
         "6db64368931d5332dab99c0d22cc33f57ba8f85866c09eac"),
        (LONG_BODY, "1f" + HEAD + "a55a" + LONG_BODY.hex(), "a55a" + LONG_BODY.hex()),
    ],
    ids=["16_bytes_radio", "22_bytes_a55a"],
)
def test_default_mode_is_the_tools(frame, expected_linux, expected_android):
    assert veltra.linux_packet(frame).hex() == expected_linux
    assert veltra.android_packet(frame).hex() == expected_android


def test_missing_library_names_the_way_to_find_it(tmp_path):
    with pytest.raises(OSError, match="VELTRA_LIB.*ldconfig"):
        veltra.Library(tmp_path / "libveltra.so.1")
