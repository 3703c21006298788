#!/usr/bin/env bash
# Checks the layout of the sources, then builds and runs every test: all of them under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the threaded ones again under ThreadSanitizer; and compiles everything with
# Clang, whose thread-safety analysis checks the lock annotations as errors. Exits non-zero on any failure or
# sanitizer report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)

echo "== Format: every source laid out as .clang-format says"
"$root/scripts/format.sh" --check

echo "== Clang thread-safety analysis: every target compiled with -Wthread-safety as an error"
cmake -S "$root" -B "$root/build/tsa" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGSM_SANITIZER=none \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$root/build/tsa" --parallel

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
"$root/scripts/build.sh" "$root/build/asan" address
(cd "$root/build/asan" && ctest --output-on-failure --parallel "$jobs")

"$root/scripts/fuzz.sh" 30

echo "== The installed library: a C host built against it through pkg-config"
"$root/scripts/install-test.sh"

echo "== ThreadSanitizer: the threaded tests"
"$root/scripts/build.sh" "$root/build/tsan" thread
(cd "$root/build/tsan" && ctest --output-on-failure --parallel "$jobs" -L threaded)
