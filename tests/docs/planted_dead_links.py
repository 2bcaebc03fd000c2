#!/usr/bin/env python3
"""Plants dead references, one at a time, in a copy of README.md and docs/
and expects scripts/check_doc_links.py to name each with its file and line;
the unchanged copy must pass.

Usage: planted_dead_links.py REPOSITORY
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (file, text appended, what the check must print)
PLANTS = [
    ("README.md", "See [the gone page](docs/gone.md).", "no file docs/gone.md"),
    ("README.md", "See [outputs](docs/outputs.md#no-such-section).", "no section #no-such-section"),
    ("docs/internals.md", "The engine lives in `src/run/no_engine.cpp`.", "no file src/run/no_engine.cpp"),
    ("docs/internals.md", "Parsers: `tools/no_parse.*`.", "nothing matches tools/no_parse.*"),
    ("docs/benchmarks.md", "\n    bash bench/no_bench.sh 3\n", "no file bench/no_bench.sh"),
    ("docs/outputs.md", "Back to [the top](#no-heading-here).", "no section #no-heading-here"),
    ("docs/library.md", "![A picture](no-picture.png)", "no file docs/no-picture.png"),
]


def copy_tree(repository, into):
    shutil.copy(os.path.join(repository, "README.md"), into)
    for name in ("docs", "scripts", "src", "tools", "tests", "bench", "fuzz", "python", "include", "cmake"):
        source = os.path.join(repository, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(into, name), ignore=shutil.ignore_patterns("__pycache__"))


def run_check(root):
    script = os.path.join(root, "scripts", "check_doc_links.py")
    done = subprocess.run([sys.executable, script, root], capture_output=True, text=True)
    return done.returncode, done.stdout


def main():
    repository = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        clean = os.path.join(scratch, "clean")
        os.mkdir(clean)
        copy_tree(repository, clean)
        code, out = run_check(clean)
        if code != 0:
            failures.append(f"the unchanged copy fails:\n{out}")
        for number, (name, text, expected) in enumerate(PLANTS):
            root = os.path.join(scratch, f"plant{number}")
            shutil.copytree(clean, root)
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                lines = f.read().count("\n")
            with open(path, "a", encoding="utf-8") as f:
                f.write("\n" + text + "\n")
            # The planted text lies below the file's old last line.
            code, out = run_check(root)
            named = [l for l in out.splitlines() if l.startswith(f"{name}:") and expected in l]
            if code != 1 or not named or int(named[0].split(":")[1]) <= lines:
                failures.append(f"planted in {name} ({text.strip()}): not named as '{expected}':\n{out}")
    for failure in failures:
        print(failure)
    print("planted dead links: the check missed some" if failures else "planted dead links: each one named")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
