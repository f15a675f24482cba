#!/usr/bin/env bash
# Installs vidkeep on this machine from its .deb and checks the installed programs: the .deb is
# built first (scripts/build.sh, then CPack) unless the one in the build folder is newer than
# everything it is made from, then installed with apt-get, which brings the dependencies it
# declares. Afterwards `vidkeep-cli --version` must run from PATH and tell the package's version,
# and /usr/bin/vidkeep must start (on the offscreen platform, so no display is needed).
#   usage: scripts/install-deb.sh [build folder]   (default: build/ or $VIDKEEP_BUILD_DIR)
# Remove it again with: apt-get remove -y vidkeep
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${VIDKEEP_BUILD_DIR:-$root/build}}
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

VIDKEEP_BUILD_DIR="$build" bash "$root/scripts/build.sh"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$build/vidkeep_${version}_$(dpkg --print-architecture).deb"
stale() {
    [ ! -f "$deb" ] && return 0
    [ -n "$(find "$build/vidkeep" "$build/vidkeep-cli" "$root/packaging" \
                 "$root/cmake/packaging.cmake" "$root/LICENSE" -newer "$deb" -print -quit)" ]
}
if stale; then
    (cd "$build" && cpack -G DEB)
else
    echo "install-deb: $deb is up to date"
fi

export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y "$deb"; then
    # The dependencies may be missing from an old package list.
    $sudo apt-get update -q
    $sudo apt-get install -y "$deb"
fi

installed=$(dpkg-query -W -f='${Version}' vidkeep)
[ "$installed" = "$version" ] || { echo "install-deb: vidkeep $installed installed, not $version" >&2; exit 1; }

# From PATH, away from the build folder.
cli=$(cd / && command -v vidkeep-cli) || { echo "install-deb: vidkeep-cli is not on PATH" >&2; exit 1; }
said=$(cd / && vidkeep-cli --version)
echo "install-deb: $cli --version: $said"
case "$said" in
    *"$version"*) ;;
    *) echo "install-deb: expected version $version" >&2; exit 1 ;;
esac

[ -x /usr/bin/vidkeep ] || { echo "install-deb: /usr/bin/vidkeep is missing" >&2; exit 1; }
# The window starts and keeps running until it is stopped here: its libraries and Qt's platform
# plugin are all found. It only shows its empty tabs; an empty base folder keeps the user's own.
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
status=0
(cd / && QT_QPA_PLATFORM=offscreen VIDKEEP_BASE_DIR="$base/video" timeout 3 /usr/bin/vidkeep) || status=$?
if [ "$status" -ne 124 ]; then
    echo "install-deb: /usr/bin/vidkeep ended by itself with status $status" >&2
    exit 1
fi
echo "install-deb: /usr/bin/vidkeep started and ran until stopped"
echo "install-deb: vidkeep $installed installed"
