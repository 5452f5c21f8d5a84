"""Builds the package with the command catalogue of a veltra build.

The catalogue is the export of the veltra tool (`veltra list --format json`),
taken from VELTRA_CATALOGUE (the catalogue.json of a build) or else from the
`veltra` tool on PATH (VELTRA_TOOL names another). The package's version is
the library version the catalogue records.
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py


def catalogue_text():
    given = os.environ.get("VELTRA_CATALOGUE")
    if given:
        return Path(given).read_text(encoding="utf-8")
    tool = os.environ.get("VELTRA_TOOL") or shutil.which("veltra")
    if not tool:
        raise SystemExit(
            "veltra: no command catalogue; install the veltra tool or set VELTRA_CATALOGUE "
            "to the catalogue.json of a veltra build"
        )
    return subprocess.run([tool, "list", "--format", "json"], check=True,
                          capture_output=True, text=True).stdout


TEXT = catalogue_text()


class BuildWithCatalogue(build_py):
    """Puts the catalogue beside the modules, and the type stub made from it."""

    def run(self):
        super().run()
        package = Path(self.build_lib) / "veltra"
        catalogue = package / "_catalogue.json"
        catalogue.write_text(TEXT, encoding="utf-8")
        env = dict(os.environ, PYTHONPATH=self.build_lib, VELTRA_CATALOGUE=str(catalogue))
        subprocess.run([sys.executable, "-m", "veltra._stub", str(package / "__init__.pyi")],
                       env=env, check=True)


setup(version=json.loads(TEXT)["library_version"], cmdclass={"build_py": BuildWithCatalogue})
