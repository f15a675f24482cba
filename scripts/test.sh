#!/usr/bin/env bash
# Sets up, builds and runs every test. Needs no display: the window's tests run offscreen.
# Code that does not match .clang-format fails it (scripts/check-format.sh --fix formats it).
#
# After the normal build and its tests come the Windows check and the reliability checks
# (docs/RELIABILITY.md):
#   build-windows/ vidkeep-cli.exe cross-built with MinGW-w64 (scripts/build-windows.sh --cli) and
#                run under Wine against the stand-in (tests/windows/wine_cli_test.sh); the window
#                under Wine too (scripts/try-windows.sh) when Qt for Windows is in the cache;
#   build-asan/  every test again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   build-tsan/  the core tests (those that run several runs at once among them) and the
#                stand-in's own under ThreadSanitizer;
#   build-fuzz/  each libFuzzer target (clang) for VIDKEEP_FUZZ_SECONDS from its seed corpus.
# VIDKEEP_QUICK_TEST=1 stops after the normal tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
jobs=$(nproc)
bash "$root/scripts/build.sh"
bash "$root/scripts/check-format.sh"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs"

if [ "${VIDKEEP_QUICK_TEST:-0}" = 1 ]; then
  exit 0
fi

stage() { echo; echo "=== $* ==="; }
configure() { cmake -S "$root" -B "$@" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; }

# vidkeep-cli.exe compiles every source of the core and of the command line for Windows, with
# warnings as errors, and links them: that covers what scripts/check-windows.sh (objects only)
# checked. The first run builds OpenSSL and libcurl for Windows into a cache outside the tree
# (about ten minutes on two cores); later runs only vidkeep-cli.exe.
stage "Windows: vidkeep-cli.exe built with MinGW-w64 and run under Wine"
bash "$root/scripts/build-windows.sh" --cli
VIDKEEP_BUILD_DIR="$build" bash "$root/tests/windows/wine_cli_test.sh"

# The window needs Qt built for Windows, about half an hour on two cores: tried only when
# scripts/build-windows.sh has built it into the cache before.
stage "Windows: the window under Wine"
if compgen -G "${VIDKEEP_WINDOWS_CACHE:-$HOME/.cache/vidkeep-windows}/qtbase-*/.complete" >/dev/null; then
  VIDKEEP_BUILD_DIR="$build" VIDKEEP_WINDOWS_SHOTS="$build/windows-screenshots" bash "$root/scripts/try-windows.sh"
else
  echo "skipped: no Qt for Windows in the cache (bash scripts/build-windows.sh builds it, ~30 min)"
fi

# A sanitizer's report fails the test it comes from.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}

stage "AddressSanitizer and UndefinedBehaviorSanitizer: every test"
configure "$root/build-asan" -DVIDKEEP_SANITIZE=address,undefined
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")

# Qt is not built for ThreadSanitizer, and its own atomics show up as races there, so the
# window's tests stay out of this one.
stage "ThreadSanitizer: the core tests"
configure "$root/build-tsan" -DVIDKEEP_SANITIZE=thread -DVIDKEEP_BUILD_GUI=OFF
cmake --build "$root/build-tsan" -j "$jobs" --target core_tests standin_tests
"$root/build-tsan/tests/core_tests"
"$root/build-tsan/standin/standin_tests"

stage "libFuzzer: each target for ${VIDKEEP_FUZZ_SECONDS:-20} s from its corpus"
CC=clang CXX=clang++ configure "$root/build-fuzz" -DVIDKEEP_FUZZ=ON -DVIDKEEP_SANITIZE=address,undefined \
  -DVIDKEEP_BUILD_TESTS=OFF -DVIDKEEP_BUILD_GUI=OFF -DVIDKEEP_FUZZ_SECONDS="${VIDKEEP_FUZZ_SECONDS:-20}"
cmake --build "$root/build-fuzz" -j "$jobs" --target fuzzers
(cd "$root/build-fuzz" && ctest --output-on-failure -j "$jobs" -L fuzz)
