#!/usr/bin/env python3
"""The layer check passes on the sources as they are and fails on each of
four breaches planted in a copy of them: the triangulation including the
run's state, the LAZ decoder including the point set above it, an
angle-bracket include of the output layer in the comparison, and a program
including an internal header not listed for the programs.

Usage: planted_breaches.py REPOSITORY
"""
import os
import shutil
import subprocess
import sys
import tempfile

BREACHES = [
    ("src/tin/tin_store.cpp", '#include "run/run_state.h"\n', "tin includes run/run_state.h"),
    ("src/points/laz/laz_reader.cpp", '#include "points/point_set.h"\n', "points/laz includes points/point_set.h"),
    ("src/compare/measure.cpp", "#include <output/output.h>\n", "compare includes output/output.h"),
    ("tools/cmd_info.cpp", '#include "compare/compare.h"\n', "a program includes compare/compare.h"),
]


def run_check(repository, copy):
    return subprocess.run([sys.executable, os.path.join(repository, "scripts", "check_layers.py"), copy],
                          capture_output=True, text=True)


def main():
    repository = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for number, (path, line, expected) in enumerate([(None, None, None)] + BREACHES):
            copy = os.path.join(work, str(number))
            for folder in ("src", "tools"):
                shutil.copytree(os.path.join(repository, folder), os.path.join(copy, folder))
            if path is None:
                result = run_check(repository, copy)
                if result.returncode != 0:
                    failures.append("the unchanged sources fail:\n" + result.stdout)
                continue
            with open(os.path.join(copy, path), "a", encoding="utf-8") as source:
                source.write(line)
            result = run_check(repository, copy)
            if result.returncode == 0 or expected not in result.stdout:
                failures.append(f"{path} with {line.strip()} was not refused as '{expected}':\n{result.stdout}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
