#!/usr/bin/env bash
# Plants one include at a time in a small tree and runs the layer check on it: every wrong-way include must
# fail the check, naming its file and line; every allowed one must pass it.
# Usage: check_layers_test.sh <path of check-layers.sh>
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

base="$work/base"
for f in gsm/platform/a.h gsm/comm/b.h gsm/modem/c.h gsm/modem/gsm_api.h app/w.h tests/support/t.h; do
  mkdir -p "$base/$(dirname "$f")"
  echo "#pragma once" >"$base/$f"
done

# planted file | its include | pass or fail
cases=(
  'gsm/platform/p.cpp|#include "gsm/comm/b.h"|fail'
  'gsm/platform/p.h|#include "gsm/modem/c.h"|fail'
  'gsm/comm/q.cpp|#include "gsm/modem/c.h"|fail'
  'gsm/comm/q.h|#include "gsm/modem/gsm_api.h"|fail'
  'app/v.h|#include "gsm/platform/a.h"|fail'
  'app/v.cpp|#include "gsm/comm/b.h"|fail'
  'app/v.cpp|#include "gsm/modem/c.h"|fail'
  'gsm/modem/r.cpp|#include "app/w.h"|fail'
  'gsm/comm/q.cpp|#include "tests/support/t.h"|fail'
  # the compiler's other ways to reach the same header
  'gsm/platform/p.cpp|#include "../comm/b.h"|fail'
  'gsm/comm/q.cpp|#include <gsm/modem/c.h>|fail'
  'app/v.cpp|  #  include "gsm/modem/../platform/a.h"|fail'
  'gsm/platform/p.cpp|#include "gsm/platform/a.h"|pass'
  'gsm/platform/p.cpp|#include "a.h"|pass'
  'gsm/comm/q.cpp|#include "gsm/platform/a.h"|pass'
  'gsm/modem/r.cpp|#include "gsm/comm/b.h"|pass'
  'gsm/modem/r.cpp|#include "gsm/platform/a.h"|pass'
  'app/v.cpp|#include "gsm/modem/gsm_api.h"|pass'
  'app/v.cpp|#include "app/w.h"|pass'
  'app/v.cpp|#include <vector>|pass'
  'tests/platform/x_test.cpp|#include "gsm/platform/a.h"|pass'
  'tests/app/y_test.cpp|#include "gsm/comm/b.h"|pass'
)

failures=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r file include want <<<"$c"
  tree="$work/case$((n++))"
  cp -r "$base" "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  printf '#pragma once\n\n%s\n' "$include" >"$tree/$file"
  out=$("$check" "$tree" 2>&1)
  rc=$?
  if [ "$want" = fail ] && { [ $rc -eq 0 ] || ! grep -qF "$file:3:" <<<"$out"; }; then
    echo "expected $file:3 to be refused for '$include'; exit $rc, output: $out"
    failures=$((failures + 1))
  elif [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "expected '$include' in $file to pass; exit $rc, output: $out"
    failures=$((failures + 1))
  fi
done

echo "$n cases, $failures failed"
[ $failures -eq 0 ]
