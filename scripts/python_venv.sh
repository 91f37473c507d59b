#!/usr/bin/env bash
# Builds the Python package mixlpt into a fresh virtual environment,
# build/python/venv, over Debian's Python (with its numpy and pybind11:
# --system-site-packages) and without a package index. What is installed is
# the source distribution that make dist writes (scripts/python_sdist.sh), so
# every venv tested is the release as a user installs it.
# --if-stale: keeps a venv whose install is newer than every file the
# package is made of (the scripts that run after make test, which built it).
set -euo pipefail
cd "$(dirname "$0")/.."
python=${MIXLPT_PYTHON:-/usr/bin/python3}
venv=build/python/venv
stamp=$venv/.installed

if [ "${1:-}" = --if-stale ] && [ -f "$stamp" ] &&
  [ -z "$(find VERSION setup.py setup.cfg pyproject.toml MANIFEST.in host sampler port python \
    -name __pycache__ -prune -o -newer "$stamp" -print -quit)" ]; then
  exit 0
fi
sdist=$(scripts/python_sdist.sh)
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-index --no-build-isolation "$sdist"
touch "$stamp"
