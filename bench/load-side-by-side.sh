#!/usr/bin/env bash
# Two builds load (import) the same models in turn with their own tsyload,
# so that both see the same load: the cost of reading a model alone, the
# import's child process included.
#
#   bench/load-side-by-side.sh OLD_BUILD NEW_BUILD MODEL...
#
# Environment: RUNS (default 7), WORK (default /tmp/tsy-load-side-by-side).
# Prints one line per model: medians of wall time, processor time (user +
# system, the import's child process included) and peak memory (of the
# larger process) for each build, and the ratios new / old.
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 OLD_BUILD NEW_BUILD MODEL..." >&2; exit 2; }
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
runs=${RUNS:-7}
work=${WORK:-/tmp/tsy-load-side-by-side}
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
for build in "$old" "$new"; do
  [[ -x $build/bin/tsyload ]] || { echo "needs $build/bin/tsyload (-DTSY_BUILD_BENCHMARKS=ON)" >&2; exit 2; }
done
mkdir -p "$work"

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for model in "$@"; do
  rm -f "$work"/old.txt "$work"/new.txt
  for ((r = 0; r < runs; ++r)); do
    for side in old new; do
      build=$old
      [[ $side == new ]] && build=$new
      start=$(date +%s%N)
      /usr/bin/time -f "%M %U %S" -o "$work/time.txt" "$build/bin/tsyload" "$model" > /dev/null \
        2> "$work/stderr.txt" || { echo "failed: $side $model" >&2; cat "$work/stderr.txt" >&2; exit 1; }
      end=$(date +%s%N)
      read -r kib user system < "$work/time.txt"
      echo "$(((end - start) / 1000000)) $kib $(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}')" >> "$work/$side.txt"
    done
  done
  stat() { cut -d' ' -f"$2" "$work/$1.txt" | median; }
  awk -v m="$(basename "$model")" -v to="$(stat old 1)" -v tn="$(stat new 1)" -v co="$(stat old 3)" \
    -v cn="$(stat new 3)" -v mo="$(stat old 2)" -v mn="$(stat new 2)" \
    'function ratio(a, b) { return a > 0 ? sprintf("%.2f", b / a) : "-" }
     BEGIN { printf "%-24s wall %6d -> %6d ms (%s)  cpu %6.2f -> %6.2f s (%s)  peak %5.0f -> %5.0f MB\n",
             m, to, tn, ratio(to, tn), co, cn, ratio(co, cn), mo / 1024, mn / 1024 }'
done
