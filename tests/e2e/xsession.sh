# Shared by the end-to-end tests of the window program (source it from bash): a scratch folder,
# X servers and other helpers started in the background and stopped at exit, windows found by
# name, and failures that print what the servers and the program logged.
#
#   e2e_init [pickable]         scratch folder $work, cleanup at exit; "pickable": one that
#                               pick_in_tmp finds (see there)
#   start_xvfb [SCREEN [DPI]]   own Xvfb; sets DISPLAY once the server accepts a client
#   start_session_bus           own D-Bus session bus (the accessibility bus starts on it when
#                               asked for); sets DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR
#   spawn NAME CMD...           runs CMD in the background, its output in $work/NAME.log;
#                               sets $spawned_pid
#   wait_window REGEX           id of a visible window whose name matches
#   wait_window_gone REGEX      waits until no visible window's name matches
#   focus WINDOW [PAUSE]        gives a window the keyboard
#   start_creation ORIG MOD X Y fills the main window (at X,Y) for a creation with recovery
#                               data and clicks Start
#   pick_in_tmp NAME [WAIT]     in the folder picker, opens "tmp" and confirms its folder NAME,
#                               a pickable scratch folder; WAIT (1): seconds more for a listing
#   create_into_work ORIG MOD X Y WALK NAME
#                               creates $work/NAME through the window and the picker, tried again
#                               where the picker saved it elsewhere (see there)
#   take_stray_patch NAME F     where else a patch NAME newer than F was saved; removes it there
#   until_true TENTHS COMMAND   evaluates COMMAND every tenth of a second until it succeeds,
#                               for at most TENTHS tenths; fails when it never did
#   fail MESSAGE                reports, prints the logs, saves a screenshot and exits 1

work=
pids=()
logs=()
# The letters of pickable_folder's names, and the pattern (find -regex) of those names.
pickable_letters=gjkqyz
pickable_names="/tmp/[$pickable_letters]{12}"

e2e_init() {
  if [ "${1:-}" = pickable ]; then
    work=$(pickable_folder)
  else
    work=$(mktemp -d -p /tmp tandel-e2e-XXXXXX)
  fi
  trap e2e_cleanup EXIT
  # The undo data of the applications the test makes stays in its own folder.
  export XDG_STATE_HOME="$work/state"
}

# Makes a new folder in /tmp whose name is made only of letters that begin no other folder
# there, and prints its path (see pick_in_tmp). The letters are ones that the names of the
# folders other programs make there seldom begin with (tmux, systemd, ssh, xvfb-run, runtime,
# pulse, v8 and the tests' own "tandel-" folders do not). Two such tests may run at once (the
# Linux window's and the Windows window's under wine): each takes two letters that no other
# folder of this kind holds, so that neither's typed search, started anew in the middle of its
# name, can stop in the other's folder. A lock makes the choice and the folder one step.
pickable_folder() {
  local lock taken letters pair name i
  exec {lock}>>/tmp/.tandel-e2e-pickable.lock
  flock -w 60 "$lock" || true
  taken=$({
    find /tmp -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | cut -c1
    find /tmp -mindepth 1 -maxdepth 1 -type d -regextype posix-extended \
      -regex "$pickable_names" -printf '%f' | fold -w1
  } | tr '[:upper:]' '[:lower:]' | sort -u)
  letters=$(fold -w1 <<<"$pickable_letters" | grep -vxF -e "$taken" | shuf | tr -d '\n' || true)
  pair=${letters:0:2}
  [ -n "$pair" ] || pair=zj
  for _ in 1 2 3 4 5 6 7 8; do
    name=
    for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
      name+=${pair:RANDOM % ${#pair}:1}
    done
    mkdir "/tmp/$name" 2>/dev/null && echo "/tmp/$name" && return 0
  done
  return 1
}

# Stops what was started, the last first, and removes the scratch folder.
e2e_cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    wait "${pids[i]}" 2>/dev/null || true
  done
  [ -n "$work" ] && rm -rf "$work"
}

spawn() {
  local name=$1
  shift
  # The log exists on return: the background job opens it only when it gets to run, which on a
  # busy machine can be after the caller's first look into it.
  : >"$work/$name.log"
  "$@" >>"$work/$name.log" 2>&1 &
  spawned_pid=$!
  pids+=("$spawned_pid")
  logs+=("$work/$name.log")
}

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ] && import -window root "/tmp/tandel-e2e-failure.png" 2>/dev/null; then
    echo "screen saved as /tmp/tandel-e2e-failure.png" >&2
  fi
  local log
  for log in "${logs[@]}"; do
    echo "----- ${log##*/} -----" >&2
    tail -n 60 "$log" >&2 || true
  done
  exit 1
}

# Waits until a client can talk to the X server on DISPLAY, for at most 10 s.
wait_x_ready() {
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Starts Xvfb on a free display. -displayfd makes it write the display's number once it listens;
# a first client (xdpyinfo) then shows that it accepts connections. -noreset: the server would
# otherwise start over when that client leaves, and refuse the next one meanwhile.
start_xvfb() {
  local screen=${1:-1024x768x24} dpi=${2:-96} number=
  : >"$work/xvfb.display"
  spawn xvfb Xvfb -displayfd 3 -screen 0 "$screen" -dpi "$dpi" -nolisten tcp -noreset \
    3>"$work/xvfb.display"
  local xvfb=$spawned_pid
  for _ in $(seq 200); do
    number=$(head -n1 "$work/xvfb.display")
    [ -n "$number" ] && break
    kill -0 "$xvfb" 2>/dev/null || fail "Xvfb ended before it listened"
    sleep 0.05
  done
  [ -n "$number" ] || fail "Xvfb did not report its display"
  export DISPLAY=":$number"
  wait_x_ready || fail "the X server on $DISPLAY accepts no client"
}

# Starts a D-Bus session bus of this test's own; services it starts (as the accessibility bus) log
# into its log. Their sockets lie in the scratch folder.
start_session_bus() {
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  : >"$work/bus.address"
  spawn dbus dbus-daemon --session --nofork --nopidfile --address="unix:dir=$XDG_RUNTIME_DIR" \
    --print-address=3 3>"$work/bus.address"
  local bus=$spawned_pid address=
  for _ in $(seq 200); do
    address=$(head -n1 "$work/bus.address")
    [ -n "$address" ] && break
    kill -0 "$bus" 2>/dev/null || fail "dbus-daemon ended before it listened"
    sleep 0.05
  done
  [ -n "$address" ] || fail "dbus-daemon did not report its address"
  export DBUS_SESSION_BUS_ADDRESS=$address
}

# Waits for a visible window that `xdotool search` finds with OPTIONS, for at most TENTHS tenths of
# a second; prints its id.
wait_window_with() {
  local tenths=$1 id
  shift
  for _ in $(seq "$tenths"); do
    id=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits for a visible window whose name matches, for at most 10 s; prints its id.
wait_window() {
  wait_window_with 100 --name "$1"
}

# Waits until no visible window's name matches (a message box closed), for at most 10 s.
wait_window_gone() {
  until_true 100 "! xdotool search --onlyvisible --name $(printf %q "$1") >/dev/null 2>&1"
}

# Gives a window the keyboard (there is no window manager to do it), then waits PAUSE seconds
# (0.2 unless given) for it to take it.
focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep "${2:-0.2}"
}

# In the main window at X,Y, with the focus in the original file's field, as at start: types the
# original's and the modified file's paths (Tab leads from one field to the next, then to the
# box), ticks "Including recovery info" and clicks Start (250,185 on the background panel, which
# lies 30 pixels down).
start_creation() {
  xdotool type --delay 20 "$1"
  xdotool key Tab
  xdotool type --delay 20 "$2"
  xdotool key Tab space
  xdotool mousemove $(($3 + 292)) $(($4 + 227)) click 1
}

# Selects the entry that starts with NAME in the folder tree that has the keyboard, by typing its
# name. The tree lists a folder's entries as they are read, in the background: on a busy machine
# the first search can run before the entry is listed and stop at another one. Each later search
# starts after the tree's search interval (0.4 s) has passed, so it starts anew and, wrapping
# round the folder, finds the entry wherever the one before stopped.
select_in_tree() {
  for _ in 1 2 3; do
    xdotool type --delay 20 "$1"
    sleep 1
  done
}

# In the folder picker, with "tmp" among the entries of the open folder: selects and opens it,
# then selects its folder NAME and confirms with Return. The tree's typed search starts anew
# when the program takes more than 0.4 s between two keys, as it may on a busy machine while the
# picker lists a /tmp that other tests keep changing; a search started anew in the middle of a
# name looks for the rest of it, and stops on the first folder that begins with its first
# letter. A pickable folder's letters begin no other folder of /tmp, so that the selection never
# leaves it once there; as "t" begins no other entry of "/" than "tmp".
pick_in_tmp() {
  local wait=${2:-1}
  select_in_tree t
  xdotool key Right
  sleep $((wait + 1)).5
  xdotool key Down
  sleep 0.6
  select_in_tree "$1"
  xdotool key Return
}

# Creates a patch through the main window $main at X,Y (start_creation with ORIG and MOD), to
# be saved into the work folder as $work/NAME: in the folder picker, WALK ATTEMPT opens the
# folders down to the one that holds "tmp", then pick_in_tmp goes on; then confirms the
# information box. A picker that saved the patch elsewhere is tried again (the fields keep their
# texts: only Start again), at most three times, each time with longer waits for the tree.
create_into_work() {
  local orig=$1 mod=$2 x=$3 y=$4 walk=$5 name=$6 attempt picker box stray
  touch "$work/.before-creation"
  for attempt in 1 2 3; do
    if [ "$attempt" = 1 ]; then
      start_creation "$orig" "$mod" "$x" "$y"
    else
      sleep 0.5
      focus "$main" 0.5
      xdotool mousemove $((x + 292)) $((y + 227)) click 1
    fi
    picker=$(wait_window '^Browse For Folder$') || fail "the folder picker did not open"
    focus "$picker" 0.3
    "$walk" "$attempt"
    pick_in_tmp "$(basename "$work")" "$attempt"
    box=$(wait_window '^Information$') || fail "no information box after saving"
    focus "$box" 0.3
    xdotool key Return
    [ -f "$work/$name" ] && return 0
    stray=$(take_stray_patch "$name" "$work/.before-creation") || fail "no patch written"
    echo "attempt $attempt: the picker stopped on another folder; the patch went to $stray" >&2
  done
  fail "no patch written into $work in three attempts"
}

# Prints where else than in the work folder a patch NAME of this run (newer than FILE) was
# saved, and removes it there: a picker whose tree listed a folder late, on a busy machine, may
# have stopped on another folder than the one the keys walked to. The scratch folders of
# pick_in_tmp, this test's and any other's running beside it, are not searched.
take_stray_patch() {
  local name=$1 newer=$2 found
  found=$({
    find /tmp -maxdepth 2 -type f -name "$name" -newer "$newer" -regextype posix-extended \
      -not -regex "$pickable_names/.*"
    find / -xdev -maxdepth 2 -type f -name "$name" -newer "$newer" -not -path "/tmp/*"
    find "${HOME:-/root}" -maxdepth 1 -type f -name "$name" -newer "$newer"
    # Under wine the picker may stop in a folder of the wine prefix (a user's Desktop or
    # Documents), or deeper anywhere.
    find "${WINEPREFIX:-${HOME:-/root}/.wine}" -type f -name "$name" -newer "$newer"
    find / -xdev -maxdepth 6 -type f -name "$name" -newer "$newer" -not -path "/tmp/*"
  } 2>/dev/null | sort -u | head -n 5 || true)
  [ -n "$found" ] || return 1
  echo "$found" | xargs -d '\n' rm -f
  echo "$found" | tr '\n' ' '
}

# Waits until a process has ended, for at most TENTHS tenths of a second (5 s unless given).
wait_ended() {
  for _ in $(seq "${2:-50}"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# Evaluates a command (a text for eval) until it succeeds, for at most TENTHS tenths of a second:
# for waiting on what the program or a server does in its own time.
until_true() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    eval "$1" && return 0
    sleep 0.1
  done
  eval "$1"
}

# Milliseconds since some fixed point.
now_ms() {
  echo $(($(date +%s%N) / 1000000))
}
