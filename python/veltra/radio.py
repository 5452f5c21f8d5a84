"""The air through the veltra tool: send, scan, query and provision.

On Linux, BlueZ cuts the protocol's advertising data (its manufacturer
structure claims the length 0xFF), so a scanner such as bleak never sees a
report; the tool speaks HCI to the controller itself. This module runs the
tool as a subprocess and reads its JSON lines: each function here is the
tool's subcommand of the same name, with its options as keyword arguments,
and fails with the tool's own message and exit status.

The network key goes to the tool in its environment (VELTRA_KEY) or as
--key-file, never on its command line, where other users could read it.

    radio = veltra.radio.Radio("hci1", key_file="/etc/veltra/key")
    for line in radio.scan(duration_ms=5000):
        print(line["report"])
    print(radio.query(0x0134, what="timers"))

Every call has an asyncio form (scan_async, query_async, ...).
"""

from __future__ import annotations

import asyncio
import json
import os
import shutil
import subprocess
from typing import Any, AsyncIterator, Dict, Iterator, List, Mapping, Optional, Sequence, Union

from ._catalogue import BytesLike

__all__ = ["Radio", "ToolError", "NoAnswer", "NotConfirmed"]

Line = Dict[str, Any]


class ToolError(Exception):
    """The tool failed: its exit status and what it said on standard error."""

    def __init__(self, status: int, message: str, lines: Optional[List[Line]] = None):
        super().__init__(message or f"veltra exited with status {status}")
        self.status = status
        self.message = message
        self.lines = lines or []  # what it printed before it failed


class NoAnswer(ToolError):
    """A query had no answer in time (the tool's exit status 1)."""


class NotConfirmed(ToolError):
    """A configuration or change went out, but no status query was answered
    at the address afterwards; lines holds the tool's outcome lines."""


def _option(name: str) -> str:
    return "--" + name.replace("_", "-")


def _text(value: Any) -> str:
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value).hex()
    if isinstance(value, (list, tuple)):
        return ",".join(_text(v) for v in value)
    return str(value)


def _options(values: Mapping[str, Any]) -> List[str]:
    words: List[str] = []
    for name, value in values.items():
        if value is None or value is False:
            continue
        if value is True:
            words.append(_option(name))
        else:
            words += [_option(name), _text(value)]
    return words


def _message(stderr: str) -> str:
    """The tool's complaints, without its progress notes."""
    lines = [ln for ln in stderr.splitlines() if ln.strip()]
    said = [ln for ln in lines if not ln.startswith("veltra: scanning on")]
    return "\n".join(said)


def _parse(out: str) -> List[Line]:
    return [json.loads(line) for line in out.splitlines() if line.strip()]


class Radio:
    """One controller, as the tool's --hci names it, and the network key.

    tool: the veltra program (default: the one on PATH, or VELTRA_TOOL).
    key: the 4-byte network key, handed over in the environment; or
    key_file: a file holding it, as the tool's --key-file."""

    def __init__(
        self,
        hci: str = "hci0",
        *,
        key: Optional[BytesLike] = None,
        key_file: Optional[Union[str, os.PathLike]] = None,
        tool: Optional[str] = None,
    ):
        if key is not None and key_file is not None:
            raise ValueError("give key or key_file, not both")
        if key is not None and len(bytes(key)) != 4:
            raise ValueError("the network key is 4 bytes")
        self.hci = hci
        self._key = bytes(key) if key is not None else None
        self._key_file = os.fspath(key_file) if key_file is not None else None
        self.tool = tool or os.environ.get("VELTRA_TOOL") or shutil.which("veltra") or "veltra"

    def __repr__(self) -> str:  # never the key
        return f"Radio({self.hci!r}, tool={self.tool!r})"

    # The command line and environment of one subcommand.
    def _command(self, room: str, head: Sequence[str], options: Mapping[str, Any]) -> List[str]:
        words = [self.tool, room, *head, "--hci", self.hci]
        if self._key_file is not None:
            words += ["--key-file", self._key_file]
        return words + _options(options)

    def _env(self) -> Dict[str, str]:
        env = dict(os.environ)
        env.pop("VELTRA_KEY", None)
        if self._key is not None:
            env["VELTRA_KEY"] = self._key.hex()
        return env

    def _run(self, words: List[str]) -> subprocess.CompletedProcess:
        return subprocess.run(
            words, env=self._env(), stdin=subprocess.DEVNULL, capture_output=True, text=True
        )

    async def _run_async(self, words: List[str]) -> subprocess.CompletedProcess:
        process = await asyncio.create_subprocess_exec(
            *words,
            env=self._env(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        out, err = await process.communicate()
        return subprocess.CompletedProcess(words, process.returncode, out.decode(), err.decode())

    # ---- send --------------------------------------------------------------

    def _send_words(self, command: str, duration_ms: Optional[int], params: Mapping[str, Any]):
        return self._command("send", [command], {"format": "json", **params, "duration": duration_ms})

    @staticmethod
    def _sent(done: subprocess.CompletedProcess) -> Line:
        lines = _parse(done.stdout)
        if done.returncode != 0 or not lines:
            raise ToolError(done.returncode, _message(done.stderr), lines)
        return lines[0]

    def send(self, command: str, *, duration_ms: Optional[int] = None, **params: Any) -> Line:
        """Advertises one command (its parameters as encode takes them) and
        returns the encoded frame and packets as the tool prints them."""
        return self._sent(self._run(self._send_words(command, duration_ms, params)))

    async def send_async(self, command: str, *, duration_ms: Optional[int] = None, **params: Any):
        return self._sent(await self._run_async(self._send_words(command, duration_ms, params)))

    # ---- scan --------------------------------------------------------------

    def scan(self, *, duration_ms: Optional[int] = None, **options: Any) -> Iterator[Line]:
        """Yields one dict per advertisement heard, as it arrives; without a
        duration it scans until the iterator is closed."""
        words = self._command("scan", [], {**options, "duration": duration_ms})
        process = subprocess.Popen(
            words,
            env=self._env(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        finished = False
        try:
            assert process.stdout is not None
            for line in process.stdout:
                if line.strip():
                    yield json.loads(line)
            finished = True
        finally:
            if not finished and process.poll() is None:
                process.terminate()  # the tool ends its scan cleanly on SIGTERM
            status = process.wait()
            err = process.stderr.read() if process.stderr else ""
            if finished and status != 0:
                raise ToolError(status, _message(err))

    async def scan_async(
        self, *, duration_ms: Optional[int] = None, **options: Any
    ) -> AsyncIterator[Line]:
        words = self._command("scan", [], {**options, "duration": duration_ms})
        process = await asyncio.create_subprocess_exec(
            *words,
            env=self._env(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        finished = False
        try:
            assert process.stdout is not None
            async for line in process.stdout:
                if line.strip():
                    yield json.loads(line)
            finished = True
        finally:
            if not finished and process.returncode is None:
                process.terminate()
            status = await process.wait()
            err = (await process.stderr.read()).decode() if process.stderr else ""
            if finished and status != 0:
                raise ToolError(status, _message(err))

    # ---- query -------------------------------------------------------------

    def _query_words(self, addr: int, what: str, timeout_ms: int, options: Mapping[str, Any]):
        return self._command("query", [_text(addr)], {"what": what, "timeout": timeout_ms, **options})

    @staticmethod
    def _answer(done: subprocess.CompletedProcess) -> Line:
        lines = _parse(done.stdout)
        if done.returncode == 0 and lines:
            return lines[0]
        error = NoAnswer if done.returncode == 1 and not lines else ToolError
        raise error(done.returncode, _message(done.stderr), lines)

    def query(self, addr: int, what: str = "status", *, timeout_ms: int = 3000, **options: Any):
        """Asks the device at addr; returns the answering advertisement as
        scan prints it (the report under "report"), or raises NoAnswer."""
        return self._answer(self._run(self._query_words(addr, what, timeout_ms, options)))

    async def query_async(
        self, addr: int, what: str = "status", *, timeout_ms: int = 3000, **options: Any
    ) -> Line:
        words = self._query_words(addr, what, timeout_ms, options)
        return self._answer(await self._run_async(words))

    # ---- provision ---------------------------------------------------------

    def _provision_words(self, timeout_ms: Optional[int], options: Mapping[str, Any]):
        return self._command("provision", [], {"timeout": timeout_ms, **options})

    @staticmethod
    def _provisioned(done: subprocess.CompletedProcess) -> List[Line]:
        lines = _parse(done.stdout)
        if done.returncode == 0:
            return lines
        unconfirmed = any(line.get("confirmed") is False for line in lines)
        error = NotConfirmed if done.returncode == 1 and unconfirmed else ToolError
        raise error(done.returncode, _message(done.stderr), lines)

    def provision(self, *, timeout_ms: Optional[int] = None, **options: Any) -> List[Line]:
        """Lists the devices that ask to join (did, protocol, dev_type, rssi,
        advertiser). With did= and addr= (or next_free=True), or all=True,
        configures them instead and returns one line each with "addr" and
        "confirmed"; raises NotConfirmed when one did not answer after."""
        return self._provisioned(self._run(self._provision_words(timeout_ms, options)))

    async def provision_async(self, *, timeout_ms: Optional[int] = None, **options: Any):
        return self._provisioned(await self._run_async(self._provision_words(timeout_ms, options)))
