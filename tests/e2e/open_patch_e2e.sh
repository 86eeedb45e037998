#!/usr/bin/env bash
# A patch opened from the desktop, as a double-click opens it: the build is installed into a
# scratch prefix that the desktop's look-ups see (XDG_DATA_DIRS, PATH), with the database of file
# types and the cache of desktop entries built there, as Debian's packages build them. The patch,
# named *.TDP, must be of the patch type, the window program its default; `gio open` on it then
# starts the program through its desktop entry, in apply mode with the patch in its field and the
# focus in the target's. The target's path typed and Start clicked, the target is patched.
# Usage: open_patch_e2e.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
export QT_QPA_PLATFORM=xcb
. "$(dirname "$0")/xsession.sh"
e2e_init
start_xvfb 1024x768x24

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
update-mime-database "$prefix/share/mime" >/dev/null
update-desktop-database "$prefix/share/applications"
# Only this prefix's and the system's types and entries; no user's choices.
export XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_DATA_HOME="$work/data" \
  XDG_CONFIG_HOME="$work/config" PATH="$prefix/bin:$PATH"

printf '\0\0\0\0abcd\x09\x09\x09\x09' >"$work/setup.dat"
printf '\0\0\0\0ABCD\x09\x09\x09\x09' >"$work/modified.dat"
cp "$work/setup.dat" "$work/target.dat"
patch=$work/setup.dat.TDP
"$prefix/bin/tandel-cli" create -q "$work/setup.dat" "$work/modified.dat" -o "$patch"

type=$(gio info -a standard::content-type "$patch" | sed -n 's/^ *standard::content-type: //p')
[ "$type" = application/x-tandel-patch ] || fail "$patch is of the type '$type'"
default=$(gio mime "$type" | sed -n 1p)
[[ "$default" == *io.github.tandel.Tandel.desktop ]] || fail "the default for $type: $default"

cd "$work"
spawn gio gio open "$patch"
main=$(wait_window '^tandel$') || fail "no window after gio open"
# The program is gio's child no longer: stopped at the end like the rest.
pid=$(xdotool getwindowpid "$main")
pids+=("$pid")
[ "$(readlink "/proc/$pid/exe")" = "$prefix/bin/tandel" ] ||
  fail "the window is not the installed program's: $(readlink "/proc/$pid/exe")"
eval "$(xdotool getwindowgeometry --shell "$main")"
focus "$main"

# The focus waits in the target's field; the patch is in its own.
xdotool type --delay 20 "$work/target.dat"
xdotool mousemove $((X + 292)) $((Y + 227)) click 1
box=$(wait_window '^Information$') || fail "no information box after Start"
focus "$box" 0.3
xdotool key Return
cmp -s "$work/target.dat" "$work/modified.dat" ||
  fail "the target was not patched: $(od -An -tx1 "$work/target.dat")"

wait_window_gone '^Information$' || fail "the information box stayed"
xdotool mousemove $((X + 333)) $((Y + 14)) click 1
wait_ended "$pid" || fail "the program did not end after X"
echo "PASS: gio open on a patch opened it in the window, which applied it"
