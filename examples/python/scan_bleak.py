#!/usr/bin/env python3
"""Prints the report of every veltra advertisement a bleak scanner hears.

    python3 scan_bleak.py [network key as 8 hex digits] [seconds]

bleak is only needed to scan: importing this module just defines the
callback, so that it can be reused (and checked) without Bluetooth.
"""

import asyncio
import sys
from typing import Any

import veltra

COMPANY_ID = 0xFFF0


def on_advertisement(device: Any, advertisement: Any) -> None:
    """bleak's detection callback: decode our manufacturer data, if any."""
    data = advertisement.manufacturer_data.get(COMPANY_ID)
    if data is None:
        return
    report = veltra.decode(data, company_id=COMPANY_ID)
    if report is not None:
        print(f"{device.address} rssi {advertisement.rssi}: {report}")


async def scan(seconds: float) -> None:
    from bleak import BleakScanner  # only the scan itself needs bleak

    async with BleakScanner(detection_callback=on_advertisement):
        await asyncio.sleep(seconds)


def main() -> None:
    key = bytes.fromhex(sys.argv[1]) if len(sys.argv) > 1 else bytes(4)
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    veltra.init(key)
    asyncio.run(scan(seconds))


if __name__ == "__main__":
    main()
