#!/usr/bin/env bash
# The release as a user gets it, away from the source tree and any build:
# make dist's Octave package installed with pkg install -local into a scratch
# home, then pkg test; its Python sdist installed into a fresh venv, then the
# package's own tests, from the unpacked sdist. Runs make dist first (a few
# seconds), so that the packages tested are the tree's as it stands.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=$(head -n 1 VERSION)
octave_package=$root/build/dist/mixlpt-$version.tar.gz
python_package=$root/build/dist/python/mixlpt-$version.tar.gz
make dist

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cd "$home"

echo "== the Octave package: pkg install -local, pkg test"
# The package's modules, not a build tree's or another user's, must be the
# ones found; pkg test writes its log to the current folder.
HOME=$home octave-cli --no-gui --norc --no-history --quiet --no-window-system --eval "
  addpath('$root/tests/package');
  pkg install -local '$octave_package';
  pkg load mixlpt;
  installed = pkg('list', 'mixlpt');
  assert(strncmp(which('mixdraw'), getenv('HOME'), numel(getenv('HOME'))), 'mixdraw is %s', which('mixdraw'));
  assert(installed{1}.version, '$version');
  pkg_test_passes();
  printf('mixlpt %s: pkg test passed\n', installed{1}.version);"

echo "== the Python package: pip install of the sdist, its tests"
python=${MIXLPT_PYTHON:-/usr/bin/python3}
"$python" -m venv --system-site-packages venv
venv/bin/pip install --quiet --no-index --no-build-isolation "$python_package"
tar -xzf "$python_package"
venv/bin/python -m pytest -q -p no:cacheprovider "mixlpt-$version/python/tests"
