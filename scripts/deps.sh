#!/usr/bin/env bash
# Installs, with apt, what this machine lacks of:
#   deps.sh        everything: building and running the programs, and the tools of the tests,
#                  the packaging checks and the sanitizer and fuzz builds (scripts/check.sh, CI)
#   deps.sh run    only what building and running tandel and tandel-cli needs (scripts/launch.sh)
set -euo pipefail
# Building and running the programs: the compiler and CMake, CLI11, xxHash, zstd and zlib (for
# compressed patches), Qt 6 (with its platform plugins and OpenGL headers), pkg-config for the
# look-ups of Qt's own dependencies, and the fonts the window draws with.
run=(
  g++ cmake make pkg-config
  libcli11-dev libxxhash-dev libzstd-dev zlib1g-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-wine fonts-dejavu-core
)
# The tests and checks.
tests=(
  libgtest-dev libgmock-dev zstd
  bash-completion
  xvfb xauth xdotool imagemagick x11-utils
  openbox weston xwayland qt6-wayland
  python3-pyatspi at-spi2-core dbus
  clang libclang-rt-14-dev
  desktop-file-utils appstream dpkg-dev file shared-mime-info libglib2.0-bin
  groff-base
  xxd xdelta3
)
case "${1:-all}" in
  run) packages=("${run[@]}") ;;
  all) packages=("${run[@]}" "${tests[@]}") ;;
  *)
    echo "usage: deps.sh [run]" >&2
    exit 2
    ;;
esac
bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
