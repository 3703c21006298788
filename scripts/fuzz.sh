#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and gives each a short bounded run
# from its seed corpus. Usage: scripts/fuzz.sh [seconds per target, default 30]. Exits non-zero on a finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$root/build/fuzz"

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in pdu_decode; do
  # New inputs go to a scratch copy, so the seeds in the tree stay as they are; a crashing input is kept
  # in the build directory.
  cp -r "$root/fuzz/corpus/$target" "$work/$target"
  echo "== Fuzzing $target for ${seconds}s"
  log="$build/$target.log"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/${target}_fuzzer" -max_total_time="$seconds" -max_len=1024 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$work/$target" >"$log" 2>&1; then
    cat "$log"
    echo "== $target: the fuzzer found a failure; the input is in $build" >&2
    exit 1
  fi
  grep -E "^Done|stat::(number_of_executed_units|new_units_added)" "$log"
done
