#!/usr/bin/env bash
# Starts the built window under a virtual X server (Xvfb, 1920x1080) once per tab and saves a
# screenshot of each: docs/screenshots/tab0.png, tab1.png, tab2.png. Prints the window's place
# and size as xwininfo reports them.
#   usage: scripts/screenshot.sh [--demo] [build folder]   (default: build/ or $VIDKEEP_BUILD_DIR)
# --demo: the window runs against the stand-in for the service (vidkeep-standin with the data set
# of demo/data, on a free port of 127.0.0.1, saving into a temporary base folder). On each tab
# the script presses 开始下载 with xdotool, waits until the tab's sample message has been saved
# in full, and saves the window with the run's log: docs/screenshots/demo-tab0.png, demo-tab1.png,
# demo-tab2.png.
# --settings: on the first tab the script presses the settings button "设置" at the right end
# of the tab row, and saves the settings dialog that opens: docs/screenshots/settings.png. The
# window reads and writes its settings file in a temporary configuration folder.
# --library: the demo's user and collection are saved first with vidkeep-cli (against the
# stand-in), then the script presses "账号库" beside 设置 and saves the library view that opens
# on that base folder: docs/screenshots/library.png.
# Needs xvfb, x11-utils, xdotool, imagemagick and a font with Chinese glyphs (scripts/setup.sh
# installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=0
settings=0
library=0
if [ "${1:-}" = "--demo" ]; then
    demo=1
    shift
elif [ "${1:-}" = "--settings" ]; then
    settings=1
    shift
elif [ "${1:-}" = "--library" ]; then
    library=1
    shift
fi
build=${1:-${VIDKEEP_BUILD_DIR:-$root/build}}
program="$build/vidkeep"
out="$root/docs/screenshots"
[ -x "$program" ] || { echo "screenshot: $program not built (scripts/build.sh)" >&2; exit 1; }
if [ "$demo" -eq 1 ] || [ "$library" -eq 1 ]; then
    [ -x "$build/vidkeep-standin" ] || { echo "screenshot: $build/vidkeep-standin not built (scripts/build.sh)" >&2; exit 1; }
fi
mkdir -p "$out"

# Each run gets its own display and an empty base folder; without --demo nothing is downloaded.
# The base folder's path shows in the collection tab's log, hence a telling name.
work=$(mktemp -d "${TMPDIR:-/tmp}/vidkeep-demo.XXXXXX")
source "$root/scripts/standin.sh"

# What each tab's sample message saves from the demo data set: the one video; the user's posts
# from 2018 to November 2022 (8 of 10); the collection's 12 episodes.
demo_files=(1 8 12)
demo_timeout=90  # seconds for one run

# Presses 开始下载 (x 10..70 or 10..90, y 50..82 on the tab page, which sits 2 px right of the
# window's edge and 26 px down, below the tab bar), then waits until the base folder holds the
# expected number of finished videos and no partial one, and gives the last log line a moment.
run_demo() {
    local display=$1 window=$2 base=$3 files=$4
    DISPLAY=":$display" xdotool mousemove --window "$window" 42 92 click 1
    local done_files=0 parts=1
    for _ in $(seq $((demo_timeout * 10))); do
        done_files=$(find "$base" -type f -name '*.mp4' 2>/dev/null | wc -l)
        parts=$(find "$base" -type f -name '*.part' 2>/dev/null | wc -l)
        [ "$done_files" -ge "$files" ] && [ "$parts" -eq 0 ] && break
        sleep 0.1
    done
    if [ "$done_files" -lt "$files" ] || [ "$parts" -ne 0 ]; then
        echo "screenshot: the run saved $done_files of $files videos within ${demo_timeout}s" >&2
        return 1
    fi
    sleep 1.5
}

# Presses the corner button x pixels left of the tab row's right end (y 0..26 of the window):
# "设置" at 24, "账号库" at 70; saves the window titled title that it opens as name.
shoot_corner() {
    local display=$1 window=$2 x=$3 title=$4 name=$5
    local width
    width=$(DISPLAY=":$display" xwininfo -id "$window" | awk '/Width:/ {print $2}')
    DISPLAY=":$display" xdotool mousemove --window "$window" $((width - x)) 12 click 1
    local dialog=""
    for _ in $(seq 50); do
        dialog=$(DISPLAY=":$display" xwininfo -root -tree 2>/dev/null |
            grep -F "\"$title\"" | awk '{print $1}' | head -n 1 || true)
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    if [ -z "$dialog" ]; then
        echo "screenshot: $title did not open" >&2
        return 1
    fi
    sleep 1
    DISPLAY=":$display" xwininfo -id "$dialog" | grep -E 'Width|Height' | tr -s ' ' | sed "s/^/$title:/"
    DISPLAY=":$display" import -window "$dialog" "$out/$name"
}

shoot() {
    local tab=$1
    # Xvfb picks a free display number itself and writes it to fd 3.
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    local xvfb=$!
    local window="" program_pid="" display="" status=0
    for _ in $(seq 100); do
        display=$(tr -dc '0-9' <"$work/display")
        [ -n "$display" ] && DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    if [ -z "$display" ]; then
        echo "screenshot: Xvfb did not start" >&2
        cat "$work/xvfb.log" >&2
        kill "$xvfb" 2>/dev/null || true
        return 1
    fi
    local base="$work/video"
    if [ -z "${keep_base:-}" ]; then
        rm -rf "$base"
        mkdir -p "$base"
    fi
    # Nothing of the user's own settings file: a configuration folder of the run's own. The
    # settings dialog shows the base folder of the settings, not one that a variable sets.
    local base_variable=("VIDKEEP_BASE_DIR=$base")
    [ "$settings" -eq 1 ] && base_variable=()
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb VIDKEEP_START_TAB="$tab" XDG_CONFIG_HOME="$work/config" \
        env "${base_variable[@]}" "$program" >"$work/vidkeep.log" 2>&1 &
    program_pid=$!
    for _ in $(seq 150); do
        window=$(DISPLAY=":$display" xwininfo -root -tree 2>/dev/null |
            grep -F '"Velquora - Tandrimo - Oskelby"' | awk '{print $1}' | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "screenshot: the window did not appear" >&2
        cat "$work/vidkeep.log" >&2
        kill "$program_pid" "$xvfb" 2>/dev/null || true
        return 1
    fi
    sleep 1  # let the first paint finish
    DISPLAY=":$display" xwininfo -id "$window" |
        grep -E 'Absolute upper-left|Width|Height' | tr -s ' ' | sed "s/^/tab $tab:/"
    local name="tab$tab.png"
    if [ "$demo" -eq 1 ]; then
        name="demo-tab$tab.png"
        run_demo "$display" "$window" "$base" "${demo_files[$tab]}" || status=1
    fi
    if [ "$settings" -eq 1 ]; then
        shoot_corner "$display" "$window" 24 设置 settings.png || status=1
    elif [ "$library" -eq 1 ]; then
        shoot_corner "$display" "$window" 70 账号库 library.png || status=1
    else
        [ "$status" -eq 0 ] && DISPLAY=":$display" import -window "$window" "$out/$name"
    fi
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    return "$status"
}

if [ "$settings" -eq 1 ]; then
    shoot 0
    echo "screenshot: saved $out/settings.png"
    exit 0
fi
if [ "$library" -eq 1 ]; then
    # The demo's user (from 2018 up to now) and collection, saved into the base folder the window
    # then lists.
    start_standin
    mkdir -p "$work/video"
    for mode in user collection; do
        message=$(sed -n "s/^# $mode: //p" "$work/standin.txt" | head -n 1)
        VIDKEEP_BASE_DIR="$work/video" "$build/vidkeep-cli" "$mode" "$message" --to now >/dev/null
    done
    keep_base=1 shoot 0
    stop_standin
    echo "screenshot: saved $out/library.png"
    exit 0
fi
prefix=""
if [ "$demo" -eq 1 ]; then
    start_standin
    prefix="demo-"
fi
for tab in 0 1 2; do
    shoot "$tab"
done
echo "screenshot: saved $out/${prefix}tab0.png ${prefix}tab1.png ${prefix}tab2.png"
