#!/bin/sh
# Installs the build into a fresh prefix and converts the bundled example
# with the installed program, in English and German; then copies the
# installed tree elsewhere, removes the first, and converts with the copy. Each document must equal
# the one the build tree's program writes.
# Usage: install-test.sh BUILD_DIR SOURCE_DIR [CMAKE]
set -eu
build=$1
src=$2
cmake=${3:-cmake}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "install-test: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install failed"; }
for file in bin/tessary share/man/man1/tessary.1 share/bash-completion/completions/tessary \
  share/locale/de/LC_MESSAGES/tessary.mo share/locale/fr/LC_MESSAGES/tessary.mo; do
  [ -e "$tmp/prefix/$file" ] || fail "$file not installed"
done
# No library is looked for in the build tree.
for file in "$tmp"/prefix/lib/tsy2vrml/bin/tessary "$tmp"/prefix/lib/tsy2vrml/lib/*.so; do
  for path in $(readelf -d "$file" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]$/\2/p' | tr ':' ' '); do
    case $path in
      '$ORIGIN'*) ;;
      *) fail "$file looks for libraries in $path" ;;
    esac
  done
done

# With the viewer script built, each run writes the example's page too,
# which finds the script installed beside the program.
html=
[ -f "$build/share/tessary/tsyview.js" ] && html=--html

# export PROGRAM LANG NAME: converts the example into $tmp/NAME/ with a
# clean environment (but the sanitizers' settings) and stored options of its
# own.
export_with() {
  mkdir -p "$tmp/$3"
  (cd "$tmp" && env -i PATH=/usr/bin:/bin HOME="$tmp" TESSARY_CONFIG_HOME="$tmp/config-$3" LANG="$2" \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
    ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    "$1" export $html "$src/examples/house/house.tsym" "$tmp/$3/house.wrl" >"$tmp/$3.out" 2>"$tmp/$3.err") ||
    { cat "$tmp/$3.err" >&2; fail "$1 (LANG=$2) failed"; }
}
export_with "$build/bin/tessary" C built
export_with "$tmp/prefix/bin/tessary" C installed
export_with "$tmp/prefix/bin/tessary" de_DE.UTF-8 german
cp -a "$tmp/prefix" "$tmp/elsewhere"
rm -rf "$tmp/prefix"
export_with "$tmp/elsewhere/bin/tessary" fr_FR.UTF-8 moved

for run in installed german moved; do
  cmp "$tmp/built/house.wrl" "$tmp/$run/house.wrl" || fail "$run: the document differs from the build tree's"
  [ -z "$html" ] || cmp "$tmp/built/house.html" "$tmp/$run/house.html" || fail "$run: the page differs from the build tree's"
  [ "$(ls "$tmp/$run")" = "$(ls "$tmp/built")" ] || fail "$run: other files than the build tree's: $(ls "$tmp/$run")"
done
grep -q "^Written: $tmp/installed/house.wrl\$" "$tmp/installed.out" || fail "installed: $(cat "$tmp/installed.out")"
grep -q "^Verarbeitete Tessary-Elemente:" "$tmp/german.out" || fail "german: $(cat "$tmp/german.out")"
grep -q "^Geschrieben: $tmp/german/house.wrl\$" "$tmp/german.out" || fail "german: $(cat "$tmp/german.out")"
nbsp=$(printf '\302\240')  # before a colon in French
grep -q "^Entités Tessary traitées :" "$tmp/moved.out" || fail "moved: $(cat "$tmp/moved.out")"
grep -q "^Écrit$nbsp: $tmp/moved/house.wrl\$" "$tmp/moved.out" || fail "moved: $(cat "$tmp/moved.out")"
echo "install-test: installed, moved and converted"
