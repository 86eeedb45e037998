#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that what the desktop looks up is there:
#   check-install.sh BUILD_DIR SCRATCH WITH_WINDOW APP_ID
# The programs and the man page always; with the window program, the desktop entry's Exec and
# Icon must resolve inside the prefix, the metainfo must name that entry, and the patch type
# must be installed for shared-mime-info and opened by the entry.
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

[ -f "$dest/share/doc/tandel/copyright" ] || fail "share/doc/tandel/copyright not installed"

completion=$dest/share/bash-completion/completions/tandel-cli
[ -f "$completion" ] || fail "share/bash-completion/completions/tandel-cli not installed"
grep -q 'complete -F _tandel_cli tandel-cli' "$completion" || fail "$completion does not complete tandel-cli"

if [ "$window" = 1 ]; then
    desktop=$dest/share/applications/$id.desktop
    metainfo=$dest/share/metainfo/$id.metainfo.xml
    [ -f "$desktop" ] || fail "share/applications/$id.desktop not installed"
    [ -f "$metainfo" ] || fail "share/metainfo/$id.metainfo.xml not installed"

    exec=$(sed -n 's/^Exec=//p' "$desktop")
    program=${exec%% *}
    [ -x "$dest/bin/$program" ] || fail "Exec=$exec is not an installed program"
    # The files a desktop opens with the program (a double-clicked patch) are handed to it.
    [ "$exec" = "$program %F" ] || fail "Exec=$exec does not take the files to open (%F)"

    # The patch type: declared for shared-mime-info, for files named *.TDP in any case, and
    # opened by the desktop entry.
    mime=$dest/share/mime/packages/$id.xml
    [ -f "$mime" ] || fail "share/mime/packages/$id.xml not installed"
    type=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$mime")
    [ "$type" = application/x-tandel-patch ] || fail "$mime declares the type '$type'"
    grep -q '<glob pattern="\*\.tdp"/>' "$mime" || fail "$mime has no glob *.tdp"
    grep -q 'case-sensitive="true"' "$mime" && fail "$mime matches *.tdp in one case only"
    mimetypes=$(sed -n 's/^MimeType=//p' "$desktop")
    [[ ";$mimetypes" == *";$type;"* ]] || fail "the desktop entry does not open $type: MimeType=$mimetypes"
    grep -q "<mediatype>$type</mediatype>" "$metainfo" || fail "metainfo does not name $type"
    if command -v update-mime-database >/dev/null; then
        # The database a desktop builds from it: SETUP.DAT.TDP and x.tdp are patches.
        update-mime-database "$dest/share/mime" || fail "update-mime-database refused $mime"
        grep -q "^50:$type:\*\.tdp\$" "$dest/share/mime/globs2" ||
            fail "no glob for $type in the database: $(cat "$dest/share/mime/globs2")"
    fi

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
    grep -q "<binary>$program</binary>" "$metainfo" || fail "metainfo does not provide $program"
else
    [ ! -e "$dest/share/applications/$id.desktop" ] || fail "desktop entry installed without tandel"
fi
echo "ok"
