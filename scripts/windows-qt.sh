#!/usr/bin/env bash
# Builds the Qt that the window program needs on Windows, once per machine: Debian's own qt6-base
# source (the version of the host Qt installed here, whose moc, rcc and uic the build borrows),
# cross-compiled with mingw-w64 and installed into a cache outside the project:
#   ${XDG_CACHE_HOME:-~/.cache}/tandel/qt6-mingw        the installed Qt (bin/qt-cmake, DLLs, plugins)
#   ${XDG_CACHE_HOME:-~/.cache}/tandel/qt6-mingw-work   source, build folder and build log
# The install holds Core, Gui, Widgets, Test and OpenGL, the windows, offscreen and minimal
# platform plugins and the Fusion style; no SQL, network, D-Bus, print support, XML or concurrent.
# A stamp file in the install, written only after a successful install, makes a later run return
# at once; remove the install folder to build again. The work folder may be removed afterwards.
# Where the shared cache beside the project holds this very install, packed, it is unpacked instead
# (in seconds; see below). TANDEL_QT_PREBUILT_ONLY=1 ends the script there, saying why, rather than
# building.
# Usage: windows-qt.sh            (prints the install's path on its last line)
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/tandel
prefix=$cache/qt6-mingw
work=$cache/qt6-mingw-work
stamp=$prefix/tandel-qt.stamp
log=$work/build.log
jobs=${TANDEL_QT_JOBS:-2}

# Progress goes to standard error: standard output's last line is the install's path.
stage() { printf '[windows-qt %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() {
  printf 'windows-qt: %s\n' "$*" >&2
  exit 1
}

if [ -f "$stamp" ]; then
  stage "Qt for mingw-w64 already built ($(head -n1 "$stamp")), nothing to do"
  echo "$prefix"
  exit 0
fi

# Root for apt when needed; the rest runs as the calling user.
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

stage "checking the packages that building against this Qt needs"
# Those that a program built against the Qt needs (the compilers, the host Qt's tools, wine to run
# it), and those that building the Qt itself needs as well (below, only when it is built).
packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  wine wine64
  qt6-base-dev qt6-base-dev-tools
)
build_packages=(cmake ninja-build perl dpkg-dev)
# Installs those of the packages given that are missing.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    stage "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
install_missing "${packages[@]}"

# The source must be the very version of the host tools: moc's output and the CMake helpers of the
# host Qt have to match the Qt being built.
version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools)
stage "host Qt is qt6-base $version"

# The toolchain lives beside the install: Qt's own qt.toolchain.cmake (behind bin/qt-cmake) loads it
# by this absolute path for every project built against this Qt.
toolchain=$prefix/mingw-w64-x86_64.toolchain.cmake
toolchain_text='# mingw-w64 (posix threads) for 64-bit Windows, Debian'"'"'s cross compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)'
options=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  # What the window does not use.
  -DFEATURE_sql=OFF
  -DFEATURE_network=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_jpeg=OFF
  # Kept: QtGui builds the DirectWrite font database, which the windows plugin needs, only with
  # Direct2D.
  -DFEATURE_direct2d=ON
  # Debian's source leaves out the tablet header that the windows plugin includes.
  -DFEATURE_tabletevent=OFF
  # The windows plugin does not compile without OpenGL; with mingw it is loaded at run time.
  -DFEATURE_opengl=ON
  # The window's style.
  -DFEATURE_style_fusion=ON
)

# The same install, built before by this script on another machine and packed with its stamp:
# qt6-mingw-VERSION.tar.xz (the folder qt6-mingw/) and its .sha256, in the shared cache beside the
# project (TANDEL_QT_ARCHIVES names another folder). It is used only when its checksum holds and
# its stamp names this version, these options and this toolchain; any difference is said and the
# script builds as below. It was installed at another prefix, named in a few text files (CMake's
# toolchain and build helpers, pkg-config and qmake files, target_qt.conf): those are rewritten
# to this cache.
archives=${TANDEL_QT_ARCHIVES:-$(realpath -m "$(dirname "$0")/../../shared/cache")}
archive=$archives/qt6-mingw-${version#*:}.tar.xz
# Copies standard input to standard output with every OLD replaced by NEW, both taken literally.
replace() { OLD=$1 NEW=$2 perl -pe 's/\Q$ENV{OLD}\E/$ENV{NEW}/g'; }
# Prints why the archive cannot stand for this script's build, or nothing when it can.
archive_mismatch() {
  local tmp=$1 old_cache want got
  if ! (cd "$archives" && sha256sum --check --status "$(basename "$archive").sha256") 2>/dev/null; then
    echo "its checksum does not hold (or $archive.sha256 is missing)"
    return
  fi
  tar -xJf "$archive" -C "$tmp" || {
    echo "it does not unpack"
    return
  }
  [ -f "$tmp/qt6-mingw/tandel-qt.stamp" ] || {
    echo "it holds no qt6-mingw/tandel-qt.stamp"
    return
  }
  # The cache it was installed in: the prefix option names it.
  old_cache=$(sed -n 's:^-DCMAKE_INSTALL_PREFIX=\(.*\)/qt6-mingw$:\1:p' "$tmp/qt6-mingw/tandel-qt.stamp")
  [ -n "$old_cache" ] || {
    echo "its stamp names no install prefix"
    return
  }
  want=$(printf 'qt6-base %s for x86_64-w64-mingw32\n' "$version"
    printf '%s\n' "${options[@]}")
  got=$({ head -n1 "$tmp/qt6-mingw/tandel-qt.stamp" | sed 's/, built in .*//'
    tail -n +3 "$tmp/qt6-mingw/tandel-qt.stamp"; } | replace "$old_cache/" "$cache/")
  if [ "$want" != "$got" ]; then
    echo "its stamp names another version or other options than this script's:"
    diff <(echo "$want") <(echo "$got") | sed -n 's/^< /  this script: /p; s/^> /  the archive: /p'
    return
  fi
  if [ "$toolchain_text" != "$(cat "$tmp/qt6-mingw/mingw-w64-x86_64.toolchain.cmake" 2>/dev/null)" ]; then
    echo "its toolchain file differs from this script's"
    return
  fi
  echo "$old_cache" >"$tmp/old-cache"
}
if [ -f "$archive" ]; then
  stage "checking the prebuilt Qt $archive"
  mkdir -p "$cache"
  rm -rf "$cache"/qt6-mingw-unpack.*
  tmp=$(mktemp -d "$cache/qt6-mingw-unpack.XXXXXX")
  why=$(archive_mismatch "$tmp") || true
  if [ -z "$why" ]; then
    old_cache=$(cat "$tmp/old-cache")
    if [ "$old_cache" != "$cache" ]; then
      stage "rewriting the prefix $old_cache/qt6-mingw to $prefix"
      grep -rlIF "$old_cache/" "$tmp/qt6-mingw" | while read -r file; do
        replace "$old_cache/" "$cache/" <"$file" >"$file.new"
        chmod --reference="$file" "$file.new"
        mv "$file.new" "$file"
      done
      # qmake's paths, relative to bin/: the host's /usr, and the host data (the install) from there.
      sed -i -e "s:^HostPrefix=.*:HostPrefix=$(realpath -m --relative-to="$prefix/bin" /usr):" \
        -e "s:^HostData=.*:HostData=$(realpath -m --relative-to=/usr "$prefix"):" \
        "$tmp/qt6-mingw/bin/target_qt.conf"
    fi
    echo "unpacked from $archive ($(cut -d' ' -f1 "$archive.sha256"))" >>"$tmp/qt6-mingw/tandel-qt.stamp"
    rm -rf "$prefix"
    mv "$tmp/qt6-mingw" "$prefix"
    rm -rf "$tmp"
    stage "done: the prebuilt Qt in $prefix ($(head -n1 "$stamp"))"
    echo "$prefix"
    exit 0
  fi
  rm -rf "$tmp"
  why="not using $archive: $why"
else
  why="no prebuilt Qt at $archive"
fi
# CI has no time for the build: there the reason ends the run.
[ "${TANDEL_QT_PREBUILT_ONLY:-0}" != 1 ] || die "TANDEL_QT_PREBUILT_ONLY=1, so no build; $why"
stage "$why; building Qt here instead"
install_missing "${build_packages[@]}"

# The source, fetched with apt-get source (with the deb-src entries that needs, derived from the
# machine's own entries where it has none).
src=$(bash "$(dirname "$0")/debian-source.sh" qt6-base "$version" qt6-base-dev-tools "$work" | tail -n 1)

mkdir -p "$prefix"
printf '%s\n' "$toolchain_text" >"$toolchain"

build=$work/build
# Configured again, in place, when the options above have changed since the last configuration.
if [ ! -f "$build/build.ninja" ] || ! printf '%s\n' "${options[@]}" | cmp -s - "$build/tandel-options"; then
  stage "configuring the cross-build in $build (log: $log)"
  mkdir -p "$build"
  rm -f "$build/tandel-options"
  if ! (cd "$build" && nice -n 15 cmake -S "$src" -B . "${options[@]}") >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    die "configuring Qt failed; the whole log is $log"
  fi
  printf '%s\n' "${options[@]}" >"$build/tandel-options"
fi

stage "building Qt with $jobs jobs at low priority; the first time takes one to two hours (log: $log)"
start=$(date +%s)
nice -n 15 cmake --build "$build" --parallel "$jobs" >>"$log" 2>&1 &
builder=$!
# A line of progress now and then: ninja's last [done/total] count from the log.
while kill -0 "$builder" 2>/dev/null; do
  for _ in $(seq 60); do
    sleep 5
    kill -0 "$builder" 2>/dev/null || break
  done
  kill -0 "$builder" 2>/dev/null || break
  count=$(grep -ao '^\[[0-9]*/[0-9]*\]' "$log" | tail -n1 || true)
  stage "building ${count:-(starting)}, $((($(date +%s) - start) / 60)) min"
done
if ! wait "$builder"; then
  grep -a -B2 -A8 'FAILED:\|error:' "$log" | tail -n 30 >&2 || true
  die "building Qt failed; the whole log is $log"
fi
minutes=$((($(date +%s) - start) / 60))
stage "built in $minutes min; installing into $prefix"
if ! cmake --install "$build" >>"$log" 2>&1; then
  tail -n 20 "$log" >&2
  die "installing Qt failed; the whole log is $log"
fi
{
  echo "qt6-base $version for x86_64-w64-mingw32, built in $minutes min with $jobs jobs"
  echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) from $src"
  printf '%s\n' "${options[@]}"
} >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
stage "done: $(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"
