"""Writes the package's type stub, so that type checkers see the functions
made from the catalogue at import time:

    VELTRA_CATALOGUE=catalogue.json python3 -m veltra._stub __init__.pyi
"""

import inspect
import sys
from pathlib import Path

import veltra
from veltra._library import catalogue


def render() -> str:
    commands = catalogue().commands
    lines = [
        f"# Made from the command catalogue of veltra {catalogue().library_version}.",
        "from typing import Any, Dict, List, Optional, Sequence, Union",
        "from ._catalogue import BytesLike",
        "",
        f"__all__ = {veltra.__all__!r}",
    ]
    for name in veltra.__all__:
        value = getattr(veltra, name)
        if name in commands:
            lines.append(commands[name].stub())
        elif inspect.isfunction(value):
            lines.append(f"def {name}{inspect.signature(value)}: ...")
        elif inspect.isclass(value):
            lines.append(f"from {value.__module__} import {name} as {name}")
        else:
            lines.append(f"{name}: {type(value).__name__}")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    Path(sys.argv[1]).write_text(render(), encoding="utf-8")
