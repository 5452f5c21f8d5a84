"""Fixtures: the package and a second, independent copy of the same library
built from this tree, so that the package's bytes can be held against the C
functions called directly."""

import ctypes
import os
import shutil
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VELTRA_BUILD", ROOT / "build" / "release"))

os.environ.setdefault("VELTRA_LIB", str(BUILD / "src" / "libveltra.so.1"))
os.environ.setdefault("VELTRA_CATALOGUE", str(BUILD / "catalogue.json"))

sys.path.insert(0, str(ROOT / "python"))
import veltra  # noqa: E402  (needs the environment above)

LIBC = ctypes.CDLL(None)


def fresh_copy(directory):
    """The library file loaded again under another path: the dynamic loader
    then gives it a state of its own (key, switch, sequence counter)."""
    copy = directory / "libveltra.so.1"
    shutil.copyfile(os.environ["VELTRA_LIB"], copy)
    return copy


@pytest.fixture(scope="session")
def lib():
    """The package's default library, unscrambled and with a known key."""
    library = veltra._default_library()
    library.init(b"\x11\x22\x33\x44", scramble=False)
    return library


@pytest.fixture
def scrambled(lib):
    """Scrambling on for one test, as receivers expect it: decodes only give
    reports for scrambled frames."""
    key = b"\x5e\x6f\x70\x81"
    lib.init(key)
    yield key
    lib.init(b"\x11\x22\x33\x44", scramble=False)
