"""The quality-control options that came after the first binding, against
the command line: vork.check's table, CSV and summary are `vork check`'s,
its numbers those of the summary to the bit; the line-bias fit is that of
`vork run --line-bias`; a run with checkpoints is `vork run --checkpoints`."""
import concurrent.futures
import contextlib
import json
import math
import os
import subprocess
import threading
import warnings

import numpy as np
import pytest

import vork
from test_vork import run_cli, without_output_paths


@pytest.fixture(scope="session")
def cp_survey(cli, tmp_path_factory):
    """Three flightlines (the second 3 cm high) as one file and as a file
    per line, with 40 checkpoints on the true ground: (folder, single, split)."""
    folder = tmp_path_factory.mktemp("cp_survey")
    for form in ("single", "split"):
        subprocess.run([cli, "synth", "--lines", "3", "--length", "600", "--density", "1", f"--{form}",
                        "--checkpoints", "40", str(folder / form)], check=True, capture_output=True)
    listed = lambda form: sorted(str(p) for p in (folder / form).iterdir() if p.suffix == ".bin")
    return folder, listed("single"), listed("split")


def check_cli(cli, cwd, files, checkpoints, cli_args):
    """`vork check` with --csv and --summary; returns (stdout, csv, summary text, status)."""
    cmd = [cli, "check", "--checkpoints", checkpoints, "--csv", "cli.csv", "--summary", "cli.json", *cli_args, *files]
    done = subprocess.run(cmd, cwd=cwd, capture_output=True)
    assert done.returncode in (0, 4), done.stderr.decode()
    read = lambda name: open(os.path.join(cwd, name), newline="").read()
    return done.stdout.decode(), read("cli.csv"), read("cli.json"), done.returncode


@contextlib.contextmanager
def no_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        yield


def same_double(a, b):
    """A figure of the result against the summary's (null where NaN), as doubles."""
    return math.isnan(a) if b is None else a == b


STAT_KEYS = {"count": "count", "mean": "mean_m", "std_dev": "std_dev_m", "rmse": "rmse_m", "min": "min_m",
             "max": "max_m", "accuracy_95": "accuracy_95_m", "percentile_95": "percentile_95_abs_m",
             "rmse_combined": "rmse_with_checkpoints_m"}


def assert_stats(stats, summary_stats):
    for ours, theirs in STAT_KEYS.items():
        assert same_double(float(stats[ours]), summary_stats[theirs]), ours


def assert_check_is_the_summarys(c, doc):
    rows = doc["checkpoints"]
    assert c.checkpoints["id"].tolist() == [r["id"] for r in rows]
    assert c.checkpoints["group"].tolist() == [r["group"] for r in rows]
    assert c.checkpoints["flag"].tolist() == [r["flag"] for r in rows]
    for name in ("x", "y", "z", "lidar_z", "dz"):
        assert all(same_double(float(v), r[name]) for v, r in zip(c.checkpoints[name], rows)), name
    assert list(c.groups) == [g["name"] for g in doc["groups"]]
    for g in doc["groups"]:
        assert (c.groups[g["name"]]["kind"], c.groups[g["name"]]["checkpoints"]) == (g["kind"], g["checkpoints"])
        assert_stats(c.groups[g["name"]], g["statistics"])
    for name in ("nva", "vva", "overall"):
        assert_stats(getattr(c, name), doc[name])
    assert c.flag_counts == doc["flags"]
    assert c.outliers == [(o["id"], o["dz"]) for o in doc["outliers"]]
    assert c.warnings == doc["warnings"]
    req = doc["requirement"]
    assert (c.verdict, c.nva_verdict, c.vva_verdict) == (req["verdict"], req["nva_verdict"], req["vva_verdict"])
    assert c.max_edge == doc["settings"]["max_edge_m"]
    assert same_double(c.nominal_spacing, doc["settings"]["nominal_spacing_m"])
    assert c.points_read == sum(f["points"] for f in doc["files"])


CHECKS = [
    ("single", {}, []),
    ("single", {"checkpoint_rmse": 0.02, "require": "QL2"}, ["--checkpoint-rmse", "0.02", "--require", "QL2"]),
    # Limits the noise of the checkpoints fails: a verdict of "fail", exit status 4.
    ("single", {"classes": (2,), "max_nva": 0.01, "max_vva": 0.02, "threads": 3},
     ["--classes", "2", "--max-nva", "0.01", "--max-vva", "0.02", "--threads", "3"]),
    ("single", {"max_edge": 5.0, "whole_squares": True}, ["--max-edge", "5", "--whole-squares"]),
    ("split", {"require": "QL0", "threads": 1}, ["--require", "QL0", "--threads", "1"]),
    # No class of the survey: every checkpoint in a gap, the NVA "no data".
    ("single", {"classes": (9,), "require": "QL1"}, ["--classes", "9", "--require", "QL1"]),
]


@pytest.mark.parametrize("form,kwargs,cli_args", CHECKS, ids=[f"{f}-{' '.join(a)}" for f, _, a in CHECKS])
def test_check_gives_the_command_lines_table_csv_and_summary(form, kwargs, cli_args, cli, cp_survey, tmp_path,
                                                             monkeypatch):
    folder, single, split = cp_survey
    files = single if form == "single" else split
    checkpoints = str(folder / form / "checkpoints.csv")
    stdout, csv, summary, status = check_cli(cli, tmp_path, files, checkpoints, cli_args)
    monkeypatch.chdir(tmp_path)
    lines = []
    with pytest.warns(RuntimeWarning) if json.loads(summary)["check"]["warnings"] else no_warning():
        c = vork.check(files, checkpoints=checkpoints, log=lines.append, **kwargs)
    assert c.summary() == summary  # the same bytes: the summary names neither the CSV nor itself
    assert c.csv_text == csv
    assert c.table == "".join(lines) == stdout
    assert_check_is_the_summarys(c, json.loads(summary)["check"])
    assert (status == 4) == (c.verdict in ("fail", "no data"))
    assert c.overall["count"] == sum(c.flag_counts[f] for f in ("ok", "vertex", "edge"))


def test_check_writes_the_csv_and_summary_it_is_given(cli, cp_survey, tmp_path):
    folder, single, _ = cp_survey
    checkpoints = str(folder / "single" / "checkpoints.csv")
    _, csv, summary, _ = check_cli(cli, tmp_path, single, checkpoints, [])
    with pytest.warns(RuntimeWarning):
        c = vork.check(single, checkpoints, csv=tmp_path / "py.csv", summary=tmp_path / "py.json")
    assert (tmp_path / "py.csv").read_text() == csv == c.csv_text
    assert (tmp_path / "py.json").read_text() == summary == c.summary()
    c.write_csv(tmp_path / "again.csv")
    assert (tmp_path / "again.csv").read_text() == csv


def test_a_checkpoint_list_gives_the_files_figures(cp_survey):
    folder, single, _ = cp_survey
    with pytest.warns(RuntimeWarning):
        from_file = vork.check(single, str(folder / "single" / "checkpoints.csv"), require="QL2")
    given = from_file.checkpoints[["id", "x", "y", "z", "group"]]
    as_tuples = [tuple(row) for row in given.tolist()]
    for checkpoints in (given, as_tuples):
        with pytest.warns(RuntimeWarning):
            listed = vork.check(single, checkpoints, require="QL2")
        assert listed.checkpoints.dtype == from_file.checkpoints.dtype
        for name in listed.checkpoints.dtype.names:
            a, b = listed.checkpoints[name], from_file.checkpoints[name]
            assert np.array_equal(a, b, equal_nan=a.dtype.kind == "f"), name
        assert (listed.nva, listed.vva, listed.overall, listed.verdict) == \
            (from_file.nva, from_file.vva, from_file.overall, from_file.verdict)
        a, b = listed.summary_dict(), from_file.summary_dict()
        assert a["check"]["settings"].pop("checkpoints") is None
        b["check"]["settings"].pop("checkpoints")
        assert a == b


BAD_CHECKPOINT_FILES = [
    ("id,x,y,z\nCP1,1,2,3\nCP2,1,abc,3\n", "line 3: y 'abc' is not a finite number"),
    ("CP1,1,2,3\nCP2,4,5,6\nCP1,7,8,9\n", "line 3: duplicate id 'CP1' (first on line 1)"),
    ("CP1;1;2;3\nCP2;1;2;nan\n", "line 2: z 'nan' is not a finite number"),
    ("# a comment, and nothing else\n", "holds no checkpoint"),
]


@pytest.mark.parametrize("text,reason", BAD_CHECKPOINT_FILES, ids=[r for _, r in BAD_CHECKPOINT_FILES])
def test_a_bad_checkpoint_file_is_refused_with_the_librarys_reason(text, reason, cli, cp_survey, tmp_path):
    _, single, _ = cp_survey
    path = tmp_path / "cp.csv"
    path.write_text(text)
    csv = tmp_path / "out.csv"
    done = subprocess.run([cli, "check", "--checkpoints", str(path), *single], capture_output=True)
    assert done.returncode == 1
    with pytest.raises(ValueError) as caught:
        vork.check(single, path, csv=csv)
    assert isinstance(caught.value, vork.Error) and caught.value.code == "argument"
    assert reason in caught.value.reason
    assert done.stderr.decode() == f"vork check: {caught.value.reason}\n"
    assert not csv.exists()


def test_a_missing_checkpoint_file_is_refused(cp_survey, tmp_path):
    _, single, _ = cp_survey
    with pytest.raises(vork.Error, match="cannot open checkpoint file .*no_such.csv"):
        vork.check(single, tmp_path / "no_such.csv")


BAD_CHECK_OPTIONS = [
    ({"max_edge": 30.0}, vork.ArgumentError, "max edge must be a number from 0"),
    ({"require": "QL9"}, vork.ArgumentError, "unknown quality level 'QL9'"),
    ({"require": "QL2", "max_nva": 0.1}, vork.ArgumentError, "give a quality level or explicit limits, not both"),
    ({"checkpoint_rmse": -0.01}, vork.ArgumentError, "RMSEz must be a finite number of 0 or more"),
    ({"max_vva": float("inf")}, vork.ArgumentError, "the NVA and VVA limits must be finite"),
    ({"threads": "4"}, TypeError, "threads must be a whole number"),
    ({"max_edge": "5"}, TypeError, "max_edge must be a number"),
    ({"classes": 2}, TypeError, "classes must be a sequence"),
    ({"checkpoints": b"cp.csv"}, TypeError, "checkpoints must be a path given as text"),
    ({"checkpoints": [("CP1", 1.0, 2.0)]}, TypeError, r"checkpoint 1 must be \(id, x, y, z\)"),
    ({"checkpoints": [("CP1", 1.0, 2.0, "3")]}, TypeError, "checkpoint 1: z must be a number"),
    ({"checkpoints": [(1.5, 1.0, 2.0, 3.0)]}, TypeError, "checkpoint 1: the id must be text"),
    ({"checkpoints": [("CP1", 1.0, 2.0, 3.0), ("CP1", 4.0, 5.0, 6.0)]}, vork.ArgumentError,
     "duplicate id 'CP1' \\(checkpoints 1 and 2\\)"),
    ({"checkpoints": [("CP1", 1.0, float("nan"), 3.0)]}, vork.ArgumentError, "has a coordinate that is not finite"),
    ({"checkpoints": [("CP\0x", 1.0, 2.0, 3.0)]}, ValueError, "holds a NUL character"),
    ({"checkpoints": []}, ValueError, "the checkpoint list is empty"),
    ({"log": 5}, TypeError, "log must be callable"),
]


@pytest.mark.parametrize("kwargs,error,message", BAD_CHECK_OPTIONS, ids=[m for *_, m in BAD_CHECK_OPTIONS])
def test_bad_check_options_are_refused_with_the_librarys_reason(kwargs, error, message, cp_survey, tmp_path):
    folder, single, _ = cp_survey
    kwargs = {"checkpoints": str(folder / "single" / "checkpoints.csv"), **kwargs}
    csv = tmp_path / "out.csv"
    with pytest.raises(error, match=message):
        vork.check(single, csv=csv, **kwargs)
    assert not csv.exists()


def test_an_output_that_names_the_checkpoint_file_is_refused_untouched(cp_survey, tmp_path):
    folder, single, _ = cp_survey
    path = tmp_path / "cp.csv"
    path.write_bytes((folder / "single" / "checkpoints.csv").read_bytes())
    before = path.read_bytes()
    with pytest.raises(vork.ArgumentError, match="is the checkpoint file"):
        vork.check(single, path, csv=path)
    assert path.read_bytes() == before


def test_a_log_that_raises_is_raised_again(cp_survey):
    folder, single, _ = cp_survey

    def log(line):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        vork.check(single, str(folder / "single" / "checkpoints.csv"), checkpoint_rmse=0.02, log=log)


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_checks_in_threads_at_once_give_one_check_results(cp_survey):
    folder, single, split = cp_survey
    jobs = [(single, "single", {}), (split, "split", {"require": "QL2"}), (single, "single", {"max_edge": 4.0})] * 2
    call = lambda job: vork.check(job[0], str(folder / job[1] / "checkpoints.csv"), checkpoint_rmse=0.02, threads=2,
                                  **job[2])
    alone = [call(job) for job in jobs]
    barrier = threading.Barrier(len(jobs))

    def together(job):
        barrier.wait()
        return call(job)

    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        results = list(pool.map(together, jobs))
    for a, b in zip(alone, results):
        assert (a.summary(), a.csv_text, a.table) == (b.summary(), b.csv_text, b.table)


# ---- vork.run with checkpoints ---------------------------------------------------------


@pytest.mark.parametrize("kwargs,cli_args", [({}, []), ({"require": "QL2", "threads": 2}, ["--require", "QL2", "--threads", "2"])])
def test_a_run_with_checkpoints_gives_the_command_lines_summary(kwargs, cli_args, cli, cp_survey, tmp_path):
    folder, single, _ = cp_survey
    checkpoints = str(folder / "single" / "checkpoints.csv")
    report, grid, stdout, summary, status = run_cli(cli, tmp_path, single, ["--checkpoints", checkpoints, *cli_args])
    lines = []
    with pytest.warns(RuntimeWarning):
        result = vork.run(single, checkpoints=checkpoints, log=lines.append, **kwargs)
    assert (result.report_text, result.grid_text) == (report, grid)
    assert without_output_paths(result.summary_dict()) == without_output_paths(summary)
    assert_check_is_the_summarys(result.check, summary["checkpoints"])
    assert result.check.summary() is None
    # The command line prints the run's lines, then its verdict and the check's table.
    assert stdout.startswith("".join(lines[:len(lines) - result.check.table.count("\n")]))
    assert stdout.endswith(result.check.table)
    assert (status == 4) == ("fail" in (result.verdict, result.check.verdict))


def test_checkpoints_go_with_files_only(cp_survey, tmp_path):
    folder, single, _ = cp_survey
    checkpoints = str(folder / "single" / "checkpoints.csv")
    with pytest.raises(ValueError, match="checkpoints go with files"):
        vork.run(joblist=folder / "single" / "joblist", checkpoints=checkpoints)
    with pytest.raises(TypeError, match="run_arrays takes no checkpoints"):
        vork.run_arrays(np.zeros(2, np.int32), np.zeros(2, np.int32), np.zeros(2, np.int32), np.zeros(2, np.uint8),
                        np.zeros(2, np.uint16), 0.01, 0, checkpoints=checkpoints)


def test_a_run_whose_check_fails_raises_the_checks_reason(cp_survey, tmp_path):
    _, single, _ = cp_survey
    bad = tmp_path / "cp.csv"
    bad.write_text("CP1,1,2,3\nCP2,1,2\n")
    report = tmp_path / "report.txt"
    with pytest.raises(vork.ArgumentError, match="line 2"):
        vork.run(single, report=report, checkpoints=bad)
    assert report.read_text() != ""  # the run itself completed, as on the command line


# ---- The line-bias fit -----------------------------------------------------------------


def assert_line_bias_is_the_summarys(result, summary):
    bias = summary["line_bias"]
    assert result.line_bias.dtype == vork.LINE_BIAS_DTYPE
    assert result.line_bias["line"].tolist() == [l["line"] for l in bias["lines"]]
    for row, line in zip(result.line_bias, bias["lines"]):
        assert (bool(row["estimated"]), int(row["pairs"]), bool(row["misfit"])) == \
            (line["estimated"], line["pairs"], line["misfit"])
        assert int(row["block"]) == (-1 if line["block"] is None else line["block"])
        for ours, theirs in (("offset", "offset_m"), ("std_error", "std_error_m"), ("worst_residual", "worst_residual_m")):
            assert same_double(float(row[ours]), line[theirs]), ours
    assert [(p["point_line"], p["surface_line"]) for p in bias["pairs"]] == \
        [(int(r["point_line"]), int(r["surface_line"])) for r in result.pair_residuals]
    assert all(same_double(float(r["residual"]), p["residual_m"]) for r, p in zip(result.pair_residuals, bias["pairs"]))
    assert result.line_bias_sigma == bias["sigma_m"]


LINE_BIAS_RUNS = [
    ("single", {"line_bias": True}, ["--line-bias"]),
    ("single", {"line_bias": True, "line_bias_tolerance": 0.00001, "threads": 3},
     ["--line-bias", "--line-bias-tolerance", "0.00001", "--threads", "3"]),
    ("split", {"line_bias": True, "merge": True}, ["--line-bias", "--merge"]),
    # Without merge, a file per line measures nothing: no line is estimated.
    ("split", {"line_bias": True}, ["--line-bias"]),
]


@pytest.mark.parametrize("form,kwargs,cli_args", LINE_BIAS_RUNS, ids=[f"{f}-{' '.join(a)}" for f, _, a in LINE_BIAS_RUNS])
def test_line_bias_gives_the_command_lines_figures(form, kwargs, cli_args, cli, cp_survey, tmp_path):
    folder, single, split = cp_survey
    files = single if form == "single" else split
    report, grid, _, summary, _ = run_cli(cli, tmp_path, files, cli_args)
    result = vork.run(files, **kwargs)
    assert (result.report_text, result.grid_text) == (report, grid)
    assert without_output_paths(result.summary_dict()) == without_output_paths(summary)
    assert_line_bias_is_the_summarys(result, summary)
    if kwargs.get("line_bias_tolerance"):
        assert result.line_bias["misfit"].any()


def test_the_raised_line_stands_above_its_block(cp_survey):
    _, single, _ = cp_survey
    result = vork.run(single, line_bias=True)
    offsets = dict(zip(result.line_bias["line"].tolist(), result.line_bias["offset"].tolist()))
    # Line 2 is 3 cm high among three lines: +0.02 m, the others -0.01 m.
    assert abs(offsets[2] - 0.02) < 0.002 and abs(offsets[1] + 0.01) < 0.002 and abs(offsets[3] + 0.01) < 0.002
    assert abs(sum(offsets.values())) < 1e-12
    plain = vork.run(single)
    assert plain.line_bias is None and plain.pair_residuals is None and "line_bias" not in plain.summary_dict()
    assert (plain.report_text, plain.grid_text) == (result.report_text, result.grid_text)


@pytest.mark.parametrize("kwargs,error,message", [
    ({"line_bias_tolerance": 0.02}, ValueError, "line_bias_tolerance goes with line_bias=True"),
    ({"line_bias": True, "line_bias_tolerance": -1.0}, vork.ArgumentError,
     "the line-bias tolerance must be a positive number of metres"),
    ({"line_bias": True, "line_bias_tolerance": "0.01"}, TypeError, "line_bias_tolerance must be a number"),
])
def test_bad_line_bias_options_are_refused(kwargs, error, message, cp_survey):
    _, single, _ = cp_survey
    with pytest.raises(error, match=message):
        vork.run(single, **kwargs)
