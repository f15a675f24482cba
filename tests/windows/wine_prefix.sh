# shellcheck shell=bash
# The Wine prefix the Windows checks share, sourced by tests/windows/wine_cli_test.sh and
# scripts/try-windows.sh: ${VIDKEEP_WINDOWS_CACHE:-~/.cache/vidkeep-windows}/wine-prefix, made
# once, reporting Windows 10, quiet (no Mono, no Gecko).
#
# VIDKEEP_WINE_PREFIX puts it elsewhere (two checkouts trying Windows at once each take their own).
#
# wine_prefix [DPI]: exports WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES, makes the prefix when it
# is missing, and sets the screen's DPI (default 96, the 100 % of Windows; 144 is 150 %).
#
# Fonts: Windows draws its dialogs' text in Segoe UI or, on a Chinese Windows, Microsoft YaHei UI,
# and Chinese text in Microsoft YaHei. This prefix has none of them, and Wine's own stand-in for
# the dialog font (Tahoma) is not in Debian's wine either: Wine then takes a font whose metrics
# put the text of a one-line field too high, cut at its top. Each of those names is replaced by
# Noto Sans CJK SC (Debian's fonts-noto-cjk), a Chinese sans-serif whose line is as tall as
# Microsoft YaHei's or taller, so the window is drawn as on a Chinese Windows, or more tightly.
wine_prefix_fonts=("Microsoft YaHei" "Microsoft YaHei UI" "Segoe UI" "Tahoma" "SimSun" "MS Shell Dlg" "MS Shell Dlg 2")
wine_prefix_font="Noto Sans CJK SC"

wine_prefix() {
  local dpi=${1:-96} cache=${VIDKEEP_WINDOWS_CACHE:-$HOME/.cache/vidkeep-windows} name changed=0
  export WINEPREFIX=${VIDKEEP_WINE_PREFIX:-$cache/wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  if [ ! -e "$WINEPREFIX/.vidkeep-win10" ]; then
    mkdir -p "$cache"
    env -u DISPLAY wine wineboot --init >/dev/null 2>&1
    env -u DISPLAY wine winecfg -v win10 >/dev/null 2>&1
    touch "$WINEPREFIX/.vidkeep-win10"
    changed=1
  fi
  if [ ! -e "$WINEPREFIX/.vidkeep-fonts" ]; then
    for name in "${wine_prefix_fonts[@]}"; do
      env -u DISPLAY wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$name" /t REG_SZ \
        /d "$wine_prefix_font" /f >/dev/null 2>&1
    done
    touch "$WINEPREFIX/.vidkeep-fonts"
    changed=1
  fi
  if [ "$(cat "$WINEPREFIX/.vidkeep-dpi" 2>/dev/null)" != "$dpi" ]; then
    env -u DISPLAY wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    echo "$dpi" >"$WINEPREFIX/.vidkeep-dpi"
    changed=1
  fi
  # A Wine started without a display keeps its desktop without one for as long as its server
  # runs: a window started meanwhile would never show. The server ends once its last program has.
  if [ "$changed" = 1 ]; then
    wineserver -w 2>/dev/null || true
  fi
}
