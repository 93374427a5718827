#!/usr/bin/env bash
# Sets up the machine, configures, builds and runs every test.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$ROOT/scripts/setup.sh"
configure
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
run_tests "$@"
