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

# The npm packages of web/package-lock.json into web/node_modules: three.js
# and esbuild, from which the build bundles the page's viewer script, and
# playwright-core, with which the page tests drive chromium. The viewer tests
# read the compact document with the same three.js.
if ! command -v npm >/dev/null; then
  { "${sudo_cmd[@]}" apt-get update && "${sudo_cmd[@]}" apt-get install -y --no-install-recommends npm; } ||
    echo "install-deps: npm not installed; the page's viewer script is not built and its tests are skipped"
fi
# (A copy of the lock file in node_modules marks the packages it installed.)
web=$here/../web
if command -v npm >/dev/null && ! cmp -s "$web/package-lock.json" "$web/node_modules/.installed-lock.json"; then
  if npm ci --no-audit --no-fund --prefix "$web" >/dev/null; then
    cp "$web/package-lock.json" "$web/node_modules/.installed-lock.json"
  else
    echo "install-deps: the packages in web/ were not installed; the page's viewer script is not built"
  fi
fi

# The tests check that a comma-decimal locale leaves the output alone and that
# the plug-in speaks German and French: make sure those locales exist.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$' || ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf8$'; then
  for loc in "de_DE.UTF-8 UTF-8" "fr_FR.UTF-8 UTF-8"; do
    grep -qx "$loc" /etc/locale.gen 2>/dev/null || echo "$loc" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
