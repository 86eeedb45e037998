#!/usr/bin/env bash
# The window program as a screen reader (Orca) sees it: on its own Xvfb and D-Bus session, with
# Qt's AT-SPI bridge on, accessibility_e2e.py finds it in the accessibility tree, checks the
# names and roles of its controls and presses buttons through their Action interface; the last
# press, on Close, ends the program.
# Usage: accessibility_e2e.sh PATH_TO_TANDEL PYTHON_WITH_PYATSPI
set -euo pipefail
tandel=$(realpath "$1")
python=$2
here=$(cd "$(dirname "$0")" && pwd)
export QT_QPA_PLATFORM=xcb
. "$here/xsession.sh"
e2e_init
start_xvfb 1024x768x24
start_session_bus

cd "$work"
# Qt connects to the accessibility bus only when a screen reader is said to run (a desktop
# setting), or when told to.
spawn tandel env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$tandel"
pid=$spawned_pid
wait_window '^tandel$' >/dev/null || fail "the window did not appear"

timeout 60 "$python" "$here/accessibility_e2e.py" ||
  fail "the accessibility checks failed (status $?)"
wait_ended "$pid" || fail "the program did not end after Close was pressed"
echo "PASS: controls named for a screen reader; Apply patch, Start, OK and Close pressed"
