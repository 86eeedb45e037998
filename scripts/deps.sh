#!/usr/bin/env bash
# Installs, with apt, whatever the build, the tests and the window need and this machine lacks.
set -euo pipefail
packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev zlib1g-dev
  libcli11-dev bash-completion
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-wine fonts-dejavu-core
  xvfb xauth xdotool imagemagick x11-utils
  openbox weston xwayland qt6-wayland
  python3-pyatspi at-spi2-core dbus
  clang libclang-rt-14-dev
  desktop-file-utils appstream dpkg-dev file
  groff-base
  xxd
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
