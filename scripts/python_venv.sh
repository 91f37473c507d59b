#!/usr/bin/env bash
# Builds the Python package mixlpt into a fresh virtual environment,
# build/python/venv, over Debian's Python (with its numpy and pybind11:
# --system-site-packages) and without a package index.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${MIXLPT_PYTHON:-/usr/bin/python3}
venv=build/python/venv

rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-index --no-build-isolation "$PWD"
