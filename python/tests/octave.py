"""Runs Octave scripts with the built MEX modules, for the cross-language tests."""

import os
import shutil
import subprocess

import pytest

MEX_DIR = os.environ.get("MIXLPT_MEX_DIR", "")
SOURCE = os.environ.get("MIXLPT_SOURCE", "")


def octave_available():
    return bool(shutil.which("octave-cli")) and os.path.exists(os.path.join(MEX_DIR, "mixdraw.mex"))


needs_octave = pytest.mark.skipif(not octave_available(), reason="octave-cli or build/mex/mixdraw.mex missing")


def run_octave(script, cwd):
    """Runs `script` in octave-cli in `cwd`, with the modules and the package's .m helpers on the path."""
    paths = [MEX_DIR, os.path.join(SOURCE, "packaging", "inst")]
    prologue = "".join(f"addpath('{path}');\n" for path in paths)
    completed = subprocess.run(
        ["octave-cli", "--no-gui", "--norc", "--no-history", "--quiet", "--eval", prologue + script],
        cwd=cwd, capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr + completed.stdout
    return completed.stdout
