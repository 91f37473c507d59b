#!/usr/bin/env bash
# Port module checks beyond the main build: the substitute-host tests under
# ThreadSanitizer (the Windows build is scripts/test_windows.sh). Build trees
# go under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
port_tests=(lptStrobe_test lptSense_test lptHold_test)

echo "== port tests under ThreadSanitizer"
cmake -S . -B build/port-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build/port-tsan -j "$jobs" --target "${port_tests[@]}"
for t in "${port_tests[@]}"; do
  # die_after_fork=0: the fork tests' children start threads of their own.
  TSAN_OPTIONS="halt_on_error=1 die_after_fork=0" "build/port-tsan/tests/port/$t" --gtest_brief=1
done
