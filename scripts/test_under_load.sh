#!/usr/bin/env bash
# The tests that wait on the pulse writer's threads and on the driver's
# devices, while a busy loop runs on every core, each repeated until it fails
# (at most REPEATS times, default 5): the port and driver tests (CTest labels
# port and driver) and the Python package's trigger tests. A test that holds
# only on an idle machine fails here. Builds what make test builds, and the
# Python venv when it is missing or older than the sources.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
repeats=${REPEATS:-5}
scripts/setup.sh test >/dev/null
scripts/python_venv.sh --if-stale

busy=()
stop_busy_loops() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; }
trap stop_busy_loops EXIT
for _ in $(seq "$(nproc)"); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done

echo "== port and driver tests beside $(nproc) busy loops, up to $repeats runs each"
(cd build && ctest --output-on-failure --label-regex '^(port|driver)$' --repeat until-fail:"$repeats")

echo "== the Python package's trigger tests beside $(nproc) busy loops, $repeats runs"
mkdir -p build/python/run
cd build/python/run
for run in $(seq "$repeats"); do
  "$root/build/python/venv/bin/python" -m pytest -q -x -p no:cacheprovider "$root/python/tests/test_triggers.py" ||
    { echo "failed in run $run of $repeats" >&2; exit 1; }
done
