"""vork: quality control of airborne laser scanning, from Python.

    import vork
    result = vork.run(["line1.laz", "line2.laz"], classes=(2,), cell_size=5.0, merge=True)
    print(result.lines)           # per-flightline statistics (numpy structured array)
    result.grid                   # sub-area RMS values, 2-D float64 (NaN: no data)
    result.write_report("report.txt")

    check = vork.check(["tile1.laz", "tile2.laz"], checkpoints="cp.csv", require="QL2")
    print(check.nva["rmse"], check.verdict)
    check.checkpoints             # per checkpoint: id, x, y, z, lidar_z, dz, group, flag

A run and a check release the GIL. Failures of the run raise vork.Error (with .code and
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
from ._vork import _check, _run

__all__ = ["run", "run_arrays", "check", "Result", "CheckResult", "Error", "ArgumentError", "QC_OPTIONS",
           "LINE_DTYPE", "PAIR_DTYPE", "LINE_BIAS_DTYPE", "RESIDUAL_DTYPE", "CHECK_FLAGS"]

_CODE_NAMES = {number: name for name, number in _ERROR_CODES.items()}
_VERDICTS = {0: "not judged", 1: "pass", 2: "fail", 3: "no data"}
_LEVEL_PERCENTS = (50, 70, 80, 90, 95, 98)

# The quality-control options of the library, by keyword: each is handed to
# the run as it stands and checked there (the library's own reasons).
QC_OPTIONS = (
    "merge",                # all files as one point set (swath files)
    "returns",              # "all", "first", "last" or "single"
    "max_slope",            # degrees: measure only on triangles not steeper
    "recover_flightlines",  # seconds: number flightlines by GPS-time gaps
    "require",              # a quality level "QL0" ... "QL3"
    "max_rms",              # metres
    "max_abs",              # metres
    "crs",                  # "EPSG:n" for the rasters
    "geotiff",              # path of the sub-area RMS GeoTIFF
    "separation",           # path of the separation image (.tif or .png)
    "line_bias",            # True: each flightline's height offset against its block
    "line_bias_tolerance",  # metres (default 0.01): a pair missing the fit by more names its lines
    "checkpoints",          # vork.run only: a checkpoint file tested after the run (result.check)
)

LINE_DTYPE = np.dtype([("line", "i4"), ("observations", "i8"), ("mean", "f8"), ("rms", "f8"),
                       ("max_dz", "f8"), ("verdict", "U10")])
PAIR_DTYPE = np.dtype([("point_line", "i4"), ("surface_line", "i4"),
                       ("all_observations", "i8"), ("all_mean", "f8"), ("all_rms", "f8"), ("all_max_dz", "f8"),
                       ("observations", "i8"), ("mean", "f8"), ("rms", "f8"), ("max_dz", "f8"),
                       ("verdict", "U10")])


# The line-bias fit per flightline (offset, std_error and worst_residual
# NaN, block -1, for a line no measured pair ties to another), and per pair of
# the pair table the residual of its mean about the fit (NaN without
# accepted differences).
LINE_BIAS_DTYPE = np.dtype([("line", "i4"), ("estimated", "?"), ("block", "i4"), ("pairs", "i4"), ("offset", "f8"),
                            ("std_error", "f8"), ("worst_residual", "f8"), ("misfit", "?")])
RESIDUAL_DTYPE = np.dtype([("point_line", "i4"), ("surface_line", "i4"), ("residual", "f8")])

# What became of a checkpoint, by the library's flag number; the first three are counted.
CHECK_FLAGS = ("ok", "vertex", "edge", "outside", "gap", "long_edge")
_COVER_KINDS = {0: "non-vegetated", 1: "vegetated", 2: "unknown"}
_STAT_NAMES = ("count", "mean", "std_dev", "rmse", "min", "max", "accuracy_95", "percentile_95", "rmse_combined")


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
        self.line_bias, self.pair_residuals, self.line_bias_sigma = _line_bias_of(raw.get("line_bias"), self.pairs)
        self.check = None  # a CheckResult when the run was given checkpoints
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


def _line_bias_of(raw, pairs):
    """The line-bias fit as arrays, or (None, None, None) when not asked for."""
    if raw is None:
        return None, None, None
    nan = float("nan")
    lines = np.array([(line, est, block if est else -1, n, offset if est else nan, se if est else nan,
                       worst if est else nan, misfit)
                      for line, est, block, n, offset, se, worst, misfit in raw["lines"]], dtype=LINE_BIAS_DTYPE)
    residuals = np.empty(len(pairs), dtype=RESIDUAL_DTYPE)
    residuals["point_line"] = pairs["point_line"]
    residuals["surface_line"] = pairs["surface_line"]
    residuals["residual"] = raw["residuals"]
    return lines, residuals, raw["sigma"]


def _stats_dict(values):
    return dict(zip(_STAT_NAMES, values))


def _text_column(values):
    width = max((len(v) for v in values), default=0)
    return np.array(values, dtype=f"U{max(width, 1)}")


class CheckResult:
    """What a checkpoint test found. Numbers are those of the CSV and the
    summary, to the bit; statistics a set has too few checkpoints for are NaN."""

    def __init__(self, raw, document, csv_text, summary_text):
        n = len(raw["id"])
        ids, groups = _text_column(raw["id"]), _text_column(raw["group"])
        self.checkpoints = np.empty(n, dtype=[("id", ids.dtype), ("x", "f8"), ("y", "f8"), ("z", "f8"),
                                              ("lidar_z", "f8"), ("dz", "f8"), ("group", groups.dtype),
                                              ("flag", "U9")])
        for name in ("x", "y", "z", "lidar_z", "dz"):
            self.checkpoints[name] = raw[name]
        self.checkpoints["id"], self.checkpoints["group"] = ids, groups
        self.checkpoints["flag"] = np.array(CHECK_FLAGS)[raw["flag"]] if n else []
        self.groups = {name: {"kind": _COVER_KINDS.get(kind, "unknown"), "checkpoints": total, **_stats_dict(stats)}
                       for name, kind, total, stats in raw["groups"]}
        self.nva = _stats_dict(raw["nva"])
        self.vva = _stats_dict(raw["vva"])
        self.overall = _stats_dict(raw["overall"])
        self.flag_counts = dict(zip(CHECK_FLAGS, raw["flag_counts"]))
        self.points_read = raw["points_read"]
        self.max_edge = raw["max_edge"]
        self.nominal_spacing = raw["nominal_spacing"]
        self.verdict = _VERDICTS[raw["verdict"]]
        self.nva_verdict = _VERDICTS[raw["nva_verdict"]]
        self.vva_verdict = _VERDICTS[raw["vva_verdict"]]
        self.required_nva = raw["required_nva"]
        self.required_vva = raw["required_vva"]
        self.outliers = [(o["id"], o["dz"]) for o in document["outliers"]]
        self.warnings = [w for w in raw["warnings"].split("\n") if w]
        self.table = raw["table"]
        self.csv_text = csv_text
        self._summary = summary_text

    def summary(self):
        """The check's summary document, the JSON text `vork check --summary`
        writes; None for the check of a run, whose figures are under
        "checkpoints" in the run's summary."""
        return self._summary

    def summary_dict(self):
        return None if self._summary is None else json.loads(self._summary)

    def write_csv(self, path):
        """Writes the checkpoint table as `--csv` does (temporary name, renamed when complete)."""
        _write_text(path, self.csv_text)

    def __repr__(self):
        return (f"<vork.CheckResult {self.verdict}: {self.overall['count']} of {len(self.checkpoints)} checkpoints "
                f"counted, NVA RMSEz {self.nva['rmse']:.4f} m>")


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


def _raise_failure(raw):
    code = _CODE_NAMES.get(raw["error_code"], str(raw["error_code"]))
    raise (ArgumentError if code == "argument" else Error)(code, raw["error"])


def _warn_each(warnings_text, program, stacklevel):
    for line in warnings_text.splitlines():
        if line:
            warnings.warn(f"{program}: {line}", RuntimeWarning, stacklevel=stacklevel + 1)


def _run_and_collect(options, arrays, report, grid, summary, keep_grid, checkpoints=None):
    """Runs with the report, grid file and summary in a private folder
    unless paths were given, and reads them back. With checkpoints, the
    check follows the run and adds its figures to the run's summary, as
    `vork run --checkpoints` does."""
    options = dict(options)
    options["keep_raster"] = keep_grid
    temp = tempfile.mkdtemp(prefix="vork-")
    try:
        options["report"] = report if report is not None else os.path.join(temp, "report.txt")
        options["grid"] = grid if grid is not None else os.path.join(temp, "grid.txt")
        options["summary"] = summary if summary is not None else os.path.join(temp, "summary.json")
        raw = _run(options, arrays)
        if not raw["ok"]:
            _raise_failure(raw)
        if raw["warning"]:
            warnings.warn(f"vork: {raw['warning']}", RuntimeWarning, stacklevel=3)
        check_result = None
        if checkpoints is not None:
            check_options = {"files": options["files"], "classes": options["classes"], "threads": options["threads"],
                             "require": options.get("require"), "summary": options["summary"], "summary_append": True,
                             "csv": os.path.join(temp, "checkpoints.csv"), "log": options.get("log")}
            check_options.update(checkpoints)
            check_result = _check_and_collect(check_options, "vork run", 3)
        summary_text = _read_text(options["summary"])
        # Outputs of the private folder are gone after the call: the summary names none.
        for key, given in (("report", report), ("grid", grid)):
            if given is None:
                summary_text = summary_text.replace(f'"{key}": {json.dumps(options[key])}', f'"{key}": null', 1)
        result = Result(raw, _read_text(options["report"]), _read_text(options["grid"]), summary_text)
        result.check = check_result
        return result
    finally:
        shutil.rmtree(temp, ignore_errors=True)


def _check_and_collect(options, program, stacklevel):
    """One call of vork_check; the CSV and the summary in a private folder
    unless paths were given (a run's check appends to the run's summary,
    and keeps no summary of its own)."""
    raw = _check(options)
    if not raw["ok"]:
        _raise_failure(raw)
    _warn_each(raw["warnings"], program, stacklevel + 1)
    document_text = _read_text(options["summary"])
    document = json.loads(document_text)
    if options.get("summary_append"):
        return CheckResult(raw, document["checkpoints"], _read_text(options["csv"]), None)
    return CheckResult(raw, document["check"], _read_text(options["csv"]), document_text)


def _checkpoint_option(checkpoints):
    """The checkpoints as vork_check takes them: {"checkpoints": path} or
    {"checkpoint_list": [(id, x, y, z, group or None), ...]}."""
    if checkpoints is None:
        raise ValueError("no checkpoints given")
    if isinstance(checkpoints, (str, os.PathLike)):
        return {"checkpoints": checkpoints}
    if isinstance(checkpoints, bytes):
        raise TypeError("checkpoints must be a path given as text, not bytes")
    names = getattr(getattr(checkpoints, "dtype", None), "names", None)
    if names:
        missing = [f for f in ("id", "x", "y", "z") if f not in names]
        if missing:
            raise ValueError(f"the checkpoint array has no field {missing[0]!r} (id, x, y, z and an optional group)")
        rows = zip(*(checkpoints[f].tolist() for f in ("id", "x", "y", "z")),
                   checkpoints["group"].tolist() if "group" in names else [None] * len(checkpoints))
    elif hasattr(checkpoints, "__iter__"):
        rows = checkpoints
    else:
        raise TypeError("checkpoints must be a path, a sequence of (id, x, y, z[, group]) or a structured array")
    listed = []
    for k, row in enumerate(rows, 1):
        if isinstance(row, (str, bytes)) or not hasattr(row, "__len__") or len(row) not in (4, 5):
            raise TypeError(f"checkpoint {k} must be (id, x, y, z) or (id, x, y, z, group)")
        cid, group = row[0], row[4] if len(row) == 5 else None
        if isinstance(cid, (int, np.integer)) and not isinstance(cid, bool):
            cid = str(cid)
        if not isinstance(cid, str):
            raise TypeError(f"checkpoint {k}: the id must be text or a whole number")
        if group is not None and not isinstance(group, str):
            raise TypeError(f"checkpoint {k}: the group must be text or None")
        listed.append((cid, row[1], row[2], row[3], group))
    if not listed:
        raise ValueError("the checkpoint list is empty")
    return {"checkpoint_list": listed}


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
    if qc.get("line_bias_tolerance") is not None and not qc.get("line_bias"):
        raise ValueError("line_bias_tolerance goes with line_bias=True")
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
    Ctrl-C, cancels the run and is raised again. checkpoints: a checkpoint
    file (or list, as vork.check takes it) tested after the run with its
    classes, threads and quality level (require=): result.check, and the
    summary's "checkpoints"; not with a job list.
    """
    if files is not None and joblist is not None:
        raise ValueError("give either files or a job list, not both")
    if files is None and joblist is None:
        raise ValueError("no point files given")
    if isinstance(files, (str, bytes, os.PathLike)):
        files = [files]
    checkpoints = qc.pop("checkpoints", None)
    options = _options(classes, cell_size, dz_limit, threads, merge, progress, log, qc)
    if checkpoints is not None:
        if joblist is not None:
            raise ValueError("checkpoints go with files, not with a job list")
        checkpoints = _checkpoint_option(checkpoints)
    if files is not None:
        files = list(files)
        if not files:
            raise ValueError("no point files given")
        options["files"] = files
    else:
        options["joblist"] = joblist
    return _run_and_collect(options, None, report, grid, summary, keep_grid, checkpoints)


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
    if "checkpoints" in qc:
        raise TypeError("run_arrays takes no checkpoints: vork.check tests point files against them")
    options = _options(classes, cell_size, dz_limit, threads, False, progress, log, qc)
    arrays = (x, y, z, classification, point_source_id, scale, offset)
    return _run_and_collect(options, arrays, report, grid, summary, keep_grid)


def check(files, checkpoints, classes=None, *, require=None, max_nva=None, max_vva=None, max_edge=None,
          checkpoint_rmse=None, threads=0, whole_squares=False, csv=None, summary=None, log=None):
    """Tests the ground surface of point, LAS or LAZ files (read together as
    one point set) against surveyed checkpoints, as `vork check` does.

    checkpoints: a checkpoint file (id, x, y, z [, group]; the library reads
    and checks it), or a sequence of (id, x, y, z[, group]) or a numpy
    structured array with fields id, x, y, z [, group]. classes: those of
    the surface (None: 2, ground). require: "QL0" ... "QL3", or max_nva /
    max_vva (metres). max_edge (metres; None: three times the nominal point
    spacing), checkpoint_rmse (metres, combined into the NVA RMSEz),
    threads (0: one per core) and whole_squares are `vork check`'s options.
    csv, summary: paths to write those files to (by default they are kept in
    the result only). log: called with each line of the printed table.
    Warnings of the check come as RuntimeWarning.
    """
    if isinstance(files, (str, bytes, os.PathLike)):
        files = [files]
    files = list(files)
    if not files:
        raise ValueError("no point files given")
    if classes is not None:
        if isinstance(classes, (str, bytes)) or not hasattr(classes, "__iter__"):
            raise TypeError("classes must be a sequence of class numbers, e.g. (2,) or (2, 8)")
        classes = list(classes)
        _warn_unmatched_classes(classes)
    if log is not None and not callable(log):
        raise TypeError("log must be callable")
    options = {"files": files, "classes": classes, "require": require, "max_nva": max_nva, "max_vva": max_vva,
               "max_edge": max_edge, "checkpoint_rmse": checkpoint_rmse, "threads": threads,
               "whole_squares": whole_squares, "log": log}
    options.update(_checkpoint_option(checkpoints))
    temp = tempfile.mkdtemp(prefix="vork-")
    try:
        options["csv"] = csv if csv is not None else os.path.join(temp, "checkpoints.csv")
        options["summary"] = summary if summary is not None else os.path.join(temp, "summary.json")
        return _check_and_collect(options, "vork check", 2)
    finally:
        shutil.rmtree(temp, ignore_errors=True)
