#!/usr/bin/env bash
# Takes the README's picture of the main window: `scripts/run.sh --demo` on a virtual X display (Xvfb,
# 1024 x 768, no window manager), grabbed once the first poll has stored its reading, 30 s after the window
# opened. The demo runs in a working folder of its own, so the picture starts from an empty journal.
#
#   scripts/screenshot.sh [picture]        default: docs/kordan-window.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
picture=$(realpath -m "${1:-$root/docs/kordan-window.png}")
screen=1024x768x24
# The first poll comes 30 s after the window opens; the build before it is done beforehand.
poll_wait_s=120

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" none Release

work=$(mktemp -d)
xvfb_pid=
demo_pid=
cleanup() {
  # The demo runs in a process group of its own: run.sh, Kordan and the scripted modem end together.
  [ -n "$demo_pid" ] && kill -- -"$demo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start." >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb

home="$work/home"
KORDAN_HOME="$home" setsid "$root/scripts/run.sh" --demo >"$work/demo.log" 2>&1 &
demo_pid=$!

# The first poll appends the journal's first row.
rows() { sqlite3 "$home/Baza.mdb" "SELECT count(*) FROM arhiv" 2>/dev/null || echo 0; }
deadline=$((SECONDS + poll_wait_s))
until [ "$(rows)" -gt 0 ]; do
  if ! kill -0 "$demo_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
    cat "$work/demo.log" >&2
    echo "No poll was stored." >&2
    exit 1
  fi
  sleep 1
done
# Time for the window to show the reading and the map page made from it.
sleep 3
mkdir -p "$(dirname "$picture")"
python3 "$root/scripts/grab-screen.py" "$picture"
echo "Wrote $picture"
