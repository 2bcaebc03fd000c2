#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header of a layer it may
not use. The layers and what each may include (directly or through the
layers it may include):

    run     -> points, compare, output
    compare -> tin, stats
    output  -> stats
    points  -> stats, base
    stats   -> base
    tin     -> base
    base    -> (nothing)

Prints each offending include as file:line and exits 1; exits 0 when every
include runs with the arrows.
"""
import os
import re
import sys

ARROWS = {
    "run": ["points", "compare", "output"],
    "compare": ["tin", "stats"],
    "output": ["stats"],
    "points": ["stats", "base"],
    "stats": ["base"],
    "tin": ["base"],
    "base": [],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


def reachable(layer, seen=None):
    seen = set() if seen is None else seen
    for lower in ARROWS[layer]:
        if lower not in seen:
            seen.add(lower)
            reachable(lower, seen)
    return seen


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    allowed = {layer: reachable(layer) | {layer} for layer in ARROWS}
    faults = []
    for layer in sorted(os.listdir(root)):
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder):
            continue
        if layer not in ARROWS:
            faults.append(f"src/{layer}/: a folder that is no known layer")
            continue
        # A layer's subfolders (src/points/laz/) belong to the layer.
        for directory, subfolders, names in os.walk(folder):
            subfolders.sort()
            for name in sorted(names):
                path = os.path.join(directory, name)
                shown = os.path.relpath(path, os.path.join(root, ".."))
                with open(path, encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if match and match.group(1) not in allowed[layer]:
                            faults.append(f"{shown}:{number}: {layer} includes "
                                          f"{match.group(1)}/ against the layers")
    for fault in faults:
        print(fault)
    if faults:
        print("layer check failed: the arrows are " +
              "; ".join(f"{k} -> {', '.join(v) or 'nothing'}" for k, v in ARROWS.items()))
        return 1
    print("layer check: every include runs with the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
