#!/usr/bin/env bash
# Installs every Debian package Jotta needs to build, run and test, when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6 libgl-dev fonts-dejavu-core
  libsqlite3-dev sqlite3 libicu-dev
  libsecret-1-dev libglib2.0-dev gnome-keyring dbus dbus-x11 libsecret-tools
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3-dbusmock python3-dbus python3-gi
  xvfb xauth x11-utils xdotool desktop-file-utils clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
