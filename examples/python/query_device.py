#!/usr/bin/env python3
"""Asks one device for its status or its timers and prints the answer.

    python3 query_device.py KEY_FILE ADDR [status|timers|...] [hci1]
"""

import asyncio
import sys

from veltra import radio


async def ask(radio_: radio.Radio, addr: int, what: str) -> None:
    try:
        answer = await radio_.query_async(addr, what, timeout_ms=3000)
    except radio.NoAnswer:
        sys.exit(f"no answer from {addr:#06x}")
    print(answer["report"])


def main() -> None:
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    key_file, addr = sys.argv[1], int(sys.argv[2], 0)
    what = sys.argv[3] if len(sys.argv) > 3 else "status"
    hci = sys.argv[4] if len(sys.argv) > 4 else "hci0"
    asyncio.run(ask(radio.Radio(hci, key_file=key_file), addr, what))


if __name__ == "__main__":
    main()
