#!/usr/bin/env bash
# End-to-end benchmark: the command-line host exports each generated model;
# the bare format-and-write floor (tsyfloor) for the same number of faces runs
# right after each export, so both see the same machine load.
#
#   bench/e2e.sh [BUILD_DIR]       (default: build-perf beside this folder)
#
# Environment: FAMILIES (default: all), SIZES (default "10000 100000 1000000"),
# RUNS (default 5), WORK (models and outputs; default /tmp/tsy-e2e),
# EXPORT_FLAGS (default "--no-double-sided": one Shape per face, as the floor).
# Prints one line per model: medians of RUNS runs of wall time and peak memory,
# output size, faces/s, MB/s, the floor's median and our ratio to it, and the
# memory of the loaded model alone; then the scaling of each family.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-perf}" && pwd)
families=${FAMILIES:-"flat quads holes windows cone instances nesting textured edges0"}
sizes=${SIZES:-"10000 100000 1000000"}
runs=${RUNS:-5}
work=${WORK:-/tmp/tsy-e2e}
flags=${EXPORT_FLAGS:---no-double-sided}
tessary=$build/bin/tessary
plugin=$build/lib/libTsy2VRML.so
for tool in "$tessary" "$plugin" "$build/bin/tsygen" "$build/bin/tsyfloor" "$build/bin/tsyload"; do
  [[ -e $tool ]] || { echo "missing $tool: build with -DTSY_BUILD_BENCHMARKS=ON" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
mkdir -p "$work"

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# Runs the command; appends "wall_seconds peak_kib" to the file $1. The wall
# time comes from the nanosecond clock (time's own is in 10 ms steps, too
# coarse for the small models' scaling).
measure() {
  local out=$1; shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/stderr.txt" || {
    echo "failed: $*" >&2; cat "$work/stderr.txt" >&2; return 1; }
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }') $(cat "$work/time.txt")" >> "$out"
}

echo "# $(date -u '+%F %T') UTC, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), runs $runs, flags $flags"
# ratio: our time over the floor's for the same number of faces; ratio/B:
# the same per byte written (families other than flat write other layouts).
printf '%-10s %8s %8s %8s %8s %9s %7s %8s %8s %6s %7s %9s %9s %7s\n' family faces wall_s peak_MB out_MB faces/s MB/s floor_s floor_MB ratio ratio/B model_MB extra_MB B/face
declare -A wall floor
for family in $families; do
  for n in $sizes; do
    model=$work/$family-$n.tsym
    [[ -s $model ]] || "$build/bin/tsygen" "$family" "$n" "$model"
    out=$work/$family-$n.wrl
    rm -f "$work/ours.txt" "$work/floor.txt"
    for ((r = 0; r < runs; ++r)); do
      # Both write a new file every time: replacing a file is dearer on some
      # file systems (ext4 writes it out at close), and that is not the
      # formatting either of them does.
      rm -f "$out" "$work/floor.wrl"
      measure "$work/ours.txt" "$tessary" --plugin "$plugin" export --no-dialog $flags "$model" "$out"
      measure "$work/floor.txt" "$build/bin/tsyfloor" "$n" "$work/floor.wrl"
    done
    t=$(cut -d' ' -f1 "$work/ours.txt" | median)
    m=$(cut -d' ' -f2 "$work/ours.txt" | median)
    ft=$(cut -d' ' -f1 "$work/floor.txt" | median)
    fmb=$(awk -v s="$(stat -c %s "$work/floor.wrl")" 'BEGIN{printf "%.1f", s/1e6}')
    load_kib=$("$build/bin/tsyload" "$model")
    bytes=$(stat -c %s "$out")
    wall[$family.$n]=$t
    floor[$family.$n]=$ft
    awk -v f="$family" -v n="$n" -v t="$t" -v m="$m" -v b="$bytes" -v ft="$ft" -v fmb="$fmb" -v l="$load_kib" 'BEGIN {
      tt = (t > 0) ? t : 0.0005; ff = (ft > 0) ? ft : 0.0005
      printf "%-10s %8d %8.3f %8.1f %8.1f %9.0f %7.1f %8.3f %8s %6.2f %7.2f %9.1f %9.1f %7.0f\n",
        f, n, t, m/1024, b/1e6, n/tt, b/1e6/tt, ft, fmb, tt/ff, (tt/ff)*(fmb*1e6/b), l/1024, (m-l)/1024, (m-l)*1024/n }'
    rm -f "$out" "$work/floor.wrl"
  done
done

# The floor does the same work per face at every size: from 10^5 faces on
# (below, starting its process is much of its time), how its own time scaled
# in the same run shows how far the machine's speed moved between the sizes.
echo "# scaling: time(10n)/time(n), exponent log10 of it (target: ratio <= 11), and the floor's own"
for family in $families; do
  prev=""
  for n in $sizes; do
    if [[ -n $prev ]]; then
      awk -v f="$family" -v a="$prev" -v b="$n" -v ta="${wall[$family.$prev]}" -v tb="${wall[$family.$n]}" \
        -v fa="${floor[$family.$prev]}" -v fb="${floor[$family.$n]}" 'BEGIN {
        if (ta < 0.001) ta = 0.001
        if (fa < 0.001) fa = 0.001
        r = tb / ta; fr = fb / fa
        printf "%-10s %8d -> %8d  x%6.2f  exponent %.2f  floor x%6.2f\n", f, a, b, r, log(r)/log(b/a), fr }'
    fi
    prev=$n
  done
done
