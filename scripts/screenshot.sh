#!/usr/bin/env bash
# Starts the built window program on its own Xvfb and saves the window twice: on a screen of
# normal density as docs/screenshot.png, and scaled by two (QT_SCALE_FACTOR=2, as on a high-DPI
# screen) as docs/screenshot-scale2.png.
# Usage: screenshot.sh [TANDEL [OUT [OUT_SCALE2]]]
set -euo pipefail
cd "$(dirname "$0")/.."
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
  local scale=$1 file=$2 wid=
  spawn "tandel-scale$scale" env QT_SCALE_FACTOR="$scale" "$binary"
  local pid=$spawned_pid
  for _ in $(seq 100); do
    wid=$(xdotool search --pid "$pid" --onlyvisible 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "the window did not appear at scale $scale"
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$file"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "saved $file (${WIDTH}x$HEIGHT)"
}
shoot 1 "$out"
shoot 2 "$out2"
