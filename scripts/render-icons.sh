#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG. Run by hand after changing the SVG, and
# commit the PNG files with it: neither the build nor the tests render anything.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
icons="$root/packaging/icons"
id=io.github.vidkeep.Vidkeep
for size in 48 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$icons/$id-$size.png" "$icons/$id.svg"
done
echo "render-icons: wrote $icons/$id-{48,128,256}.png"
