#!/usr/bin/env bash
# The Windows window program under wine, driven as a person would, as create_patch_e2e.sh drives
# the Linux one: types two paths (Windows paths, Z: being this machine's root), ticks "Including
# recovery info", clicks Start, walks the folder picker from the drives to the work folder,
# confirms the message box, and compares the patch with the Linux program's patch of the same
# pair, byte for byte; then applies that patch through the window's Apply mode and compares the
# target with the Linux program's. Then the X button closes the window.
# Usage: wine_create_e2e.sh TANDEL_EXE TANDEL_CLI
set -euo pipefail
exe=$(realpath "$1")
cli=$(realpath "$2")
. "$(dirname "$0")/xsession.sh"
e2e_init pickable
start_xvfb 1024x768x24
export WINEPREFIX="${WINEPREFIX:-$(dirname "$(dirname "$exe")")/wine}" WINEDEBUG=-all

printf '\0\0\0\0abcd\x09\x09\x09\x09' >"$work/setup.dat"
printf '\0\0\0\0ABCD\x09\x09\x09\x09' >"$work/modified.dat"
mkdir "$work/linux"
"$cli" create --recovery "$work/setup.dat" "$work/modified.dat" -o "$work/linux/setup.dat.TDP" -q

# The work folder as the program under wine names it.
folder="Z:${work//\//\\}"
cd "$work"
spawn tandel wine "$exe"
pid=$spawned_pid
main=$(wait_window_with 300 --name '^tandel$') || fail "the window did not appear"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
wx=$X wy=$Y
focus "$main" 0.3

# In the folder picker, from the drives: select the first, find Z: and open it; pick_in_tmp then
# opens "tmp" and picks the work folder in it.
walk_to_z() {
  xdotool key Down
  sleep 0.6
  xdotool type --delay 20 Z
  sleep 0.6
  xdotool key Right
  sleep "$1".5
  xdotool key Down
  sleep 0.6
}
create_into_work "$folder\\setup.dat" "$folder\\modified.dat" "$wx" "$wy" walk_to_z setup.dat.TDP
cmp "$work/setup.dat.TDP" "$work/linux/setup.dat.TDP" ||
  fail "the patch differs from the Linux program's: $(cat -A "$work/setup.dat.TDP")"

# Apply mode: the patch into a copy of the original, typed into the target's and the patch's
# fields; the target must end as the Linux program's application leaves its own copy.
cp "$work/setup.dat" "$work/target.dat"
cp "$work/setup.dat" "$work/linux/target.dat"
"$cli" apply -q "$work/linux/target.dat" "$work/linux/setup.dat.TDP"
sleep 1
focus "$main" 0.3
xdotool mousemove $((wx + 175)) $((wy + 57)) click 1
sleep 1.5
focus "$main" 0.3
xdotool mousemove $((wx + 150)) $((wy + 120)) click 1
sleep 0.5
xdotool type --delay 20 "$folder\\target.dat"
xdotool mousemove $((wx + 150)) $((wy + 180)) click 1
sleep 0.5
xdotool type --delay 20 "$folder\\setup.dat.TDP"
xdotool mousemove $((wx + 292)) $((wy + 227)) click 1
box=$(wait_window '^Information$') || fail "no information box after patching"
focus "$box" 0.3
xdotool key Return
cmp "$work/target.dat" "$work/linux/target.dat" ||
  fail "the target differs from the Linux program's: $(od -An -tx1 "$work/target.dat")"
cmp -s "$work/target.dat" "$work/modified.dat" || fail "the target is not the modified file"

wait_window_gone '^Information$' || fail "the information box stayed"
xdotool mousemove $((wx + 333)) $((wy + 14)) click 1
wait_ended "$pid" 100 || fail "the program did not end after X"
wineserver --kill 2>/dev/null || true
echo "PASS: the patch and the patched target through the window under wine are the Linux program's"
