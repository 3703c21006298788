#!/usr/bin/env bash
# Builds the release tree and starts the monitoring program. Until the program exists it builds the
# library alone and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" none Release

program="$root/build/release/app/Kordan"
if [ -x "$program" ]; then
  exec "$program" "$@"
fi
echo "The monitoring program is not part of this tree yet; the library was built:"
echo "  $root/build/release/gsm/libgsmmodem.so"
