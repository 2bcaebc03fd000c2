#!/usr/bin/env python3
"""Fails when README.md or a file under docs/ holds a reference that does
not resolve:

- a relative link or image, [text](path) or [text](path#section), whose file
  or folder is not in the repository, or whose #section is no heading of the
  target (GitHub's anchors: lower case, punctuation dropped, spaces as
  hyphens, a repeated heading numbered -1, -2, ...);
- a repository path written in backticks or in a code block (a word that
  begins with src/, tools/, tests/, bench/, scripts/, fuzz/, python/,
  include/, cmake/ or docs/) that names nothing in the repository; a word
  with * is taken as a pattern that must match something.

Links to other sites (http:, https:, mailto:) are not fetched.

Usage: check_doc_links.py [REPOSITORY]   (default: the repository of this script)
Prints each dead reference as file:line and exits 1; exits 0 when all resolve.
"""
import glob
import os
import re
import sys

PATH_ROOTS = ("src/", "tools/", "tests/", "bench/", "scripts/", "fuzz/", "python/", "include/", "cmake/",
              "docs/")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"`([^`]+)`")
# A path word stops at what cannot be part of a repository path in prose.
PATH_WORD = re.compile(r"[A-Za-z0-9_./*<>+-]+")


def markdown_files(root):
    files = [os.path.join(root, "README.md")]
    for folder, _, names in os.walk(os.path.join(root, "docs")):
        files += [os.path.join(folder, n) for n in sorted(names) if n.endswith(".md")]
    return [f for f in files if os.path.isfile(f)]


def split_code(text):
    """Yields (line number, line, in_code) with fenced and indented blocks marked."""
    fenced = False
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            yield number, line, True
            continue
        if fenced:
            yield number, line, True
            continue
        blank = line.strip() == ""
        indented = line.startswith("    ") or line.startswith("\t")
        # An indented block starts after a blank line and goes on through
        # blank lines; a list item's continuation is indented less.
        if indented and (previous_blank or in_indented):
            in_indented = True
        elif not blank:
            in_indented = False
        yield number, line, in_indented and not blank
        previous_blank = blank


def anchor_of(heading):
    text = re.sub(r"`|\*\*|__", "", heading.strip().lower())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache):
    if path not in cache:
        found = set()
        seen = {}
        with open(path, encoding="utf-8") as f:
            for _, line, in_code in split_code(f.read()):
                m = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
                if in_code or not m:
                    continue
                a = anchor_of(m.group(1))
                n = seen.get(a, 0)
                seen[a] = n + 1
                found.add(a if n == 0 else f"{a}-{n}")
        cache[path] = found
    return cache[path]


def check_link(root, source, target, cache):
    """None when the link resolves, else the reason."""
    if re.match(r"[a-z]+:", target):
        return None
    path, _, section = target.partition("#")
    full = source if not path else os.path.normpath(os.path.join(os.path.dirname(source), path))
    if not os.path.exists(full):
        return f"no file {os.path.relpath(full, root)}"
    if section and full.endswith(".md") and section not in anchors(full, cache):
        return f"no section #{section} in {os.path.relpath(full, root)}"
    return None


def check_path(root, word):
    word = word.rstrip(".,:;)")
    if not word.startswith(PATH_ROOTS) or "<" in word or ">" in word:
        return None
    full = os.path.join(root, word)
    if "*" in word:
        return None if glob.glob(full) else f"nothing matches {word}"
    return None if os.path.exists(full) else f"no file {word}"


def check_file(root, path, cache):
    faults = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    name = os.path.relpath(path, root)
    for number, line, in_code in split_code(text):
        if in_code:
            words = PATH_WORD.findall(line)
        else:
            for target in LINK.findall(line):
                reason = check_link(root, path, target, cache)
                if reason:
                    faults.append(f"{name}:{number}: link ({target}): {reason}")
            words = [w for span in CODE_SPAN.findall(line) for w in PATH_WORD.findall(span)]
        for word in words:
            reason = check_path(root, word)
            if reason:
                faults.append(f"{name}:{number}: path {word}: {reason}")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    cache = {}
    faults = []
    for path in markdown_files(root):
        faults += check_file(root, path, cache)
    for fault in faults:
        print(fault)
    if faults:
        print(f"documentation links: {len(faults)} dead")
        return 1
    print("documentation links: every link and path resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
