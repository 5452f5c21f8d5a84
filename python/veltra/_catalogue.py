"""The command catalogue: what each command takes, how its values are checked
and how they fill the C function's parameters.

Everything here comes from the catalogue export of the veltra tool (the same
description the tool parses its options with), so the package and the tool
accept and refuse the same values.
"""

from __future__ import annotations

import functools
import inspect
import json
import keyword
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

BytesLike = Union[bytes, bytearray, memoryview]

KINDS = {"integer", "address", "scene_id", "payload_length", "block", "data", "addrs"}


@dataclass(frozen=True)
class Param:
    """One caller-facing parameter of a command."""

    name: str  # the Python keyword: the tool's option without "--"
    c_name: str  # the name the catalogue's signature refers to
    kind: str
    required: bool
    minimum: int = 0
    maximum: Optional[int] = None
    size: Optional[int] = None
    room: Optional[Mapping[str, int]] = None
    shares_room_with: Optional[str] = None
    address_max: Optional[int] = None
    window: Optional[int] = None
    low_byte_nonzero: bool = False
    default: Any = None
    description: str = ""  # the tool's help line for it, from the export

    @classmethod
    def from_export(cls, entry: Mapping[str, Any]) -> "Param":
        option = entry.get("option") or "--" + entry["name"]
        name = option.lstrip("-").replace("-", "_")
        if keyword.iskeyword(name):
            name += "_"
        kind = entry["kind"]
        if kind not in KINDS:
            raise ImportError(f"veltra: the catalogue's parameter {entry['name']} has the "
                              f"kind {kind!r}, which this package does not know")
        required = bool(entry.get("required", True))
        default = entry.get("default")
        if not required and default is None:
            default = {"data": b"", "addrs": ()}.get(kind)
        return cls(
            name=name,
            c_name=entry["name"],
            kind=kind,
            required=required,
            minimum=int(entry.get("min", 0)),
            maximum=entry.get("max"),
            size=entry.get("size"),
            room=entry.get("room"),
            shares_room_with=entry.get("shares_room_with"),
            address_max=entry.get("address_max"),
            window=entry.get("window"),
            low_byte_nonzero=bool(entry.get("low_byte_nonzero", False)),
            default=default,
            description=entry.get("description", ""),
        )

    @property
    def annotation(self) -> Any:
        return _ANNOTATIONS[self.annotation_text]

    @property
    def annotation_text(self) -> str:
        if self.kind == "block":
            return "bytes" if self.required else "Optional[bytes]"
        if self.kind == "data":
            return "bytes"
        if self.kind == "addrs":
            return "Sequence[int]"
        return "int"

    def describe(self) -> str:
        return self.description

    def check(self, value: Any) -> Any:
        """Returns the value in the form the C call takes, or raises
        ValueError or TypeError naming this parameter and the limit."""
        if self.kind in ("block", "data"):
            if value is None and self.kind == "block" and not self.required:
                return None
            if not isinstance(value, (bytes, bytearray, memoryview)):
                raise TypeError(f"{self.name} must be bytes, not {type(value).__name__}")
            data = bytes(value)
            if self.kind == "block" and len(data) != self.size:
                raise ValueError(f"{self.name} takes exactly {self.size} bytes; got {len(data)}")
            if self.kind == "data" and len(data) < self.minimum:
                raise ValueError(f"{self.name} takes at least {self.minimum} bytes; got {len(data)}")
            return data
        if self.kind == "addrs":
            if isinstance(value, (str, bytes, bytearray, memoryview)):
                raise TypeError(f"{self.name} must be a sequence of addresses")
            addrs = tuple(value)
            for a in addrs:
                _check_int(f"{self.name} entry", a, 0, self.address_max)
            if not self.minimum <= len(addrs) <= self.maximum:
                raise ValueError(
                    f"{self.name} takes {self.minimum} to {self.maximum} addresses; got {len(addrs)}"
                )
            if addrs and self.window is not None:
                base = addrs[0] & 0xFF
                for a in addrs:
                    if self.low_byte_nonzero and a & 0xFF == 0:
                        raise ValueError(f"{self.name}: address {a:#05x} has the low byte 0")
                    if (a - base) & 0xFF >= self.window:
                        raise ValueError(
                            f"{self.name}: address {a:#05x} lies {(a - base) & 0xFF} past the "
                            f"first one's low byte; the limit is {self.window - 1}"
                        )
            return addrs
        return _check_int(self.name, value, self.minimum, self.maximum)


_ANNOTATIONS = {
    "int": int,
    "bytes": bytes,
    "Optional[bytes]": Optional[bytes],
    "Sequence[int]": Sequence[int],
}


def _check_int(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low} to {high}; got {value}")
    return value


@dataclass(frozen=True)
class Slot:
    """One C parameter, in order, and where its value comes from."""

    c_type: str
    role: str  # value, pointer, length, out, out_len
    param: Optional[str]  # the Param.c_name it takes its value from


@dataclass(frozen=True)
class Command:
    name: str
    function: str
    summary: str
    frame_lengths: Tuple[int, ...]
    params: Tuple[Param, ...]
    signature: Tuple[Slot, ...]

    @classmethod
    def from_export(cls, entry: Mapping[str, Any]) -> "Command":
        return cls(
            name=entry["name"],
            function=entry["function"],
            summary=entry.get("summary", ""),
            frame_lengths=tuple(entry.get("frame_lengths", ())),
            params=tuple(Param.from_export(p) for p in entry["params"]),
            signature=tuple(
                Slot(s["c_type"], s["role"], s.get("param")) for s in entry["signature"]
            ),
        )

    def params_by_name(self) -> Dict[str, Param]:
        return {p.name: p for p in self.params}

    @functools.cached_property
    def python_signature(self) -> inspect.Signature:
        # Required parameters first, so that positional calls stay possible
        # for them; the optional ones are keyword-only.
        required = [
            inspect.Parameter(p.name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                              annotation=p.annotation)
            for p in self.params if p.required
        ]
        optional = [
            inspect.Parameter(p.name, inspect.Parameter.KEYWORD_ONLY, default=p.default,
                              annotation=p.annotation)
            for p in self.params if not p.required
        ]
        return inspect.Signature(required + optional, return_annotation=bytes)

    def stub(self) -> str:
        """The function's line in a type stub."""
        required = [f"{p.name}: {p.annotation_text}" for p in self.params if p.required]
        optional = [f"{p.name}: {p.annotation_text} = ..." for p in self.params if not p.required]
        params = required + (["*"] + optional if optional else [])
        return f"def {self.name}({', '.join(params)}) -> bytes: ..."

    def docstring(self) -> str:
        lengths = " or ".join(str(n) for n in self.frame_lengths)
        lines = [
            f"{self.summary}.",
            "",
            f"Returns the body frame ({lengths} bytes) that {self.function} builds.",
            "",
            "Parameters:",
        ]
        lines += [f"    {p.name}: {p.describe()}" for p in self.params]
        lines += [
            "",
            "Raises ValueError or TypeError for a value the frame cannot carry,",
            "veltra.Error when the library refuses the call.",
        ]
        return "\n".join(lines)

    def bind(self, args: Sequence[Any], kwargs: Mapping[str, Any]) -> Dict[str, Any]:
        """Checks the caller's values; returns them by Param.c_name."""
        try:
            bound = self.python_signature.bind(*args, **kwargs)
        except TypeError as e:
            raise TypeError(f"{self.name}: {e}") from None
        bound.apply_defaults()
        values = {p.c_name: p.check(bound.arguments[p.name]) for p in self.params}
        self._check_room(values)
        return values

    def _payload_length(self, values: Mapping[str, Any]) -> Optional[str]:
        short, long = frame().payload_lens
        for p in self.params:
            if p.kind == "payload_length":
                return str(long if values[p.c_name] else short)
        return None

    def _check_room(self, values: Mapping[str, Any]) -> None:
        chosen = self._payload_length(values)
        by_name = {p.c_name: p for p in self.params}
        for p in self.params:
            if p.kind != "data":
                continue
            if chosen is not None and chosen in p.room:
                room = p.room[chosen]
            else:
                # A command without the switch has one payload length.
                room = min(p.room.values())
            used = len(values[p.c_name])
            what = f"{p.name}"
            if p.shares_room_with:
                other = by_name[p.shares_room_with]
                used += len(values[other.c_name])
                what = f"{p.name} and {other.name} (one byte per address)"
            if used > room:
                where = f" in a {chosen}-byte payload" if chosen else ""
                raise ValueError(f"{what} take at most {room} bytes{where}; got {used}")


@dataclass(frozen=True)
class Frame:
    """The protocol's sizes, as the export states them."""

    header_len: int
    payload_lens: Tuple[int, int]  # short (radio frame) and long
    radio_frame_len: int

    @property
    def radio_body(self) -> int:
        """The largest body frame a radio frame carries."""
        return self.header_len + self.payload_lens[0]

    @property
    def body_max(self) -> int:
        return self.header_len + self.payload_lens[1]

    @classmethod
    def from_export(cls, entry: Mapping[str, Any]) -> "Frame":
        short, long = sorted(entry["payload_lens"])
        return cls(int(entry["header_len"]), (short, long), int(entry["radio_frame_len"]))


@dataclass(frozen=True)
class Catalogue:
    library_version: str
    commands: Mapping[str, Command]
    frame: Frame


PACKAGE_COPY = Path(__file__).with_name("_catalogue.json")


def catalogue_path() -> Path:
    """VELTRA_CATALOGUE when set, else the export installed with the package."""
    return Path(os.environ.get("VELTRA_CATALOGUE") or PACKAGE_COPY)


def load(path: Optional[Path] = None) -> Catalogue:
    path = path or catalogue_path()
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as e:
        raise ImportError(
            f"veltra: no command catalogue at {path} ({e.strerror}); "
            "install the package from a veltra build or set VELTRA_CATALOGUE"
        ) from None
    export = json.loads(text)
    commands: List[Command] = [Command.from_export(c) for c in export["commands"]]
    return Catalogue(export.get("library_version", ""), {c.name: c for c in commands},
                     Frame.from_export(export["frame"]))


@functools.lru_cache(maxsize=None)
def frame() -> Frame:
    """The sizes of the catalogue the package reads."""
    return load().frame

