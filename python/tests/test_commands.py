"""Every command of the catalogue through the package, against the bytes the
C function gives for the same arguments."""

import ctypes

import pytest

import veltra
from conftest import LIBC, fresh_copy
from veltra._catalogue import Command
from veltra._library import catalogue

KEY = b"\xa1\xb2\xc3\xd4"


def _addresses(param, count):
    # Consecutive low bytes from 0x01 stay inside any window and never hit 0.
    return [(0x0A01 + i) % (param.address_max + 1) for i in range(count)]


def _integer(param, high):
    return param.maximum if high else param.minimum


def arguments(command: Command, high: bool, long_payload: int):
    """Python arguments for one case: every value at its lowest or highest,
    every optional input left out or given, data filling its room."""
    args = {}
    for p in command.params:
        if p.kind == "payload_length":
            args[p.name] = long_payload
        elif p.kind in ("integer", "address", "scene_id"):
            args[p.name] = _integer(p, high)
        elif p.kind == "block":
            if high or p.required:
                args[p.name] = bytes(range(0x40, 0x40 + p.size))
        elif p.kind == "addrs":
            if high or p.required:
                args[p.name] = _addresses(p, p.maximum if high else max(p.minimum, 1))
    for p in command.params:
        if p.kind != "data":
            continue
        room = p.room.get("18" if long_payload else "12", min(p.room.values()))
        if p.shares_room_with:
            room -= len(args.get(p.shares_room_with, ()))
        n = room if high else p.minimum
        args[p.name] = bytes(range(0x80, 0x80 + n))
    return args


def cases():
    for command in catalogue().commands.values():
        switch = any(p.kind == "payload_length" for p in command.params)
        for long_payload in (0, 1) if switch else (0,):
            for high in (False, True):
                name = f"{command.name}-{'high' if high else 'low'}-{long_payload * 6 + 12}"
                yield pytest.param(command, high, long_payload, id=name)


C_TYPES = {
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "uint32_t": ctypes.c_uint32,
    "int": ctypes.c_int,
}


def call_c(library, command: Command, args):
    """The C function called directly; out_len is roomier than the package's."""
    by_c_name = {p.c_name: args.get(p.name, p.default) for p in command.params}
    out = (ctypes.c_uint8 * 64)()
    c_args = []
    for slot in command.signature:
        value = by_c_name.get(slot.param)
        if slot.role == "out":
            c_args.append(out)
        elif slot.role == "out_len":
            c_args.append(ctypes.c_uint32(len(out)))
        elif slot.role == "length":
            c_args.append(C_TYPES[slot.c_type](len(value or ())))
        elif slot.role == "value":
            c_args.append(C_TYPES[slot.c_type](value))
        elif not value and slot.c_type == "const uint16_t *":
            c_args.append(None)
        elif value is None:
            c_args.append(None)
        elif slot.c_type == "const uint16_t *":
            c_args.append((ctypes.c_uint16 * len(value))(*value))
        else:
            c_args.append(ctypes.create_string_buffer(bytes(value), max(1, len(value))))
    function = getattr(library, command.function)
    function.restype = ctypes.c_int
    n = function(*c_args)
    assert n > 0, f"{command.function} refused the arguments: {n}"
    return bytes(out[:n])


@pytest.fixture(scope="module")
def both(tmp_path_factory):
    """A package library and a C library of their own, loaded from two copies
    of the file, so that their sequence counters run in step."""
    package = veltra.Library(fresh_copy(tmp_path_factory.mktemp("package")))
    c = ctypes.CDLL(str(fresh_copy(tmp_path_factory.mktemp("reference"))))
    assert c._handle != package._lib._handle
    package.init(KEY, scramble=True)
    c.veltra_variable_init(KEY, ctypes.c_uint8(1))
    return package, c


@pytest.mark.parametrize("command, high, long_payload", cases())
def test_command_matches_c_library(both, command, high, long_payload):
    package, c = both
    args = arguments(command, high, long_payload)
    # The first command seeds the sequence counter from rand(), and the
    # temporary group draws its word from it: both sides draw alike.
    LIBC.srand(7)
    got = getattr(package, command.name)(**args)
    LIBC.srand(7)
    assert got == call_c(c, command, args)
    assert len(got) in command.frame_lengths


def test_encode_by_name_and_module_function_agree(both):
    package, c = both
    LIBC.srand(3)
    by_name = package.encode("scene_control", scene_id=0x123456)
    LIBC.srand(3)
    expected = call_c(c, catalogue().commands["scene_control"], {"scene_id": 0x123456})
    assert by_name == expected
    assert veltra.scene_control.__signature__ == package.scene_control.__signature__
