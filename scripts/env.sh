# Shared settings of the build scripts (sourced, not run).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
# ccache keyed on paths relative to the source root, so that a clean clone elsewhere reuses the cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# The test programs' precompiled header: ccache caches it and the code compiled with it only with
# this sloppiness (it cannot see macros or time stamps through the header, and the header is newer
# than the first compilations that include it).
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
JOBS="${JOBS:-$(nproc)}"

# CORVANE_LINE_TABLES=ON builds with line tables only instead of full debug information.
configure() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DCORVANE_LINE_TABLES="${CORVANE_LINE_TABLES:-OFF}" "$@"
}

# Deletes what only the build of folder $1 needs (objects, archives, precompiled headers): its tests
# run without them, and the disk is left to the other build.
prune_build() {
  find "$1" \( -name '*.o' -o -name '*.a' -o -name '*.gch' \) -type f -delete
}

# Runs the built suite of the current folder in two passes: every test but those on the real clock
# (labels ending in "-realclock"), two a core (many of them wait on a child program, a server or a
# file: one a core left a third of the processor time unused), then the real-clock ones, each
# holding two or three job slots so that few run beside it. The arguments go to both passes; the
# result is the worse.
run_tests() {
  local rc=0
  ctest --output-on-failure -j "$((2 * JOBS))" -LE 'realclock$' "$@" || rc=$?
  ctest --output-on-failure -j "$JOBS" -L 'realclock$' "$@" || rc=$?
  return $rc
}
