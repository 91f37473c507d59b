"""The examples run: the study against Octave's file, the experiment loop with its report."""

import os
import runpy
import subprocess
import sys

import pytest

from octave import SOURCE, needs_octave, run_octave

EXAMPLES = os.path.join(SOURCE, "python", "examples")
pytestmark = pytest.mark.skipif(not SOURCE, reason="MIXLPT_SOURCE (the source tree) not given")


def load(name):
    return runpy.run_path(os.path.join(EXAMPLES, name), run_name="example")


@needs_octave
def test_study_matches_the_file_octave_wrote(tmp_path):
    script = open(os.path.join(EXAMPLES, "study_octave.m")).read().replace("args = argv ();", "args = {'study.bin'};")
    run_octave(script, tmp_path)
    assert load("study.py")["main"](str(tmp_path / "study.bin"))


def test_experiment_loop_reports_every_trigger():
    report = load("experiment.py")["main"](["experiment.py"])
    counts = report["counts"]
    assert counts["pulses"] == 20
    assert counts["resets_written"] + counts["resets_suppressed"] == 20


def test_study_runs_alone():
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, "study.py")], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0 and "mixture mean" in done.stdout, done.stderr
