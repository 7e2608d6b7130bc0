#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test;
# then does the same under AddressSanitizer and UndefinedBehaviorSanitizer.
# TSY_SKIP_SANITIZERS=1 runs the plain build only. At the end the fuzz
# targets run for TSY_FUZZ_SECONDS each (default 30; 0 skips them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

# Tests are asked for explicitly: build/ may have been configured without
# them (scripts/example.sh does), and a suite that finds no test fails.
run_suite() {
  local dir=$1; shift
  "$root/scripts/build.sh" "$dir" -DTSY_WERROR=ON -DTSY_BUILD_TESTS=ON "$@"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "${TSY_JOBS:-$(nproc)}"
}

echo "== tests: release build =="
run_suite "$root/build"
if [ "${TSY_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== tests: address and undefined-behaviour sanitizers =="
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$root/scripts/lsan-suppressions.txt \
    run_suite "$root/build-asan" -DTSY_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi

if [ "${TSY_FUZZ_SECONDS:-30}" != 0 ]; then
  echo "== fuzzing: ${TSY_FUZZ_SECONDS:-30}s per target =="
  TSY_FUZZ_SECONDS=${TSY_FUZZ_SECONDS:-30} "$root/scripts/fuzz.sh"
fi
