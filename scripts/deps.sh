#!/usr/bin/env bash
# Installs what the build, the program and the tests need; skips what is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libboost1.81-dev nlohmann-json3-dev libspdlog-dev libicu-dev libbrotli-dev brotli
  libudev-dev libgtk-3-dev libwebkit2gtk-4.1-dev libgtest-dev
  # run and test
  xvfb xauth xdotool x11-utils x11-apps socat python3 python3-websockets curl chromium locales
  nodejs npm
  # benchmarks
  wrk nginx-light hyperfine
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# node/npm may come from outside Debian on some machines: a working npm is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The port listing is tested under an Italian system language, whose C library texts
# only a generated locale brings.
if ! locale -a 2>/dev/null | grep -qix 'it_IT.utf8'; then
  echo "deps: generating it_IT.UTF-8"
  localedef -i it_IT -c -f UTF-8 it_IT.UTF-8
fi

# npm packages of the front end (ui/) and of the tests' and benchmarks' Node tools
# (tests/node/): npm ci only when a lock file changed since its last install.
for dir in "$here/ui" "$here/tests/node"; do
  if [[ -f "$dir/package-lock.json" ]]; then
    stamp="$dir/node_modules/.valdrin-lock-stamp"
    if [[ ! -f "$stamp" ]] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      (cd "$dir" && npm ci --no-audit --no-fund)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
