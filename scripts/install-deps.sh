#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libglib2.0-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  clang-16
  clang-format-14
  # Kordan: Qt Widgets, SQL on SQLite, the web view, the alarm player; the headless and X11 platforms; fonts,
  # with the substitutes of the forms' "MS Sans Serif" and "Times New Roman"
  qt6-base-dev libqt6opengl6-dev libqt6sql6-sqlite qt6-webengine-dev qt6-multimedia-dev qt6-qpa-plugins
  fonts-dejavu-core fonts-liberation2
  # the window system's input path, through which the tests click and close the windows as a user does
  qt6-base-private-dev
  # the alarm player's WAV decoding, the database tool that run.sh makes "Baza.mdb" with, a display for
  # a screenshot of the window
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good sqlite3 xvfb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

install_line="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sh -c "$install_line"
elif command -v sudo >/dev/null 2>&1; then
  sudo sh -c "$install_line"
else
  echo "These packages are missing and this user cannot install them. As root, run:" >&2
  echo "  $install_line" >&2
  exit 1
fi
