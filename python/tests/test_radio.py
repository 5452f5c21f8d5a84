"""veltra.radio drives the tool on BlueZ's emulated air: btvirt in a mount
namespace of its own (its sockets have fixed names in /tmp), reached through
/proc/PID/root, and emulated devices of the radio tests (radio_fresh_device):
one factory-fresh, one configured at 0x0134."""

import asyncio
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BUILD
from veltra import radio

KEY = bytes.fromhex("11223344")
TOOL = BUILD / "tools" / "veltra" / "veltra"
RADIO = BUILD / "tools" / "veltra" / "tests" / "radio"
DEVICE = RADIO / "radio_fresh_device"
SHIM = BUILD / "support" / "air" / "libradio_af_alg_shim.so"
FRESH_DID = "d1d2d3d4d5e1"


def air_problem():
    if shutil.which("btvirt") is None:
        return "btvirt is not installed (Debian package bluez-test-tools)"
    if os.geteuid() != 0:
        return "a mount namespace of its own for btvirt needs root"
    if not DEVICE.exists():
        return f"{DEVICE} is not built"
    return None


def wait_for(done, what, seconds=5.0):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            pytest.fail(f"no {what} within {seconds} s")
        time.sleep(0.02)


@pytest.fixture(scope="module")
def air():
    problem = air_problem()
    if problem:
        if os.environ.get("VELTRA_RADIO_REQUIRED"):
            pytest.fail(problem)
        pytest.skip(problem)
    btvirt = subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         # The shim is opened before the fresh /tmp hides a build tree under it.
         f"exec 3<'{SHIM}' && mount -t tmpfs -o mode=1777 tmpfs /tmp && "
         "LD_PRELOAD=/proc/self/fd/3 exec btvirt -s"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = f"/proc/{btvirt.pid}/root/tmp/bt-server-le"
    devices = []
    try:
        wait_for(lambda: btvirt.poll() is not None or Path(server).exists(), "btvirt server")
        assert btvirt.poll() is None, "btvirt ended at once"
        hci = "unix:" + server
        for args in ([FRESH_DID, "909192e1"], ["d1d2d3d4d5e2", "909192e2", "0x134", KEY.hex()]):
            device = subprocess.Popen([str(DEVICE), hci, *args], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
            devices.append(device)
            assert device.stdout.readline().strip() == "ready"
        yield radio.Radio(hci, key=KEY, tool=str(TOOL))
    finally:
        for process in [*devices, btvirt]:
            if process.poll() is None:
                process.terminate()
            process.wait(timeout=10)


def test_query_returns_the_answer_and_raises_no_answer_on_a_silent_address(air):
    answer = air.query(0x134, "status")
    assert answer["report"] == {"type": 3, "subType": 0, "addr": 308, "command": "0164"}
    timers = asyncio.run(air.query_async(0x134, "timers"))
    assert timers["report"]["subType"] == 10 and timers["report"]["addr"] == 308
    with pytest.raises(radio.NoAnswer) as silent:
        air.query(0x135, timeout_ms=800)
    assert silent.value.status == 1
    assert "no answer from 0x0135" in silent.value.message


def test_scan_then_provision_lists_configures_and_confirms(air):
    heard = [line["report"] for line in air.scan(duration_ms=1500) if line["report"]]
    assert any(r.get("type") == 1 and r.get("did") == FRESH_DID for r in heard), heard
    listed = air.provision(timeout_ms=1500)
    assert [line["did"] for line in listed] == [FRESH_DID]
    assert KEY.hex() not in repr(listed) and "909192e1" not in repr(listed)
    done = asyncio.run(air.provision_async(did=FRESH_DID, addr=0x101, timeout_ms=5000))
    assert done == [{"did": FRESH_DID, "addr": 257, "confirmed": True,
                     "answer": {"type": 3, "subType": 0, "addr": 257, "command": "0164"}}]
    assert air.query(0x101)["report"]["addr"] == 257


def test_the_tools_errors_come_back_with_its_status_and_words(air):
    sent = air.send("device_control", addr=0x134, data=b"\x01", duration_ms=200)
    assert sent["command"] == "device_control"
    keyless = radio.Radio(air.hci, tool=str(TOOL))
    with pytest.raises(radio.ToolError) as usage:
        keyless.query(0x134)
    assert usage.value.status == 2 and "needs the network key" in usage.value.message
    nowhere = radio.Radio("unix:/nonexistent/socket", key=KEY, tool=str(TOOL))
    with pytest.raises(radio.ToolError) as failed:
        list(nowhere.scan(duration_ms=100))
    assert failed.value.status == 1 and failed.value.message
    with pytest.raises(radio.ToolError) as absent:
        air.provision(did="d1d2d3d4d5e9", addr=0x120, timeout_ms=600)
    assert absent.value.status == 1 and "did not ask to join" in absent.value.message
    assert not isinstance(absent.value, radio.NotConfirmed)
