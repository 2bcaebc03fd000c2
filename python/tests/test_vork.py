"""The Python binding against the command line: the same runs give the same
report, grid file, progress lines and summary, and the result's numbers are
the summary's to the bit."""
import concurrent.futures
import json
import math
import os
import shutil
import signal
import subprocess
import threading

import numpy as np
import pytest

import vork
from conftest import SHARED, shared

CONFORMANCE = os.path.join(SHARED, "conformance")
CASES = sorted(d for d in os.listdir(CONFORMANCE)
               if os.path.isfile(os.path.join(CONFORMANCE, d, "args"))) if os.path.isdir(CONFORMANCE) else []

POINT_DTYPE = np.dtype([("x", "<i4"), ("y", "<i4"), ("z", "<i4"), ("point_class", "u1"), ("r0", "V3"),
                        ("line", "<u2"), ("r1", "V2")])
TAGGED_DTYPE = np.dtype(POINT_DTYPE.descr + [("tag", "<i4")])


def options_of(args):
    """The keyword arguments of the command-line options of a conformance case."""
    words = args.split()
    names = {"--classes": "classes", "--cell-size": "cell_size", "--dz-limit": "dz_limit"}
    kwargs = {}
    for flag, value in zip(words[::2], words[1::2]):
        if flag == "--classes":
            kwargs["classes"] = [int(c) for c in value.split(",") if c]
        else:
            kwargs[names[flag]] = float(value)
    return kwargs


def run_cli(cli, cwd, inputs, cli_args):
    """`vork run` with a summary; returns (report, grid, stdout, summary dict, status)."""
    cmd = [cli, "run", "--report", "cli_report.txt", "--grid", "cli_grid.txt", "--summary", "cli_summary.json",
           "--progress", "lines", *cli_args, "--", *inputs]
    done = subprocess.run(cmd, cwd=cwd, capture_output=True)
    read = lambda name: open(os.path.join(cwd, name), newline="").read()
    summary = json.loads(read("cli_summary.json")) if done.returncode in (0, 3, 4) else None
    return read("cli_report.txt"), read("cli_grid.txt"), done.stdout.decode(), summary, done.returncode


def without_output_paths(summary):
    summary = json.loads(json.dumps(summary))
    summary["settings"]["report"] = summary["settings"]["grid"] = None
    summary["settings"]["job_list"] = None
    return summary


def assert_numbers_are_the_summarys(result, summary):
    """The result's numbers against the summary's, compared as doubles (==, no tolerance)."""
    g = summary["global"]
    assert result.observations == g["observations"]
    assert result.rms == g["rms_m"]
    assert result.max_dz == g["max_dz_m"]
    assert result.histogram.tolist() == summary["histogram"]["counts"]
    assert [result.levels[l["percent"]] for l in summary["histogram"]["levels"]] == \
        [None if l["below_mm"] < 0 else l["below_mm"] for l in summary["histogram"]["levels"]]
    lines = summary["flightlines"]
    assert [int(r["line"]) for r in result.lines] == [l["line"] for l in lines]
    for row, line in zip(result.lines, lines):
        assert (row["observations"], row["mean"], row["rms"], row["max_dz"]) == \
            (line["observations"], line["mean_m"], line["rms_m"], line["max_dz_m"])
        assert row["verdict"] == line["verdict"]
    pairs = summary["pairs"]
    assert len(result.pairs) == len(pairs)
    for row, pair in zip(result.pairs, pairs):
        assert (row["point_line"], row["surface_line"]) == (pair["point_line"], pair["surface_line"])
        acc = pair["accepted"]
        assert (row["observations"], row["mean"], row["rms"], row["max_dz"]) == \
            (acc["observations"], acc["mean_m"], acc["rms_m"], acc["max_dz_m"])


@pytest.mark.parametrize("case", CASES)
def test_conformance_case_gives_the_command_lines_outputs(case, cli, tmp_path):
    folder = tmp_path / case
    shutil.copytree(os.path.join(CONFORMANCE, case), folder)
    args = open(folder / "args").read()
    status = int(open(folder / "status").read())
    cmd = [cli, "run", "joblist", "cli_report.txt", "cli_grid.txt", *args.split(), "--summary", "cli_summary.json"]
    done = subprocess.run(cmd, cwd=folder, capture_output=True)
    assert done.returncode == status
    lines = []
    os.chdir(folder)
    if status not in (0, 3):
        with pytest.raises(vork.Error):
            vork.run(joblist="joblist", log=lines.append, **options_of(args))
        return
    result = vork.run(joblist="joblist", log=lines.append, **options_of(args))
    assert result.report_text == open("cli_report.txt", newline="").read()
    assert result.grid_text == open("cli_grid.txt", newline="").read()
    assert "".join(lines) == done.stdout.decode()
    summary = json.load(open("cli_summary.json"))
    assert without_output_paths(result.summary_dict()) == without_output_paths(summary)
    assert_numbers_are_the_summarys(result, summary)
    assert result.outcome == ("completed" if status == 0 else "completed with gaps")


LAS_RUNS = [
    ("sample_c.las", {"classes": (2, 6)}, ["--classes", "2,6"]),
    ("faceraster.las", {"cell_size": 2.0, "dz_limit": 0.2}, ["--cell-size", "2", "--dz-limit", "0.2"]),
    ("autzen-thin.las", {"classes": (1, 2)}, ["--classes", "1,2"]),
    ("laz/faceraster.laz", {"cell_size": 2.0}, ["--cell-size", "2"]),
    ("laz/point-color.laz", {"classes": (1, 2)}, ["--classes", "1,2"]),
    ("sample_c.las", {"classes": (2, 6), "require": "QL1"}, ["--classes", "2,6", "--require", "QL1"]),
    ("sample_c.las", {"classes": (2, 6), "returns": "last", "max_slope": 30.0},
     ["--classes", "2,6", "--returns", "last", "--max-slope", "30"]),
    ("sample_c.las", {"classes": (2, 6), "returns": "first"}, ["--classes", "2,6", "--returns", "first"]),
    ("sample_c.las", {"classes": (6,), "max_rms": 0.05, "max_abs": 0.3, "threads": 3},
     ["--classes", "6", "--max-rms", "0.05", "--max-abs", "0.3", "--threads", "3"]),
]


@pytest.mark.parametrize("name,kwargs,cli_args", LAS_RUNS, ids=[f"{n}-{'-'.join(a)}" for n, _, a in LAS_RUNS])
def test_las_run_gives_the_command_lines_outputs(name, kwargs, cli_args, cli, tmp_path):
    path = shared("data", name)
    report, grid, stdout, summary, status = run_cli(cli, tmp_path, [path], cli_args)
    assert status in (0, 4)
    lines = []
    result = vork.run([path], log=lines.append, **kwargs)
    assert result.report_text == report
    assert result.grid_text == grid
    # The command line prints its verdict table after the run's own lines.
    judged = any(a in cli_args for a in ("--require", "--max-rms", "--max-abs"))
    assert stdout.startswith("".join(lines)) if judged else "".join(lines) == stdout
    assert without_output_paths(result.summary_dict()) == without_output_paths(summary)
    assert_numbers_are_the_summarys(result, summary)
    assert (status == 4) == (result.verdict in ("fail", "no data"))


def test_merged_swath_files_give_the_command_lines_outputs(cli, survey, tmp_path):
    files = survey["split"]
    report, grid, _, summary, status = run_cli(cli, tmp_path, files, ["--merge"])
    result = vork.run(files, merge=True)
    assert result.observations > 0
    assert (result.report_text, result.grid_text) == (report, grid)
    assert without_output_paths(result.summary_dict()) == without_output_paths(summary)
    assert_numbers_are_the_summarys(result, summary)


def test_the_grid_is_the_geotiffs_raster_with_its_geotransform(tmp_path):
    rasterio = pytest.importorskip("rasterio")
    path = shared("data", "sample_c.las")
    tif = tmp_path / "rms.tif"
    result = vork.run([path], classes=(2, 6), geotiff=tif, crs="EPSG:26910")
    with rasterio.open(tif) as ds:
        band = ds.read(1)
        assert ds.transform.to_gdal() == result.transform
        assert ds.crs.to_epsg() == 26910
    assert result.grid.shape == band.shape
    measured = ~np.isnan(result.grid)
    assert np.array_equal(measured, band != -9999.0)
    assert np.array_equal(result.grid[measured].astype(np.float32), band[measured])
    assert result.crs == "EPSG:26910"
    # The grid written from Python reads back unchanged.
    out = tmp_path / "from_python.tif"
    with rasterio.open(out, "w", driver="GTiff", width=result.grid.shape[1], height=result.grid.shape[0], count=1,
                       dtype="float64", transform=rasterio.Affine.from_gdal(*result.transform), crs=result.crs,
                       nodata=float("nan")) as ds:
        ds.write(result.grid, 1)
    with rasterio.open(out) as ds:
        assert np.array_equal(ds.read(1), result.grid, equal_nan=True)


def test_a_grid_kept_for_python_changes_no_output(cli, tmp_path):
    path = shared("data", "sample_c.las")
    with_grid = vork.run([path], classes=(2, 6))
    without = vork.run([path], classes=(2, 6), keep_grid=False)
    assert without.grid is None
    assert (with_grid.report_text, with_grid.grid_text, with_grid.summary()) == \
        (without.report_text, without.grid_text, without.summary())


def read_point_file(path):
    raw = open(path, "rb").read()
    count, upm = np.frombuffer(raw, "<i4", 2, 16)
    offsets = np.frombuffer(raw, "<f8", 3, 24)
    tag_flag = np.frombuffer(raw, "<i4", 1, 48)[0]
    points = np.frombuffer(raw, TAGGED_DTYPE if tag_flag > 0 else POINT_DTYPE, count, 56)
    return points, int(upm), offsets


def arrays_of(points, upm, offsets):
    """The point file's points as run_arrays takes them, in file units."""
    scale = 1.0 / upm
    offset = [-o / upm for o in offsets]
    return (np.ascontiguousarray(points["x"]), np.ascontiguousarray(points["y"]), np.ascontiguousarray(points["z"]),
            np.ascontiguousarray(points["point_class"]), np.ascontiguousarray(points["line"]), scale, offset)


def same_run(a, b):
    assert a.report_text == b.report_text
    assert a.grid_text == b.grid_text
    assert np.array_equal(a.grid, b.grid, equal_nan=True)
    assert np.array_equal(a.lines, b.lines) and np.array_equal(a.pairs, b.pairs)
    summary_a, summary_b = a.summary_dict(), b.summary_dict()
    summary_a.pop("point_files"), summary_b.pop("point_files")
    assert summary_a == summary_b


@pytest.mark.parametrize("source", ["las_sample_c_c2_cs5_dz0.5/sample_c.bin", "survey"])
def test_arrays_of_a_point_file_give_the_files_run(source, survey):
    path = survey["single"][0] if source == "survey" else shared("conformance", source)
    points, upm, offsets = read_point_file(path)
    from_file = vork.run([path], classes=(2, 6))
    x, y, z, cls, line, scale, offset = arrays_of(points, upm, offsets)
    same_run(vork.run_arrays(x, y, z, cls, line, scale, offset, classes=(2, 6)), from_file)
    # The same points in metres, as float64.
    xm, ym, zm = ((a.astype(np.float64) * scale + o) for a, o in zip((x, y, z), offset))
    same_run(vork.run_arrays(xm, ym, zm, cls, line, scale, offset, classes=(2, 6)), from_file)


def small_arrays(n=100):
    rng = np.random.default_rng(1)
    x = rng.integers(0, 10000, n).astype(np.int32)
    return dict(x=x, y=x[::-1].copy(), z=np.zeros(n, np.int32), classification=np.full(n, 2, np.uint8),
                point_source_id=np.repeat(np.array([1, 2], np.uint16), n // 2), scale=0.01, offset=(0, 0, 0))


def float_x(n=100):
    return np.linspace(0.0, 99.0, n)


BAD_ARRAYS = [
    ("x", lambda a: a["x"][:-1], ValueError, "x holds 99 points"),  # any array of another length...
    ("z", lambda a: a["z"][:-1], ValueError, "z holds 99 points, x holds 100"),
    ("classification", lambda a: a["classification"].astype(np.int64), TypeError,
     "classification must be uint8, not int64"),
    ("point_source_id", lambda a: a["point_source_id"].astype(np.int32), TypeError,
     "point_source_id must be uint16, not int32"),
    ("x", lambda a: a["x"].astype(np.float32), TypeError, "x must be int32 (file units) or float64 (metres), not float32"),
    ("y", lambda a: np.repeat(a["y"], 2)[::2], ValueError, "y is not contiguous"),
    ("x", lambda a: a["x"].reshape(10, 10), ValueError, "x must be one-dimensional"),
    ("x", lambda a: np.where(np.arange(100) == 7, np.nan, float_x()), ValueError, "x[7] is NaN"),
    ("z", lambda a: np.full(100, 1e12), ValueError, "z[0] does not fit 32 bits"),
    ("x", lambda a: list(range(100)), TypeError, "x must be a numpy array"),
    ("scale", lambda a: 0.003, ValueError, "is not 1/n metre"),
    ("scale", lambda a: (0.01, 0.01), ValueError, "scale must be a number or three numbers"),
    ("offset", lambda a: (0, float("inf"), 0), ValueError, "offsets must be finite"),
]


@pytest.mark.parametrize("field,make,error,message", BAD_ARRAYS, ids=[m for *_, m in BAD_ARRAYS])
def test_bad_arrays_are_refused_by_name(field, make, error, message):
    arrays = small_arrays()
    if message == "x holds 99 points":  # a short x makes every other array the odd one out
        message = "y holds 100 points, x holds 99"
    arrays[field] = make(arrays)
    with pytest.raises(error, match=message.replace("[", r"\[").replace("(", r"\(").replace(")", r"\)")):
        vork.run_arrays(**arrays)


BAD_OPTIONS = [
    ({"cell_size": 0}, vork.ArgumentError, "the cell size must be a positive number of metres"),
    ({"cell_size": float("inf")}, vork.ArgumentError, "the cell size must be a positive number of metres"),
    ({"dz_limit": float("nan")}, vork.ArgumentError, "the dz limit is not a number"),
    ({"threads": -1}, vork.ArgumentError, "the thread count is negative"),
    ({"returns": "middle"}, vork.ArgumentError, "the returns selection is not one of all, first, last and single"),
    ({"max_slope": 90}, vork.ArgumentError, "the slope limit must be above 0 and below 90 degrees"),
    ({"require": "QL9"}, vork.ArgumentError, "unknown quality level 'QL9'"),
    ({"require": "QL1", "max_rms": 0.1}, vork.ArgumentError, "a quality level and explicit limits cannot both"),
    ({"crs": "/etc/passwd"}, vork.ArgumentError, "the coordinate system must be given as EPSG:n"),
    ({"cell_size": "5"}, TypeError, "cell_size must be a number, not str"),
    ({"threads": 1.5}, TypeError, "threads must be a whole number"),
    ({"classes": 2}, TypeError, "classes must be a sequence"),
    ({"classes": [2.5]}, TypeError, "classes must be whole numbers"),
    ({"cellsize": 5}, TypeError, "unknown option 'cellsize'"),
    ({"progress": 3}, TypeError, "progress must be callable"),
    ({"threads": 2**70}, ValueError, "threads does not fit 64 bits"),
    ({"classes": [2**40]}, ValueError, "a class does not fit 32 bits"),
    ({"summary": "s.json\0/etc/x"}, ValueError, "summary holds a NUL character"),
    ({"crs": "EPSG:4326\0"}, ValueError, "crs holds a NUL character"),
]


@pytest.mark.parametrize("kwargs,error,message", BAD_OPTIONS, ids=[m for *_, m in BAD_OPTIONS])
def test_bad_options_are_refused_with_the_librarys_reason(kwargs, error, message, tmp_path):
    path = shared("data", "sample_c.las")
    report = tmp_path / "report.txt"
    with pytest.raises(error, match=message) as caught:
        vork.run([path], report=report, **kwargs)
    if error is vork.ArgumentError:
        assert caught.value.code == "argument" and isinstance(caught.value, ValueError)
    assert not report.exists()  # refused before any file was touched


def test_an_output_that_names_an_input_is_refused_untouched(tmp_path):
    path = tmp_path / "copy.las"
    shutil.copy(shared("data", "sample_c.las"), path)
    before = path.read_bytes()
    with pytest.raises(vork.ArgumentError, match="would overwrite the point file"):
        vork.run([path], report=path)
    assert path.read_bytes() == before


def test_failures_raise_vork_error_with_code_and_reason(tmp_path):
    bad = tmp_path / "short.bin"
    bad.write_bytes(b"\0" * 30)
    with pytest.raises(vork.Error) as caught:
        vork.run([bad])
    assert caught.value.code == "point_file" and str(bad) in caught.value.reason
    with pytest.raises(vork.Error) as caught:
        vork.run(joblist=tmp_path / "no_such_joblist")
    assert caught.value.code == "job_list"


def test_a_missing_file_is_passed_over(tmp_path):
    path = shared("data", "sample_c.las")
    missing = str(tmp_path / "missing.las")
    result = vork.run([missing, path], classes=(2, 6))
    assert result.outcome == "completed with gaps"
    assert result.passed_over == [missing]
    assert result.observations == vork.run([path], classes=(2, 6)).observations


@pytest.mark.parametrize("hook", ["progress", "log"])
def test_a_callback_that_raises_stops_the_run(hook, survey, tmp_path):
    calls = []

    def callback(arg):
        calls.append(arg)
        if len(calls) == 3:
            raise RuntimeError("stop here")

    report = tmp_path / "report.txt"
    with pytest.raises(RuntimeError, match="stop here"):
        vork.run(survey["single"], report=report, threads=4, **{hook: callback})
    assert len(calls) == 3  # not called again once it raised
    assert report.read_text() == ""  # a cancelled run leaves its report empty, like any failed run
    # The run after it is whole.
    assert vork.run(survey["single"], report=report).report_text == report.read_text() != ""


def test_ctrl_c_cancels_a_run(survey):
    def interrupt(status):
        if status["squares_done"] == 2:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        vork.run(survey["single"], progress=interrupt)


def test_progress_reports_every_square(survey):
    seen = []
    result = vork.run(survey["single"], progress=seen.append)
    assert seen[0]["squares_done"] == 0
    assert seen[-1]["squares_done"] == seen[-1]["squares_total"] == len(seen) - 1
    assert seen[-1]["points_done"] == result.summary_dict()["point_files"][0]["points"]


def test_runs_in_threads_at_once_give_one_run_results(survey):
    las = shared("data", "sample_c.las")
    jobs = [(survey["single"], {}), ([las], {"classes": (2, 6)}), (survey["single"], {"cell_size": 10.0}), ([las], {})] * 2
    alone = [vork.run(files, threads=2, **kw) for files, kw in jobs]
    barrier = threading.Barrier(len(jobs))

    def together(job):
        barrier.wait()
        return vork.run(job[0], threads=2, **job[1])

    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        results = list(pool.map(together, jobs))
    for a, b in zip(alone, results):
        assert (a.report_text, a.grid_text, a.summary()) == (b.report_text, b.grid_text, b.summary())


def test_write_report_writes_the_report_file(tmp_path, cli):
    path = shared("data", "sample_c.las")
    report, grid, *_ = run_cli(cli, tmp_path, [path], [])
    result = vork.run([path])
    result.write_report(tmp_path / "r.txt")
    result.write_grid(tmp_path / "g.txt")
    assert (tmp_path / "r.txt").read_bytes() == report.encode()
    assert (tmp_path / "g.txt").read_bytes() == grid.encode()
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".vork-")] == []


def test_the_line_table_and_levels():
    result = vork.run([shared("data", "sample_c.las")], classes=(2, 6))
    assert result.lines.dtype == vork.LINE_DTYPE
    stats = result.line_stats
    assert set(stats) == {54, 55, 56, 58}
    assert sum(s["observations"] for s in stats.values()) == result.observations
    assert list(result.levels) == [50, 70, 80, 90, 95, 98]
    assert result.histogram.dtype == np.int32 and result.histogram.shape == (1000,)
    assert math.isclose(float(np.nanmax(result.grid)), max(float(l.split()[2]) for l in result.grid_text.splitlines()),
                        abs_tol=0.0006)


def test_the_readmes_example_runs(survey, tmp_path, monkeypatch):
    pytest.importorskip("rasterio")
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    block = readme.split("## From Python", 1)[1].split("\n\n")[2]
    code = "\n".join(line[4:] for line in block.splitlines())
    assert '["line1.laz", "line2.laz"]' in code
    monkeypatch.chdir(tmp_path)
    exec(code.replace('["line1.laz", "line2.laz"]', repr(survey["split"])), {})
    import rasterio
    with rasterio.open(tmp_path / "rms.tif") as ds:
        assert ds.count == 1 and ds.width > 1


def test_a_refused_run_over_arrays_ends_its_feed():
    # More points than the pipe holds: the feed is blocked when the run refuses its options.
    n = 1_000_000
    arrays = small_arrays(n)
    with pytest.raises(vork.ArgumentError, match="the cell size must be a positive number of metres"):
        vork.run_arrays(**arrays, cell_size=0)


def test_per_axis_scales_put_the_points_on_the_finest_scale(survey):
    points, upm, offsets = read_point_file(survey["single"][0])
    assert upm == 100
    x, y, z, cls, line, scale, offset = arrays_of(points, upm, offsets)
    # z given in millimetres on a scale of its own, x and y in centimetres.
    z_mm = (z.astype(np.int64) * 10).astype(np.int32)
    coarse = vork.run_arrays(x, y, z_mm, cls, line, (0.01, 0.01, 0.001), offset)
    fine = vork.run_arrays((x * 10).astype(np.int32), (y * 10).astype(np.int32), z_mm, cls, line, 0.001, offset)
    same_run(coarse, fine)
    assert coarse.observations > 0


def test_a_grid_too_large_to_keep_leaves_the_run_with_a_warning():
    # Two overlapping patches 100 km apart on both axes: 20000 x 20000 sub-areas of 5 m.
    step = np.arange(20, dtype=np.int32) * 100
    gx, gy = np.meshgrid(step, step)
    patch = np.concatenate([gx.ravel(), gx.ravel() + 50]), np.concatenate([gy.ravel(), gy.ravel() + 50])
    x = np.concatenate([patch[0], patch[0] + 10_000_000]).astype(np.int32)
    y = np.concatenate([patch[1], patch[1] + 10_000_000]).astype(np.int32)
    n = len(x)
    z = np.tile(np.repeat(np.array([0, 10], np.int32), 400), 2)
    line = np.tile(np.repeat(np.array([1, 2], np.uint16), 400), 2)
    with pytest.warns(RuntimeWarning, match="the sub-area raster was not kept: the raster would be"):
        result = vork.run_arrays(x, y, z, np.full(n, 2, np.uint8), line, 0.01, 0)
    assert result.grid is None and result.observations > 0
    assert result.grid_text.count("\n") > 0
