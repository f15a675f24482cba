#!/usr/bin/env bash
# Sets up, builds and starts the window: only what the window and the demo need is installed
# (setup.sh --run) and built (no tests, no bench); the build's output goes to build/run-build.log,
# shown only when it fails.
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
bash "$root/scripts/setup.sh" --run
mkdir -p "$build"
log=$build/run-build.log
targets=(vidkeep)
[ "$demo" -eq 1 ] && targets+=(vidkeep-standin)
echo "run: building ${targets[*]} in $build" >&2
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIDKEEP_BUILD_TESTS=OFF -DVIDKEEP_BENCH=OFF &&
  cmake --build "$build" -j "${VIDKEEP_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "run: the build failed; all of its output is in $log" >&2
    exit 1
fi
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
