#!/usr/bin/env bash
# Shows that the sanitizers and the fuzz targets find real faults: applies each
# planted bug in tests/fuzz/plants (all, or those named: check_plants.sh NAME
# ...) to its own scratch copy of the checkout in build/plants/NAME, builds
# it as `make fuzz` does (clang-14, AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer), then runs the GoogleTest suites of the module it plants into and
# its fuzz target for FUZZ_SECONDS (default 60) from the seed corpus.
# Reports per plant "caught" (and by what) or "missed". A patch that no longer
# applies, or a copy that no longer builds, is reported as such: the patch
# needs refreshing, which is a failure of this check, not a miss.
# Exit status: 0 when every plant was caught.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for patch in tests/fuzz/plants/*.patch; do names+=("$(basename "$patch" .patch)"); done
fi

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1"
failures=0
for name in "${names[@]}"; do
  patch=$PWD/tests/fuzz/plants/$name.patch
  case "$name" in
    mixdraw_*) fuzz_target=mixdraw_entry_fuzz; suites=(tests/sampler/mixdraw_entry_tests) ;;
    port_*) fuzz_target=lptStrobe_fuzz; suites=(tests/port/lptStrobe_test tests/port/lptSense_test tests/port/lptHold_test) ;;
    *) echo "== $name: no rule for which module it plants into"; failures=$((failures + 1)); continue ;;
  esac
  scratch=build/plants/$name
  rm -rf "$scratch/src"
  mkdir -p "$scratch/src"
  # The working tree as it is (tracked and new files), without build trees.
  git ls-files -z --cached --others --exclude-standard | tar -cf - --null -T - | tar -xf - -C "$scratch/src"
  if ! (cd "$scratch/src" && patch -p1 --quiet --forward --batch <"$patch" >"../apply.log" 2>&1); then
    echo "== $name: DOES NOT APPLY to this checkout: refresh the patch ($scratch/apply.log)"
    failures=$((failures + 1))
    continue
  fi
  if ! { cmake -S "$scratch/src" -B "$scratch/build" -DCMAKE_CXX_COMPILER=clang++-14 \
           -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=ON -DBUILD_FUZZERS=ON \
           -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" &&
         cmake --build "$scratch/build" -j "$(nproc)" --target "$fuzz_target" "${suites[@]##*/}"; } \
       >"$scratch/build.log" 2>&1; then
    echo "== $name: DOES NOT BUILD with the patch: refresh it ($scratch/build.log)"
    failures=$((failures + 1))
    continue
  fi

  # What caught it, with the first line of its report: a fault that is not the
  # plant's (an unrelated finding) shows there.
  first_report() { grep -m1 -E '^fuzz oracle:|^SUMMARY:|: Failure$|runtime error:' "$1" || echo "no report line"; }
  caught=()
  for suite in "${suites[@]}"; do
    log=$scratch/${suite##*/}.log
    if ! "$scratch/build/$suite" >"$log" 2>&1; then
      caught+=("${suite##*/}: $(first_report "$log")")
    fi
  done
  rm -rf "$scratch/corpus" "$scratch/findings"
  mkdir -p "$scratch/corpus" "$scratch/findings"
  if ! "$scratch/build/tests/fuzz/$fuzz_target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$scratch/findings/" "$scratch/corpus" "tests/fuzz/corpus/$fuzz_target" \
      >"$scratch/fuzz.log" 2>&1; then
    caught+=("$fuzz_target within ${seconds} s: $(first_report "$scratch/fuzz.log")")
  fi
  if [ ${#caught[@]} -gt 0 ]; then
    echo "== $name: caught by ${caught[0]}"
    for also in "${caught[@]:1}"; do echo "   and by $also"; done
    echo "   (logs in $scratch)"
  else
    echo "== $name: MISSED by ${suites[*]##*/} and $fuzz_target in ${seconds} s"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
