"""The library's log lines reach the `veltra` logger, never standard output."""

import ctypes
import logging

import veltra
from veltra._library import catalogue


def lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "veltra"]


def test_log_lines_go_to_the_logger_only(lib, caplog, capfd):
    # Lines that other tests' copies of the library left in C's stdout buffer
    # (fully buffered unless Python runs unbuffered) are not this test's.
    ctypes.CDLL(None).fflush(None)
    capfd.readouterr()
    caplog.set_level(logging.DEBUG, logger="veltra")
    frame = veltra.device_control(addr=0x0123, data=b"\x01")
    # The refusal is made past the package's checks so that the library
    # itself prints its message.
    entry = catalogue().commands["add_device_to_group_v2"]
    try:
        lib._call(entry, {"group_id": 1, "addrs": ()})
    except veltra.Error:
        pass
    ctypes.CDLL(None).fflush(None)

    assert capfd.readouterr().out == ""
    logged = lines(caplog)
    assert f"package header: {frame[:4].hex()}" in logged
    assert f"package payload: {frame[4:].hex()}" in logged
    assert any("input params is null!" in line for line in logged)
    assert all(r.levelno == logging.DEBUG for r in caplog.records if r.name == "veltra")


def test_error_carries_the_library_message(lib):
    entry = catalogue().commands["add_device_to_group_v2"]
    try:
        lib._call(entry, {"group_id": 1, "addrs": ()})
    except veltra.Error as e:
        message = lib._lib.veltra_error_message(-2001).decode()
        assert message and e.message == message
    else:
        raise AssertionError("the library took an empty address list")
