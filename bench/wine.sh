#!/usr/bin/env bash
# The Windows command line under Wine beside the Linux one, on bench/run.sh's nginx (HTTPS on
# 127.0.0.1): figure 2's single video of 2 MiB and figure 3's user run (500 videos of 2 MiB), the
# two programs taking turns for N rounds (default 5), medians of the wall time. Also
# `vidkeep-cli.exe --version` alone: Wine's start. It tells what Wine costs, not what Windows
# would: there is no target.
#   bash bench/wine.sh [--rounds N]
# Needs build/vidkeep-cli (scripts/build.sh) and build-windows/vidkeep-cli.exe
# (scripts/build-windows.sh --cli), nginx, wine.
set -euo pipefail
export LC_ALL=C.UTF-8 LC_NUMERIC=C
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDKEEP_BUILD_DIR:-$root/build}
exe=${VIDKEEP_WINDOWS_BUILD_DIR:-$root/build-windows}/vidkeep-cli.exe
rounds=5
if [ "${1:-}" = --rounds ]; then rounds=$2; fi

work=$(mktemp -d)
setsid bash "$root/bench/run.sh" --serve --no-build --only 2,3 >"$work/serve.txt" 2>"$work/serve.err" &
serve=$!
trap 'kill -- -$serve 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 600); do grep -q '^access log' "$work/serve.txt" && break; sleep 0.1; done
grep -q '^access log' "$work/serve.txt" || { cat "$work/serve.err" >&2; exit 1; }
eval "$(grep '^export ' "$work/serve.txt")"
ca=$CURL_CA_BUNDLE
single=$(sed -n 's/^ssmall: //p' "$work/serve.txt")
user=$(sed -n 's/^suser: //p' "$work/serve.txt")

export WINEPREFIX=${VIDKEEP_WINDOWS_CACHE:-$HOME/.cache/vidkeep-windows}/wine-prefix WINEDEBUG=-all
unset DISPLAY SSL_CERT_FILE SSL_CERT_DIR
wineserver -p  # stays up between the runs, as on a desktop where it already runs
out=$work/out

timed() {  # name command... → appends the seconds to $work/name
  local name=$1 before after
  shift
  rm -rf "$out"
  mkdir -p "$out"
  before=$EPOCHREALTIME
  "$@" >"$work/stdout" 2>/dev/null || { echo "bench: $name failed" >&2; cat "$work/stdout" >&2; exit 1; }
  after=$EPOCHREALTIME
  awk -v a="$before" -v b="$after" 'BEGIN { printf "%.6f\n", b - a }' >>"$work/$name"
}
linux() { VIDKEEP_BASE_DIR=$out CURL_CA_BUNDLE=$ca "$build/vidkeep-cli" "$@"; }
windows() { VIDKEEP_BASE_DIR="Z:$out" CURL_CA_BUNDLE="Z:$ca" wine "$exe" "$@"; }

for _ in $(seq "$rounds"); do
  timed linux-version "$build/vidkeep-cli" --version
  timed windows-version wine "$exe" --version
  timed linux-single linux single "$single"
  timed windows-single windows single "$single"
  timed linux-user linux user "$user"
  timed windows-user windows user "$user"
done
[ "$(find "$out" -type f -name '*.mp4' | wc -l)" = 500 ] || { echo "bench: the user run did not save 500 videos" >&2; exit 1; }
wineserver -k || true

median() { sort -n "$work/$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "vidkeep-cli.exe under $(wine --version) vs vidkeep-cli on Linux, $rounds rounds taking turns, medians"
echo "($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; nginx of bench/run.sh on 127.0.0.1)"
for what in version single user; do
  l=$(median "linux-$what")
  w=$(median "windows-$what")
  awk -v n="$what" -v l="$l" -v w="$w" 'BEGIN { printf "  %-8s Linux %8.1f ms   Wine %8.1f ms   %5.2f x\n", n, l * 1000, w * 1000, w / l }'
done
