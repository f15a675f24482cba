#!/usr/bin/env bash
# Tries the Windows release under Wine and Xvfb, as a person would on a desktop:
#   - unpacks dist/vidkeep-<version>-windows-x64.zip (scripts/build-windows.sh makes it; this
#     script runs that first, which builds only what changed);
#   - for each tab, starts vidkeep.exe from the unpacked folder against the demo stand-in on
#     127.0.0.1 (demo/data), presses 开始下载 with xdotool, checks that the tab's sample message
#     saved its videos (byte for byte the clips served, no .part left), and takes a screenshot:
#     docs/screenshots/windows-tab0.png, windows-tab1.png, windows-tab2.png (or the folder
#     $VIDKEEP_WINDOWS_SHOTS: the test command keeps them in the build folder);
#   - installs dist/vidkeep-<version>-windows-x64-setup.exe silently for the user, checks the
#     files and the Start-menu entry, uninstalls, and checks that nothing of it is left and that
#     C:/video is untouched.
# Prints a line per check and "N passed, N failed"; exits 1 when a check failed.
# Needs the Linux build's vidkeep-standin ($VIDKEEP_BUILD_DIR, default build/), wine, xvfb,
# xdotool, imagemagick, and CJK fonts for Wine (scripts/setup.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
cache=${VIDKEEP_WINDOWS_CACHE:-$HOME/.cache/vidkeep-windows}
clips=$root/demo/data/clips
shots=${VIDKEEP_WINDOWS_SHOTS:-$root/docs/screenshots}

bash "$root/scripts/build-windows.sh"
version=$(sed -n 's/^project(vidkeep VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
zip_file=$root/dist/vidkeep-$version-windows-x64.zip
setup_file=$root/dist/vidkeep-$version-windows-x64-setup.exe

work=$(mktemp -d)
# shellcheck source=scripts/standin.sh
source "$root/scripts/standin.sh"

export WINEPREFIX=$cache/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR WAYLAND_DISPLAY
if [ ! -e "$WINEPREFIX/.vidkeep-win10" ]; then
  mkdir -p "$cache"
  env -u DISPLAY wine wineboot --init >/dev/null 2>&1
  env -u DISPLAY wine winecfg -v win10 >/dev/null 2>&1
  touch "$WINEPREFIX/.vidkeep-win10"
fi

# shellcheck source=tests/support/checks.sh
source "$root/tests/support/checks.sh"

unzip -q "$zip_file" -d "$work/unpacked"
app=$work/unpacked/vidkeep-$version-windows-x64
check "the zip holds the programs, Qt's Windows plugin and the Vista style" \
  ls "$app/vidkeep.exe" "$app/vidkeep-cli.exe" "$app/platforms/qwindows.dll" "$app/styles/qwindowsvistastyle.dll"

# One Xvfb for every run of the window.
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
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
  done < <(find "$1" -type f -not -name .vidkeep-index -print0)
}
# Each folder that holds videos holds the index of which file holds which video too.
indexed() {
  local folder
  while IFS= read -r folder; do
    [ -f "$folder/.vidkeep-index" ] || { echo "no index in $folder"; return 1; }
  done < <(find "$1" -type f -name '*.mp4' -printf '%h\n' | sort -u)
}
counted() { [ "$(find "$1" -type f -name '*.mp4' | wc -l)" -eq "$2" ] && [ -z "$(find "$1" -name '*.part')" ]; }

# What each tab's sample message saves: the one video, the user's 8 posts of 2018 to November
# 2022, the collection's 12 episodes.
expected=(1 8 12)
mkdir -p "$shots"
for tab in 0 1 2; do
  base=$work/base-$tab
  mkdir -p "$base"
  VIDKEEP_START_TAB=$tab VIDKEEP_BASE_DIR="Z:$base" CURL_CA_BUNDLE="Z:$ca" TZ=CST-8 \
    wine "$app/vidkeep.exe" >"$work/vidkeep-$tab.log" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name 'Velquora' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  check "tab $tab: the window appears" test -n "$window"
  if [ -z "$window" ]; then
    kill "$pid" 2>/dev/null || true
    continue
  fi
  sleep 2  # the first paint
  xdotool mousemove --window "$window" "${VIDKEEP_TRY_BUTTON_X:-42}" "${VIDKEEP_TRY_BUTTON_Y:-92}" click 1
  for _ in $(seq 900); do
    counted "$base" "${expected[$tab]}" && break
    sleep 0.1
  done
  sleep 1.5  # the last log line
  check "tab $tab: the sample message saved ${expected[$tab]} videos, no .part" counted "$base" "${expected[$tab]}"
  check "tab $tab: each saved file is a clip the stand-in served" only_clips "$base"
  check "tab $tab: the folder of its videos has its index" indexed "$base"
  import -window root -crop "$(xdotool getwindowgeometry "$window" | awk '/Geometry/{print $2}')+$(xdotool getwindowgeometry "$window" | awk -F'[ ,]+' '/Position/{print $3"+"$4}')" \
    "$shots/windows-tab$tab.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
done
stop_standin

# --- The installer -----------------------------------------------------------------------------
installed=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Programs/vidkeep
menu_entry() { find "$WINEPREFIX/drive_c/users" -path '*Start Menu/Programs/vidkeep.lnk' | grep -q .; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\vidkeep'
registered() { env -u DISPLAY wine reg query "$uninstall_key" >/dev/null 2>&1; }
mkdir -p "$WINEPREFIX/drive_c/video"
echo kept >"$WINEPREFIX/drive_c/video/a saved video.mp4"
env -u DISPLAY wine "$setup_file" /S >/dev/null 2>&1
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
