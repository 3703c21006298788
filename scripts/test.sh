#!/usr/bin/env bash
# Builds and runs every test: all of them under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# threaded ones again under ThreadSanitizer. Exits non-zero on any failure or sanitizer report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
"$root/scripts/build.sh" "$root/build/asan" address
(cd "$root/build/asan" && ctest --output-on-failure --parallel "$jobs")

"$root/scripts/fuzz.sh" 30

echo "== The installed library: a C host built against it through pkg-config"
"$root/scripts/install-test.sh"

echo "== ThreadSanitizer: the threaded tests"
"$root/scripts/build.sh" "$root/build/tsan" thread
(cd "$root/build/tsan" && ctest --output-on-failure --parallel "$jobs" -L threaded)
