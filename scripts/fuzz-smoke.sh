#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each briefly over its
# seed corpus (fuzz/corpus/<name>/). FUZZ_SECONDS sets the time per target (default 5).
# New inputs go to a temporary folder; the seed corpus is only read.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-5}
build="$here/build-fuzz"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVALDRIN_FUZZ=ON -DVALDRIN_TESTS=OFF -DVALDRIN_BENCH=OFF -DVALDRIN_SHELL=OFF >/dev/null
targets=()
for src in "$here"/fuzz/*.cpp; do targets+=("fuzz_$(basename "$src" .cpp)"); done
cmake --build "$build" -j4 --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  mkdir -p "$work/$name"
  echo "== $target (${seconds}s)"
  if ! (cd "$work" && "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=0 \
      "$work/$name" "$here/fuzz/corpus/$name" 2>"$work/$name.log"); then
    tail -n 40 "$work/$name.log"
    status=1
  else
    grep -E "^Done [0-9]+ runs" "$work/$name.log" || tail -n 2 "$work/$name.log"
  fi
done
exit $status
