#!/usr/bin/env bash
# Tries the Windows release under Wine and Xvfb, as a person would on a desktop:
#   - unpacks dist/vidkeep-<version>-windows-x64.zip (scripts/build-windows.sh makes it; this
#     script runs that first, which builds only what changed);
#   - for each tab, starts vidkeep.exe from the unpacked folder against the demo stand-in on
#     127.0.0.1 (demo/data), presses 开始下载 with xdotool, checks that the tab's sample message
#     saved its videos (byte for byte the clips served, no .part left), and takes a screenshot:
#     docs/screenshots/windows-tab0.png, windows-tab1.png, windows-tab2.png (or the folder
#     $VIDKEEP_WINDOWS_SHOTS: the test command keeps them in the build folder);
#   - the settings file %APPDATA%\vidkeep\vidkeep.ini: a bad value gives one escaped line on
#     stderr and its default; 设置 → 确定 writes the changed base folder into the file and keeps
#     its other lines; the next start saves into that folder; 确定 with nothing changed leaves
#     the file's bytes as they were; a folder or a file of 3 MB where the file should be gives a
#     line and the defaults; of a key given twice, 确定 changes the last line;
#   - the user tab at 144 DPI (150 %) and 192 DPI (200 %): the window drawn at 1.5 and 2 times
#     its size, its sample run saving its 8 videos, and screenshots windows-tab1-150.png and
#     windows-tab1-200.png;
#   - the user tab with the registry in dark mode (AppsUseLightTheme 0): the window drawn dark
#     (windows-dark.png), and the taskbar's progress and SetThreadExecutionState called (Wine's
#     stubs say so on stderr);
#   - installs dist/vidkeep-<version>-windows-x64-setup.exe silently for the user, checks the
#     files, the Start-menu entry and the base folder C:\video it creates, uninstalls, and
#     checks that nothing of it is left and that C:/video is untouched.
# Prints a line per check and "N passed, N failed"; exits 1 when a check failed.
# Needs the Linux build's vidkeep-standin ($VIDKEEP_BUILD_DIR, default build/), wine, xvfb,
# xdotool, imagemagick, and Noto CJK for Wine (scripts/setup.sh installs them; the prefix's
# fonts: tests/windows/wine_prefix.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
clips=$root/demo/data/clips
shots=${VIDKEEP_WINDOWS_SHOTS:-$root/docs/screenshots}

bash "$root/scripts/build-windows.sh"
version=$(sed -n 's/^project(vidkeep VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
zip_file=$root/dist/vidkeep-$version-windows-x64.zip
setup_file=$root/dist/vidkeep-$version-windows-x64-setup.exe

work=$(mktemp -d)
# shellcheck source=scripts/standin.sh
source "$root/scripts/standin.sh"

# shellcheck source=tests/windows/wine_prefix.sh
source "$root/tests/windows/wine_prefix.sh"
wine_prefix 96
unset CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR WAYLAND_DISPLAY

# shellcheck source=tests/support/checks.sh
source "$root/tests/support/checks.sh"

unzip -q "$zip_file" -d "$work/unpacked"
app=$work/unpacked/vidkeep-$version-windows-x64
check "the zip holds the programs, Qt's Windows plugin, the Vista style and Qt's Chinese texts" \
  ls "$app/vidkeep.exe" "$app/vidkeep-cli.exe" "$app/platforms/qwindows.dll" "$app/styles/qwindowsvistastyle.dll" \
  "$app/translations/qtbase_zh_CN.qm"

# One Xvfb for every run of the window.
: >"$work/display"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  display=$(tr -dc '0-9' <"$work/display")
  [ -n "$display" ] && DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
export DISPLAY=":$display"
stop_xvfb() { kill "$xvfb" 2>/dev/null || true; }
trap 'stop_standin; stop_xvfb; rm -rf "$work"' EXIT

start_standin --data "$root/demo/data/demo.json"
ca=$CURL_CA_BUNDLE
unset CURL_CA_BUNDLE

# Each file below $1 is one of the demo's clips.
only_clips() {
  local file sums
  sums=$(sha256sum "$clips"/*.mp4 | cut -d' ' -f1)
  while IFS= read -r -d '' file; do
    grep -qx "$(sha256sum "$file" | cut -d' ' -f1)" <<<"$sums" || { echo "not a clip: $file"; return 1; }
  done < <(find "$1" -type f -not -name .vidkeep-index -not -name .vidkeep-library -print0)
}
# Each folder that holds videos holds the index of which file holds which video too.
indexed() {
  local folder
  while IFS= read -r folder; do
    [ -f "$folder/.vidkeep-index" ] || { echo "no index in $folder"; return 1; }
  done < <(find "$1" -type f -name '*.mp4' -printf '%h\n' | sort -u)
}
counted() { [ "$(find "$1" -type f -name '*.mp4' | wc -l)" -eq "$2" ] && [ -z "$(find "$1" -name '*.part')" ]; }

# Starts vidkeep.exe on tab $1 with the environment that follows, its stderr in
# $work/vidkeep.log, and sets $window once it shows (the first start in a new prefix is slow).
start_window() {
  local tab=$1
  shift
  env VIDKEEP_START_TAB="$tab" CURL_CA_BUNDLE="Z:$ca" TZ=CST-8 "$@" wine "$app/vidkeep.exe" >"$work/vidkeep.log" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 1800); do
    window=$(xdotool search --onlyvisible --name 'Velquora' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$window" ] && sleep 2  # the first paint
  [ -n "$window" ]
}
close_window() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
# A click at x, y of the window at 100 %, scaled for the screen's DPI.
dpi=96
click() { xdotool mousemove --window "$window" "$(($1 * dpi / 96))" "$(($2 * dpi / 96))" click 1; }
press_start() { click "${VIDKEEP_TRY_BUTTON_X:-42}" "${VIDKEEP_TRY_BUTTON_Y:-92}"; }
shoot() {
  import -window root -crop "$(xdotool getwindowgeometry "$window" | awk '/Geometry/{print $2}')+$(xdotool getwindowgeometry "$window" | awk -F'[ ,]+' '/Position/{print $3"+"$4}')" \
    "$shots/$1"
}
# Waits until $1 holds $2 videos and no .part.
saved() {
  for _ in $(seq 900); do
    counted "$1" "$2" && break
    sleep 0.1
  done
  sleep 1.5  # the last log line
}

# What each tab's sample message saves: the one video, the user's 8 posts of 2018 to November
# 2022, the collection's 12 episodes.
expected=(1 8 12)
mkdir -p "$shots"
for tab in 0 1 2; do
  base=$work/base-$tab
  mkdir -p "$base"
  check "tab $tab: the window appears" start_window "$tab" VIDKEEP_BASE_DIR="Z:$base"
  if [ -z "$window" ]; then
    close_window
    continue
  fi
  press_start
  saved "$base" "${expected[$tab]}"
  check "tab $tab: the sample message saved ${expected[$tab]} videos, no .part" counted "$base" "${expected[$tab]}"
  check "tab $tab: each saved file is a clip the stand-in served" only_clips "$base"
  check "tab $tab: the folder of its videos has its index" indexed "$base"
  shoot "windows-tab$tab.png"
  close_window
done

# --- The settings file -------------------------------------------------------------------------
# The window reads %APPDATA%\vidkeep\vidkeep.ini at its start, and 设置 → 确定 writes it.
appdata=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Roaming
settings=$appdata/vidkeep/vidkeep.ini
rm -rf "$appdata/vidkeep"
mkdir -p "$appdata/vidkeep"
printf '[General]\r\njobs=99\r\nproxy=\033[2J\033]0:owned\007\r\n' >"$settings"
chosen=$work/chosen
mkdir -p "$chosen"
one_line() { grep -c "$2" "$work/vidkeep.log" | grep -qx 1 || { cat "$work/vidkeep.log"; return 1; }; }
no_escape() { ! grep -q $'\033' "$work/vidkeep.log"; }
check "settings: the window appears with bad values in the file" start_window 0
if [ -n "$window" ]; then
  # 设置, at the right end of the tab row; its first field, 保存位置, has the focus.
  click 580 11
  sleep 2
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "Z:$chosen"
  xdotool key Return
  written() {
    grep -qx "base_dir=Z:$chosen"$'\r' "$settings" && grep -qx $'jobs=99\r' "$settings" && grep -q '^proxy=' "$settings"
  }
  for _ in $(seq 100); do written && break; sleep 0.1; done
  written || cat -A "$settings"
  check "settings: 确定 writes the chosen base folder and keeps the file's other lines" written
fi
close_window  # the program's stderr is a file, written in full at its end
check "settings: one line for the bad number, and its default" \
  one_line jobs 'vidkeep\.ini: jobs=99 is not a whole number from 1 to 16; using 1'
check "settings: one line for the bad proxy, escaped" one_line proxy 'proxy=\\x1b\[2J\\x1b\]0:owned\\x07 is not'
check "settings: no escape sequence reaches stderr" no_escape
check "settings: the next start reads it back" start_window 0
if [ -n "$window" ]; then
  press_start
  saved "$chosen" 1
  check "settings: the video is saved in the base folder the dialog chose" counted "$chosen" 1
  before=$(sha256sum "$settings")
  click 580 11
  sleep 2
  xdotool key Return
  sleep 2
  unchanged() { [ "$(sha256sum "$settings")" = "$before" ]; }
  check "settings: 确定 with nothing changed leaves the file's bytes as they were" unchanged
fi
close_window
rm -f "$settings"
mkdir "$settings"
check "settings: a folder in the file's place: the window appears" start_window 0
close_window
check "settings: a folder in the file's place: one line naming it" one_line settings 'vidkeep\.ini'
rm -rf "$settings"
{ printf '[General]\r\njobs=2\r\n;'; head -c 3000000 /dev/zero | tr '\0' x; } >"$settings"
check "settings: a file of 3 MB in the file's place: the window appears" start_window 0
close_window
check "settings: a file of 3 MB in the file's place: one line, the defaults" \
  one_line large 'vidkeep\.ini: is larger than 1 MiB; using the defaults'
# A key given twice is its last line: the dialog shows the last, and 确定 changes that one.
last=$work/last
mkdir -p "$last"
printf '[General]\r\nbase_dir=Z:%s\r\nbase_dir=Z:%s\r\n' "$work/first" "$last" >"$settings"
check "settings: a key given twice: the window appears" start_window 0
if [ -n "$window" ]; then
  click 580 11
  sleep 2
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "Z:$chosen"
  xdotool key Return
  last_written() {
    [ "$(cat "$settings")" = "$(printf '[General]\r\nbase_dir=Z:%s\r\nbase_dir=Z:%s\r' "$work/first" "$chosen")" ]
  }
  for _ in $(seq 100); do last_written && break; sleep 0.1; done
  last_written || cat -A "$settings"
  check "settings: a key given twice: 确定 changes its last line, the first left as it was" last_written
fi
close_window
rm -rf "$appdata/vidkeep"

# --- 150 % and 200 % ------------------------------------------------------------------------------
# Windows at 144 and 192 DPI: the window is per-monitor DPI aware (its manifest), so Qt draws it at
# 1.5 and 2 times its size with fonts of that size, not a picture of it stretched.
# scaled PERCENT DPI WIDTH HEIGHT: the window at that scale is WIDTH x HEIGHT, nothing cut, and its
# sample message saves the 8 videos; screenshot windows-tab1-PERCENT.png.
scaled() {
  local percent=$1 width=$3 height=$4
  dpi=$2
  wine_prefix "$dpi"
  base=$work/base-$percent
  mkdir -p "$base"
  check "$percent %: the window appears" start_window 1 VIDKEEP_BASE_DIR="Z:$base"
  if [ -n "$window" ]; then
    sized() { xdotool getwindowgeometry "$window" | grep -q "Geometry: ${width}x$height" || xdotool getwindowgeometry "$window"; }
    check "$percent %: the window is $width x $height, $percent % of 600 x 500" sized
    press_start
    saved "$base" 8
    check "$percent %: the sample message saved 8 videos" counted "$base" 8
    shoot "windows-tab1-$percent.png"
  fi
  close_window
}
scaled 150 144 900 750
scaled 200 192 1200 1000
dpi=96
wine_prefix "$dpi"

# --- Dark mode, the taskbar and sleep ----------------------------------------------------------
# AppsUseLightTheme 0: the window is drawn dark (Fusion with a dark palette), read at its start.
# Wine's ITaskbarList3 and SetThreadExecutionState are stubs that say so (a fixme, a warning): those lines
# in the log are the calls made, and the run still saves its videos.
personalize='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
env -u DISPLAY wine reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w 2>/dev/null || true  # a server started without a display would keep the window from showing
base=$work/base-dark
mkdir -p "$base"
check "dark mode: the window appears" start_window 1 VIDKEEP_BASE_DIR="Z:$base" \
  WINEDEBUG=fixme+explorerframe,warn+ntdll
if [ -n "$window" ]; then
  press_start
  saved "$base" 8
  check "dark mode: the sample message saved 8 videos" counted "$base" 8
  shoot windows-dark.png
  # The page's background, beside the buttons, and the log's, both as drawn.
  dark() {
    local level
    level=$(convert "$shots/windows-dark.png" -crop 1x1+300+80 -colorspace Gray -format '%[fx:int(255*p{0,0})]' info:)
    [ "$level" -lt 100 ] || { echo "the page is drawn at grey $level"; return 1; }
  }
  check "dark mode: the window is drawn dark" dark
fi
close_window
env -u DISPLAY wine reg delete "$personalize" /v AppsUseLightTheme /f >/dev/null 2>&1 || true
called() { grep -q "$1" "$work/vidkeep.log" || { grep -i fixme "$work/vidkeep.log" | sort -u | head -20; return 1; }; }
check "the taskbar's progress asked for (ITaskbarList3::SetProgressValue, a stub of Wine's)" called SetProgressValue
check "the system kept awake while the run downloaded (SetThreadExecutionState)" called SetThreadExecutionState
grep -iE 'SetProgress|SetThreadExecutionState' "$work/vidkeep.log" | sort | uniq -c | sed 's/^/  wine says: /' || true
stop_standin

# --- The installer -----------------------------------------------------------------------------
installed=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Programs/vidkeep
menu_entry() { find "$WINEPREFIX/drive_c/users" -path '*Start Menu/Programs/vidkeep.lnk' | grep -q .; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\vidkeep'
registered() { env -u DISPLAY wine reg query "$uninstall_key" >/dev/null 2>&1; }
rm -rf "$WINEPREFIX/drive_c/video"
env -u DISPLAY wine "$setup_file" /S >/dev/null 2>&1
check "installer: creates the base folder C:\\video, which the first download needs" test -d "$WINEPREFIX/drive_c/video"
mkdir -p "$WINEPREFIX/drive_c/video"
echo kept >"$WINEPREFIX/drive_c/video/a saved video.mp4"
check "installer: the zip's files in %LOCALAPPDATA%\\Programs\\vidkeep" \
  diff <(cd "$app" && find . -type f | sort) <(cd "$installed" && find . -type f ! -name uninstall.exe | sort)
check "installer: a Start-menu entry" menu_entry
check "installer: registered for Settings > Apps" registered
# The uninstaller copies itself to the temporary folder and goes on from there.
env -u DISPLAY wine "$installed/uninstall.exe" /S >/dev/null 2>&1
for _ in $(seq 120); do [ -e "$installed" ] || break; sleep 0.5; done
check "uninstaller: nothing installed is left" test ! -e "$installed"
no_menu_entry() { ! menu_entry; }
check "uninstaller: no Start-menu entry" no_menu_entry
not_registered() { ! registered; }
check "uninstaller: no longer registered" not_registered
check "uninstaller: C:/video untouched" test -s "$WINEPREFIX/drive_c/video/a saved video.mp4"
rm -rf "$WINEPREFIX/drive_c/video"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
