#!/usr/bin/env bash
# Drives the real window program under its own Xvfb as a person would: types two paths, ticks
# "Including recovery info", clicks Start, picks the folder in the folder picker, confirms the
# message box and checks the patch it wrote; then closes the window with its X button.
# Usage: create_patch_e2e.sh PATH_TO_TANDEL
set -euo pipefail
tandel=$(realpath "$1")
# The test suite runs with the offscreen platform; this program needs the X server.
export QT_QPA_PLATFORM=xcb
. "$(dirname "$0")/xsession.sh"
e2e_init
start_xvfb 1024x768x24

# Gives a window the keyboard (there is no window manager to do it).
focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.2
}

printf '\0\0\0\0abcd\x09\x09\x09\x09' >"$work/setup.dat"
printf '\0\0\0\0ABCD\x09\x09\x09\x09' >"$work/modified.dat"

cd "$work"
spawn tandel "$tandel"
pid=$spawned_pid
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
select_in_tree tmp
xdotool key Right
sleep 1
xdotool key Down
sleep 0.6
select_in_tree "$(basename "$work")"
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
wait_ended "$pid" || fail "the program did not end after X"
echo "PASS: patch written through the window"
