#!/usr/bin/env bash
# Installs what vidkeep needs from Debian 12 packages.
#   scripts/setup.sh          everything: to build, test and run (the test command's)
#   scripts/setup.sh --run    only what the window and the demo need to build and run (run.sh's)
# Idempotent: packages already present are skipped, and nothing is done when all are there.
# apt's own output goes to a log, shown only when it fails.
set -euo pipefail

# To build and run the window, the command line and the demo's stand-in.
run_packages=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libcpp-httplib-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-translations-l10n  # Qt's own texts (menus, dialogs) in Chinese
  fonts-wqy-microhei xdg-utils tzdata
)
# To test, check and measure, on top of those.
test_packages=(
  git libgtest-dev libgmock-dev
  dbus-daemon  # tests/gui/desktop_bus_test.cpp: a session bus of its own for the notification
  xvfb x11-utils xdotool imagemagick
  desktop-file-utils appstream
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64-posix  # scripts/check-windows.sh: the Windows branches compiled with MinGW-w64
  wine wine64  # tests/windows/wine_cli_test.sh: vidkeep-cli.exe run under Wine
  fonts-noto-cjk  # scripts/try-windows.sh: the Chinese font of the Wine prefix (tests/windows/wine_prefix.sh)
  nginx curl time python3 aria2  # bench/run.sh: its HTTPS server, curl and aria2c to measure against, /usr/bin/time, its delay proxy (also tests/windows/)
)

packages=("${run_packages[@]}")
if [ "${1:-}" != "--run" ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if ! { $sudo apt-get update -q && $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "setup: apt-get failed" >&2
  exit 1
fi
rm -f "$log"
