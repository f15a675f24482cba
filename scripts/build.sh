#!/usr/bin/env bash
# Sets up (see setup.sh) and builds vidkeep with its tests and bench into build/ (or
# $VIDKEEP_BUILD_DIR). Arguments go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
# Named: a build run.sh configured without them gets them back.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIDKEEP_BUILD_TESTS=ON -DVIDKEEP_BENCH=ON "$@" >/dev/null
cmake --build "$build" -j "${VIDKEEP_BUILD_JOBS:-$(nproc)}"
