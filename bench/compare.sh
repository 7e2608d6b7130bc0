#!/usr/bin/env bash
# Side-by-side comparison on one binary PLY of a flat triangle mesh: our
# command-line host against MeshLab's command-line converter (under xvfb-run)
# and VTK's vtkVRMLExporter (Debian's python3-vtk9 under /usr/bin/python3).
# The three tools take turns in every round, so all see the same load.
#
#   bench/compare.sh [BUILD_DIR]     (default: build-perf beside this folder)
#
# Environment: FACES (default 1000000), RUNS (default 5), WORK (default
# /tmp/tsy-compare), EXPORT_FLAGS (default "--no-double-sided").
# Installs the peers (meshlab, python3-vtk9, xvfb) when they are missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-perf}" && pwd)
faces=${FACES:-1000000}
runs=${RUNS:-5}
work=${WORK:-/tmp/tsy-compare}
flags=${EXPORT_FLAGS:---no-double-sided}
mkdir -p "$work"

need=()
command -v meshlabserver > /dev/null || need+=(meshlab)
/usr/bin/python3 -c 'import vtk' 2> /dev/null || need+=(python3-vtk9)
command -v xvfb-run > /dev/null || need+=(xvfb xauth)
if ((${#need[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" > "$work/apt.log"
fi

ply=$work/flat-$faces.ply
[[ -s $ply ]] || "$build/bin/tsygen" flat "$faces" "$work/flat-$faces.tsym" "$ply"

cat > "$work/vtk_export.py" <<'PY'
import sys
import vtk
reader = vtk.vtkPLYReader()
reader.SetFileName(sys.argv[1])
mapper = vtk.vtkPolyDataMapper()
mapper.SetInputConnection(reader.GetOutputPort())
actor = vtk.vtkActor()
actor.SetMapper(mapper)
renderer = vtk.vtkRenderer()
renderer.AddActor(actor)
window = vtk.vtkRenderWindow()
window.SetOffScreenRendering(1)
window.AddRenderer(renderer)
exporter = vtk.vtkVRMLExporter()
exporter.SetRenderWindow(window)
exporter.SetFileName(sys.argv[2])
exporter.Write()
PY

run() {  # name command...: appends "seconds peak_kib bytes" to $work/name.txt
  local name=$1 out=$2; shift 2
  rm -f "$out"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/$name.err" || {
    echo "$name failed:" >&2; tail -5 "$work/$name.err" >&2; return 1; }
  echo "$(cat "$work/time.txt") $(stat -c %s "$out")" >> "$work/$name.txt"
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

rm -f "$work"/{ours,meshlab,vtk}.txt
echo "# $(date -u '+%F %T') UTC, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $faces triangles, $runs rounds"
for ((r = 0; r < runs; ++r)); do
  run ours "$work/ours.wrl" "$build/bin/tessary" --plugin "$build/lib/libTsy2VRML.so" export --no-dialog $flags \
    "$ply" "$work/ours.wrl"
  run meshlab "$work/meshlab.wrl" xvfb-run -a meshlabserver -i "$ply" -o "$work/meshlab.wrl"
  run vtk "$work/vtk.wrl" xvfb-run -a /usr/bin/python3 "$work/vtk_export.py" "$ply" "$work/vtk.wrl"
done
echo "# after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
ours=$(cut -d' ' -f1 "$work/ours.txt" | median)
printf '%-8s %8s %9s %8s %12s\n' tool wall_s peak_MB out_MB ours/tool
for tool in ours meshlab vtk; do
  t=$(cut -d' ' -f1 "$work/$tool.txt" | median)
  m=$(cut -d' ' -f2 "$work/$tool.txt" | median)
  b=$(cut -d' ' -f3 "$work/$tool.txt" | tail -1)
  awk -v n="$tool" -v t="$t" -v m="$m" -v b="$b" -v o="$ours" \
    'BEGIN { printf "%-8s %8.2f %9.1f %8.1f %12.2f\n", n, t, m/1024, b/1e6, o/t }'
done
echo "# shapes written: ours $(grep -c '^Shape' "$work/ours.wrl"), meshlab $(grep -c 'Shape' "$work/meshlab.wrl"), vtk $(grep -c 'Shape' "$work/vtk.wrl")"
