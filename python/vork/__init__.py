"""vork: quality control of airborne laser scanning, from Python.

    import vork
    result = vork.run(["line1.laz", "line2.laz"], classes=(2,), cell_size=5.0, merge=True)
    print(result.lines)           # per-flightline statistics (numpy structured array)
    result.grid                   # sub-area RMS values, 2-D float64 (NaN: no data)
    result.write_report("report.txt")

A run releases the GIL. Failures of the run raise vork.Error (with .code and
.reason); options the library refuses raise vork.ArgumentError, which is
also a ValueError; arguments of the wrong type raise TypeError.
"""

import json
import os
import shutil
import tempfile
import warnings

import numpy as np

from ._vork import ERROR_CODES as _ERROR_CODES
from ._vork import _run

__all__ = ["run", "run_arrays", "Result", "Error", "ArgumentError", "QC_OPTIONS",
           "LINE_DTYPE", "PAIR_DTYPE"]

_CODE_NAMES = {number: name for name, number in _ERROR_CODES.items()}
_VERDICTS = {0: "not judged", 1: "pass", 2: "fail", 3: "no data"}
_LEVEL_PERCENTS = (50, 70, 80, 90, 95, 98)

# The quality-control options of the library, by keyword: each is handed to
# the run as it stands and checked there (the library's own reasons).
QC_OPTIONS = (
    "merge",                # all files as one point set (swath files)
    "returns",              # "all", "last" or "single"
    "max_slope",            # degrees: measure only on triangles not steeper
    "recover_flightlines",  # seconds: number flightlines by GPS-time gaps
    "require",              # a quality level "QL0" ... "QL3"
    "max_rms",              # metres
    "max_abs",              # metres
    "crs",                  # "EPSG:n" for the rasters
    "geotiff",              # path of the sub-area RMS GeoTIFF
    "separation",           # path of the separation image (.tif or .png)
)

LINE_DTYPE = np.dtype([("line", "i4"), ("observations", "i8"), ("mean", "f8"), ("rms", "f8"),
                       ("max_dz", "f8"), ("verdict", "U10")])
PAIR_DTYPE = np.dtype([("point_line", "i4"), ("surface_line", "i4"),
                       ("all_observations", "i8"), ("all_mean", "f8"), ("all_rms", "f8"), ("all_max_dz", "f8"),
                       ("observations", "i8"), ("mean", "f8"), ("rms", "f8"), ("max_dz", "f8"),
                       ("verdict", "U10")])


class Error(Exception):
    """A run that failed: `code` names the kind ("point_file", "output", ...,
    "cancelled"), `reason` is the library's own text."""

    def __init__(self, code, reason):
        super().__init__(f"{reason} [{code}]")
        self.code = code
        self.reason = reason


class ArgumentError(Error, ValueError):
    """Options the library refuses (a bad cell size, an output that names an
    input); no file was touched."""


class Result:
    """What a completed run found. Numbers are those of the report, to the bit."""

    def __init__(self, raw, report_text, grid_text, summary_text):
        self.outcome = raw["outcome"]
        self.observations = raw["observations"]
        self.point_files_read = raw["point_files_read"]
        self.passed_over = list(raw["passed_over"])
        self.dropped_squares = list(raw["dropped_squares"])
        self.rms = raw["rms"]
        self.max_dz = raw["max_dz"]
        self.global_stats = {"observations": raw["observations"], "rms": raw["rms"], "max_dz": raw["max_dz"]}
        self.histogram = raw["histogram"]
        self.levels = {p: (None if mm < 0 else mm) for p, mm in zip(_LEVEL_PERCENTS, raw["levels"])}
        self.lines = np.array([(line, n, mean, rms, max_dz, _VERDICTS[v])
                               for line, n, mean, rms, max_dz, v in raw["lines"]], dtype=LINE_DTYPE)
        self.pairs = np.array([(a, b, *all_, *acc, _VERDICTS[v]) for a, b, all_, acc, v in raw["pairs"]],
                              dtype=PAIR_DTYPE)
        self.verdict = _VERDICTS[raw["verdict"]]
        self.global_verdict = _VERDICTS[raw["global_verdict"]]
        self.required_rms = raw["required_rms"]
        self.required_abs = raw["required_abs"]
        self.warning = raw["warning"]
        self.grid = raw.get("raster")
        self.grid_counts = raw.get("raster_counts")
        self.transform = raw.get("transform")
        self.epsg = raw.get("epsg") or None
        self.crs_wkt = raw.get("wkt")
        self.report_text = report_text
        self.grid_text = grid_text
        self._summary = summary_text

    @property
    def line_stats(self):
        """The flightline table as a dict per flightline number."""
        return {int(r["line"]): {k: r[k].item() for k in LINE_DTYPE.names[1:]} for r in self.lines}

    @property
    def crs(self):
        """The grid's coordinate system for rasterio or GDAL: WKT, "EPSG:n", or None."""
        if self.crs_wkt:
            return self.crs_wkt
        return f"EPSG:{self.epsg}" if self.epsg else None

    def summary(self):
        """The run's summary document, the JSON text `--summary` writes."""
        return self._summary

    def summary_dict(self):
        return json.loads(self._summary)

    def write_report(self, path):
        """Writes the report file (under a temporary name, renamed when complete)."""
        _write_text(path, self.report_text)

    def write_grid(self, path):
        """Writes the grid file: one line "x y rms" per sub-area with data."""
        _write_text(path, self.grid_text)

    def __repr__(self):
        return (f"<vork.Result {self.outcome}: {self.observations} observations, rms {self.rms:.4f} m, "
                f"{len(self.lines)} flightlines>")


def _write_text(path, text):
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".vork-", dir=folder)
    try:
        with os.fdopen(fd, "w", newline="") as f:
            f.write(text)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def _read_text(path):
    with open(path, newline="") as f:
        return f.read()


def _warn_unmatched_classes(classes):
    for c in classes:
        if isinstance(c, int) and -2**31 <= c < 2**31 and not 0 <= c <= 255:
            warnings.warn(f"class {c} can never match: a point's class is one byte (0..255)", stacklevel=3)


def _run_and_collect(options, arrays, report, grid, summary, keep_grid):
    """Runs with the report, grid file and summary in a private folder
    unless paths were given, and reads them back."""
    options = dict(options)
    options["keep_raster"] = keep_grid
    temp = tempfile.mkdtemp(prefix="vork-")
    try:
        options["report"] = report if report is not None else os.path.join(temp, "report.txt")
        options["grid"] = grid if grid is not None else os.path.join(temp, "grid.txt")
        options["summary"] = summary if summary is not None else os.path.join(temp, "summary.json")
        raw = _run(options, arrays)
        if not raw["ok"]:
            code = _CODE_NAMES.get(raw["error_code"], str(raw["error_code"]))
            raise (ArgumentError if code == "argument" else Error)(code, raw["error"])
        if raw["warning"]:
            warnings.warn(f"vork: {raw['warning']}", RuntimeWarning, stacklevel=3)
        summary_text = _read_text(options["summary"])
        # Outputs of the private folder are gone after the call: the summary names none.
        for key, given in (("report", report), ("grid", grid)):
            if given is None:
                summary_text = summary_text.replace(f'"{key}": {json.dumps(options[key])}', f'"{key}": null', 1)
        return Result(raw, _read_text(options["report"]), _read_text(options["grid"]), summary_text)
    finally:
        shutil.rmtree(temp, ignore_errors=True)


def _options(classes, cell_size, dz_limit, threads, merge, progress, log, qc):
    unknown = sorted(set(qc) - set(QC_OPTIONS))
    if unknown:
        raise TypeError(f"unknown option {unknown[0]!r}; the options are "
                        f"classes, cell_size, dz_limit, threads, {', '.join(QC_OPTIONS)}")
    if isinstance(classes, (str, bytes)) or not hasattr(classes, "__iter__"):
        raise TypeError("classes must be a sequence of class numbers, e.g. (2,) or (2, 6)")
    classes = list(classes)
    _warn_unmatched_classes(classes)
    for name, value in (("progress", progress), ("log", log)):
        if value is not None and not callable(value):
            raise TypeError(f"{name} must be callable")
    options = {"classes": classes, "cell_size": cell_size, "dz_limit": dz_limit, "threads": threads,
               "merge": merge, "progress": progress, "log": log}
    options.update(qc)
    return options


def run(files=None, classes=(2,), cell_size=5.0, dz_limit=0.5, threads=0, merge=False, *, joblist=None,
        report=None, grid=None, summary=None, keep_grid=True, progress=None, log=None, **qc):
    """Compares the flightlines of point, LAS or LAZ files (or of a job list).

    files: paths, in run order (or `joblist=` a job list instead). classes,
    cell_size (metres), dz_limit (metres), threads (0: one per core) and the
    options of QC_OPTIONS are those of `vork run`. report, grid, summary:
    paths to write those files to as the run does (by default they are kept
    in the result only). keep_grid: the sub-area grid as an array (result.grid).
    progress: called with a dict of where the run stands after each square;
    log: called with each progress line. An exception raised in either, or
    Ctrl-C, cancels the run and is raised again.
    """
    if files is not None and joblist is not None:
        raise ValueError("give either files or a job list, not both")
    if files is None and joblist is None:
        raise ValueError("no point files given")
    if isinstance(files, (str, bytes, os.PathLike)):
        files = [files]
    options = _options(classes, cell_size, dz_limit, threads, merge, progress, log, qc)
    if files is not None:
        files = list(files)
        if not files:
            raise ValueError("no point files given")
        options["files"] = files
    else:
        options["joblist"] = joblist
    return _run_and_collect(options, None, report, grid, summary, keep_grid)


def run_arrays(x, y, z, classification, point_source_id, scale, offset, classes=(2,), cell_size=5.0,
               dz_limit=0.5, threads=0, *, report=None, grid=None, summary=None, keep_grid=True, progress=None,
               log=None, **qc):
    """Compares the flightlines of points given as numpy arrays, as one point file.

    x, y, z: int32 in file units (metres = value * scale + offset) or float64
    in metres (put on the grid of scale and offset, rounded half away from
    zero); classification: uint8; point_source_id: uint16 (the flightline).
    All one-dimensional, contiguous and of one length; they are read in
    place, never copied whole. scale and offset: one number or three (x, y,
    z), metres; every scale a whole multiple of 1/n metre, as in LAS.
    """
    if "merge" in qc:
        raise TypeError("run_arrays reads one point set; merge does not apply")
    options = _options(classes, cell_size, dz_limit, threads, False, progress, log, qc)
    arrays = (x, y, z, classification, point_source_id, scale, offset)
    return _run_and_collect(options, arrays, report, grid, summary, keep_grid)
