#!/usr/bin/env bash
# How the demo's clips were made (once; they are committed, so nothing runs this at build or
# test time). Needs ffmpeg with libx264: 3-second 360x640 H.264 + AAC clips of ffmpeg's own
# test sources, each with a tone, small enough to keep in the repository.
set -euo pipefail
cd "$(dirname "$0")"
clip() {  # name video-source tone-frequency crf
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "$2" -f lavfi -i "sine=frequency=$3:sample_rate=44100:duration=3" \
        -t 3 -map 0:v -map 1:a -c:v libx264 -preset veryslow -crf "$4" -pix_fmt yuv420p -profile:v main \
        -c:a aac -b:a 24k -ac 1 -movflags +faststart "$1.mp4"
}
clip testsrc "testsrc2=size=360x640:rate=25" 440 32
clip mandelbrot "mandelbrot=size=180x320:rate=25,scale=360:640" 523 36
clip life "life=size=90x160:rate=10:mold=10:ratio=0.1:death_color=#2a1f5a:life_color=#ffd04d,scale=360:640:flags=neighbor,fps=25" 659 34
clip gradients "gradients=size=360x640:rate=25:speed=0.03:nb_colors=3" 392 30
