# Sourced by the Windows build scripts, with $build set to their build folder: a wine
# configuration of its own (unless WINEPREFIX names one), made on the first run, so that no other
# user of wine on the machine shares it; no debugging chatter.
# Every Windows has Tahoma in its Fonts folder, and the window asks for it; wine's own copy
# (Debian's fonts-wine) is not one of the fonts that this wine lists to programs, so it goes into
# the configuration's Fonts folder, where wine lists it as Windows does.
export WINEPREFIX="${WINEPREFIX:-$PWD/$build/wine}"
export WINEDEBUG=-all
mkdir -p "$build"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
fi
for font in tahoma.ttf tahomabd.ttf; do
  if [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/$font" ]; then
    [ -f "/usr/share/wine/fonts/$font" ] || {
      echo "wine-prefix.sh: /usr/share/wine/fonts/$font is missing (apt-get install fonts-wine)" >&2
      return 1
    }
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp "/usr/share/wine/fonts/$font" "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
done
