#!/usr/bin/env bash
# Gathers the licences and notices of the third-party code that a Windows zip ships into a folder
# (third-party/ in the zip), from the copyright files of the Debian packages that the code was
# built from, as this machine has them installed, and the licence texts those files refer to
# (/usr/share/common-licenses/, which a Windows machine lacks).
#   third-party.sh OUTDIR cli       tandel-cli.exe: CLI11, xxHash, zstd and zlib (linked in), the
#                                   mingw-w64 run-time, the GCC run-time libraries (libstdc++,
#                                   libgcc)
#   third-party.sh OUTDIR window    and the window program's Qt, with the zlib it contains too, and
#                                   where Qt's source and its build script are
set -euo pipefail
out=$1 kind=$2
case "$kind" in cli | window) ;; *) echo "third-party.sh: unknown kind $kind" >&2; exit 2 ;; esac

# zlib is in the programs of both zips, and in the window program's Qt too.
zlib="zlib, linked into the programs for patches compressed with gzip, Debian's build of it for mingw-w64"
[ "$kind" = cli ] || zlib+=", and built into Qt6Core.dll from Qt's own copy of it"
# name|Debian package whose copyright file it is|what it covers in the zip
notices=(
  "CLI11|libcli11-dev|CLI11, a library of C++ headers whose code tandel-cli.exe holds (BSD-3-clause)"
  "xxHash|libxxhash-dev|xxHash, whose header's code the programs hold for the digests that prove a patch read twice the same both times (BSD-2-clause)"
  "zstd|libzstd-dev|zstd (libzstd), linked into the programs for patches compressed with zstd, built from Debian's libzstd source (scripts/windows-zstd.sh in Tandel's source); it is under the BSD-3-clause licence or the GPL version 2, and used here under the BSD-3-clause licence"
  "zlib|libz-mingw-w64-dev|$zlib"
  "mingw-w64-runtime|mingw-w64-common|the mingw-w64 run-time: start-up code and C run-time parts linked into each .exe, and winpthreads (libwinpthread-1.dll)"
  "GCC-runtime|gcc-mingw-w64-base|the GCC run-time libraries libstdc++ and libgcc, linked into the programs or beside them as libstdc++-6.dll and libgcc_s_seh-1.dll, under the GPL version 3 with the GCC Runtime Library Exception, which this file holds"
)
if [ "$kind" = window ]; then
  notices+=(
    "Qt|libqt6core6|Qt 6 (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll and the plugins), under the LGPL version 3 (LGPL-3 and GPL-3 in licenses/), with the libraries built into it; see Qt-source.txt"
  )
fi

rm -rf "$out"
mkdir -p "$out/licenses"
index=$out/README.txt
{
  echo "Third-party software in this zip"
  echo
  echo "Tandel itself is under the MIT licence: LICENSE, beside this folder. The programs hold or"
  echo "come with the software below. Each file here is the copyright file of the Debian package"
  echo "the software was built from; the licence texts it refers to in"
  echo "/usr/share/common-licenses/ are in licenses/ under the same names."
  echo
} >"$index"
for notice in "${notices[@]}"; do
  IFS='|' read -r name package what <<<"$notice"
  file=/usr/share/doc/$package/copyright
  [ -f "$file" ] || { echo "third-party.sh: $file missing (install $package)" >&2; exit 1; }
  cp "$file" "$out/$name.txt"
  printf -- '- %s.txt: %s.\n' "$name" "$what" >>"$index"
done
if [ "$kind" = window ]; then
  version=$(dpkg-query -W -f='${Version}' libqt6core6)
  {
    echo "Qt's source and how it was built"
    echo
    echo "The Qt in this zip is Debian's qt6-base $version, cross-compiled for Windows with"
    echo "mingw-w64. Its source is Debian's source package of that version:"
    echo
    echo "    apt-get source qt6-base=$version"
    echo
    echo "or from https://snapshot.debian.org/package/qt6-base/$version/ (its .dsc and"
    echo "the archives it names). The script that built it, with every option it passed to"
    echo "Qt's configuration, is scripts/windows-qt.sh in Tandel's source, which is at"
    echo "https://github.com/tandel/tandel; the options are also in the file tandel-qt.stamp"
    echo "that the script writes into the installed Qt. You may rebuild Qt from that source,"
    echo "changed or not, and put your Qt6*.dll files in place of these: tandel.exe loads them"
    echo "from its own folder."
  } >"$out/Qt-source.txt"
  echo "- Qt-source.txt: where Qt's source and its build script are, and how to use a Qt of your own." >>"$index"
fi
# The licence texts the files refer to, and the GPL and LGPL version 3 in any case.
referenced=$(cat "$out"/*.txt | grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+-]' | sort -u)
for licence in $referenced /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/LGPL-3; do
  [ -f "$licence" ] && cp "$licence" "$out/licenses/$(basename "$licence")"
done
[ "$kind" = window ] || rm -f "$out/licenses/LGPL-3"
echo "- licenses/: $(ls "$out/licenses" | tr '\n' ' ')" >>"$index"
