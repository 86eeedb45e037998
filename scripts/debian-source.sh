#!/usr/bin/env bash
# Fetches one version of a Debian source package with apt-get source and unpacks it, once: the
# libraries built here for Windows (scripts/windows-qt.sh, scripts/windows-zstd.sh) are built from
# the very source Debian built the host's package from.
# apt-get source needs deb-src entries. Where the machine has none that offer this version, they
# are derived from its own deb entries: a copy, with deb-src, of each entry whose address serves
# the installed binary package (as apt-cache policy lists them), in a file of its own,
# /etc/apt/sources.list.d/tandel-deb-src.sources, which keeps the addresses it held before (for
# the other packages). No address is written here.
# Usage: debian-source.sh SOURCE_PACKAGE VERSION BINARY_PACKAGE DEST
#   unpacks into DEST/SOURCE_PACKAGE-UPSTREAM_VERSION and prints that path on standard output's
#   last line; apt-get's output goes to DEST/source.log. A marker in the unpacked folder, written
#   once it is complete and naming the version, makes a later run for that version return at once
#   (two revisions of one upstream version unpack into the same folder).
set -euo pipefail
[ $# = 4 ] || {
  echo "usage: debian-source.sh SOURCE_PACKAGE VERSION BINARY_PACKAGE DEST" >&2
  exit 2
}
package=$1 version=$2 binary=$3 dest=$4

# Progress goes to standard error: standard output's last line is the source's path.
stage() { printf '[debian-source %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() {
  printf 'debian-source: %s\n' "$*" >&2
  exit 1
}
# Root for apt when needed; the rest runs as the calling user.
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# dpkg-source unpacks into PACKAGE-UPSTREAM: the version without its epoch and Debian revision.
upstream=${version#*:}
upstream=${upstream%-*}
src=$dest/$package-$upstream
if [ "$(cat "$src/.tandel-unpacked" 2>/dev/null)" = "$version" ]; then
  echo "$src"
  exit 0
fi

# apt-get source unpacks with dpkg-source.
if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed"; then
  stage "installing: dpkg-dev"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends dpkg-dev
fi

# Whether apt offers the source at this version.
offered() { apt-cache showsrc "$package" 2>/dev/null | grep -Fx "Version: $version" >/dev/null; }

deb_src_file=/etc/apt/sources.list.d/tandel-deb-src.sources
if ! offered; then
  mapfile -t uris < <(
    {
      # A version's line starts with *** where it is the installed one.
      apt-cache policy "$binary" |
        awk -v v="$version" '$0 ~ /^ [* ][* ][* ] [^ ]/ { inv = (($1 == "***" ? $2 : $1) == v) } inv && $1 ~ /^[0-9]+$/ && $2 ~ /:\/\// { print $2 }'
      # The addresses the file holds already, for the packages fetched before: written again.
      if [ -f "$deb_src_file" ]; then sed -n 's/^URIs:[ \t]*//p' "$deb_src_file" | tr ' ' '\n'; fi
    } | sed '/^$/d; s:/*$::' | sort -u)
  ((${#uris[@]})) || die "no apt source lists $binary $version; cannot derive a deb-src entry"
  stage "adding deb-src entries for ${uris[*]} in $deb_src_file"
  derived=$(mktemp)
  # deb822 stanzas (*.sources): every enabled stanza of type deb with one of those addresses.
  for f in /etc/apt/sources.list.d/*.sources; do
    if [ ! -f "$f" ] || [ "$f" = "$deb_src_file" ]; then continue; fi
    awk -v list="${uris[*]}" '
      function flush(   i, n, keep, u, parts) {
        if (stanza == "") return
        keep = (types ~ /(^| )deb( |$)/) && (enabled !~ /^[Nn]o$/)
        if (keep) {
          keep = 0
          n = split(stanzauris, parts, " ")
          for (i = 1; i <= n; i++) { u = parts[i]; sub(/\/+$/, "", u); if (index(" " list " ", " " u " ")) keep = 1 }
        }
        if (keep) { sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src", stanza); sub(/^\n/, "", stanza); print stanza; print "" }
        stanza = ""; types = ""; enabled = ""; stanzauris = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      {
        stanza = stanza (stanza == "" ? "" : "\n") $0
        if ($1 == "Types:") { types = $0; sub(/^Types:[ \t]*/, "", types) }
        if ($1 == "Enabled:") enabled = $2
        if ($1 == "URIs:") { stanzauris = $0; sub(/^URIs:[ \t]*/, "", stanzauris) }
      }
      END { flush() }' "$f" >>"$derived"
  done
  # One-line entries (sources.list, *.list): deb lines with one of those addresses.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v list="${uris[*]}" '
      $1 != "deb" { next }
      {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        u = $i; sub(/\/+$/, "", u)
        if (index(" " list " ", " " u " ")) {
          opts = ""
          for (j = 2; j < i; j++) opts = opts " " $j
          rest = ""
          for (j = i; j <= NF; j++) rest = rest " " $j
          print "# one-line entry from " FILENAME
          print "Types: deb-src"
          if (opts != "") { gsub(/^ \[|\]$/, "", opts); n = split(opts, o, " ")
            for (k = 1; k <= n; k++) { split(o[k], kv, "="); if (kv[1] == "signed-by") print "Signed-By: " kv[2] } }
          split(rest, r, " ")
          print "URIs: " r[1]
          print "Suites: " r[2]
          comps = ""; for (j = 3; j in r; j++) comps = comps (comps == "" ? "" : " ") r[j]
          if (comps != "") print "Components: " comps
          print ""
        }
      }' "$f" >>"$derived"
  done
  [ -s "$derived" ] || die "found no apt entry for ${uris[*]} to copy as deb-src"
  {
    echo "# deb-src copies of this machine's own apt entries, written by Tandel's scripts/debian-source.sh"
    echo "# to fetch the sources of the libraries it builds for Windows. Remove this file to undo."
    echo
    cat "$derived"
  } | as_root tee "$deb_src_file" >/dev/null
  rm -f "$derived"
  stage "refreshing apt's source indexes"
  as_root apt-get update -qq
  offered || die "the derived deb-src entries ($deb_src_file) do not offer $package $version"
fi

mkdir -p "$dest"
stage "fetching the $package $version source with apt-get source into $dest"
rm -rf "$src"
(cd "$dest" && apt-get source -qq "$package=$version" >"$dest/source.log" 2>&1) ||
  die "apt-get source failed; see $dest/source.log"
[ -d "$src" ] || die "apt-get source did not unpack into $src; see $dest/source.log"
echo "$version" >"$src/.tandel-unpacked"
echo "$src"
