#!/usr/bin/env bash
# Two builds export the same models in turn, so both see the same load:
#
#   bench/side-by-side.sh OLD_BUILD NEW_BUILD MODEL...
#
# Environment: RUNS (default 5), FLAGS (export flags, default none: the
# default options), PIN=1 (both on one core), WORK (default
# /tmp/tsy-side-by-side). Prints one line per model: medians of wall time,
# processor time (user + system) and peak memory for each build, the ratios
# new / old, and whether the last documents were the same bytes.
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 OLD_BUILD NEW_BUILD MODEL..." >&2; exit 2; }
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
runs=${RUNS:-5}
work=${WORK:-/tmp/tsy-side-by-side}
read -r -a flags <<< "${FLAGS:-}"
pin=()
[[ ${PIN:-0} == 1 ]] && pin=(taskset -c 1)
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
mkdir -p "$work"
export TESSARY_CONFIG_HOME=$work/config  # the stored options stay the defaults

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for model in "$@"; do
  rm -f "$work"/old.txt "$work"/new.txt
  for ((r = 0; r < runs; ++r)); do
    for side in old new; do
      build=$old
      [[ $side == new ]] && build=$new
      start=$(date +%s%N)
      "${pin[@]}" /usr/bin/time -f "%M %U %S" -o "$work/time.txt" "$build/bin/tessary" \
        --plugin "$build/lib/libTsy2VRML.so" export --no-dialog "${flags[@]}" "$model" "$work/$side.wrl" \
        > /dev/null 2> "$work/stderr.txt" || { echo "failed: $side $model" >&2; cat "$work/stderr.txt" >&2; exit 1; }
      end=$(date +%s%N)
      read -r kib user system < "$work/time.txt"
      echo "$(((end - start) / 1000000)) $kib $(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}')" >> "$work/$side.txt"
    done
  done
  same=same
  cmp -s "$work/old.wrl" "$work/new.wrl" || same=DIFFERENT
  stat() { cut -d' ' -f"$2" "$work/$1.txt" | median; }
  awk -v m="$(basename "$model")" -v to="$(stat old 1)" -v tn="$(stat new 1)" -v co="$(stat old 3)" \
    -v cn="$(stat new 3)" -v mo="$(stat old 2)" -v mn="$(stat new 2)" -v s="$same" \
    'function ratio(a, b) { return a > 0 ? sprintf("%.2f", b / a) : "-" }
     BEGIN { printf "%-24s wall %6d -> %6d ms (%s)  cpu %6.2f -> %6.2f s (%s)  peak %5.0f -> %5.0f MB  %s\n",
             m, to, tn, ratio(to, tn), co, cn, ratio(co, cn), mo / 1024, mn / 1024, s }'
done
