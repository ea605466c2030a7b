#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test suite; exits
# non-zero when any fails. VALDRIN_JOBS sets the parallel compile and test jobs.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" test || exit 1
# The Node of the front end's tests and of the hub tests' Node clients.
source "$here/scripts/front-end-node.sh"
use_front_end_node "$here" || exit 1
status=0

echo "== C++ tests (ctest)"
(cd "$here/build" && ctest --output-on-failure -j"${VALDRIN_JOBS:-$(nproc)}" --timeout 300) || status=1

if [[ -f "$here/ui/package.json" ]]; then
  echo "== front-end unit tests (vitest)"
  (cd "$here/ui" && npx vitest run) || status=1
  if [[ -d "$here/ui/e2e" ]]; then
    echo "== browser tests (node --test)"
    (cd "$here/ui" && node --test --test-concurrency=1 e2e/*.test.mjs) || status=1
  fi
fi

if [[ -x "$here/scripts/fuzz-smoke.sh" ]]; then
  echo "== fuzz smoke run"
  "$here/scripts/fuzz-smoke.sh" || status=1
fi
exit $status
