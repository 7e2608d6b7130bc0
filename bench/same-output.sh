#!/usr/bin/env bash
# Exports the same models with two builds and checks that the documents and
# the texture files they write are byte-identical.
#
#   bench/same-output.sh OLD_BUILD NEW_BUILD
#
# Models: every benchmark family at SIZES faces (default 10000), the binary
# PLYs the generator makes (through the importer) and the bundled example.
# Each is exported with the default options and with --no-double-sided, with
# fresh stored options, into a folder of its own per build. Prints one line
# per model and options; exits 1 on any difference or failed export.
# Environment: SIZES, WORK (default: a temporary folder, removed at the end).
set -euo pipefail

[[ $# -eq 2 ]] || { echo "usage: $0 OLD_BUILD NEW_BUILD" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
for build in "$old" "$new"; do
  for tool in "$build/bin/tessary" "$build/lib/libTsy2VRML.so"; do
    [[ -e $tool ]] || { echo "missing $tool" >&2; exit 2; }
  done
done
tsygen=$new/bin/tsygen
[[ -x $tsygen ]] || tsygen=$old/bin/tsygen
[[ -x $tsygen ]] || { echo "needs tsygen in either build (-DTSY_BUILD_BENCHMARKS=ON)" >&2; exit 2; }
sizes=${SIZES:-10000}
families="flat quads holes windows cone instances nesting textured edges0"
if [[ -n ${WORK:-} ]]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

models=()
for family in $families; do
  for n in $sizes; do
    model=$work/models/$family-$n.tsym
    mkdir -p "$work/models"
    case $family in
      flat | quads | cone)
        [[ -s $model ]] || "$tsygen" "$family" "$n" "$model" "${model%.tsym}.ply" > /dev/null
        models+=("$model" "${model%.tsym}.ply") ;;
      *)
        [[ -s $model ]] || "$tsygen" "$family" "$n" "$model" > /dev/null
        models+=("$model") ;;
    esac
  done
done
models+=("$here/../examples/house/house.tsym")

# export BUILD MODEL FOLDER FLAGS...: writes FOLDER/out.wrl and its textures.
export_with() {
  local build=$1 model=$2 folder=$3
  shift 3
  rm -rf "$folder"
  mkdir -p "$folder/config" "$folder/out"
  TESSARY_CONFIG_HOME=$folder/config "$build/bin/tessary" --plugin "$build/lib/libTsy2VRML.so" \
    export --no-dialog "$@" "$model" "$folder/out/out.wrl" > "$folder/log" 2>&1
}

status=0
for model in "${models[@]}"; do
  name=$(basename "$model")
  for flags in "" "--no-double-sided"; do
    tag=${flags:-default}
    a=$work/old/$name/$tag
    b=$work/new/$name/$tag
    problem=
    # shellcheck disable=SC2086
    export_with "$old" "$model" "$a" $flags || problem="old build failed: $(tail -1 "$a/log")"
    # shellcheck disable=SC2086
    export_with "$new" "$model" "$b" $flags || problem+="${problem:+; }new build failed: $(tail -1 "$b/log")"
    files=0
    if [[ -z $problem ]]; then
      # The document and every texture beside it, by name in both folders.
      if ! diff <(cd "$a/out" && find . -type f | sort) <(cd "$b/out" && find . -type f | sort) > /dev/null; then
        problem="different files written"
      else
        while IFS= read -r file; do
          files=$((files + 1))
          cmp -s "$a/out/$file" "$b/out/$file" || problem+="${problem:+; }$file differs"
        done < <(cd "$a/out" && find . -type f | sort)
      fi
    fi
    if [[ -z $problem ]]; then
      printf 'same     %-24s %-18s %d file(s), %d bytes\n' "$name" "$tag" "$files" "$(stat -c %s "$a/out/out.wrl")"
    else
      printf 'DIFFERS  %-24s %-18s %s\n' "$name" "$tag" "$problem"
      status=1
    fi
  done
done
[[ $status -eq 0 ]] && echo "all documents and textures identical" || echo "differences found"
exit $status
