#!/usr/bin/env bash
# Installs what is missing and builds the front end and the program into build/.
#   bash scripts/build.sh        the program only (what scripts/run.sh needs)
#   bash scripts/build.sh test   the program, the tests and the benchmarks
# VALDRIN_JOBS sets the number of parallel compile jobs (default: one per processor).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
purpose=${1:-run}
jobs=${VALDRIN_JOBS:-$(nproc)}

bash "$here/scripts/deps.sh" "$purpose"
source "$here/scripts/front-end-node.sh"
use_front_end_node "$here"
if [[ -f "$here/ui/package.json" ]]; then
  (cd "$here/ui" && npm run --silent build)
fi

if [[ $purpose == test ]]; then
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVALDRIN_TESTS=ON -DVALDRIN_BENCH=ON >/dev/null
  cmake --build "$here/build" -j"$jobs"
else
  # A first configure leaves the tests and benchmarks out; a build folder that already
  # has them keeps them, and only the program is built.
  if [[ ! -f "$here/build/CMakeCache.txt" ]]; then
    cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVALDRIN_TESTS=OFF -DVALDRIN_BENCH=OFF >/dev/null
  fi
  cmake --build "$here/build" -j"$jobs" --target valdrin
fi
