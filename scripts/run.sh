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
standin=""
stop_standin() {
    if [ -n "$standin" ]; then
        kill "$standin" 2>/dev/null || true
        wait "$standin" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_standin EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$build/vidkeep-standin" --port 0 >"$work/standin.txt" 2>"$work/standin.log" &
standin=$!
# It prints its environment once it listens; the CA line comes last.
for _ in $(seq 300); do
    grep -q '^export CURL_CA_BUNDLE=' "$work/standin.txt" && break
    kill -0 "$standin" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '^export CURL_CA_BUNDLE=' "$work/standin.txt"; then
    echo "demo: vidkeep-standin did not start" >&2
    cat "$work/standin.log" >&2
    exit 1
fi
eval "$(grep '^export ' "$work/standin.txt")"
export VIDKEEP_BASE_DIR="$HOME/video-demo"
mkdir -p "$VIDKEEP_BASE_DIR"

cat "$work/standin.txt"
echo "demo: the window runs against the stand-in on https://$VIDKEEP_API_HOST and saves below $VIDKEEP_BASE_DIR"
echo "demo: press 开始下载 on each tab; closing the window stops the stand-in"
status=0
"$build/vidkeep" "$@" || status=$?
exit "$status"
