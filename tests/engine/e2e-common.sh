# The start that the end-to-end scripts share (sourced, not run, once `root`, `build` and `e2e_name`
# are set): the built programs `bin`, a work folder `work` that is also the engine's `sample` folder
# (kept with KEEP_WORK set), the engine step of scripts/playout-engine.sh with the engine stopped on
# every way out, and the checks' helpers.
bin="$build/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/$e2e_name.XXXXXX")"
sample="$work"
source "$root/scripts/playout-engine.sh"
trap 'stop_engine; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

source "$root/tests/engine/checks.sh"
now() { date +%s.%N; }
