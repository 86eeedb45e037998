#!/usr/bin/env bash
# Starts the built window program on its own Xvfb and saves the window twice: on a screen of
# normal density as docs/screenshot.png, and scaled by two (QT_SCALE_FACTOR=2, as on a high-DPI
# screen) as docs/screenshot-scale2.png.
# With --windows: starts the Windows program under wine on its own Xvfb instead, saves its window
# as docs/screenshot-windows.png and compares it, pixel by pixel, with docs/screenshot.png in the
# regions the window draws itself (scripts/window-regions.txt): panels, gradients, buttons' faces,
# edits and the progress frame, none of them holding text. Exits 1 when a region differs.
# Usage: screenshot.sh [TANDEL [OUT [OUT_SCALE2]]]
#        screenshot.sh --windows [TANDEL_EXE [OUT]]
set -euo pipefail
cd "$(dirname "$0")/.."

# Saves a window, as the screen shows it, into a file.
save_window() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
  echo "saved $2 (${WIDTH}x$HEIGHT)"
}

if [ "${1:-}" = --windows ]; then
  exe=${2:-build-windows-window/dist/tandel.exe}
  out=${3:-docs/screenshot-windows.png}
  [ -f "$exe" ] || { echo "build $exe first (bash scripts/windows-window.sh)" >&2; exit 1; }
  . tests/e2e/xsession.sh
  e2e_init
  start_xvfb 1280x1024x24 96
  export WINEPREFIX="${WINEPREFIX:-$PWD/build-windows-window/wine}" WINEDEBUG=-all
  spawn tandel-wine wine "$exe"
  pid=$spawned_pid
  wid=$(wait_window_with 300 --name '^Tandel') || fail "the window of $exe did not appear under wine"
  sleep 2
  save_window "$wid" "$out"
  wineserver --kill 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # Each region: a name, then width, height, x and y in the window.
  differing=0
  while read -r name w h x y; do
    case "$name" in '' | '#'*) continue ;; esac
    crop="${w}x${h}+${x}+${y}"
    convert docs/screenshot.png -crop "$crop" +repage "$work/linux.png"
    convert "$out" -crop "$crop" +repage "$work/windows.png"
    n=$(compare -metric AE -fuzz 2% "$work/linux.png" "$work/windows.png" null: 2>&1 || true)
    printf '%-28s %-16s %s differing pixels\n' "$name" "$crop" "$n"
    [ "$n" = 0 ] || differing=1
  done <scripts/window-regions.txt
  exit "$differing"
fi
binary=${1:-build/app/tandel}
out=${2:-docs/screenshot.png}
out2=${3:-docs/screenshot-scale2.png}
[ -x "$binary" ] || { echo "build $binary first (bash scripts/launch.sh or cmake --build build)" >&2; exit 1; }
. tests/e2e/xsession.sh
e2e_init
start_xvfb 1280x1024x24 96
export QT_QPA_PLATFORM=xcb

# Saves the window of the program started with a scale factor.
shoot() {
  local scale=$1 file=$2 wid
  spawn "tandel-scale$scale" env QT_SCALE_FACTOR="$scale" "$binary"
  local pid=$spawned_pid
  wid=$(wait_window_with 300 --pid "$pid") || fail "the window did not appear at scale $scale"
  sleep 1
  save_window "$wid" "$file"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
shoot 1 "$out"
shoot 2 "$out2"
