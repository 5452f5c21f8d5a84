"""The bleak example's callback, fed what bleak would hand it."""

import sys
from pathlib import Path
from types import SimpleNamespace

import veltra

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples" / "python"))
import scan_bleak  # noqa: E402


def test_callback_prints_our_reports_only(scrambled, capsys):
    data = veltra.android_packet(veltra.device_control(addr=0x0456, data=b"\x09"))
    device = SimpleNamespace(address="AA:BB:CC:DD:EE:FF")
    for manufacturer_data in ({0xFFF0: data}, {0x004C: data}, {}):
        scan_bleak.on_advertisement(
            device, SimpleNamespace(manufacturer_data=manufacturer_data, rssi=-60))
    printed = capsys.readouterr().out.splitlines()
    assert len(printed) == 1
    assert printed[0].startswith("AA:BB:CC:DD:EE:FF rssi -60: {") and "'addr': 1110" in printed[0]
