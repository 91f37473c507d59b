#!/usr/bin/env bash
# Runs every libFuzzer target for FUZZ_SECONDS (default 60) from its seed
# corpus in tests/fuzz/corpus/TARGET. New inputs go to build/fuzz/corpus, never
# into the repository; a failure leaves its input in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
scripts/setup.sh test >/dev/null

build=build/fuzz
targets=(mixdraw_entry_fuzz lptStrobe_fuzz lptSense_fuzz lptHold_fuzz)
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTS=ON -DBUILD_FUZZERS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build/findings"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Runs one target; libFuzzer's progress goes to a log, and a failure prints
# its end.
run_target() {
  local t=$1
  mkdir -p "$build/corpus/$t"
  if ! "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" "$build/corpus/$t" "tests/fuzz/corpus/$t" >"$build/$t.log" 2>&1; then
    echo "== $t FAILED"
    tail -n 40 "$build/$t.log"
    return 1
  fi
  echo "== $t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') runs in ${seconds} s"
}
export -f run_target
export build seconds
# As many targets at once as there are cores: each still runs for the full
# time, and the whole takes a fraction of it.
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_target {}'
