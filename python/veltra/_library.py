"""ctypes binding of the public C interface of libveltra."""

from __future__ import annotations

import ctypes
import functools
import json
import logging
import os
import threading
from contextlib import contextmanager
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, TypeVar, Union

from . import _catalogue
from ._catalogue import BytesLike, Catalogue, Command

logger = logging.getLogger("veltra")

# VELTRA_MAX_BODY_FRAME and VELTRA_MAX_LINUX_PACKET: macros, out of ctypes' reach.
# A length byte and at most 31 bytes of BLE advertising data.
PACKET_MAX = 32
# Bluetooth SIG company identifiers are 16 bits, sent low byte first.
COMPANY_ID_MAX = 0xFFFF

# Input lengths are C ints.
INT_MAX = 2**31 - 1

PACKET_MODES = {"radio": 0, "a55a": 1, "5aa5": 2, "sum": 3}

_C_TYPES: Mapping[str, Any] = {
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "uint32_t": ctypes.c_uint32,
    "int": ctypes.c_int,
    "uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "const uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "const uint16_t *": ctypes.POINTER(ctypes.c_uint16),
}

_LogFunction = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)


def _forward_log_line(_context: Optional[int], message: Optional[bytes]) -> None:
    # An exception must not unwind into C: it would only be printed.
    try:
        text = (message or b"").decode("utf-8", "replace").rstrip()
        if text:
            logger.debug("%s", text)
    except Exception:  # pragma: no cover - logging itself failed
        pass


# The library keeps the log function for as long as it stays loaded, so the
# ctypes thunk must live as long as the process.
_LOG_THUNK = _LogFunction(_forward_log_line)


class Error(Exception):
    """A call the library refused: code is its negative result."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(f"{message} ({code})")
        self.code = code
        self.message = message


class _ThreadRules:
    """The library's thread rules as a lock: commands and decodes may run
    side by side, but a set-up call (the key, the log function) waits until
    none runs and holds the others back while it runs."""

    def __init__(self) -> None:
        self._state = threading.Condition()
        self._users = 0
        self._setting_up = False

    @contextmanager
    def use(self) -> Iterator[None]:
        with self._state:
            self._state.wait_for(lambda: not self._setting_up)
            self._users += 1
        try:
            yield
        finally:
            with self._state:
                self._users -= 1
                self._state.notify_all()

    @contextmanager
    def set_up(self) -> Iterator[None]:
        with self._state:
            self._state.wait_for(lambda: not self._setting_up)
            self._setting_up = True
            self._state.wait_for(lambda: self._users == 0)
        try:
            yield
        finally:
            with self._state:
                self._setting_up = False
                self._state.notify_all()


T = TypeVar("T")


def _once(make: Callable[[], T]) -> Callable[[], T]:
    """make() on the first call, from whichever thread; its result after."""
    lock = threading.Lock()
    made: List[T] = []

    @functools.wraps(make)
    def get() -> T:
        with lock:
            if not made:
                made.append(make())
            return made[0]

    return get


@_once
def catalogue() -> Catalogue:
    """The command catalogue, read once."""
    return _catalogue.load()


def _packet_mode(mode: Union[str, int]) -> int:
    if isinstance(mode, str):
        if mode not in PACKET_MODES:
            raise ValueError(f"mode must be one of {', '.join(PACKET_MODES)}; got {mode!r}")
        return PACKET_MODES[mode]
    if isinstance(mode, bool) or not isinstance(mode, int) or not 0 <= mode <= 255:
        raise ValueError(f"mode must be a mode name or 0 to 255; got {mode!r}")
    return mode


def _byte_array(data: bytes) -> Any:
    # Never a zero-length array: the library takes an empty input as a real
    # pointer with a length of 0, and refuses NULL.
    array = (ctypes.c_uint8 * max(1, len(data)))()
    ctypes.memmove(array, data, len(data))
    return array


class Library:
    """One loaded libveltra.

    path: the shared library to load; by default VELTRA_LIB when set, else
    the system's libveltra.so.1. Loading routes the library's log lines to
    the `veltra` logger. Instances that load the same file share its state
    (network key, scrambling switch, sequence counter) and its locks.
    """

    _rules_by_handle: Dict[int, _ThreadRules] = {}
    _rules_lock = threading.Lock()

    def __init__(self, path: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
        if path is None:
            path = os.environ.get("VELTRA_LIB") or "libveltra.so.1"
        try:
            self._lib = ctypes.CDLL(os.fspath(path))
        except OSError as e:
            raise OSError(
                f"cannot load the veltra library {os.fspath(path)!r} ({e}); set VELTRA_LIB to "
                "the path of libveltra.so.1, or install it where the dynamic loader looks "
                "(/usr/lib/<arch>, or /usr/local/lib followed by 'sudo ldconfig')"
            ) from e
        with Library._rules_lock:
            self._rules = Library._rules_by_handle.setdefault(self._lib._handle, _ThreadRules())
        self._functions: Dict[str, Callable[..., int]] = {}
        self._declare()
        with self._rules.set_up():
            self._lib.veltra_set_log_function(_LOG_THUNK, None)

    def _declare(self) -> None:
        lib = self._lib
        lib.veltra_variable_init.argtypes = [ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint8]
        lib.veltra_variable_init.restype = ctypes.c_int
        for name in ("veltra_linux_drv_pkt", "veltra_android_drv_pkt"):
            fn = getattr(lib, name)
            fn.argtypes = [ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint8,
                           ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint8]
            fn.restype = ctypes.c_int
        # The report stays a raw pointer so that it can be released.
        lib.veltra_upload_parse.argtypes = [ctypes.POINTER(ctypes.c_uint8), ctypes.c_int]
        lib.veltra_upload_parse.restype = ctypes.c_void_p
        lib.veltra_free.argtypes = [ctypes.c_void_p]
        lib.veltra_free.restype = None
        lib.veltra_error_message.argtypes = [ctypes.c_int]
        lib.veltra_error_message.restype = ctypes.c_char_p
        lib.veltra_version.argtypes = []
        lib.veltra_version.restype = ctypes.c_char_p
        lib.veltra_set_log_function.argtypes = [_LogFunction, ctypes.c_void_p]
        lib.veltra_set_log_function.restype = None

    @property
    def version(self) -> str:
        """The loaded library's version."""
        return self._lib.veltra_version().decode("ascii")

    def init(self, key: BytesLike, scramble: bool = True) -> None:
        """Sets the 4-byte network key and the scrambling switch for every
        later command and decode."""
        if not isinstance(key, (bytes, bytearray, memoryview)):
            raise TypeError(f"key must be bytes, not {type(key).__name__}")
        key = bytes(key)
        if len(key) != 4:
            raise ValueError(f"key takes exactly 4 bytes; got {len(key)}")
        with self._rules.set_up():
            self._lib.veltra_variable_init(_byte_array(key), 1 if scramble else 0)

    def encode(self, command: str, **params: Any) -> bytes:
        """The body frame of one command of the catalogue, with the tool's
        parameter names; see the per-command functions for each one's."""
        entry = catalogue().commands.get(command)
        if entry is None:
            raise ValueError(f"no command named {command!r}")
        return self._call(entry, entry.bind((), params))

    def __getattr__(self, name: str) -> Callable[..., bytes]:
        entry = catalogue().commands.get(name)
        if entry is None:
            raise AttributeError(name)
        return command_function(entry, lambda: self)

    def _prototype(self, entry: Command) -> Callable[..., int]:
        fn = self._functions.get(entry.function)
        if fn is None:
            try:
                fn = getattr(self._lib, entry.function)
            except AttributeError:
                raise AttributeError(
                    f"libveltra {self.version} has no {entry.function}: the command catalogue "
                    f"is that of veltra {catalogue().library_version}"
                ) from None
            fn.argtypes = [_C_TYPES[slot.c_type] for slot in entry.signature]
            fn.restype = ctypes.c_int
            self._functions[entry.function] = fn
        return fn

    def _call(self, entry: Command, values: Mapping[str, Any]) -> bytes:
        fn = self._prototype(entry)
        out = (ctypes.c_uint8 * _catalogue.frame().body_max)()
        args = []
        for slot in entry.signature:
            value = values.get(slot.param) if slot.param else None
            if slot.role == "value":
                args.append(value)
            elif slot.role == "length":
                args.append(len(value))
            elif slot.role == "out":
                args.append(out)
            elif slot.role == "out_len":
                args.append(_catalogue.frame().body_max)
            elif value is None or (slot.c_type == "const uint16_t *" and not value):
                args.append(None)
            elif slot.c_type == "const uint16_t *":
                args.append((ctypes.c_uint16 * len(value))(*value))
            else:
                args.append(_byte_array(value))
        with self._rules.use():
            result = fn(*args)
        if result < 0:
            raise self._error(result)
        return bytes(out[:result])

    def _error(self, code: int) -> Error:
        message = self._lib.veltra_error_message(code)
        return Error(code, message.decode("utf-8", "replace") if message else "")

    def linux_packet(self, frame: BytesLike, mode: Optional[Union[str, int]] = None) -> bytes:
        """A length byte and the advertising data that carry a body frame.

        mode: by default the tool's, a radio frame for a 16-byte body frame
        and the A5 5A marker for a 22-byte one, which a radio frame cannot carry.
        """
        return self._packet(self._lib.veltra_linux_drv_pkt, frame, mode)

    def android_packet(self, frame: BytesLike, mode: Optional[Union[str, int]] = None) -> bytes:
        """The manufacturer data behind the company identifier that carry a
        body frame."""
        return self._packet(self._lib.veltra_android_drv_pkt, frame, mode)

    def _packet(self, build: Callable[..., int], frame: BytesLike,
                mode: Optional[Union[str, int]]) -> bytes:
        if not isinstance(frame, (bytes, bytearray, memoryview)):
            raise TypeError(f"frame must be bytes, not {type(frame).__name__}")
        frame = bytes(frame)
        if mode is None:
            mode = "radio" if len(frame) <= _catalogue.frame().radio_body else "a55a"
        pkt_mode = _packet_mode(mode)
        # The library reads the length as 8 bits; longer frames must not wrap.
        body_max = _catalogue.frame().body_max
        if len(frame) > body_max:
            raise ValueError(f"frame takes at most {body_max} bytes; got {len(frame)}")
        out = (ctypes.c_uint8 * PACKET_MAX)()
        n = build(_byte_array(frame), len(frame), out, pkt_mode)
        if n <= 0:
            raise ValueError(
                f"mode radio carries 16-byte body frames only; got {len(frame)} bytes"
            )
        return bytes(out[:n])

    def decode(self, data: BytesLike, company_id: Optional[int] = None) -> Optional[Dict[str, Any]]:
        """The report of one advertisement's manufacturer data, or None.

        Without company_id, data begins with the company identifier, as the
        library takes it; with it, data is what bleak's
        AdvertisementData.manufacturer_data[company_id] and Android hand over.
        """
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"data must be bytes, not {type(data).__name__}")
        data = bytes(data)
        if company_id is not None:
            if isinstance(company_id, bool) or not isinstance(company_id, int) \
                    or not 0 <= company_id <= COMPANY_ID_MAX:
                raise ValueError(f"company_id must be 0 to {COMPANY_ID_MAX}; got {company_id!r}")
            data = company_id.to_bytes(2, "little") + data
        if len(data) > INT_MAX:
            return None  # no layout is that long, and the length is an int
        with self._rules.use():
            report = self._lib.veltra_upload_parse(_byte_array(data), len(data))
        if not report:
            return None
        try:
            return json.loads(ctypes.string_at(report).decode("utf-8"))
        finally:
            self._lib.veltra_free(report)


@_once
def default_library() -> Library:
    """The Library of the module-level functions, loaded on first use."""
    return Library()


def command_function(entry: Command, library: Callable[[], Library]) -> Callable[..., bytes]:
    """A function with the command's own signature and docstring."""

    def command(*args: Any, **kwargs: Any) -> bytes:
        return library()._call(entry, entry.bind(args, kwargs))

    command.__name__ = command.__qualname__ = entry.name
    command.__doc__ = entry.docstring()
    command.__signature__ = entry.python_signature  # type: ignore[attr-defined]
    return command
