#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# bounded time: TSY_FUZZ_SECONDS per target (default 30). Corpora start from
# fuzz/corpus/<target> and the bundled examples and grow in build-fuzz/corpus.
# A crash, leak or hang fails the script, wherever it is; the input that
# caused it is left in build-fuzz/findings/<target>/ to be turned into a
# regression test. fuzz_importer opens files as the host does, with the import
# in a child process: a crash of the import library there is a failed load
# that the host reports (counted in the log), while any crash of the host is
# a finding.
# TSY_FUZZ_SECONDS=0 only builds the targets.
# TSY_FUZZ_TARGETS limits the run to some targets (space separated).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSY_FUZZ_BUILD:-$root/build-fuzz}
seconds=${TSY_FUZZ_SECONDS:-30}
targets=${TSY_FUZZ_TARGETS:-"fuzz_model_loader fuzz_string_table fuzz_importer fuzz_export"}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# The libraries are shared: they use the shared sanitizer runtime (their
# "no undefined symbols" check cannot see a static one), found by rpath.
runtime=$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DTSY_BUILD_FUZZERS=ON -DTSY_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="-shared-libsan -Wl,-rpath,$runtime" \
  -DCMAKE_EXE_LINKER_FLAGS="-shared-libsan -Wl,-rpath,$runtime" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j "${TSY_JOBS:-$(nproc)}"

# Seeds: the targets' own corpora, the bundled examples, the string tables.
[ "$seconds" = 0 ] && exit 0

seed_model=("$root/fuzz/corpus/model" "$root/examples")
seed_strings=("$root/fuzz/corpus/strings" "$root/i18n/resources")
seed_import=("$root/fuzz/corpus/import")

status=0
for target in $targets; do
  case $target in
    fuzz_model_loader | fuzz_export) seeds=("${seed_model[@]}") ;;
    fuzz_string_table) seeds=("${seed_strings[@]}") ;;
    fuzz_importer) seeds=("${seed_import[@]}") ;;
  esac
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  # Seed folders are read recursively only one level deep by libFuzzer, so
  # copy the seed files in flat.
  find "${seeds[@]}" -type f -size -1000k \( -name '*.tsym' -o -name '*.strings' -o -path '*/corpus/*' \) \
    -exec sh -c 'for f; do cp "$f" "$0/seed-$(basename "$f")"; done' "$corpus" {} +
  echo "== fuzz: $target for ${seconds}s =="
  log=$build/findings/$target.log
  # libFuzzer pulls in the C++ library ahead of the sanitizer runtime, which
  # must come first: preload it.
  # The import child stops after 10 seconds, before libFuzzer's own timeout.
  if LD_PRELOAD=$runtime/libclang_rt.asan-x86_64.so TESSARY_IMPORT_SECONDS=10 \
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=2048 \
    UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -2 || true
    # Reports of import children that the host turned into failed loads.
    handled=$(grep -c '^SUMMARY: ' "$log" || true)
    [ "$handled" = 0 ] || echo "$target: $handled import child crashes, each reported by the host as a failed load"
  else
    echo "$target found a fault; the input is in $findings, the log in $log"
    tail -40 "$log"
    status=1
  fi
done
exit $status
