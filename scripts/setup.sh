#!/usr/bin/env bash
# Installs what vidkeep needs to build, test and run, from Debian 12 packages.
# Idempotent: packages already present are skipped, and nothing is done when all are there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  nlohmann-json3-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb x11-utils xdotool xdg-utils imagemagick fonts-wqy-microhei tzdata
  desktop-file-utils appstream
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64-posix  # scripts/check-windows.sh: the Windows branches compiled with MinGW-w64
  wine wine64  # tests/windows/wine_cli_test.sh: vidkeep-cli.exe run under Wine
  fonts-noto-cjk  # scripts/try-windows.sh: the Chinese font of the Wine prefix (tests/windows/wine_prefix.sh)
  nginx curl time python3 aria2  # bench/run.sh: its HTTPS server, curl and aria2c to measure against, /usr/bin/time, its delay proxy (also tests/windows/)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
