#!/usr/bin/env bash
# tandel-cli for Windows: installs, with apt, the mingw-w64 cross compiler and wine when this
# machine lacks them, cross-builds the engine, tandel-cli.exe and the tests that need no Linux
# facility into build-windows/, runs those tests under wine, packs the zip (with the licence and
# the third-party notices, which it checks) and prints the path of tandel-cli.exe. Then the window
# program (scripts/windows-window.sh), with the Qt for Windows built here before or unpacked from
# the shared cache (scripts/windows-qt.sh); where neither can be had, it fails saying why, rather
# than building Qt for an hour or two.
set -euo pipefail
cd "$(dirname "$0")/.."
# With those of the window program (scripts/windows-window.sh, scripts/windows-qt.sh when it
# unpacks the Qt), so that a caller that only installs gets them all.
packages=(
  cmake make g++
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64
  wine wine64 fonts-wine
  googletest libcli11-dev libxxhash-dev
  # zlib for mingw-w64, linked in; libzstd-dev names the version of zstd built for it (and holds
  # its copyright file for the zip).
  libz-mingw-w64-dev libzstd-dev dpkg-dev
  qt6-base-dev qt6-base-dev-tools
  xvfb xauth xdotool x11-utils imagemagick
)
bash scripts/install-missing.sh "${packages[@]}"
# Only the packages, and the zstd source, which apt fetches too: for a caller that runs the
# build later, beside other work.
if [ "${TANDEL_WINDOWS_INSTALL_ONLY:-0}" = 1 ]; then
  bash scripts/windows-zstd.sh --fetch-only
  exit 0
fi
# zstd for mingw-w64, a static library built once per machine (scripts/windows-zstd.sh).
zstd=$(bash scripts/windows-zstd.sh | tail -n 1)

jobs=$(nproc)
build=build-windows
. scripts/wine-prefix.sh

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTANDEL_BUILD_WINDOW=OFF -DTANDEL_BUILD_BENCH=OFF \
  -DTANDEL_ZSTD_INCLUDE="$zstd/include" -DTANDEL_ZSTD_LIBRARY="$zstd/lib/libzstd.a"
cmake --build "$build" -j"$jobs"
# One wine server for the whole suite, kept until it is killed below: each test program then
# starts in a fraction of a second instead of starting a server of its own (about 3 s). wine's
# own services start with the first program and stay with the server: started here, with their
# output nowhere, so that they hold no test's output open (ctest would wait for it).
(wineserver -p >/dev/null 2>&1 &)
trap 'wineserver --kill 2>/dev/null || true' EXIT
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
ctest --test-dir "$build" --output-on-failure -j"$jobs"
(cd "$build" && cpack -G ZIP >/dev/null)
wineserver --kill 2>/dev/null || true
zip=$(ls "$PWD/$build"/tandel-cli-*-windows-x86_64.zip)
# The zip carries the licence and the notices of what tandel-cli.exe holds.
bash packaging/check-package.sh zip "$zip" cli
echo "Windows program: $PWD/$build/cli/tandel-cli.exe"
echo "Zip: $zip"

# The window program, with the Qt for Windows this machine has or the shared cache holds.
TANDEL_QT_PREBUILT_ONLY=1 bash scripts/windows-window.sh
