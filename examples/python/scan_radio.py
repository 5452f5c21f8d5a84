#!/usr/bin/env python3
"""Prints the report of every veltra advertisement heard, through the veltra
tool's own HCI access (BlueZ, and so bleak, cuts these advertisements).

    VELTRA_KEY=11223344 python3 scan_radio.py [hci1] [seconds]
"""

import sys

from veltra import radio


def main() -> None:
    hci = sys.argv[1] if len(sys.argv) > 1 else "hci0"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    # The key stays in the environment: the tool reads VELTRA_KEY itself.
    scanner = radio.Radio(hci)
    try:
        for line in scanner.scan(duration_ms=int(seconds * 1000)):
            print(f"{line['addr']} rssi {line['rssi']}: {line['report']}")
    except radio.ToolError as error:
        sys.exit(f"scan failed: {error.message}")


if __name__ == "__main__":
    main()
