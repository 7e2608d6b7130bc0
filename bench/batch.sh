#!/usr/bin/env bash
# One batch of models converted with each -j in turn, so that every setting
# sees the same load:
#
#   bench/batch.sh BUILD MODEL...
#
# Environment: JOBS (the -j values, default "1 2 4"), RUNS (default 5), FLAGS
# (export flags), WORK (default /tmp/tsy-batch). Prints one line per -j: the
# medians of the whole batch's wall time and processor time (user + system,
# the conversions' included), the processors it kept busy (processor / wall
# time), and the wall time's ratio to the first -j's.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 BUILD MODEL..." >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
read -r -a jobs <<< "${JOBS:-1 2 4}"
read -r -a flags <<< "${FLAGS:-}"
runs=${RUNS:-5}
work=${WORK:-/tmp/tsy-batch}
mkdir -p "$work"
export TESSARY_CONFIG_HOME=$work/config  # the stored options stay the defaults

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for j in "${jobs[@]}"; do rm -f "$work/wall$j.txt" "$work/cpu$j.txt"; done
for ((r = 0; r < runs; ++r)); do
  for j in "${jobs[@]}"; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    /usr/bin/time -o "$work/time.txt" -f "%e %U %S" \
      "$build/bin/tessary" export --quiet "${flags[@]}" -j "$j" "$@" --output-dir "$work/out"
    read -r wall user sys < "$work/time.txt"
    echo "$wall" >> "$work/wall$j.txt"
    echo "$user + $sys" | bc -l >> "$work/cpu$j.txt"
  done
done
first=""
printf '%-6s %10s %10s %8s %8s\n' "-j" "wall s" "cpu s" "cores" "ratio"
for j in "${jobs[@]}"; do
  wall=$(median < "$work/wall$j.txt")
  cpu=$(median < "$work/cpu$j.txt")
  [[ -n $first ]] || first=$wall
  printf '%-6s %10.3f %10.3f %8.2f %8.2f\n' "$j" "$wall" "$cpu" "$(echo "$cpu / $wall" | bc -l)" \
    "$(echo "$wall / $first" | bc -l)"
done
