#!/usr/bin/env bash
# Installs the Debian packages listed in packages.txt that are not installed yet,
# and the German and French locales the tests use.  Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | grep -v '^\s*$')
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#wanted[@]} packages present"
else
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# three.js, whose VRML loader reads the compact document in the viewer tests,
# from the npm registry into build/node (the tests look there).
three_version=0.187.0
three_dir="$here/../build/node"
if ! command -v npm >/dev/null; then
  { "${sudo_cmd[@]}" apt-get update && "${sudo_cmd[@]}" apt-get install -y --no-install-recommends npm; } ||
    echo "install-deps: npm not installed; the test that reads with three.js is skipped"
fi
if command -v npm >/dev/null && ! grep -qs "\"version\": \"$three_version\"" "$three_dir/node_modules/three/package.json"; then
  mkdir -p "$three_dir"
  npm install --no-audit --no-fund --no-save --prefix "$three_dir" "three@$three_version" >/dev/null ||
    echo "install-deps: three.js not installed; the test that reads with it is skipped"
fi

# The tests check that a comma-decimal locale leaves the output alone and that
# the plug-in speaks German and French: make sure those locales exist.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$' || ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf8$'; then
  for loc in "de_DE.UTF-8 UTF-8" "fr_FR.UTF-8 UTF-8"; do
    grep -qx "$loc" /etc/locale.gen 2>/dev/null || echo "$loc" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
