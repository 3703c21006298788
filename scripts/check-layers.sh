#!/usr/bin/env bash
# Fails, naming file and line, on an #include that crosses the layers the wrong way: gsm/platform includes
# only itself, gsm/comm adds gsm/platform, gsm/modem adds gsm/comm, and app/ takes only gsm/modem/gsm_api.h of
# the library. None of them includes tests/, bench/ or fuzz/, which may include anything. An include is
# resolved as the compiler does: a quoted one next to the including file first, then from the source root.
# Usage: check-layers.sh [source root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

dirs=()
for d in gsm/platform gsm/comm gsm/modem app tests bench fuzz; do
  [ -d "$d" ] && dirs+=("$d")
done
[ ${#dirs[@]} -eq 0 ] && exit 0

tree_files=$(mktemp)
trap 'rm -f "$tree_files"' EXIT
find "${dirs[@]}" -type f | sort >"$tree_files"

sources=()
while IFS= read -r f; do
  case "$f" in
    gsm/* | app/*) sources+=("$f") ;;
  esac
done < <(grep -E '\.(h|hh|hpp|c|cc|cpp|cxx|inc|ipp)$' "$tree_files" || true)
[ ${#sources[@]} -eq 0 ] && exit 0

awk '
  # Drops "." and empty parts and folds ".." into its parent.
  function norm(p,   parts, n, i, out, k) {
    n = split(p, parts, "/")
    k = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
      out[++k] = parts[i]
    }
    p = ""
    for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
    return p
  }
  function layer(p) {
    if (p ~ /^gsm\/platform\//) return "gsm/platform"
    if (p ~ /^gsm\/comm\//) return "gsm/comm"
    if (p ~ /^gsm\/modem\//) return "gsm/modem"
    if (p ~ /^app\//) return "app"
    if (p ~ /^(tests|bench|fuzz)\//) return "tests"
    return ""
  }
  function allowed(from, target,   to) {
    to = layer(target)
    if (to == "") return 1
    if (from == "gsm/platform") return to == "gsm/platform"
    if (from == "gsm/comm") return to == "gsm/platform" || to == "gsm/comm"
    if (from == "gsm/modem") return to == "gsm/platform" || to == "gsm/comm" || to == "gsm/modem"
    if (from == "app") return to == "app" || target == "gsm/modem/gsm_api.h"
    return 1
  }
  FILENAME == ARGV[1] { in_tree[$0] = 1; next }
  FNR == 1 {
    from = layer(FILENAME)
    dir = FILENAME
    sub(/\/[^\/]*$/, "", dir)
  }
  /^[ \t]*#[ \t]*include[ \t]*[<"]/ {
    rest = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", rest)
    close_char = substr(rest, 1, 1) == "<" ? ">" : "\""
    name = substr(rest, 2)
    end = index(name, close_char)
    if (end == 0) next
    name = substr(name, 1, end - 1)
    target = norm(name)
    beside = norm(dir "/" name)
    if (close_char == "\"" && (beside in in_tree)) target = beside
    if (allowed(from, target)) next
    printf "%s:%d: %s may not include \"%s\"\n", FILENAME, FNR, from, target > "/dev/stderr"
    bad++
  }
  END {
    if (bad) {
      printf "%d include(s) cross the layers the wrong way: gsm/platform < gsm/comm < gsm/modem, and " \
             "app/ includes only gsm/modem/gsm_api.h of the library (scripts/check-layers.sh)\n", bad \
             > "/dev/stderr"
      exit 1
    }
  }
' "$tree_files" "${sources[@]}"
