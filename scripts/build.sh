#!/usr/bin/env bash
# Installs what is missing and builds the front end and the program into build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
if [[ -f "$here/ui/package.json" ]]; then
  (cd "$here/ui" && npm run --silent build)
fi
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$(nproc)"
