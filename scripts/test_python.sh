#!/usr/bin/env bash
# The Python package's tests: builds mixlpt into a fresh virtual environment
# over Debian's Python (with its numpy and pybind11: --system-site-packages),
# without a package index, and runs pytest from outside the source tree, so
# that the installed package is the one tested. The cross-language tests call
# octave-cli with the modules in build/mex (scripts/setup.sh test builds them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
python=${MIXLPT_PYTHON:-/usr/bin/python3}
venv=build/python/venv

rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-index --no-build-isolation "$root"
mkdir -p build/python/run
cd build/python/run
MIXLPT_SOURCE=$root MIXLPT_MEX_DIR=$root/build/mex "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$root/python/tests" "$@"
