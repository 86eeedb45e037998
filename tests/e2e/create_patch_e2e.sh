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
e2e_init pickable
start_xvfb 1024x768x24

printf '\0\0\0\0abcd\x09\x09\x09\x09' >"$work/setup.dat"
printf '\0\0\0\0ABCD\x09\x09\x09\x09' >"$work/modified.dat"

cd "$work"
spawn tandel "$tandel"
pid=$spawned_pid
main=$(wait_window '^tandel$') || fail "the window did not appear"
eval "$(xdotool getwindowgeometry --shell "$main")"
wx=$X wy=$Y
focus "$main"

# In the folder picker: select "/" and open it; pick_in_tmp then opens "tmp" and picks the work
# folder in it.
walk_to_root() {
  xdotool key Down Right
  sleep "$1"
  xdotool key Down
}
patch="$work/setup.dat.TDP"
create_into_work "$work/setup.dat" "$work/modified.dat" "$wx" "$wy" walk_to_root setup.dat.TDP

expected=$(printf '4\t44434241\t64636261\r\n' | od -An -tx1)
actual=$(od -An -tx1 "$patch")
[ "$actual" = "$expected" ] || fail "unexpected patch: $(cat -A "$patch")"

# The X button closes the window and ends the program, once the message box has gone.
wait_window_gone '^Information$' || fail "the information box stayed"
xdotool mousemove $((wx + 333)) $((wy + 14)) click 1
wait_ended "$pid" || fail "the program did not end after X"
echo "PASS: patch written through the window"
