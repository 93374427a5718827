#!/usr/bin/env bash
# Sets up the machine, configures, builds and runs every test.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
configure
cmake --build "$BUILD_DIR" -j "$JOBS"
# CORVANE_PRUNE_BUILD=1 (CI): the objects go before the tests run, to leave the disk to the
# sanitizer build beside them.
if [[ "${CORVANE_PRUNE_BUILD:-0}" == 1 ]]; then prune_build "$BUILD_DIR"; fi
cd "$BUILD_DIR"
run_tests "$@"
