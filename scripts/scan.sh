#!/usr/bin/env bash
# The scan job on a built tree: Velmar scans a clip and prints its report.
#   scripts/scan.sh BUILD_DIR [CLIP] [Velmar options: -f txt|xml|json, -o FILE, -a]
# Without a clip it makes the sample clip (BUILD_DIR/sample/sample.mp4; SAMPLE_DIR overrides the
# folder) and scans that.
set -euo pipefail
source "$(dirname "$0")/sample-clips.sh"
build="$1"
shift
clip=""
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  clip="$1"
  shift
fi
if [ -z "$clip" ]; then
  clip="${SAMPLE_DIR:-$build/sample}/sample.mp4"
  make_scan_clip "$clip"
fi
exec "$build/bin/Velmar" -i "$clip" "$@"
