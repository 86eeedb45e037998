#!/usr/bin/env bash
# Checks that a package carries Tandel's licence and the licences of the third-party code it
# ships:
#   check-package.sh deb BUILD_DIR SCRATCH   makes the Debian package (cpack) in SCRATCH and
#                                            checks /usr/share/doc/tandel/copyright: Debian's
#                                            machine-readable format, Tandel's MIT (Expat) text
#                                            as LICENSE has it, and CLI11's licence
#   check-package.sh zip ZIP cli|window      checks a Windows zip: LICENSE, and in third-party/
#                                            the notices of CLI11, xxHash, zstd, zlib, the
#                                            mingw-w64 run-time and the GCC run-time with its
#                                            exception; for the window program's zip Qt's too
#                                            (LGPL version 3, where its source and build
#                                            script are)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
licence=$source_dir/LICENSE

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The permission text of the MIT licence, from its first line on, as LICENSE has it.
permission() {
    sed -n '/^Permission is hereby granted/,$p' "$1"
}

# Fails unless the file holds the text (a fixed string) on one line.
holds() {
    grep -qF -- "$2" "$1" || fail "${1#"$scratch"/} does not hold \"$2\""
}

[ -f "$licence" ] || fail "no LICENSE in $source_dir"
grep -q '^Copyright (c) 2026 The Tandel developers$' "$licence" || fail "LICENSE names no copyright holder"

case "$1" in
deb)
    build=$2 scratch=$3
    rm -rf "$scratch"
    mkdir -p "$scratch"
    trap 'rm -rf "$scratch"' EXIT
    (cd "$build" && cpack -G DEB -B "$scratch" >/dev/null) || fail "cpack made no Debian package"
    deb=$(ls "$scratch"/*.deb)
    dpkg-deb -x "$deb" "$scratch/root"
    copyright=$scratch/root/usr/share/doc/tandel/copyright
    [ -f "$copyright" ] || fail "$(basename "$deb") has no /usr/share/doc/tandel/copyright"
    head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "the copyright file is not in Debian's machine-readable format: $(head -n1 "$copyright")"
    holds "$copyright" "Upstream-Name: Tandel"
    # Every paragraph of Files names its copyright and licence; the first covers everything.
    awk 'BEGIN { RS = ""; FS = "\n" }
         /^Files:/ && (!/\nCopyright: / || !/\nLicense: /) { bad = 1 }
         END { exit bad }' "$copyright" || fail "a Files paragraph lacks Copyright or License"
    holds "$copyright" "Files: *"
    holds "$copyright" "Copyright: 2026 The Tandel developers"
    # The Expat text, as its paragraph writes it (indented, "." for an empty line), is LICENSE's.
    expat=$(awk '/^License: Expat$/ { n++ } n == 2 && /^ / { print } n == 2 && /^$/ { exit }' "$copyright" |
        sed 's/^ //; s/^\.$//')
    [ "$expat" = "$(permission "$licence")" ] || fail "the copyright file's Expat text is not LICENSE's"
    holds "$copyright" "CLI11"
    holds "$copyright" "License: BSD-3-clause"
    holds "$copyright" "xxHash"
    holds "$copyright" "License: BSD-2-clause"
    holds "$copyright" "Redistributions in binary form must reproduce the above copyright"
    echo "ok: $(basename "$deb") carries /usr/share/doc/tandel/copyright"
    ;;
zip)
    zip=$(realpath "$2") kind=$3
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    (cd "$unpacked" && cmake -E tar xf "$zip") || fail "$zip cannot be unpacked"
    # cpack's zips hold one folder named after the package.
    scratch=$unpacked
    entries=("$unpacked"/*)
    if [ ${#entries[@]} = 1 ] && [ -d "${entries[0]}" ]; then scratch=${entries[0]}; fi
    [ -f "$scratch/LICENSE" ] || fail "$(basename "$zip") has no LICENSE"
    cmp -s "$scratch/LICENSE" "$licence" || fail "the LICENSE in $(basename "$zip") is not Tandel's"
    notices=$scratch/third-party
    [ -f "$notices/README.txt" ] || fail "$(basename "$zip") has no third-party/README.txt"
    holds "$notices/CLI11.txt" "Upstream-Name: CLI11"
    holds "$notices/xxHash.txt" "Upstream-Name: xxhash"
    holds "$notices/CLI11.txt" "Redistributions in binary form must reproduce the above copyright"
    holds "$notices/zstd.txt" "Upstream-Name: Zstd"
    holds "$notices/zlib.txt" "Jean-loup Gailly and Mark Adler"
    holds "$notices/mingw-w64-runtime.txt" "mingw-w64"
    holds "$notices/mingw-w64-runtime.txt" "winpthreads"
    holds "$notices/GCC-runtime.txt" "GCC RUNTIME LIBRARY EXCEPTION"
    holds "$notices/licenses/GPL-3" "GNU GENERAL PUBLIC LICENSE"
    holds "$notices/licenses/GPL-3" "Version 3, 29 June 2007"
    if [ "$kind" = window ]; then
        holds "$notices/Qt.txt" "Upstream-Name: qtbase"
        holds "$notices/licenses/LGPL-3" "GNU LESSER GENERAL PUBLIC LICENSE"
        holds "$notices/licenses/LGPL-3" "Version 3, 29 June 2007"
        holds "$notices/Qt-source.txt" "apt-get source qt6-base="
        holds "$notices/Qt-source.txt" "scripts/windows-qt.sh"
        for dll in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll; do
            [ -f "$scratch/$dll" ] || fail "$(basename "$zip") has no $dll, whose notices it carries"
        done
    fi
    # Each licence that a notice refers to is there.
    for referenced in $(cat "$notices"/*.txt | grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+-]' | sort -u); do
        [ -f "$notices/licenses/$(basename "$referenced")" ] ||
            fail "third-party/licenses/ lacks $(basename "$referenced"), which a notice refers to"
    done
    echo "ok: $(basename "$zip") carries LICENSE and the third-party notices ($kind)"
    ;;
*)
    echo "usage: check-package.sh deb BUILD_DIR SCRATCH | zip ZIP cli|window" >&2
    exit 2
    ;;
esac
