#!/usr/bin/env bash
# Writes the Python package's source distribution DIR/mixlpt-VERSION.tar.gz
# (DIR: build/dist/python unless given) with Debian's setuptools.
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=$(realpath -m "${1:-build/dist/python}")
python=${MIXLPT_PYTHON:-/usr/bin/python3}
# setup.cfg keeps setuptools' own files in build/python, which a fresh clone
# does not have yet.
mkdir -p "$out_dir" build/python
"$python" setup.py -q sdist --dist-dir "$out_dir" >/dev/null
echo "$out_dir/mixlpt-$(head -n 1 VERSION).tar.gz"
