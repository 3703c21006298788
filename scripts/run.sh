#!/usr/bin/env bash
# Builds the release tree and starts Kordan in its working folder, which holds "Baza.mdb" and "Sound.wav"
# (the program reads both from its current directory). The folder is $KORDAN_HOME, by default build/kordan-home;
# a missing database is made there from resources/schema.sql (scripts/make-database.sh), a missing sound is
# copied there.
#
#   scripts/run.sh [sound file]          Kordan on the serial ports of this machine
#   scripts/run.sh --demo [sound file]   Kordan on a scripted modem whose SIM holds a position message
#
# The map key comes from KORDAN_MAP_KEY; a real modem's port is named through GSM_SERIAL_PORTS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=0
if [ "${1:-}" = "--demo" ]; then
  demo=1
  shift
fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" none Release

program="$root/build/release/app/Kordan"
home=${KORDAN_HOME:-$root/build/kordan-home}
mkdir -p "$home"
"$root/scripts/make-database.sh" "$home"
[ -f "$home/Sound.wav" ] || cp "$root/resources/Sound.wav" "$home/Sound.wav"
cd "$home"

# The web view's sandbox refuses to run as root.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

if [ "$demo" -eq 0 ]; then
  exec "$program" "$@"
fi

modem="$root/build/release/tests/scripted_modem"
if [ ! -x "$modem" ]; then
  echo "The scripted modem is not part of this tree; run without --demo." >&2
  exit 1
fi
out="$home/scripted_modem.out"
: >"$out"
"$modem" --seed "$root/resources/demo/position.seed" >"$out" &
modem_pid=$!
trap 'kill "$modem_pid" 2>/dev/null || true' EXIT
# The modem prints its pseudo-terminal's path, then the port map that points COM3 at it.
for _ in $(seq 100); do
  [ "$(wc -l <"$out")" -ge 2 ] && break
  kill -0 "$modem_pid" 2>/dev/null || { echo "The scripted modem did not start." >&2; exit 1; }
  sleep 0.1
done
ports=$(sed -n 2p "$out")
case "$ports" in
  GSM_SERIAL_PORTS=*) export "${ports?}" ;;
  *) echo "The scripted modem did not name its port." >&2; exit 1 ;;
esac
echo "Scripted modem on $(sed -n 1p "$out") ($ports); the first poll comes 30 s after the window opens."
"$program" "$@"
