#!/usr/bin/env bash
# The modules, their substitute-host tests and the Windows port driver
# library (portio.dll) built for Windows with mingw-w64 (tests/windows): the
# 32-bit build compiled, the 64-bit tests run under Wine, so that library
# loading, threads, sleeps, COM ports and the C runtime take the Windows path
# (com_port_test drives a trigger box on COM1, a pseudo-terminal that
# tests/windows/com_port_box.py maps there). Build trees go under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

configure() {
  cmake -S tests/windows -B "build/win-$1" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/windows/mingw-w64.cmake" -DMINGW_ARCH="$1" >/dev/null
}

echo "== modules and tests for 32-bit Windows (compiled, not run)"
configure i686
cmake --build build/win-i686 -j "$jobs" --target mixdraw_entry_tests mixdraw_stream_tests sampler_core_tests \
  lptStrobe_substitute lptSense_substitute lptHold_substitute lptCheck_substitute test_driver_full test_driver_closed \
  portio

echo "== tests for 64-bit Windows under Wine"
configure x86_64
cmake --build build/win-x86_64 -j "$jobs"
# A prefix of our own, no debug chatter, and no prompts to install Mono or Gecko.
export WINEPREFIX="$PWD/build/win-x86_64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
(cd build/win-x86_64 && ctest --output-on-failure)
