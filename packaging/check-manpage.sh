#!/usr/bin/env bash
# Checks that the man page of tandel-cli agrees with the program.
#   check-manpage.sh synopsis CLI MANPAGE      usage lines of --help = SYNOPSIS; version = header
#   check-manpage.sh messages CLI MANPAGE MESSAGES_H
#                                              every line the program prints in typical runs, and
#                                              every message text, is in the man page
set -euo pipefail
mode=$1 cli=$(realpath "$2") manpage=$(realpath "$3")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The man page as plain text: no bold or underline, no hyphenation, long lines.
rendered=$(groff -man -Tascii -P-cbou -rLL=250n -rHY=0 "$manpage")

# Trims each line and squeezes runs of blanks.
normalize() {
    sed -e 's/[[:space:]]\+/ /g' -e 's/^ //' -e 's/ $//'
}

check_synopsis() {
    local help usage synopsis version header
    help=$("$cli" --help) || fail "tandel-cli --help exited with $?"
    # The awk programs read their input to the end: one that stopped early could leave printf
    # writing into a closed pipe, which pipefail would count as a failure.
    usage=$(printf '%s\n' "$help" |
        awk '/^Usage:/ && !done {on = 1; sub(/^Usage:/, "")} on && /^$/ {on = 0; done = 1} on' |
        normalize)
    [ -n "$usage" ] || fail "no Usage: lines in tandel-cli --help"
    synopsis=$(printf '%s\n' "$rendered" |
        awk '$0 == "SYNOPSIS" && !done {on = 1; next} on && /^[A-Z]/ {on = 0; done = 1} on && NF' | normalize)
    [ -n "$synopsis" ] || fail "no SYNOPSIS in $manpage"
    if [ "$usage" != "$synopsis" ]; then
        diff <(printf '%s\n' "$usage") <(printf '%s\n' "$synopsis") >&2 || true
        fail "tandel-cli --help (<) and the man page's SYNOPSIS (>) differ"
    fi
    version=$("$cli" --version) || fail "tandel-cli --version exited with $?"
    version=${version#tandel-cli }
    header=$(sed -n 's/^\.TH .*"tandel \([^"]*\)".*/\1/p' "$manpage")
    [ "$version" = "$header" ] || fail "version $version, man page header says '$header'"
}

# The man page as a set of trimmed lines, for exact line lookups.
manLines=$(printf '%s\n' "$rendered" | normalize)

# Runs the program in the current folder and checks its exit status and that each line it
# printed is a line of the man page (the usage after a wrong command is the SYNOPSIS; the
# pointer to a command's help is documented for every COMMAND at once).
expect() {
    local status=$1 out rc=0
    shift
    out=$("$cli" "$@" 2>&1) || rc=$?
    check_lines "$status" "$rc" "$out" "$@"
}

# The same, with standard output thrown away (a patch written there).
expect_stderr() {
    local status=$1 out rc=0
    shift
    out=$("$cli" "$@" 2>&1 >/dev/null) || rc=$?
    check_lines "$status" "$rc" "$out" "$@"
}

check_lines() {
    local status=$1 rc=$2 out=$3 line general
    shift 3
    [ "$rc" = "$status" ] || fail "tandel-cli $* exited with $rc, the man page says $status"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        line=$(printf '%s\n' "${line#Usage:}" | normalize)
        general=$(printf '%s\n' "$line" | sed "s/^Try 'tandel-cli help [a-z]*'/Try 'tandel-cli help COMMAND'/")
        grep -Fxq -- "$line" <<<"$manLines" || grep -Fxq -- "$general" <<<"$manLines" ||
            fail "tandel-cli $* printed '$line', not in the man page"
    done <<<"$out"
}

check_messages() {
    local messages texts text piece flat
    messages=$(realpath "$1")
    # One text per line: each constant's string literals joined, \r kept as written. Left out:
    # the window's own Stop message and Start check, and the path limit of another platform.
    texts=$(perl -0777 -ne 'while (/const\s+char\s*\*\s*(k\w+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/g) {
            my ($name, $lits) = ($1, $2);
            next if $name eq "kAborted" || $name eq "kPathsNotSet" || $name eq "kPathTooLong";
            print join("", $lits =~ /"((?:[^"\\]|\\.)*)"/g), "\n" }' "$messages")
    [ -n "$texts" ] || fail "no message texts in $messages"
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cd "$dir"
    # The files of the EXAMPLES: game.dat changed at offset 4 in game-modded.dat.
    original() { printf 'abcdefgh' >game.dat; }
    original
    printf 'abcdXfgh' >game-modded.dat
    printf 'abcdefgh' >same.dat
    printf 'abcdefghij' >longer.dat
    printf 'ab' >short.dat
    expect 1 create game.dat same.dat
    expect 0 create -q game.dat longer.dat
    expect 0 create --recovery game.dat game-modded.dat
    expect 0 check game.dat game.dat.TDP
    expect 0 apply --verify game.dat game.dat.TDP
    expect 3 check game.dat game.dat.TDP
    expect 0 show game.dat.TDP game.dat
    expect 1 check gmae.dat game.dat.TDP
    expect 1 apply short.dat game.dat.TDP
    expect 2 apply --recovery game.dat game.dat.TDP
    mkdir patches copy
    original && cp game.dat copy/game.dat
    expect 0 create -q --recovery game.dat game-modded.dat -o patches/game.patch
    expect_stderr 0 create --recovery game.dat game-modded.dat -o -
    expect 0 apply copy/game.dat - <patches/game.patch
    expect 0 apply --recover copy/game.dat - <patches/game.patch
    expect 0 create -q game.dat game-modded.dat -o plain.TDP
    expect 1 apply --recover game.dat plain.TDP
    expect 2 word
    expect 2 create game.dat
    expect 2 create game.dat game-modded.dat ""

    # Every text of the message table, but those left out above, is quoted in full.
    flat=$(printf '%s\n' "$rendered" | tr '\n' ' ' | normalize)
    while IFS= read -r text; do
        while IFS= read -r piece; do
            piece=$(printf '%s\n' "$piece" | normalize)
            [ -z "$piece" ] || [[ $flat == *"$piece"* ]] || fail "message '$piece' is not in the man page"
        done < <(printf '%s\n' "$text" | sed -e 's/\\r/\n/g' -e 's/\\"/"/g')
    done <<<"$texts"
}

case $mode in
    synopsis) check_synopsis ;;
    messages) check_messages "$4" ;;
    *) fail "unknown mode $mode" ;;
esac
echo "ok"
