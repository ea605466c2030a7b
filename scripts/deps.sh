#!/usr/bin/env bash
# Installs what is missing for one purpose; skips what is already there.
#   bash scripts/deps.sh run    build and run the program (scripts/run.sh)
#   bash scripts/deps.sh test   and build and run every test (scripts/test.sh)
# Each benchmark installs its own tools (see bench/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
purpose=${1:-run}
source "$here/scripts/front-end-node.sh"

run_packages=(
  # build the program and its front end
  build-essential cmake pkg-config
  libboost1.81-dev nlohmann-json3-dev libspdlog-dev libicu-dev libbrotli-dev brotli
  libudev-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  nodejs npm
  # run it where there is no display (xvfb-run)
  xvfb xauth
)
test_packages=(
  libgtest-dev
  # fuzz smoke run: libFuzzer comes with clang
  clang libclang-rt-14-dev
  # real devices, clients, windows and browsers
  socat python3 python3-websockets curl xdotool x11-utils x11-apps chromium
  # the port listing is tested under an Italian system language
  locales
)

as_root() {
  if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

case $purpose in
  run)
    bash "$here/scripts/packages.sh" "${run_packages[@]}"
    use_front_end_node "$here"
    # Only what the front end's build needs; its test tools come with the tests.
    bash "$here/scripts/npm-modules.sh" --build-only "$here/ui"
    ;;
  test)
    bash "$here/scripts/packages.sh" "${run_packages[@]}" "${test_packages[@]}"
    # Its C library texts come only with a generated locale (root, as for packages).
    if ! locale -a 2>/dev/null | grep -qix 'it_IT.utf8'; then
      echo "deps: generating it_IT.UTF-8"
      as_root localedef -i it_IT -c -f UTF-8 it_IT.UTF-8
    fi
    # The front end's modules with its test tools; tests/node holds the Node
    # WebSocket clients of the hub tests.
    use_front_end_node "$here"
    bash "$here/scripts/npm-modules.sh" "$here/ui" "$here/tests/node"
    ;;
  *)
    echo "usage: scripts/deps.sh run|test" >&2
    exit 2
    ;;
esac
