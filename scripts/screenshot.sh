#!/usr/bin/env bash
# Starts the built window under a virtual X server (Xvfb, 1920x1080) once per tab and saves a
# screenshot of each: docs/screenshots/tab0.png, tab1.png, tab2.png. Prints the window's place
# and size as xwininfo reports them.
#   usage: scripts/screenshot.sh [build folder]   (default: build/ or $VIDKEEP_BUILD_DIR)
# Needs xvfb, x11-utils, imagemagick and a font with Chinese glyphs (scripts/setup.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VIDKEEP_BUILD_DIR:-$root/build}}
program="$build/vidkeep"
out="$root/docs/screenshots"
[ -x "$program" ] || { echo "screenshot: $program not built (scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out"

# Each run gets its own display and an empty base folder; nothing is downloaded.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shoot() {
    local tab=$1
    # Xvfb picks a free display number itself and writes it to fd 3.
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    local xvfb=$!
    local window="" program_pid="" display=""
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
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb VIDKEEP_START_TAB="$tab" VIDKEEP_BASE_DIR="$work/video" \
        "$program" >"$work/vidkeep.log" 2>&1 &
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
    DISPLAY=":$display" import -window "$window" "$out/tab$tab.png"
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
}

for tab in 0 1 2; do
    shoot "$tab"
done
echo "screenshot: saved $out/tab0.png tab1.png tab2.png"
