#!/usr/bin/env bash
# Sets up the machine, builds the deliverables (the programs and modules, no test) and runs the main job.
#   scripts/run.sh                      the playout demo: a playlist of two sample clips played to the
#                                       simulated DekTec card, its statistics, and the recording
#   scripts/run.sh play CLIP...         the same with your clips
#   scripts/run.sh scan [CLIP] [Velmar options: -f txt|xml|json, -o FILE, -a]
#                                       Velmar scans a clip (without one, a sample clip it makes)
set -euo pipefail
source "$(dirname "$0")/env.sh"
case "${1:-}" in
  "" | play | scan) ;;
  *) echo "usage: scripts/run.sh [play CLIP... | scan [CLIP] [Velmar options]]" >&2; exit 2 ;;
esac
[ "${1:-}" = play ] && [ $# -lt 2 ] && { echo "usage: scripts/run.sh play CLIP..." >&2; exit 2; }
bash "$ROOT/scripts/setup.sh"
configure
cmake --build "$BUILD_DIR" -j "$JOBS" --target deliverables
missing=0
while read -r f; do
  [ -e "$BUILD_DIR/bin/$f" ] || { echo "deliverable missing: $f" >&2; missing=1; }
done < "$BUILD_DIR/bin/deliverables.txt"
[ "$missing" = 0 ] || exit 1

job="${1:-play}"
[ $# -gt 0 ] && shift
case "$job" in
  scan) exec "$ROOT/scripts/scan.sh" "$BUILD_DIR" "$@" ;;
  play) exec "$ROOT/scripts/playout-demo.sh" "$BUILD_DIR" "$@" ;;
esac
