#!/usr/bin/env bash
# The window program for Windows: cross-builds tandel.exe, tandel-cli.exe and the window tests
# against the Qt that scripts/windows-qt.sh unpacks from the shared cache or builds (once per
# machine; this script starts it when the Qt is missing), runs the window tests under wine on
# Qt's offscreen platform (the labels' fonts on the windows platform), gathers tandel.exe with the
# DLLs and plugins it needs, stripped of their symbols, into build-windows-window/dist/, drives
# that window under wine against the Linux tandel-cli (built here unless TANDEL_LINUX_CLI names
# one), compares its look with the Linux window's screenshot, zips the folder with the licence
# and the third-party notices (and checks them there) and prints the paths of tandel.exe and the
# zip. Programs here use the C++ run-time's DLLs, as Qt does.
set -euo pipefail
cd "$(dirname "$0")/.."
TANDEL_WINDOWS_INSTALL_ONLY=1 bash scripts/windows.sh
# wine's windows need an X server, also for programs on Qt's offscreen platform; the drive and the
# screenshot need xdotool and ImageMagick, the Linux tandel-cli its compiler and CLI11.
bash scripts/install-missing.sh xvfb xauth xdotool x11-utils imagemagick g++ libcli11-dev
qt=$(bash scripts/windows-qt.sh | tail -n 1)
# zstd for mingw-w64, linked in (built once per machine; scripts/windows.sh has built it already).
zstd=$(bash scripts/windows-zstd.sh | tail -n 1)

jobs=$(nproc)
build=build-windows-window
. scripts/wine-prefix.sh

# The DLLs of the compiler's run-time, beside Qt's own.
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthread_dll=$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)
# wine finds DLLs along WINEPATH (Windows paths; Z: is the root of this machine).
export WINEPATH="Z:${qt}/bin;Z:${gcc_dlls};Z:$(dirname "$pthread_dll")"
# wine passes no QT_ variable on, only WINEQT_ ones, as the same name without WINE.
export WINEQT_PLUGIN_PATH="Z:${qt}/plugins"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTANDEL_WINDOWS_STATIC=OFF -DTANDEL_BUILD_BENCH=OFF \
  -DTANDEL_QT_PREFIX="$qt" -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DTANDEL_ZSTD_INCLUDE="$zstd/include" -DTANDEL_ZSTD_LIBRARY="$zstd/lib/libzstd.a"
# Only what this script runs and ships (the CLI's and engine's tests are scripts/windows.sh's).
cmake --build "$build" -j"$jobs" --target tandel tandel-cli window_test run_control_test \
  scale_test accessibility_test label_font_test
# The window's Qt Test programs.
rm -f "$build"/tests/window/*.log
# One wine server for them all, with wine's own services started first with their output
# nowhere: the services stay with the server, and started by the first test program they would
# hold its output open until the server ends, so that ctest counted that program (window_test,
# the first) as running until the last one had ended, and on a busy machine past its timeout.
# shellcheck disable=SC2016
if ! xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  (wineserver -p >/dev/null 2>&1 &)
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  status=0
  ctest --test-dir "$1" --output-on-failure -j"$2" -R "_test\$|^window_scale_" || status=$?
  wineserver --kill 2>/dev/null || true
  exit "$status"' tests "$build" "$jobs"; then
  # Their logs, which wine does not pass on through standard output.
  grep -H -A3 '^FAIL' "$build"/tests/window/*.log >&2 || true
  exit 1
fi

# The program and what it loads, in one folder that runs on a Windows machine as it is.
dist=$build/dist
rm -rf "$dist"
mkdir -p "$dist/platforms" "$dist/styles"
cp "$build/app/tandel.exe" "$build/cli/tandel-cli.exe" "$dist/"
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$qt/bin/$dll.dll" "$dist/"; done
cp "$gcc_dlls/libstdc++-6.dll" "$gcc_dlls/libgcc_s_seh-1.dll" "$pthread_dll" "$dist/"
cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
if [ -d "$qt/plugins/styles" ]; then cp "$qt"/plugins/styles/*.dll "$dist/styles/" 2>/dev/null || true; fi
# What the zip ships carries no symbols: the DLLs of Debian's mingw-w64 and of the Qt build have
# them, libstdc++ alone about 20 MB.
find "$dist" -name '*.exe' -o -name '*.dll' | while read -r file; do
  x86_64-w64-mingw32-strip --strip-unneeded "$file"
done
# A creation and an application through the window under wine, driven with xdotool, against the
# Linux program's patch and target (its own Xvfb). That Linux tandel-cli is the one TANDEL_LINUX_CLI
# names (CI's release build), else one built here in a folder of its own: a Linux build may be
# running in build/ at the same time.
linux_cli=${TANDEL_LINUX_CLI:-}
if [ -z "$linux_cli" ]; then
  linux_cli=$build/linux-cli/cli/tandel-cli
  cmake -S . -B "$build/linux-cli" -DCMAKE_BUILD_TYPE=Release -DTANDEL_BUILD_WINDOW=OFF \
    -DTANDEL_BUILD_TESTS=OFF -DTANDEL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build/linux-cli" -j"$jobs" --target tandel-cli
fi
bash tests/e2e/wine_create_e2e.sh "$dist/tandel.exe" "$linux_cli"
# The window's look under wine against the Linux window's screenshot: the regions it draws itself
# pixel for pixel, the labels in their size, place and underline.
bash scripts/screenshot.sh --windows "$dist/tandel.exe" "$build/screenshot-windows.png"
cp README.md LICENSE "$dist/"
# The notices of what the zip ships: Qt (where its source and build script are), zlib in it,
# CLI11, the mingw-w64 and GCC run-times.
bash packaging/third-party.sh "$dist/third-party" window
version=$(sed -n 's/^project(tandel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$PWD/$build/tandel-$version-windows-x86_64.zip
rm -f "$zip"
(cd "$dist" && cmake -E tar cf "$zip" --format=zip .)
bash packaging/check-package.sh zip "$zip" window
wineserver --kill 2>/dev/null || true
echo "Windows window program: $PWD/$dist/tandel.exe"
echo "Zip: $zip ($(du -k "$zip" | cut -f1) KiB)"
