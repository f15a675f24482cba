#!/usr/bin/env bash
# Sets up, builds and starts the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
exec "$build/vidkeep" "$@"
