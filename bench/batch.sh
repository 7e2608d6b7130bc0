#!/usr/bin/env bash
# One batch of models converted with each -j in turn, so that every setting
# sees the same load:
#
#   bench/batch.sh BUILD MODEL...
#
# Environment: JOBS (the -j values, default "1 2 4"), RUNS (default 5), FLAGS
# (export flags), WORK (default /tmp/tsy-batch). Prints one line per -j: the
# median wall time of the whole batch, and its ratio to the first -j's.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 BUILD MODEL..." >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
read -r -a jobs <<< "${JOBS:-1 2 4}"
read -r -a flags <<< "${FLAGS:-}"
runs=${RUNS:-5}
work=${WORK:-/tmp/tsy-batch}
mkdir -p "$work"
export TESSARY_CONFIG_HOME=$work/config  # the stored options stay the defaults

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for j in "${jobs[@]}"; do rm -f "$work/j$j.txt"; done
for ((r = 0; r < runs; ++r)); do
  for j in "${jobs[@]}"; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    start=$(date +%s.%N)
    "$build/bin/tessary" export --quiet "${flags[@]}" -j "$j" "$@" --output-dir "$work/out"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l >> "$work/j$j.txt"
  done
done
first=""
printf '%-6s %10s %8s\n' "-j" "wall s" "ratio"
for j in "${jobs[@]}"; do
  m=$(median < "$work/j$j.txt")
  [[ -n $first ]] || first=$m
  printf '%-6s %10.3f %8.2f\n' "$j" "$m" "$(echo "$m / $first" | bc -l)"
done
