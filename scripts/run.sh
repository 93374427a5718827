#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job: Velmar scans a clip and prints its
# report.
#   scripts/run.sh [CLIP] [Velmar options: -f txt|xml|json, -o FILE, -a]
# Without a clip it makes a sample clip with ffmpeg (5 s of 1080i25 H.264 with a timecode and
# stereo AAC, a title and a side-car subtitle file) in the build folder and scans that.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
configure
cmake --build "$BUILD_DIR" -j "$JOBS"
missing=0
while read -r f; do
  [ -e "$BUILD_DIR/bin/$f" ] || { echo "deliverable missing: $f" >&2; missing=1; }
done < "$BUILD_DIR/bin/deliverables.txt"
[ "$missing" = 0 ] || exit 1

clip=""
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  clip="$1"
  shift
fi
if [ -z "$clip" ]; then
  sample="$BUILD_DIR/sample"
  clip="$sample/sample.mp4"
  mkdir -p "$sample"
  if [ ! -s "$clip" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -f lavfi -i sine=f=1000:r=48000 \
      -t 5 -ac 2 -vf tinterlace=interleave_top,fieldorder=tff -c:v libx264 -preset veryfast -flags +ildct+ilme \
      -x264-params tff=1 -pix_fmt yuv420p -c:a aac -timecode 10:00:00:00 -metadata title="Velmar sample" \
      -metadata:s:a:0 language=eng "$clip"
    printf '1\r\n00:00:00,000 --> 00:00:02,000\r\nSample subtitle\r\n' > "$sample/sample.en.srt"
  fi
fi
exec "$BUILD_DIR/bin/Velmar" -i "$clip" "$@"
