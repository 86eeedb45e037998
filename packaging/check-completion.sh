#!/usr/bin/env bash
# Checks the bash completion of tandel-cli: commands, each command's flags, files and folders.
#   check-completion.sh COMPLETION_FILE
set -euo pipefail
source "$1"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir patches
touch game.dat game.dat.TDP

# Completes the command line given as words (the last one is being typed); prints COMPREPLY.
complete_line() {
    COMP_WORDS=(tandel-cli "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tandel_cli
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# expect "WORDS..." -> "REPLY"
expect() {
    local want=$1 got
    shift
    got=$(complete_line "$@")
    [ "$got" = "$want" ] || fail "tandel-cli $*: completed '$got', expected '$want'"
}

expect "apply check create show" ""
expect "check create" c
expect "--help --version" --
expect "-- --help --recover --verify" apply -
expect "-- --help --recovery" create --
expect "--recover" check --r
expect "game.dat game.dat.TDP" apply game
expect "game.dat game.dat.TDP" show --help game
# The third path of create is the folder: only folders are offered.
expect "patches" create game.dat game.dat p
expect "patches" create --recovery game.dat game.dat ""
expect "game.dat game.dat.TDP patches" create game.dat ""
echo "ok"
