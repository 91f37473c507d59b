"""The source distribution installs into a fresh virtual environment, without an index, and draws."""

import os
import subprocess
import sys
import tarfile

import pytest

SOURCE = os.environ.get("MIXLPT_SOURCE", "")
BASE_PYTHON = getattr(sys, "_base_executable", sys.executable)


@pytest.mark.skipif(not SOURCE, reason="MIXLPT_SOURCE (the source tree) not given")
def test_sdist_installs_into_a_fresh_venv_and_draws(tmp_path):
    made = subprocess.run([os.path.join(SOURCE, "scripts", "python_sdist.sh"), str(tmp_path / "dist")],
                          capture_output=True, text=True, timeout=120)
    assert made.returncode == 0, made.stderr
    sdist = made.stdout.strip().splitlines()[-1]
    with tarfile.open(sdist) as archive:
        names = archive.getnames()
    # Every header the extensions include travels with the sources.
    for needed in ("host/stream_host.h", "host/port_host.h", "sampler/input_check.h", "port/driver/backend.h",
                   "python/binding/python_host.h", "python/src/mixlpt/__init__.py"):
        assert any(name.endswith(needed) for name in names), needed

    venv = tmp_path / "venv"
    subprocess.run([BASE_PYTHON, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    installed = subprocess.run([str(venv / "bin" / "pip"), "install", "--quiet", "--no-index", "--no-build-isolation",
                                sdist], capture_output=True, text=True, timeout=900, cwd=tmp_path)
    assert installed.returncode == 0, installed.stderr
    drawn = subprocess.run([str(venv / "bin" / "python"), "-c",
                            "import mixlpt; mixlpt.seed(1); print(mixlpt.mixdraw(3, [[0.0, 1.0]]).shape)"],
                           capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert drawn.stdout.strip() == "(3, 2)", drawn.stderr
