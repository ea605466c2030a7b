#!/usr/bin/env bash
# Builds and starts the program. Without a display it runs under xvfb-run, so that
# the hub, the pages and the device link still serve.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display found; starting under xvfb-run (no visible window)"
  exec xvfb-run -a "$here/build/valdrin"
fi
exec "$here/build/valdrin"
