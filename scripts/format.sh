#!/usr/bin/env bash
# Lays out the C and C++ sources of gsm, app, tests, bench and fuzz as .clang-format says; with --check it
# changes nothing and fails, naming file and line, where a source disagrees.
# The version is fixed because another clang-format may lay the same file out differently.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clang_format=${CLANG_FORMAT:-clang-format-14}

mode=(-i)
case "${1:-}" in
  --check) mode=(--dry-run --Werror) ;;
  "") ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

cd "$root"
files=()
while IFS= read -r f; do
  [ -f "$f" ] && files+=("$f")
done < <(git ls-files --cached --others --exclude-standard -- gsm app tests bench fuzz |
  grep -E '\.(h|hh|hpp|c|cc|cpp|cxx|inc|ipp)$' | sort -u)

if ! "$clang_format" "${mode[@]}" "${files[@]}"; then
  echo "Some sources disagree with .clang-format; scripts/format.sh lays them out." >&2
  exit 1
fi
