#!/usr/bin/env bash
# npm ci in each folder named on the command line, only when its lock file changed
# since its last install there, or when that install left out what is asked now.
# No root needed.
#   bash scripts/npm-modules.sh [--build-only] FOLDER...
# --build-only leaves out the devDependencies (the front end's test tools). A full
# install already in place is kept then: it holds everything a build needs.
set -euo pipefail
kind=full
if [[ ${1:-} == --build-only ]]; then
  kind=build
  shift
fi
for dir in "$@"; do
  [[ -f "$dir/package-lock.json" ]] || continue
  stamp="$dir/node_modules/.valdrin-lock-stamp"
  # What the last install holds: "full" or "build" (stamps older than the split: full).
  installed=$(cat "$dir/node_modules/.valdrin-install-kind" 2>/dev/null || echo full)
  if [[ ! -f "$stamp" ]] || ! cmp -s "$dir/package-lock.json" "$stamp" ||
     [[ $kind == full && $installed != full ]]; then
    omit=()
    [[ $kind == build ]] && omit=(--omit=dev)
    (cd "$dir" && npm ci --no-audit --no-fund "${omit[@]+"${omit[@]}"}")
    echo "$kind" >"$dir/node_modules/.valdrin-install-kind"
    cp "$dir/package-lock.json" "$stamp"
  fi
done
