#!/usr/bin/env bash
# Side-by-side comparison on one binary PLY of a triangle mesh: our
# command-line host, in its default form and with --compact, against
# MeshLab's command-line converter, VTK's vtkVRMLExporter (Debian's
# python3-vtk9 under /usr/bin/python3) and the import library's own
# command-line tool (assimp-utils: `assimp export in.ply out.x3d`). Every tool
# runs with its own defaults. The tools take turns in every round, so all see
# the same load; the peers that need a display share one virtual X server,
# started once for the whole comparison. After the rounds, each output is
# opened once in Coin (vrmlcheck; X3D is not VRML 2.0, so the import
# library's output is not) and the time is reported.
#
#   bench/compare.sh [BUILD_DIR]     (default: build-perf beside this folder)
#
# Environment: SHAPE (a tsygen family with PLY output, default torus: a
# closed surface, smooth all over), FACES (default 1000000), RUNS (default 5), WORK (default
# /tmp/tsy-compare), COIN_TIMEOUT (seconds, default 300), VRMLCHECK (default
# BUILD_DIR/bin/vrmlcheck). Installs the peers (meshlab, python3-vtk9,
# assimp-utils, xvfb) when they are missing; a peer that cannot be had is
# left out and said so.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-perf}" && pwd)
shape=${SHAPE:-torus}
faces=${FACES:-1000000}
runs=${RUNS:-5}
work=${WORK:-/tmp/tsy-compare}
coin_timeout=${COIN_TIMEOUT:-300}
vrmlcheck=${VRMLCHECK:-$build/bin/vrmlcheck}
mkdir -p "$work"
export TESSARY_CONFIG_HOME=$work/config  # our stored options stay the defaults

need=()
command -v meshlabserver > /dev/null || need+=(meshlab)
/usr/bin/python3 -c 'import vtk' 2> /dev/null || need+=(python3-vtk9)
command -v assimp > /dev/null || need+=(assimp-utils)
command -v Xvfb > /dev/null || need+=(xvfb)
if ((${#need[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" > "$work/apt.log" 2>&1 ||
    echo "# could not install ${need[*]} (see $work/apt.log)" >&2
fi

ply=$work/$shape-$faces.ply
[[ -s $ply ]] || "$build/bin/tsygen" "$shape" "$faces" "$work/$shape-$faces.tsym" "$ply"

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

# One virtual X server for every run of the peers, ended by its process id.
server=
display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
if command -v Xvfb > /dev/null; then
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
  server=$!
  trap 'kill "$server" 2> /dev/null; wait "$server" 2> /dev/null || true' EXIT
  for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.05; done
fi
export DISPLAY=:$display

# The tools in the order they take turns: name, output, command.
tools=(ours ours-compact)
command -v meshlabserver > /dev/null && tools+=(meshlab)
/usr/bin/python3 -c 'import vtk' 2> /dev/null && tools+=(vtk)
command -v assimp > /dev/null && tools+=(assimp)
output() {
  case $1 in
    assimp) echo "$work/assimp.x3d" ;;
    *) echo "$work/$1.wrl" ;;
  esac
}
command_of() {  # fills cmd with the tool's command line
  local out
  out=$(output "$1")
  case $1 in
    ours) cmd=("$build/bin/tessary" --plugin "$build/lib/libTsy2VRML.so" export --no-dialog "$ply" "$out") ;;
    ours-compact)
      cmd=("$build/bin/tessary" --plugin "$build/lib/libTsy2VRML.so" export --no-dialog --compact "$ply" "$out") ;;
    meshlab) cmd=(meshlabserver -i "$ply" -o "$out") ;;
    vtk) cmd=(/usr/bin/python3 "$work/vtk_export.py" "$ply" "$out") ;;
    assimp) cmd=(assimp export "$ply" "$out") ;;
  esac
}

run() {  # name: appends "seconds peak_kib bytes" to $work/name.txt
  local name=$1 out start end
  out=$(output "$name")
  rm -f "$out"
  command_of "$name"
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/time.txt" "${cmd[@]}" > /dev/null 2> "$work/$name.err" || {
    echo "$name failed:" >&2; tail -5 "$work/$name.err" >&2; return 1; }
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(cat "$work/time.txt") $(stat -c %s "$out")" >> "$work/$name.txt"
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for tool in "${tools[@]}"; do rm -f "$work/$tool.txt"; done
echo "# $(date -u '+%F %T') UTC, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $shape, $faces triangles, $runs rounds; tools: ${tools[*]}"
for ((r = 0; r < runs; ++r)); do
  for tool in "${tools[@]}"; do run "$tool"; done
done
echo "# after: load average $(cut -d' ' -f1-3 /proc/loadavg)"

# Coin's open time of each tool's last output (not timed against the others).
coin_time() {
  local out=$1 start end
  [[ $out == *.wrl && -x $vrmlcheck ]] || { echo "-"; return; }
  start=$(date +%s%N)
  if timeout "$coin_timeout" "$vrmlcheck" "$out" > /dev/null 2>&1; then
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'
  elif [[ $? == 124 ]]; then
    echo ">$coin_timeout"
  else
    echo "error"
  fi
}

ours=$(cut -d' ' -f1 "$work/ours.txt" | median)
compact=$(cut -d' ' -f1 "$work/ours-compact.txt" | median)
printf '%-13s %8s %9s %8s %10s %13s %11s\n' tool wall_s peak_MB out_MB ours/tool compact/tool coin_open_s
for tool in "${tools[@]}"; do
  t=$(cut -d' ' -f1 "$work/$tool.txt" | median)
  m=$(cut -d' ' -f2 "$work/$tool.txt" | median)
  b=$(cut -d' ' -f3 "$work/$tool.txt" | tail -1)
  c=$(coin_time "$(output "$tool")")
  awk -v n="$tool" -v t="$t" -v m="$m" -v b="$b" -v o="$ours" -v k="$compact" -v c="$c" \
    'BEGIN { printf "%-13s %8.2f %9.1f %8.1f %10.2f %13.2f %11s\n", n, t, m/1024, b/1e6, o/t, k/t, c }'
done
