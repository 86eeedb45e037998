#!/usr/bin/env bash
# tandel-cli for Windows: installs, with apt, the mingw-w64 cross compiler and wine when this
# machine lacks them, cross-builds the engine, tandel-cli.exe and the tests that need no Linux
# facility into build-windows/, runs those tests under wine, packs the zip (with the licence and
# the third-party notices, which it checks) and prints the path of tandel-cli.exe. Then the window program (scripts/windows-window.sh), where the Qt for
# Windows has been built here; otherwise it says that it skipped it.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(
  cmake make
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64
  googletest libcli11-dev libxxhash-dev
)
bash scripts/install-missing.sh "${packages[@]}"
# Only the packages: for a caller that runs the build later, beside other work.
if [ "${TANDEL_WINDOWS_INSTALL_ONLY:-0}" = 1 ]; then
  exit 0
fi

jobs=$(nproc)
build=build-windows
. scripts/wine-prefix.sh

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTANDEL_BUILD_WINDOW=OFF -DTANDEL_BUILD_BENCH=OFF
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

# The window program, where this machine has the Qt for Windows that scripts/windows-qt.sh builds.
qt_stamp=${XDG_CACHE_HOME:-$HOME/.cache}/tandel/qt6-mingw/tandel-qt.stamp
if [ -f "$qt_stamp" ]; then
  bash scripts/windows-window.sh
else
  echo "Window program for Windows skipped: no Qt for Windows in $(dirname "$qt_stamp")" \
    "(bash scripts/windows-qt.sh builds it, once, in one to two hours)"
fi
