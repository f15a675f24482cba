#!/usr/bin/env bash
# Sets up, builds and runs every test. Needs no display: the window's tests run offscreen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
