#!/usr/bin/env bash
# How long other VRML readers take to open our compact documents, and whether
# they open them at all: Coin (vrmlcheck --measure), view3dscene (one
# screenshot, under one virtual X server started for the whole run),
# three.js's VRMLLoader under Node (tests/viewers/threejs-read.mjs, Node's
# default heap) and, when it is installed, Blender's importer
# (tests/viewers/blender-read.py, given the gzip-compressed document, the
# only kind Debian's Blender reads).
#
# Documents, each exported with --compact by our command-line host: a torus
# and the same torus with its faces in a random order, of each size in SIZES,
# imported from binary PLY (tsygen torus / shuffled); the bundled example;
# the bunny scan imported from PLY (tests/importer/data/bunny.ply).
#
#   bench/readers.sh [BUILD_DIR]     (default: build beside this folder)
#
# Environment: SIZES (triangles, default "100000 1000000"), WORK (default
# /tmp/tsy-readers), TIMEOUT (seconds a reader may take, default 300),
# THREE (the three.js package, default web/node_modules/three),
# BLENDER_MAX (the largest torus given to Blender, default 100000: its
# importer takes minutes on 10^6 triangles), FLAGS (more export flags).
#
# Prints one line per document and reader: seconds (wall, the whole process
# of the reader), peak memory, and "ok", "error" or "timeout", then what the
# reader built. A reader that is missing is left out and said so.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
sizes=${SIZES:-100000 1000000}
work=${WORK:-/tmp/tsy-readers}
limit=${TIMEOUT:-300}
three=${THREE:-$source_dir/web/node_modules/three}
blender_max=${BLENDER_MAX:-100000}
read -r -a flags <<< "${FLAGS:-}"
mkdir -p "$work"
export TESSARY_CONFIG_HOME=$work/config  # our stored options stay the defaults

readers=(coin)
command -v view3dscene > /dev/null && command -v Xvfb > /dev/null && readers+=(view3dscene) ||
  echo "# view3dscene or Xvfb missing: left out" >&2
command -v node > /dev/null && [[ -f $three/examples/jsm/loaders/VRMLLoader.js ]] && readers+=(three) ||
  echo "# node or three.js ($three) missing: left out" >&2
command -v blender > /dev/null && readers+=(blender) || echo "# blender missing: left out" >&2

# One virtual X server for every view3dscene run, ended by its process id.
if [[ " ${readers[*]} " == *" view3dscene "* ]]; then
  display=99
  while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
  server=$!
  trap 'kill "$server" 2> /dev/null; wait "$server" 2> /dev/null || true' EXIT
  for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.05; done
  export DISPLAY=:$display
fi

export_compact() {  # model output
  "$build/bin/tessary" --plugin "$build/lib/libTsy2VRML.so" export --quiet --no-dialog --compact "${flags[@]}" \
    "$1" "$2"
}

documents=()
for n in $sizes; do
  for family in torus shuffled; do
    [[ -s $work/$family-$n.ply ]] || "$build/bin/tsygen" "$family" "$n" "$work/$family-$n.tsym" "$work/$family-$n.ply"
    export_compact "$work/$family-$n.ply" "$work/$family-$n.wrl"
    documents+=("$work/$family-$n.wrl")
  done
done
export_compact "$source_dir/examples/house/house.tsym" "$work/house.wrl"
export_compact "$source_dir/tests/importer/data/bunny.ply" "$work/bunny.wrl"
documents+=("$work/house.wrl" "$work/bunny.wrl")

faces_of() {  # the size in a torus document's name, 0 for others
  local name
  name=$(basename "$1" .wrl)
  [[ $name =~ -([0-9]+)$ ]] && echo "${BASH_REMATCH[1]}" || echo 0
}

command_of() {  # reader document: fills cmd
  case $1 in
    coin) cmd=("$build/bin/vrmlcheck" --measure "$2") ;;
    view3dscene)
      rm -f "$work/shot.png"
      cmd=(view3dscene "$2" --no-sound --hide-extras --geometry 400x300 --screenshot 0 "$work/shot.png") ;;
    three) cmd=(node "$source_dir/tests/viewers/threejs-read.mjs" "$three" "$2") ;;
    blender)
      [[ -s $2.gz && $2.gz -nt $2 ]] || gzip -1 -c "$2" > "$2.gz"
      cmd=(blender -b --factory-startup --python "$source_dir/tests/viewers/blender-read.py" -- "$2.gz") ;;
  esac
}

echo "# $(date -u '+%F %T') UTC, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); readers: ${readers[*]}"
printf '%-22s %7s %-12s %8s %8s %-8s %s\n' document MB reader seconds peak_MB result built
for document in "${documents[@]}"; do
  mb=$(awk -v b="$(stat -c %s "$document")" 'BEGIN { printf "%.1f", b / 1e6 }')
  for reader in "${readers[@]}"; do
    if [[ $reader == blender ]] && (($(faces_of "$document") > blender_max)); then continue; fi
    command_of "$reader" "$document"
    status=0
    /usr/bin/time -f "%e %M" -o "$work/time.txt" timeout "$limit" "${cmd[@]}" > "$work/out.txt" 2>&1 || status=$?
    result=ok
    if ((status == 124)); then
      result=timeout
    elif ((status != 0)); then
      result=error
    elif [[ $reader == view3dscene && ! -s $work/shot.png ]]; then
      result=error
    elif [[ $reader == blender ]] && ! grep -q '^RESULT ' "$work/out.txt"; then
      result=error  # the importer failed; Blender still exits with 0
    fi
    built=$(grep -E 'area=|meshes=' "$work/out.txt" | tail -1 | sed 's/.*: //; s/^RESULT //' || true)
    [[ $result == error && -z $built ]] && built=$(grep -v '^ *[0-9]*: 0x' "$work/out.txt" | grep -i 'error' | tail -1 || true)
    read -r seconds peak < <(tail -1 "$work/time.txt")
    printf '%-22s %7s %-12s %8s %8.0f %-8s %s\n' "$(basename "$document")" "$mb" "$reader" "$seconds" \
      "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$result" "$built"
  done
done
echo "# after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
