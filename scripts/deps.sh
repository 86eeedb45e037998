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
  desktop-file-utils appstream dpkg-dev file shared-mime-info libglib2.0-bin
  groff-base
  xxd
)
bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
