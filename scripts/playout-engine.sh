# A TarvoEngine of the playout jobs on the simulated DekTec card (sourced, not run).
# The sourcing script sets `bin` (the built programs) and `sample` (the folder of the logs, the
# card's configuration, the recording `record` and the engine's pid file) and then calls
# engine_start; stop_engine ends the engine on every way out once the script traps EXIT with it.
# A script that empties `record` after sourcing has the card record nothing (a long run would fill
# the disk).
# The card's serial number is the run's own (DEKTEC_SERIAL overrides it): the simulated card's
# channel lock is a name shared by every process of the user, so two runs with one serial would
# fight over one channel, and the second could only report it busy.
# ENGINE_CPUS (a `taskset -c` list, such as 0-3) runs the engine on those cores alone, as on a
# smaller machine: the encoders and decoders size their threads by the cores it may use.

record="$sample/out.mkv"
card_serial="${DEKTEC_SERIAL:-$((1000000 + $$))}"
pidfile="$sample/engine.pid"
engine_pid=""
port=""

# An engine left by a run that was killed outright: only a TarvoEngine that logs into this folder.
stop_stale_engine() {
  [ -f "$pidfile" ] || return 0
  local pid
  pid="$(cat "$pidfile")"
  if [[ "$pid" =~ ^[0-9]+$ ]] && tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q "TarvoEngine .*$sample/logs"; then
    echo "Stopping the engine of an earlier run (process $pid)"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

# True once the engine process has ended, waiting up to $1 tenths of a second.
engine_ended() {
  for _ in $(seq "$1"); do
    kill -0 "$engine_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$engine_pid" 2>/dev/null
}

stop_engine() {
  [ -n "$engine_pid" ] || return 0
  if kill -0 "$engine_pid" 2>/dev/null; then
    "$bin/TarvoClient" -p "$port" EngineClose > /dev/null 2>&1 || true
    engine_ended 30 || kill -TERM "$engine_pid" 2>/dev/null || true
    engine_ended 30 || kill -KILL "$engine_pid" 2>/dev/null || true
  fi
  wait "$engine_pid" 2>/dev/null || true
  engine_pid=""
  rm -f "$pidfile"
}

# The engine ended by itself (after EngineClose): its exit status, and nothing left to stop.
engine_wait() {
  local rc=0
  wait "$engine_pid" || rc=$?
  engine_pid=""
  rm -f "$pidfile"
  return $rc
}

# A loopback TCP port that nothing listens on now (free only at this moment).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

call() { "$bin/TarvoClient" -p "$port" "$@"; }
# A step whose failure ends the run.
step() {
  local out
  if ! out="$(call "$@" 2>&1)"; then
    echo "$1 failed: $out" >&2
    exit 1
  fi
  printf '%s' "$out"
}

# Stops an engine that an earlier run left, then starts one on a free port with one DekTec card
# (serial `card_serial`) whose output records to `record` (none when it is empty). A port that
# another program took between the pick and the engine's start is picked again.
engine_start() {
  stop_stale_engine
  local recording=""
  if [ -n "$record" ]; then
    rm -f "$record" "$record.md5"
    recording=", \"record\": \"$record\""
  fi
  cat > "$sample/dektec.json" <<JSON
{ "clock": "real",
  "cards": [ { "category": 0, "serial": $card_serial, "type": 2154, "subtype": 0,
    "channels": [ { "index": 0, "port": 1, "out": true,
      "output": { "standard": 61$recording } } ] } ] }
JSON
  for _ in 1 2 3 4 5; do
    engine_run_on_free_port && return 0
    grep -q "cannot be opened" "$sample/engine.out" || break
  done
  echo "TarvoEngine ended at start:" >&2
  cat "$sample/engine.out" >&2
  exit 1
}

# One start on a port picked now: true once this engine says it has started (the calls go to it,
# not to another program on the port), false when it ends first; it must start within 10 s.
engine_run_on_free_port() {
  port="$(free_port)"
  local pin=()
  [ -z "${ENGINE_CPUS:-}" ] || pin=(taskset -c "$ENGINE_CPUS")
  CORVANE_DEKTEC_CONFIG="$sample/dektec.json" "${pin[@]}" "$bin/TarvoEngine" -p "$port" -logdir "$sample/logs" \
    -eventdir "$sample/events" > "$sample/engine.out" 2>&1 &
  engine_pid=$!
  echo "$engine_pid" > "$pidfile"
  for _ in $(seq 100); do
    grep -q ": Started$" "$sample/engine.out" && return 0
    if ! kill -0 "$engine_pid" 2>/dev/null; then
      wait "$engine_pid" 2>/dev/null || true
      engine_pid=""
      rm -f "$pidfile"
      return 1
    fi
    sleep 0.1
  done
  echo "TarvoEngine did not finish starting" >&2
  exit 1
}

# The card's 1080i50 as playlist $1's output format, so that clips of other formats reach the card in
# it: sets `list_format` (the position in the playlist's format list, which its search gives as it is).
playlist_in_card_format() {
  list_format="$(step PlaylistVideoFormatGet ID="$1" VideoWidth=1920 VideoHeight=1080 VideoAspectX=-1 \
    VideoAspectY=-1 VideoInterlace=1 VideoFrameRate=25)"
  [ "$list_format" -gt 0 ] || { echo "The playlist offers no 1080i50 format" >&2; exit 1; }
  step PlaylistVideoFormatSet ID="$1" TargetID="$list_format" sColorSpace= > /dev/null
}

# A renderer on the card's output in 1080i50, started on playlist $1: sets `renderer`, `output` and
# `format` (the positions chosen in the device and format lists; the renderer's search counts from 1).
renderer_on_card() {
  local devices device found
  renderer="$(step RendererCreate Ident=demo-out)"
  devices="$(step RendererDeviceGetList ID="$renderer")"
  device="$(grep -n 'DekTec' <<< "$devices" | head -1 | cut -d: -f1 || true)"
  [ -n "$device" ] || { echo "No DekTec output in the renderer's device list" >&2; exit 1; }
  output=$((device - 1))
  step RendererDeviceSet ID="$renderer" TargetID="$output" > /dev/null
  found="$(step RendererVideoFormatGet ID="$renderer" VideoWidth=1920 VideoHeight=1080 VideoAspectX=-1 \
    VideoAspectY=-1 VideoInterlace=1 VideoFrameRate=25)"
  [ "$found" -gt 0 ] || { echo "The renderer offers no 1080i50 format" >&2; exit 1; }
  format=$((found - 1))
  step RendererVideoFormatSet ID="$renderer" TargetID="$format" sColorSpace= > /dev/null
  step RendererStartPlaylist ID="$renderer" TargetID="$1" > /dev/null
}
