#!/usr/bin/env bash
# Builds vidkeep for x86-64 Windows 10 and later on Debian 12, with MinGW-w64 and nothing but
# Debian's packages and source packages:
#   build-windows/vidkeep.exe and build-windows/vidkeep-cli.exe,
#   dist/vidkeep-<version>-windows-x64.zip and dist/vidkeep-<version>-windows-x64-setup.exe.
#
#   bash scripts/build-windows.sh          everything above
#   bash scripts/build-windows.sh --cli    vidkeep-cli.exe only (no Qt)
#   bash scripts/build-windows.sh --deps   only the libraries of the cache (all of them)
#   bash scripts/build-windows.sh --qt     only qtbase into the cache (the longest: may run
#                                          beside a --cli build)
#
# The libraries vidkeep links are built from Debian's source packages (`apt-get source`, a
# deb-src entry for bookworm is added when apt has none): OpenSSL and libcurl static, qtbase
# (Core, Gui, Widgets and the Windows plugins) shared. They go to a cache outside the work tree,
# one folder per package and Debian version:
#   ${VIDKEEP_WINDOWS_CACHE:-~/.cache/vidkeep-windows}/openssl-<version>/ …
# A folder counts once its build has finished (its file .complete); a second run builds only
# vidkeep. Qt takes about half an hour of CPU on two cores, OpenSSL and libcurl a few minutes.
# Patches to a source package are kept in packaging/windows/patches/<package>/ and applied here.
# VIDKEEP_WINDOWS_JOBS sets the build's parallel jobs (default: the number of cores).
# The steps are in scripts/windows/: libraries.sh (the cache), vidkeep.sh, package.sh (the zip
# and the installer, with the licence texts of scripts/windows-notices.sh).
set -euo pipefail
shopt -s inherit_errexit
# The whole script is one group, read before it starts: a build takes long, and bash would read a
# script changed meanwhile at the old offsets.
{
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VIDKEEP_WINDOWS_CACHE:-$HOME/.cache/vidkeep-windows}
jobs=${VIDKEEP_WINDOWS_JOBS:-$(nproc)}
out=${VIDKEEP_WINDOWS_BUILD_DIR:-$root/build-windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32

what=all
case "${1:-}" in
  "") ;;
  --cli) what=cli ;;
  --deps) what=deps ;;
  --qt) what=qt ;;
  *)
    echo "usage: $0 [--cli | --deps | --qt]" >&2
    exit 2
    ;;
esac

say() { echo "build-windows: $*" >&2; }
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# The three steps, each in a file of its own, and the licence texts of what the zip holds.
source "$root/scripts/windows/libraries.sh"
source "$root/scripts/windows/vidkeep.sh"
source "$root/scripts/windows/package.sh"
source "$root/scripts/windows-notices.sh"

install_debian_packages
build_libraries
if [ "$what" = deps ] || [ "$what" = qt ]; then
  say "the libraries are in $cache"
  exit 0
fi

build_vidkeep
if [ "$what" = cli ]; then
  say "made $out/vidkeep-cli.exe"
  exit 0
fi

package_windows
exit
}
