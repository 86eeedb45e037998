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
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# expect "WORDS..." -> "REPLY"
expect() {
    local want=$1 got
    shift
    got=$(complete_line "$@")
    [ "$got" = "$want" ] || fail "tandel-cli $*: completed '$got', expected '$want'"
}

expect "apply check create help show undo" ""
expect "check create" c
expect "--help --version" --
expect "-- --force --help --no-undo --output --quiet --recover --verify -o -q" apply -
expect "-- --compress --help --output --quiet --recovery" create --
expect "-- --force --help --list --quiet" undo --
expect "gzip none zstd" create --compress ""
# The word after --compress is no path: the third path is still the folder.
expect "patches" create --compress zstd game.dat game.dat ""
expect "game.dat game.dat.TDP" apply -o game
expect "--recover" check --r
expect "--quiet" show --q
expect "game.dat game.dat.TDP" apply game
expect "game.dat game.dat.TDP" show --help game
# A patch from standard input still leaves the target to complete.
expect "game.dat game.dat.TDP" apply - game
# The third path of create is the folder: only folders are offered.
expect "patches" create game.dat game.dat p
expect "patches" create --recovery game.dat game.dat ""
expect "game.dat game.dat.TDP patches" create game.dat ""
# The path after -o is any file or folder, and the words after it are no folder.
expect "game.dat game.dat.TDP" create -o game
expect "game.dat game.dat.TDP patches" create game.dat game.dat --output ""
expect "game.dat game.dat.TDP patches" create -o out game.dat game.dat ""
# help takes a command.
expect "check create" help c
echo "ok"
