#!/usr/bin/env bash
# The window program in a Wayland session that also offers X11 through XWayland: a headless
# weston with --xwayland. Started as a desktop starts it (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY
# and DISPLAY set, no QT_QPA_PLATFORM), the window must come up on the X display, where it can
# centre itself and follow a drag of its title bar.
# Usage: xwayland_e2e.sh PATH_TO_TANDEL
set -euo pipefail
tandel=$(realpath "$1")
. "$(dirname "$0")/xsession.sh"
e2e_init

unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=tandel-e2e-$$
spawn weston weston --backend=headless-backend.so --xwayland --socket="$socket" --idle-time=0 \
  --width=1024 --height=768
# weston names the X display it listens on in its log.
number=
for _ in $(seq 200); do
  number=$(sed -n 's/.*xserver listening on display :\([0-9]*\).*/\1/p' "$work/weston.log")
  [ -n "$number" ] && [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  kill -0 "$spawned_pid" 2>/dev/null || fail "weston ended"
  sleep 0.05
done
[ -n "$number" ] || fail "weston offers no X display"
export DISPLAY=":$number" WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland
# XWayland starts on the first X client.
wait_x_ready || fail "XWayland on $DISPLAY accepts no client"

cd "$work"
spawn tandel "$tandel"
pid=$spawned_pid
wid=$(wait_window '^tandel$') || fail "the window did not come up on the X display $DISPLAY"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[ "$WIDTH" = 350 ] && [ "$HEIGHT" = 250 ] || fail "size ${WIDTH}x$HEIGHT"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
screen=$(xdpyinfo | sed -n 's/.*dimensions: *\([0-9x]*\) pixels.*/\1/p')
echo "PASS: the window came up on XWayland's display $DISPLAY ($screen) at $X,$Y"
