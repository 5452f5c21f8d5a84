"""veltra: encode, wrap and decode veltra BLE advertising messages.

    import veltra
    veltra.init(b"\\x11\\x22\\x33\\x44")
    frame = veltra.device_control(addr=0x0123, data=b"\\x01")
    adv = veltra.linux_packet(frame)                    # for the BLE stack
    report = veltra.decode(mfr_data, company_id=0xFFF0)  # a dict, or None

The module-level functions use one Library, loaded on first use from
VELTRA_LIB or the system's libveltra.so.1. Every command of the catalogue is
a function of its own (veltra.device_control, ...) and also reachable as
veltra.encode("device_control", ...). Values the frame cannot carry raise
ValueError (TypeError for a wrong type) naming the parameter and its limit;
a call the library refuses raises veltra.Error.

Threads: commands and decodes may run side by side from any thread (each
command still gets a sequence number of its own); init waits until none
runs and holds them back while it changes the key. The library's log lines go to the `veltra` logger
at DEBUG level, never to standard output.
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional, Union

from ._catalogue import BytesLike
from ._library import PACKET_MODES, Error, Library, catalogue, command_function
from ._library import default_library as _default_library

__all__ = [
    "Error",
    "Library",
    "PACKET_MODES",
    "android_packet",
    "commands",
    "decode",
    "encode",
    "init",
    "linux_packet",
]

def init(key: BytesLike, scramble: bool = True) -> None:
    """Sets the 4-byte network key and the scrambling switch."""
    _default_library().init(key, scramble)


def encode(command: str, **params: Any) -> bytes:
    """The body frame of a command of the catalogue, by name."""
    return _default_library().encode(command, **params)


def linux_packet(frame: BytesLike, mode: Optional[Union[str, int]] = None) -> bytes:
    """A length byte and the advertising data that carry a body frame.
    mode: "radio" (16-byte frames), "a55a", "5aa5" or "sum", or 0 to 255; by
    default "radio" for a 16-byte frame and "a55a" for a 22-byte one."""
    return _default_library().linux_packet(frame, mode)


def android_packet(frame: BytesLike, mode: Optional[Union[str, int]] = None) -> bytes:
    """The manufacturer data behind the company identifier that carry a body
    frame. mode as for linux_packet."""
    return _default_library().android_packet(frame, mode)


def decode(data: BytesLike, company_id: Optional[int] = None) -> Optional[Dict[str, Any]]:
    """The report of received manufacturer data as a dict, or None. With
    company_id, data comes without the identifier, as bleak hands it over."""
    return _default_library().decode(data, company_id)


def commands() -> List[str]:
    """The names of every command, in catalogue order."""
    return list(catalogue().commands)


def _define_commands() -> None:
    # A build writes __init__.pyi with the same functions for type checkers.
    namespace = globals()
    for entry in catalogue().commands.values():
        namespace[entry.name] = command_function(entry, _default_library)
        __all__.append(entry.name)


_define_commands()
