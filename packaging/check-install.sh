#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that what the desktop looks up is there:
#   check-install.sh BUILD_DIR SCRATCH WITH_WINDOW APP_ID
# The programs and the man page always; with the window program, the desktop entry's Exec and
# Icon must resolve inside the prefix, and the metainfo must name that entry.
set -euo pipefail
build=$1 dest=$2 window=$3 id=$4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$dest"
trap 'rm -rf "$dest"' EXIT
cmake --install "$build" --prefix "$dest" >/dev/null

[ -x "$dest/bin/tandel-cli" ] || fail "bin/tandel-cli not installed"
man=$dest/share/man/man1/tandel-cli.1.gz
[ -f "$man" ] || fail "share/man/man1/tandel-cli.1.gz not installed"
# grep without -q reads to the end, so that gzip never writes into a closed pipe (pipefail).
gzip -dc "$man" | grep '^\.TH TANDEL\\-CLI 1 ' >/dev/null || fail "$man is not the tandel-cli man page"

completion=$dest/share/bash-completion/completions/tandel-cli
[ -f "$completion" ] || fail "share/bash-completion/completions/tandel-cli not installed"
grep -q 'complete -F _tandel_cli tandel-cli' "$completion" || fail "$completion does not complete tandel-cli"

if [ "$window" = 1 ]; then
    desktop=$dest/share/applications/$id.desktop
    metainfo=$dest/share/metainfo/$id.metainfo.xml
    [ -f "$desktop" ] || fail "share/applications/$id.desktop not installed"
    [ -f "$metainfo" ] || fail "share/metainfo/$id.metainfo.xml not installed"

    exec=$(sed -n 's/^Exec=//p' "$desktop")
    [ -x "$dest/bin/$exec" ] || fail "Exec=$exec is not an installed program"

    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ "$icon" = "$id" ] || fail "Icon=$icon, expected $id"
    png=$dest/share/icons/hicolor/48x48/apps/$icon.png
    [ -f "$png" ] || fail "no 48x48 icon $icon.png in the hicolor theme"
    file -b "$png" | grep -q '^PNG image data, 48 x 48,' || fail "$png is not a 48 x 48 PNG: $(file -b "$png")"
    svg=$dest/share/icons/hicolor/scalable/apps/$icon.svg
    if [ -e "$svg" ]; then
        file -b "$svg" | grep -q 'SVG' || fail "$svg is not an SVG image"
    fi

    grep -q "<id>$id</id>" "$metainfo" || fail "metainfo does not carry the id $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "metainfo does not launch $id.desktop"
    grep -q "<binary>$exec</binary>" "$metainfo" || fail "metainfo does not provide $exec"
else
    [ ! -e "$dest/share/applications/$id.desktop" ] || fail "desktop entry installed without tandel"
fi
echo "ok"
