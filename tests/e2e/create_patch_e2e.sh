#!/usr/bin/env bash
# Drives the real window program under Xvfb as a person would: types two paths, ticks
# "Including recovery info", clicks Start, picks the folder in the folder picker, confirms the
# message box and checks the patch it wrote; then closes the window with its X button.
# Usage: create_patch_e2e.sh PATH_TO_TANDEL
set -euo pipefail
tandel=$(realpath "$1")
# The test suite runs with the offscreen platform; this program needs the X server.
export QT_QPA_PLATFORM=xcb
if [ "${TANDEL_E2E_INNER:-}" != 1 ]; then
  export TANDEL_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$tandel"
fi

work=$(mktemp -d -p /tmp tandel-e2e-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  import -window root "$work/../tandel-e2e-failure.png" 2>/dev/null || true
  exit 1
}

# Waits for a visible window whose name matches; prints its id.
wait_window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Gives a window the keyboard (there is no window manager to do it).
focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.2
}

printf '\0\0\0\0abcd\x09\x09\x09\x09' >"$work/setup.dat"
printf '\0\0\0\0ABCD\x09\x09\x09\x09' >"$work/modified.dat"

cd "$work"
"$tandel" &
pid=$!
main=$(wait_window '^tandel$') || fail "the window did not appear"
eval "$(xdotool getwindowgeometry --shell "$main")"
wx=$X wy=$Y
focus "$main"

# The focus starts in the original file's field; Tab leads to the modified file, then the box.
xdotool type --delay 5 "$work/setup.dat"
xdotool key Tab
xdotool type --delay 5 "$work/modified.dat"
xdotool key Tab space
# Start: 250,185 on the background panel, which lies 30 pixels down.
xdotool mousemove $((wx + 292)) $((wy + 227)) click 1

picker=$(wait_window '^Browse For Folder$') || fail "the folder picker did not open"
focus "$picker"
# Walk the tree from "/" down to the work folder: select "/", open it, find "tmp", open it,
# find the work folder, confirm with Return.
xdotool key Down Right
sleep 1
xdotool key Down
xdotool type --delay 20 tmp
sleep 0.6
xdotool key Right
sleep 1
xdotool key Down
sleep 0.6
xdotool type --delay 20 "$(basename "$work")"
sleep 0.6
xdotool key Return

box=$(wait_window '^Information$') || fail "no information box after saving"
focus "$box"
xdotool key Return

patch="$work/setup.dat.TDP"
[ -f "$patch" ] || fail "no patch written"
expected=$(printf '4\t44434241\t64636261\r\n' | od -An -tx1)
actual=$(od -An -tx1 "$patch")
[ "$actual" = "$expected" ] || fail "unexpected patch: $(cat -A "$patch")"

# The X button closes the window and ends the program.
sleep 0.3
xdotool mousemove $((wx + 333)) $((wy + 14)) click 1
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after X"
pid=
echo "PASS: patch written through the window"
