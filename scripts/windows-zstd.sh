#!/usr/bin/env bash
# Builds the zstd library that the Windows programs link, once per machine and version: Debian
# packages zstd for mingw-w64 nowhere, so Debian's own libzstd source (the version of the host's
# libzstd-dev, fetched by scripts/debian-source.sh) is cross-compiled with mingw-w64 into a static
# library, which the programs carry in them (no DLL for it beside them):
#   ${XDG_CACHE_HOME:-~/.cache}/tandel/zstd-mingw-VERSION        include/, lib/libzstd.a, the stamp
#   ${XDG_CACHE_HOME:-~/.cache}/tandel/zstd-mingw-VERSION-work   source, build folder and build log
# Only the library is built (no programs, no DLL, no tests), with its multithreading (zstd's own
# Windows threads). The stamp, written only after a successful install, names the version and the
# options; with it there, naming this script's options, a later run returns at once. The work
# folder may be removed afterwards.
# Usage: windows-zstd.sh               (prints the install's path on its last line)
#        windows-zstd.sh --fetch-only  only fetches the source (the part that may run apt), for a
#                                      caller that builds later beside other work
set -euo pipefail
fetch_only=0
case "${1:-}" in
"") ;;
--fetch-only) fetch_only=1 ;;
*)
  echo "usage: windows-zstd.sh [--fetch-only]" >&2
  exit 2
  ;;
esac
here=$(cd "$(dirname "$0")" && pwd)

# Progress goes to standard error: standard output's last line is the install's path.
stage() { printf '[windows-zstd %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() {
  printf 'windows-zstd: %s\n' "$*" >&2
  exit 1
}

# The cross compiler and CMake to build with, and libzstd-dev, whose version is built.
bash "$here/install-missing.sh" cmake make gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
  binutils-mingw-w64-x86-64 libzstd-dev >&2
version=$(dpkg-query -W -f='${source:Version}' libzstd-dev)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tandel
prefix=$cache/zstd-mingw-${version#*:}
work=$prefix-work
stamp=$prefix/tandel-zstd.stamp
log=$work/build.log
jobs=${TANDEL_ZSTD_JOBS:-2}

mingw=x86_64-w64-mingw32
options=(
  -DCMAKE_SYSTEM_NAME=Windows
  -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=$mingw-gcc-posix
  -DCMAKE_CXX_COMPILER=$mingw-g++-posix
  -DCMAKE_RC_COMPILER=$mingw-windres
  -DCMAKE_FIND_ROOT_PATH=/usr/$mingw
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DZSTD_BUILD_PROGRAMS=OFF
  -DZSTD_BUILD_SHARED=OFF
  -DZSTD_BUILD_STATIC=ON
  -DZSTD_BUILD_TESTS=OFF
  -DZSTD_MULTITHREAD_SUPPORT=ON
)
# The stamp's lines after its first two are the options; they must be these.
stamped() { [ -f "$stamp" ] && tail -n +3 "$stamp" | cmp -s - <(printf '%s\n' "${options[@]}"); }

if stamped; then
  stage "zstd for mingw-w64 already built ($(head -n1 "$stamp")), nothing to do"
  echo "$prefix"
  exit 0
fi

# Two builds on this machine (other checkouts) may want it at once: one fetches and builds, the
# other waits for it and finds it done.
mkdir -p "$cache"
exec 9>"$prefix.lock"
if ! flock -n 9; then
  stage "waiting for another run that is fetching or building zstd for mingw-w64"
  flock 9
fi
if stamped; then
  stage "zstd for mingw-w64 built meanwhile ($(head -n1 "$stamp"))"
  echo "$prefix"
  exit 0
fi

# The source of the host's version. Where apt cannot fetch it (a mirror may serve a security
# update's packages but not its source), the newest earlier revision of the same upstream version
# that apt serves and can fetch is built instead: it lacks that update's changes, which this says
# at every run (the stamp's first line names both versions).
built=$version
if ! src=$(bash "$here/debian-source.sh" libzstd "$version" libzstd-dev "$work" | tail -n 1); then
  src=
  upstream=${version%-*}
  # apt-cache madison lists the versions newest first.
  for older in $(apt-cache madison libzstd-dev | awk -F'|' '$3 ~ / Packages$/ { gsub(/ /, "", $2); print $2 }'); do
    [ "${older%-*}" = "$upstream" ] && dpkg --compare-versions "$older" lt "$version" || continue
    # The source's version, where it differs from the binary package's.
    older_source=$(apt-cache show "libzstd-dev=$older" | sed -n 's/^Source: [^ ]* (\(.*\))$/\1/p' | head -n1)
    older=${older_source:-$older}
    stage "WARNING: apt cannot fetch the source of libzstd $version, the host's; trying $older," \
      "which lacks the changes of $version (/usr/share/doc/libzstd-dev/changelog.Debian.gz)"
    if src=$(bash "$here/debian-source.sh" libzstd "$older" libzstd-dev "$work" | tail -n 1); then
      built=$older
      break
    fi
    src=
  done
  [ -n "$src" ] || die "apt can fetch no libzstd source of $upstream (the host's libzstd-dev is $version)"
fi
if [ "$fetch_only" = 1 ]; then
  stage "the libzstd $built source is in $src"
  exit 0
fi

stage "building libzstd $built for mingw-w64 with $jobs jobs at low priority (log: $log)"
start=$(date +%s)
build=$work/build
rm -rf "$build" "$prefix"
mkdir -p "$build"
if ! (nice -n 15 cmake -S "$src/build/cmake" -B "$build" "${options[@]}" &&
  nice -n 15 cmake --build "$build" --parallel "$jobs" &&
  cmake --install "$build") >"$log" 2>&1; then
  grep -a -B2 -A8 'error:\|Error' "$log" | tail -n 30 >&2 || tail -n 30 "$log" >&2
  die "building zstd failed; the whole log is $log"
fi
[ -f "$prefix/include/zstd.h" ] && [ -f "$prefix/lib/libzstd.a" ] ||
  die "the install lacks include/zstd.h or lib/libzstd.a; see $log"
seconds=$(($(date +%s) - start))
{
  if [ "$built" = "$version" ]; then
    echo "libzstd $version for $mingw, built in $seconds s with $jobs jobs"
  else
    echo "libzstd $built for $mingw (WARNING: not the host's $version, whose source apt could not fetch), built in $seconds s with $jobs jobs"
  fi
  echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) from $src"
  printf '%s\n' "${options[@]}"
} >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
stage "done in $seconds s: $(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"
