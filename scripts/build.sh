#!/usr/bin/env bash
# Configures and builds one build tree: build.sh <dir> <sanitizer: none|address|thread> [build type]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
sanitizer=$2
type=${3:-Debug}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DGSM_SANITIZER="$sanitizer" >/dev/null
cmake --build "$dir" --parallel
