#!/usr/bin/env bash
# Installs the library into a temporary prefix with `cmake --install`, then builds a tiny C host against
# the installed tree through pkg-config and runs it: the versioned SONAME, the header, the pkg-config file
# and the link all have to work as a host outside this tree sees them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/install"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGSM_SANITIZER=none \
  -DGSM_BUILD_TESTS=OFF -DGSM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target gsm --parallel 3
cmake --install "$build" --prefix "$work/prefix" --component gsmmodem

lib=$(find "$work/prefix" -name 'libgsmmodem.so.*.*' -type f)
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libgsmmodem.so.1" ] || { echo "unexpected SONAME: '$soname'" >&2; exit 1; }

export PKG_CONFIG_PATH="$(dirname "$(find "$work/prefix" -name gsmmodem.pc)")"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic "$root/tests/install/host.c" \
  $(pkg-config --cflags --libs gsmmodem) -o "$work/host"
LD_LIBRARY_PATH="$(pkg-config --variable=libdir gsmmodem)" "$work/host"
