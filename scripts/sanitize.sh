#!/usr/bin/env bash
# Every test under AddressSanitizer and UndefinedBehaviorSanitizer (but the
# exhaustive walks of the seeds' words, which add no code): the core,
# the modules against the substitute host and all their tests, then the
# Octave tests against the modules built the same way, with the sanitizer
# runtime preloaded into Octave. Any report ends the run with a failure.
# Build tree: build/sanitize.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test >/dev/null

build=build/sanitize
# -O1 with line information: quicker to build than an optimised build, and
# reports name the source lines.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" >/dev/null
cmake --build "$build" -j "$(nproc)"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
echo "== substitute-host tests (leaks checked)"
ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  ctest --test-dir "$build" --output-on-failure --label-exclude 'octave|exhaustive'

# Octave is not built with the sanitizer, so its runtime must be loaded first.
# Leak checking is off here: the interpreter leaves memory of its own at exit
# (it is the host's, not ours), and our modules' allocations are already
# counted block by block in the substitute-host tests above.
# The package tests compile the modules from source on their own, without the
# sanitizers, so they are left to make test.
echo "== Octave tests on sanitized modules"
LD_PRELOAD="$(g++ -print-file-name=libasan.so)" ASAN_OPTIONS="detect_leaks=0" \
  ctest --test-dir "$build" --output-on-failure --label-regex octave --label-exclude package
