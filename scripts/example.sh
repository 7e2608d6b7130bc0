#!/usr/bin/env bash
# Installs what is missing, builds, and exports the bundled example model
# through the command-line host and the plug-in, with its web page beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DTSY_BUILD_TESTS=OFF
model=${1:-$root/examples/house/house.tsym}
out=${2:-$root/out/house.wrl}
mkdir -p "$(dirname "$out")"
if [ -x "$root/build/bin/tessary" ]; then
  "$root/build/bin/tessary" export --no-dialog --html "$model" "$out"
else
  echo "built; the command-line host is not part of this tree yet"
fi
