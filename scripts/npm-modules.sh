#!/usr/bin/env bash
# npm ci in each folder named on the command line, only when its lock file changed
# since its last install there. No root needed.
#   bash scripts/npm-modules.sh FOLDER...
set -euo pipefail
for dir in "$@"; do
  [[ -f "$dir/package-lock.json" ]] || continue
  stamp="$dir/node_modules/.valdrin-lock-stamp"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
