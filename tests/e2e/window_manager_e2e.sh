#!/usr/bin/env bash
# The window program under a real window manager (openbox, in its own Xvfb), as a person sees it:
# no frame from the manager, centred, listed under the program's title; the title bar drags it;
# "_" minimizes it (the manager reports it iconic) and restoring brings it back; the hints of the
# six controls appear after the pointer rests on them and go again (their exact times, 500 and
# 2500 ms, are window_test's, on a clock it moves by hand); "X" ends the program. Nothing here
# waits a fixed time for the program: each check looks until what it waits for is there, and
# fails on what no load of the machine can bring about.
# Usage: window_manager_e2e.sh PATH_TO_TANDEL
set -euo pipefail
tandel=$(realpath "$1")
export QT_QPA_PLATFORM=xcb
. "$(dirname "$0")/xsession.sh"
e2e_init
start_xvfb 1024x768x24

spawn openbox openbox --sm-disable
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  fail "openbox did not take the screen"

cd "$work"
spawn tandel "$tandel"
pid=$spawned_pid
wid=$(wait_window '^tandel$') || fail "the window did not appear"

# Frameless and centred: the manager adds no frame, and the window keeps its place and size.
# The manager sets the frame's extents once it has taken the window.
frame_extents() { xprop -id "$wid" _NET_FRAME_EXTENTS 2>/dev/null | grep '=' || true; }
until_true 100 '[ -n "$(frame_extents)" ]' || fail "the manager did not take the window"
extents=$(frame_extents)
[ "$extents" = "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0" ] || fail "a frame: $extents"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" = 350 ] && [ "$HEIGHT" = 250 ] || fail "size ${WIDTH}x$HEIGHT"
[ "$X" = $(((1024 - 350) / 2)) ] && [ "$Y" = $(((768 - 250) / 2)) ] || fail "not centred: $X,$Y"

# Listed under the program's title, not under the caption "Form1".
printf -v hex '0x%x' "$wid"
xprop -root _NET_CLIENT_LIST | grep -qw "$hex" || fail "not in the manager's list of windows"
name=$(xprop -id "$wid" _NET_WM_NAME)
[ "$name" = '_NET_WM_NAME(UTF8_STRING) = "tandel"' ] || fail "listed as: $name"

# The title bar drags the window, the grabbed point staying under the cursor.
xdotool mousemove $((X + 200)) $((Y + 12)) mousedown 1
for step in 1 2 3 4; do
  xdotool mousemove $((X + 200 - 20 * step)) $((Y + 12 + 10 * step))
  sleep 0.05
done
xdotool mouseup 1
dragged_to="$(((1024 - 350) / 2 - 80)),$(((768 - 250) / 2 + 40))"
place() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo "$X,$Y"
}
until_true 100 '[ "$(place)" = "$dragged_to" ]' || fail "the drag left the window at $(place)"
eval "$(xdotool getwindowgeometry --shell "$wid")"

# "_" minimizes: the manager reports the window iconic and it leaves the screen.
wm_state() { xprop -id "$wid" WM_STATE | sed -n 's/.*window state: //p'; }
map_state() { xwininfo -id "$wid" | sed -n 's/.*Map State: //p'; }
xdotool mousemove $((X + 15)) $((Y + 14)) click 1
for _ in $(seq 50); do
  [ "$(wm_state)" = Iconic ] && break
  sleep 0.1
done
[ "$(wm_state)" = Iconic ] || fail "not iconic after _: $(wm_state)"
[ "$(map_state)" = IsUnMapped ] || fail "still on the screen after _: $(map_state)"
# Restored (as from a task bar): back where it was.
xdotool windowactivate "$wid"
for _ in $(seq 50); do
  [ "$(map_state)" = IsViewable ] && break
  sleep 0.1
done
[ "$(wm_state)" = Normal ] && [ "$(map_state)" = IsViewable ] ||
  fail "not restored: $(wm_state), $(map_state)"
left=$X top=$Y
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$X,$Y" = "$left,$top" ] || fail "restored at $X,$Y instead of $left,$top"

# Hints. A hint is a window of the program's own directly on the root window (the main window
# sits in the manager's frame).
hints_shown() { { xdotool search --maxdepth 1 --onlyvisible --class tandel || true; } | wc -l; }
# Rests the pointer on a control (its centre in window coordinates) and watches its hint. A look
# at the screen takes time, the more so on a busy machine, and the program's timers can ring late
# but never early; so each time below is a bound that load can only widen, and a check fails
# only where no load could explain it:
#   came:   the hint was seen by a look that ended less than 450 ms after the clock was started
#           (before the move): it came early;
#   stayed: between the start of the last look that did not see it and the end of the first look
#           that saw it gone, less than 2000 ms: it went early; or a look started more than 8 s
#           after it was seen still saw it: it stays as the toolkit's own tool tips do (10 s);
#   and a hint that does not come within 10 s, or does not go, fails.
check_hint() {
  local what=$1 cx=$2 cy=$3 t0 look absent seen gone
  xdotool mousemove $((X + 340)) $((Y + 190))
  until_true 50 '[ "$(hints_shown)" = 0 ]' || fail "a hint is still shown before $what"
  t0=$(now_ms)
  xdotool mousemove $((X + cx)) $((Y + cy))
  absent=$t0
  while :; do
    look=$(now_ms)
    [ "$(hints_shown)" != 0 ] && break
    absent=$look
    ((look - t0 < 10000)) || fail "no hint on $what after 10 s"
    sleep 0.02
  done
  seen=$(now_ms)
  ((seen - t0 >= 450)) || fail "the hint on $what came within $((seen - t0)) ms"
  while :; do
    look=$(now_ms)
    [ "$(hints_shown)" = 0 ] && break
    ((look - seen <= 8000)) || fail "the hint on $what stayed more than 8 s"
    sleep 0.02
  done
  gone=$(now_ms)
  ((gone - absent >= 2000)) || fail "the hint on $what stayed less than $((gone - absent)) ms"
  echo "hint on $what: came by $((seen - t0)) ms, went after at most $((gone - absent)) ms"
}
# Positions: controls on the background panel lie 30 pixels down; the groups 15,40 into it.
check_hint "Including recovery info" $((15 + 115 + 48)) $((30 + 40 + 66 + 14))
check_hint Start $((250 + 42)) $((30 + 185 + 12))
check_hint Stop $((15 + 42)) $((30 + 185 + 12))
check_hint Minimize 15 14
check_hint Close 333 14
xdotool mousemove $((X + 175)) $((Y + 30 + 15 + 12)) click 1  # Apply patch
check_hint "Recover to original file" $((15 + 115 + 48)) $((30 + 40 + 66 + 14))

# "X" ends the program.
xdotool mousemove $((X + 333)) $((Y + 14)) click 1
wait_ended "$pid" || fail "the program did not end after X"
echo "PASS: frameless, listed, dragged, minimized and restored, hints timed, closed"
