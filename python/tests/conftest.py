"""Fixtures of the binding's tests: the command-line program to compare
with, the shared data beside the repository, and a synthetic survey."""
import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.environ.get("VORK_SHARED_DIR", os.path.join(HERE, "..", "..", "..", "shared"))
CLI = os.environ.get("VORK_CLI", os.path.join(HERE, "..", "..", "build", "test", "tools", "vork"))


def shared(*parts):
    path = os.path.join(SHARED, *parts)
    if not os.path.exists(path):
        pytest.skip(f"{path} is not there (the shared data lives beside the repository)")
    return path


@pytest.fixture(scope="session")
def cli():
    if not os.access(CLI, os.X_OK):
        pytest.skip(f"the vork program {CLI} is not built")
    return CLI


@pytest.fixture(scope="session")
def survey(cli, tmp_path_factory):
    """A synthetic survey of three flightlines over 50 squares, written once:
    {"single": [one point file of all lines], "split": [a point file per line]}."""
    folder = tmp_path_factory.mktemp("survey")
    files = {}
    for form in ("single", "split"):
        subprocess.run([cli, "synth", "--lines", "3", "--length", "600", "--density", "1", f"--{form}",
                        str(folder / form)], check=True, capture_output=True)
        files[form] = sorted(str(p) for p in (folder / form).iterdir() if p.name != "joblist")
    return files
