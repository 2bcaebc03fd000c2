#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it may not use.
The layers under src/ and what each may include (directly or through the
layers it may include):

    run        -> points, compare, output
    compare    -> tin, stats
    output     -> stats
    points     -> points/laz, stats, base
    points/laz -> base          (the LAZ decoder, below points and used by it alone)
    stats      -> base
    tin        -> base
    base       -> (nothing)

The programs under tools/ use the public header vork.h, their own headers,
and of the library's internal headers only those listed in TOOLS_MAY_INCLUDE
(each with the reason a program needs it). Both quoted and angle-bracket
includes of project headers are read.

Usage: check_layers.py [REPOSITORY]   (default: the repository of this script)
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
    "points": ["points/laz", "stats", "base"],
    "points/laz": ["base"],
    "stats": ["base"],
    "tin": ["base"],
    "base": [],
}

# The internal headers the programs need, and why.
TOOLS_MAY_INCLUDE = {
    "base/point_file.h": "point files written by convert, synth and tile",
    "base/file_io.h": "64-bit file positions for the writers",
    "base/file_identity.h": "an output naming an input is refused before anything is written",
    "base/fault.h": "the programs' allocations take part in fault injection",
    "base/numeric.h": "the checked size products of the writers",
    "base/cpu_count.h": "the default thread count of conversions",
    "base/output_place.h": "outputs written whole replace only regular files",
    "base/temp_registry.h": "temporary files removed after a signal",
    "points/point_source.h": "info, convert and tile read every format through one source",
    "points/point_source_bin.h": "info describes a point file's header",
    "points/point_source_laz.h": "info describes a LAZ file's chunks",
    "points/point_set.h": "tile reads several files as one point set",
    "points/las_crs.h": "info and tile carry the files' coordinate systems",
    "points/time_lines.h": "info --gps-gap and tile split flightlines by GPS time",
    "points/laz/laz_plain.h": "convert copies LAZ to plain LAS",
    "stats/file_settings.h": "vork-mpi reads a job list's settings as a run does",
    "run/input_checks.h": "vork-mpi checks a run's files with the run's own checks",
    "run/job_list.h": "the program's checks and vork-mpi read a job list with the run's own reader",
    "output/raster_write.h": "the map and the tile folder's rasters",
    "output/raster_grid.h": "the map drawn from the run's sub-area grid",
    "output/summary_read.h": "vork report reads a saved summary",
    "output/html_report.h": "vork report and vork run write the HTML report",
}

PROJECT_LAYERS = ("base", "points", "compare", "tin", "stats", "output", "run")
INCLUDE = re.compile(r'^\s*#\s*include\s+["<]([^">]+)[">]')


def include_layer(header):
    """The layer a project header belongs to, or None for other headers."""
    if header.startswith("points/laz/"):
        return "points/laz"
    first = header.split("/", 1)[0]
    return first if "/" in header and first in PROJECT_LAYERS else None


def reachable(layer, seen=None):
    seen = set() if seen is None else seen
    for lower in ARROWS[layer]:
        if lower not in seen:
            seen.add(lower)
            reachable(lower, seen)
    return seen


def includes(path):
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def source_files(folder):
    for directory, subfolders, names in os.walk(folder):
        subfolders.sort()
        for name in sorted(names):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(directory, name)


def check_src(repository, faults):
    root = os.path.join(repository, "src")
    allowed = {layer: reachable(layer) | {layer} for layer in ARROWS}
    # The decoder is points' own: the layers above reach it only through
    # the point sources.
    for layer in allowed:
        if layer not in ("points", "points/laz"):
            allowed[layer].discard("points/laz")
    for top in sorted(os.listdir(root)):
        folder = os.path.join(root, top)
        if not os.path.isdir(folder):
            continue
        if top not in ARROWS:
            faults.append(f"src/{top}/: a folder that is no known layer")
            continue
        for path in source_files(folder):
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            layer = "points/laz" if relative.startswith("points/laz/") else top
            for number, header in includes(path):
                target = include_layer(header)
                if target and target not in allowed[layer]:
                    faults.append(f"src/{relative}:{number}: {layer} includes {header} against the layers")


def check_tools(repository, faults):
    folder = os.path.join(repository, "tools")
    for path in source_files(folder):
        relative = os.path.relpath(path, repository).replace(os.sep, "/")
        for number, header in includes(path):
            if include_layer(header) and header not in TOOLS_MAY_INCLUDE:
                faults.append(f"{relative}:{number}: a program includes {header}, an internal header not "
                              "listed for the programs")


def main():
    repository = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = []
    check_src(repository, faults)
    check_tools(repository, faults)
    for fault in faults:
        print(fault)
    if faults:
        print("layer check failed: the arrows are " +
              "; ".join(f"{k} -> {', '.join(v) or 'nothing'}" for k, v in ARROWS.items()) +
              "; tools -> vork.h and the headers listed in TOOLS_MAY_INCLUDE")
        return 1
    print("layer check: every include runs with the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
