# The start that the end-to-end scripts share (sourced, not run, once `root`, `build` and `e2e_name`
# are set): the built programs `bin`, a work folder `work` that is also the engine's `sample` folder
# (kept with KEEP_WORK set), the engine step of scripts/playout-engine.sh with the engine stopped on
# every way out, a web server for pages and pictures by address, and the checks' helpers.
bin="$build/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/$e2e_name.XXXXXX")"
sample="$work"
# The desktop libraries that the engine's WebKit loads keep GLib's settings in memory (no dconf
# file) and PulseAudio's folder in `work`: a run leaves nothing of theirs in XDG_RUNTIME_DIR.
export GSETTINGS_BACKEND="${GSETTINGS_BACKEND:-memory}" PULSE_RUNTIME_PATH="${PULSE_RUNTIME_PATH:-$work/pulse}"
source "$root/scripts/playout-engine.sh"

# `python3 -m http.server` serving folder $1 on a free loopback port, its log in `work`/server.log:
# sets `server_port`; false when it does not listen within 10 s. A port that another program took
# between the pick and the server's start is picked again. Stopped by its PID on every way out.
server_pid=""
start_server() {
  for _ in 1 2 3 4 5; do
    server_port="$(free_port)"
    python3 -u -m http.server "$server_port" --bind 127.0.0.1 --directory "$1" > "$work/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do
      # Its own line, not a connection: another server on the port would answer that.
      grep -q "^Serving HTTP on " "$work/server.log" && return 0
      kill -0 "$server_pid" 2> /dev/null || break
      sleep 0.1
    done
    stop_server
  done
  return 1
}
stop_server() { [ -z "$server_pid" ] || kill "$server_pid" 2> /dev/null; server_pid=""; }
# True once the server's log shows a request for path $1, waiting up to $2 tenths of a second.
server_requested() {
  for _ in $(seq "$2"); do
    grep -q "\"GET $1 " "$work/server.log" && return 0
    sleep 0.1
  done
  grep -q "\"GET $1 " "$work/server.log"
}
# On every way out: the server and the engine stopped, the work folder removed; a failed run first
# shows what the engine printed last (a crash report, an assertion).
e2e_exit() {
  local rc=$? status
  if [ "$rc" -ne 0 ] && [ -n "${engine_pid:-}" ] && ! kill -0 "$engine_pid" 2>/dev/null; then
    wait "$engine_pid" 2>/dev/null
    status=$?
    echo "--- the engine had ended by itself, with status $status" >&2
  fi
  stop_server
  stop_engine
  if [ "$rc" -ne 0 ] && [ -s "$work/engine.out" ]; then
    echo "--- the engine's last output ($work/engine.out):" >&2
    tail -n 40 "$work/engine.out" >&2
  fi
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap e2e_exit EXIT

source "$root/tests/engine/checks.sh"
now() { date +%s.%N; }
