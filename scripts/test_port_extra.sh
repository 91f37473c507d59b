#!/usr/bin/env bash
# Port module checks beyond the main build: the substitute-host tests under
# ThreadSanitizer, and the Windows build (mingw-w64, 64- and 32-bit) with the
# 64-bit tests run under Wine, so that library loading, threads and sleeps
# take the Windows path. Build trees go under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
port_tests=(lptStrobe_test lptSense_test lptHold_test)

echo "== port tests under ThreadSanitizer"
cmake -S . -B build/port-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build/port-tsan -j "$jobs" --target "${port_tests[@]}"
for t in "${port_tests[@]}"; do
  TSAN_OPTIONS="halt_on_error=1" "build/port-tsan/tests/port/$t" --gtest_brief=1
done

echo "== port sources for 32-bit Windows (compiled, not run)"
cmake -S tests/port/windows -B build/port-win32 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/port/windows/mingw-w64.cmake" -DMINGW_ARCH=i686 >/dev/null
cmake --build build/port-win32 -j "$jobs" --target lptStrobe_substitute lptSense_substitute lptHold_substitute \
  test_driver_full test_driver_closed

echo "== port tests for 64-bit Windows under Wine"
cmake -S tests/port/windows -B build/port-win64 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/port/windows/mingw-w64.cmake" -DMINGW_ARCH=x86_64 >/dev/null
cmake --build build/port-win64 -j "$jobs"
# A prefix of our own, no debug chatter, and no prompts to install Mono or Gecko.
export WINEPREFIX="$PWD/build/port-win64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
(cd build/port-win64 && ctest --output-on-failure)
