#!/usr/bin/env bash
# The Python package's tests: installs make dist's sdist of mixlpt into a
# fresh virtual environment (scripts/python_venv.sh) and runs pytest from
# outside the source tree, so that the installed release is the one tested. The cross-language tests call
# octave-cli with the modules in build/mex (scripts/setup.sh test builds them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/python_venv.sh
mkdir -p build/python/run
cd build/python/run
MIXLPT_SOURCE=$root MIXLPT_MEX_DIR=$root/build/mex "$root/build/python/venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$root/python/tests" "$@"
