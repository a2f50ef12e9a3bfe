#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages and the npm
# packages of the interface. Safe to run again; only missing packages are
# installed.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBS=(
  g++ cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev-bin
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libzip-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  librsvg2-bin imagemagick libgtk-3-bin zbar-tools
  xvfb xauth x11-utils webkit2gtk-driver openbox
  gnome-keyring libsecret-tools dbus dbus-bin
  chromium openssl curl python3 unzip strace
  fonts-inter fonts-jetbrains-mono
  clang-format clang-tidy-19
)
# Node.js and npm come with the machine; Debian's own npm clashes with it.
command -v npm >/dev/null 2>&1 || DEBS+=(nodejs npm)

missing=()
for p in "${DEBS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --silent; else npm install --no-audit --no-fund --silent; fi
fi
