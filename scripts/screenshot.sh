#!/usr/bin/env bash
# Starts the built window program on its own Xvfb and saves the window twice: on a screen of
# normal density as docs/screenshot.png, and scaled by two (QT_SCALE_FACTOR=2, as on a high-DPI
# screen) as docs/screenshot-scale2.png.
# With --windows: starts the Windows program under wine on its own Xvfb instead, saves its window
# as docs/screenshot-windows.png and compares it, pixel by pixel, with docs/screenshot.png in the
# regions the window draws itself (scripts/window-regions.txt): panels, gradients, buttons' faces,
# edits and the progress frame, none of them holding text; and the field labels by the place,
# width and underline of their text. Exits 1 when a region differs.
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

# Where the dark text of a region lies (darker than half its lightest pixel, each pixel's
# brightest channel): left, right, top and bottom in the region, and the longest run of dark
# pixels in that lowest row (an underline's length).
ink_box() {
  convert "$1" -crop "$2" +repage -channel RGB -separate -evaluate-sequence max -depth 8 \
    -compress none pgm:- | tr -s ' \n' '\n\n' | awk '
    NR == 2 { w = $1 } NR == 3 { h = $1 }
    NR > 4 && $1 != "" { v[n++] = $1; if ($1 > bg) bg = $1 }
    END {
      l = w; r = -1; t = h; b = -1
      for (i = 0; i < n; i++) if (v[i] < bg / 2) {
        x = i % w; y = int(i / w)
        if (x < l) l = x; if (x > r) r = x; if (y < t) t = y; if (y > b) b = y
      }
      run = 0; best = 0
      for (x = 0; x < w && b >= 0; x++) {
        if (v[b * w + x] < bg / 2) { run++; if (run > best) best = run } else run = 0
      }
      print l, r, t, b, best
    }'
}

if [ "${1:-}" = --windows ]; then
  exe=${2:-build-windows-window/dist/tandel.exe}
  out=${3:-docs/screenshot-windows.png}
  [ -f "$exe" ] || { echo "build $exe first (bash scripts/windows-window.sh)" >&2; exit 1; }
  . tests/e2e/xsession.sh
  e2e_init
  start_xvfb 1280x1024x24 96
  # The wine configuration of scripts/windows-window.sh (with Tahoma in its Fonts folder).
  build=build-windows-window
  . scripts/wine-prefix.sh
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
    if [[ $name == label-* ]]; then
      read -r l1 r1 t1 b1 u1 < <(ink_box docs/screenshot.png "$crop")
      read -r l2 r2 t2 b2 u2 < <(ink_box "$out" "$crop")
      w1=$((r1 - l1 + 1)) w2=$((r2 - l2 + 1))
      verdict=same
      if ((u1 * 10 < w1 * 9 || u2 * 10 < w2 * 9)); then
        verdict="not underlined"
      elif ((t2 - t1 > 3 || t1 - t2 > 3 || b2 - b1 > 3 || b1 - b2 > 3)); then
        verdict="elsewhere"
      elif ((w2 * 100 < w1 * 85 || w2 * 100 > w1 * 115)); then
        verdict="of another width"
      fi
      printf '%-28s %-16s text %dx%d+%d+%d, line %d (Linux: %dx%d+%d+%d, line %d): %s\n' "$name" "$crop" \
        "$w2" $((b2 - t2 + 1)) "$l2" "$t2" "$u2" "$w1" $((b1 - t1 + 1)) "$l1" "$t1" "$u1" "$verdict"
      [ "$verdict" = same ] || differing=1
      continue
    fi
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
