#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job.
# Until the engine exists, the main job is the build itself: it lists the deliverables it built.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
configure
cmake --build "$BUILD_DIR" -j "$JOBS"
echo "Deliverables built in $BUILD_DIR/bin:"
cd "$BUILD_DIR/bin"
while read -r f; do
  [ -e "$f" ] && echo "  $f" || echo "  $f (missing)"
done < deliverables.txt
