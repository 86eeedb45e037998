# Sourced by the Windows build scripts, with $build set to their build folder: a wine
# configuration of its own (unless WINEPREFIX names one), made on the first run, so that no other
# user of wine on the machine shares it; no debugging chatter.
export WINEPREFIX="${WINEPREFIX:-$PWD/$build/wine}"
export WINEDEBUG=-all
mkdir -p "$build"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
fi
