#!/usr/bin/env bash
# Starts the built window program under Xvfb and saves the window as docs/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/app/tandel}
out=${2:-docs/screenshot.png}
[ -x "$binary" ] || { echo "build $binary first (bash scripts/launch.sh or cmake --build build)" >&2; exit 1; }
inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat >"$inner" <<'INNER'
set -euo pipefail
binary=$1 out=$2
"$binary" &
pid=$!
for _ in $(seq 100); do
  wid=$(xdotool search --pid "$pid" --onlyvisible 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "the window did not appear" >&2; kill "$pid"; exit 1; }
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
kill "$pid"
INNER
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash "$inner" "$binary" "$out"
echo "saved $out"
