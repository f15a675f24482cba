#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG. Run by hand after changing the SVG, and
# commit the PNG files with it: neither the build nor the tests render anything.
# Also the Windows icon (packaging/windows/vidkeep.ico, 16 to 256 pixels), which the Windows
# programs carry as a resource. Needs rsvg-convert (Debian package librsvg2-bin) and ImageMagick.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
icons="$root/packaging/icons"
id=io.github.vidkeep.Vidkeep
for size in 48 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$icons/$id-$size.png" "$icons/$id.svg"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32; do
    rsvg-convert --width "$size" --height "$size" --format png --output "$work/$size.png" "$icons/$id.svg"
done
/usr/bin/convert "$work/16.png" "$work/24.png" "$work/32.png" "$icons/$id-48.png" "$icons/$id-256.png" \
    "$root/packaging/windows/vidkeep.ico"
echo "render-icons: wrote $icons/$id-{48,128,256}.png and packaging/windows/vidkeep.ico"
