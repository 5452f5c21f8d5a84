"""Values a frame cannot carry are refused before the library is called,
with the parameter and its limit in the message; what the library refuses
becomes veltra.Error."""

import dataclasses

import pytest

import veltra
from veltra._library import catalogue


def room(command, param="data", payload="12"):
    return catalogue().commands[command].params_by_name()[param].room[payload]


ADDRS_WINDOW = [0x0101 + i for i in range(104)]

REFUSED = [
    # command, arguments, error, text the message must hold
    ("device_control", {"addr": 4096}, ValueError, "addr must be 0 to 4095; got 4096"),
    ("device_control", {"addr": -1}, ValueError, "addr must be 0 to 4095"),
    ("device_control", {"addr": "1"}, TypeError, "addr must be an integer"),
    ("device_control", {"addr": True}, TypeError, "addr must be an integer"),
    ("device_control", {"addr": 1, "long_payload": 2}, ValueError, "long_payload must be 0 to 1"),
    ("device_control", {"addr": 1, "data": "01"}, TypeError, "data must be bytes"),
    ("device_control", {"addr": 1, "data": bytes(room("device_control") + 1)},
     ValueError, f"at most {room('device_control')} bytes in a 12-byte payload"),
    ("device_control", {"addr": 1, "data": bytes(room("device_control", payload="18") + 1),
                        "long_payload": 1},
     ValueError, f"at most {room('device_control', payload='18')} bytes in a 18-byte payload"),
    ("device_control", {}, TypeError, "missing a required argument: 'addr'"),
    ("device_control", {"addr": 1, "colour": 3}, TypeError, "colour"),
    ("scene_control", {"scene_id": 1 << 24}, ValueError, "scene_id must be 0 to 16777215"),
    ("device_config", {"did": bytes(5), "addr": 1, "cnt": 0}, ValueError,
     "did takes exactly 6 bytes; got 5"),
    ("device_config", {"did": bytes(6), "addr": 1, "cnt": 256}, ValueError, "cnt must be 0 to 255"),
    ("device_config", {"did": bytes(6), "addr": 1, "cnt": 0, "dev_key": bytes(3)}, ValueError,
     "dev_key takes exactly 4 bytes"),
    ("device_color_mode", {"addr": 1, "color_mode": 0, "data": b""}, ValueError,
     "data takes at least 1 bytes; got 0"),
    ("bath_control", {"addrs": [1, 2, 3, 4, 5], "data": bytes(room("bath_control") - 4)},
     ValueError, f"data and addrs (one byte per address) take at most {room('bath_control')}"),
    ("bath_control", {"addrs": [1, 2, 3, 4, 5, 6]}, ValueError, "addrs takes 1 to 5 addresses"),
    ("add_device_to_group_v2", {"group_id": 1, "addrs": []}, ValueError, "addrs takes 1 to 104"),
    ("add_device_to_group_v2", {"group_id": 1, "addrs": ADDRS_WINDOW + [0x0102]}, ValueError,
     "addrs takes 1 to 104 addresses; got 105"),
    ("add_device_to_group_v2", {"group_id": 1, "addrs": [0x0101, 0x0101 + 104]}, ValueError,
     "lies 104 past the first one's low byte; the limit is 103"),
    ("add_device_to_group_v2", {"group_id": 1, "addrs": [0x0101, 0x0300]}, ValueError,
     "address 0x300 has the low byte 0"),
    ("add_device_to_group_v2", {"group_id": 1, "addrs": [0x1001]}, ValueError,
     "addrs entry must be 0 to 4095"),
    ("add_device_to_group_v2", {"group_id": 1, "addrs": b"\x01\x02"}, TypeError, "addrs must be"),
    ("add_device_to_temp_group_v2", {"addrs": [0x0100]}, ValueError, "low byte 0"),
]


@pytest.mark.parametrize("command, args, error, text", REFUSED,
                         ids=[f"{c}-{t[:30]}" for c, _, _, t in REFUSED])
def test_refused_before_the_library(lib, command, args, error, text):
    with pytest.raises(error) as caught:
        veltra.encode(command, **args)
    assert text in str(caught.value)


@pytest.mark.parametrize("command, args", [
    # The offsets wrap at 256: from the low byte 0xF8, 0x03 lies 11 away.
    ("add_device_to_group_v2", {"group_id": 9, "addrs": [0x02F8, 0x0203, 0x025F]}),
    ("add_device_to_group_v2", {"group_id": 9, "addrs": ADDRS_WINDOW}),
    ("query_all_device_status_v2", {"query_code": 1}),
    ("device_config", {"did": bytes(6), "addr": 4095, "cnt": 255, "dev_key": None}),
    ("device_control", {"addr": 1, "data": bytearray(room("device_control"))}),
])
def test_accepted_at_the_limits(lib, command, args):
    assert len(veltra.encode(command, **args)) in (16, 22)


def test_unknown_command_and_bad_key(lib):
    with pytest.raises(ValueError, match="no command named 'lamp'"):
        veltra.encode("lamp", addr=1)
    with pytest.raises(ValueError, match="key takes exactly 4 bytes; got 3"):
        veltra.init(b"abc")
    with pytest.raises(TypeError, match="key must be bytes"):
        veltra.init("abcd")


def test_library_refusal_becomes_error(lib):
    # The package's own checks keep an empty list from the library, so the
    # call is made past them to see what the library's answer turns into.
    entry = catalogue().commands["add_device_to_group_v2"]
    with pytest.raises(veltra.Error) as caught:
        lib._call(entry, {"group_id": 1, "addrs": ()})
    assert caught.value.code == -2001
    assert "-2001" in str(caught.value)


def test_command_missing_from_the_library_names_both_versions(lib):
    # A package built from a newer catalogue than the library it loads.
    entry = dataclasses.replace(catalogue().commands["scene_control"], function="veltra_lamp")
    with pytest.raises(AttributeError, match=f"libveltra {lib.version} has no veltra_lamp"):
        lib._call(entry, entry.bind((), {"scene_id": 1}))
