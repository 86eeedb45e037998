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
    usage=$(printf '%s\n' "$help" | awk '/^Usage:/ {on = 1; sub(/^Usage:/, "")} on && /^$/ {exit} on' |
        normalize)
    [ -n "$usage" ] || fail "no Usage: lines in tandel-cli --help"
    synopsis=$(printf '%s\n' "$rendered" |
        awk '$0 == "SYNOPSIS" {on = 1; next} on && /^[A-Z]/ {exit} on && NF' | normalize)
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
# printed is a line of the man page (the usage after a wrong command is the SYNOPSIS).
expect() {
    local status=$1 out rc=0
    shift
    out=$("$cli" "$@" 2>&1) || rc=$?
    [ "$rc" = "$status" ] || fail "tandel-cli $* exited with $rc, the man page says $status"
    while IFS= read -r line; do
        line=$(printf '%s\n' "${line#Usage:}" | normalize)
        grep -Fxq -- "$line" <<<"$manLines" || fail "tandel-cli $* printed '$line', not in the man page"
    done <<<"$out"
}

check_messages() {
    local messages texts text piece flat
    messages=$(realpath "$1")
    # One text per line: each constant's string literals joined, \r kept as written.
    texts=$(perl -0777 -ne 'while (/const\s+char\s*\*\s*(k\w+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/g) {
            my ($name, $lits) = ($1, $2); next if $name eq "kAborted";
            print join("", $lits =~ /"((?:[^"\\]|\\.)*)"/g), "\n" }' "$messages")
    [ -n "$texts" ] || fail "no message texts in $messages"
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cd "$dir"
    printf 'abcdefgh' >same1
    printf 'abcdefgh' >same2
    printf 'abcdefghij' >longer
    expect 1 create missing same2
    expect 1 create same1 same2
    expect 0 create same1 longer
    printf 'abcdXfgh' >modified
    expect 0 create same1 modified
    mv same1.TDP PATCH
    expect 1 apply --recover same1 PATCH
    printf 'ab' >short
    expect 1 apply short PATCH
    expect 0 apply same1 PATCH
    expect 2 word
    expect 2 create same1
    expect 2 create same1 modified ""
    # The examples: check, apply --verify, check again, show.
    printf 'abcdefgh' >game.dat
    expect 0 create --recovery game.dat modified
    expect 0 check game.dat game.dat.TDP
    expect 0 apply --verify game.dat game.dat.TDP
    expect 3 check game.dat game.dat.TDP
    expect 0 show game.dat.TDP game.dat

    # Every text of the message table, but the window's own Stop message, is quoted in full.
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
