#!/usr/bin/env bash
# Sets up, builds and starts the window.
#   scripts/run.sh [--demo] [arguments for the window]
# --demo: the window runs against the stand-in for the service instead (vidkeep-standin with the
# data set of demo/data, on a free port of 127.0.0.1), saves below $HOME/video-demo, and the
# stand-in stops when the window closes. The pre-filled share messages of the three tabs lead
# to the demo's video, user and collection.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
demo=0
if [ "${1:-}" = "--demo" ]; then
    demo=1
    shift
fi
bash "$root/scripts/build.sh"
if [ "$demo" -eq 0 ]; then
    exec "$build/vidkeep" "$@"
fi

work=$(mktemp -d)
source "$root/scripts/standin.sh"

start_standin || exit 1
export VIDKEEP_BASE_DIR="$HOME/video-demo"
mkdir -p "$VIDKEEP_BASE_DIR"

cat "$work/standin.txt"
echo "demo: the window runs against the stand-in on https://$VIDKEEP_API_HOST and saves below $VIDKEEP_BASE_DIR"
echo "demo: press 开始下载 on each tab; closing the window stops the stand-in"
status=0
"$build/vidkeep" "$@" || status=$?
exit "$status"
