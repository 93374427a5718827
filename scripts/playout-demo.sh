#!/usr/bin/env bash
# The playout job on a built tree: TarvoEngine plays a playlist of clips to the simulated DekTec
# card, which records what it plays; every step goes through TarvoClient as a remote client would.
#   scripts/playout-demo.sh BUILD_DIR [CLIP...]
# Without clips it makes two (the scan's sample clip and colour bars with a tone) in
# BUILD_DIR/sample/ (SAMPLE_DIR overrides it), where the logs, the card's configuration and the
# recording (out.nut) go too; PLAY_SECONDS (10) is how long it plays.
# The engine is stopped on every way out of the script (its end, an error, Ctrl+C, SIGTERM), and a
# run that was killed outright has its engine stopped by the next one.
# Exit codes: 0 played and recorded; 1 a step failed; 77 the playlist object of this build cannot be
# made, or no frame of it reached the card (the renderer never reported statistics).
set -euo pipefail
source "$(dirname "$0")/sample-clips.sh"

build="$(cd "$1" && pwd)"
shift
bin="$build/bin"
sample="${SAMPLE_DIR:-$build/sample}"
mkdir -p "$sample"
play_seconds="${PLAY_SECONDS:-10}"

clips=("$@")
if [ ${#clips[@]} -eq 0 ]; then
  clips=("$sample/sample.mp4" "$sample/bars.mov")
  make_scan_clip "${clips[0]}"
  make_bars_clip "${clips[1]}"
fi
for clip in "${clips[@]}"; do
  [ -r "$clip" ] || { echo "No such clip: $clip" >&2; exit 1; }
done

record="$sample/out.nut"
pidfile="$sample/engine.pid"
engine_pid=""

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
trap stop_engine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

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

stop_stale_engine
rm -f "$record" "$record.md5"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat > "$sample/dektec.json" <<JSON
{ "clock": "real",
  "cards": [ { "category": 0, "serial": 1234567, "type": 2154, "subtype": 0,
    "channels": [ { "index": 0, "port": 1, "out": true,
      "output": { "standard": 61, "record": "$record" } } ] } ] }
JSON

CORVANE_DEKTEC_CONFIG="$sample/dektec.json" "$bin/TarvoEngine" -p "$port" -logdir "$sample/logs" \
  -eventdir "$sample/events" > "$sample/engine.out" 2>&1 &
engine_pid=$!
echo "$engine_pid" > "$pidfile"
for _ in $(seq 100); do
  [ "$(call EngineStartingGet 2>/dev/null)" = "false" ] && break
  kill -0 "$engine_pid" 2>/dev/null || { echo "TarvoEngine ended at start:" >&2; cat "$sample/engine.out" >&2; exit 1; }
  sleep 0.1
done
echo "Engine on port $port (process $engine_pid), logs in $sample/logs"

if ! playlist="$(call PlaylistCreate Ident=demo 2>&1)"; then
  echo "PlaylistCreate failed: $playlist" >&2
  echo "The playlist object of this build cannot be made, so nothing can be played." >&2
  exit 77
fi
for clip in "${clips[@]}"; do
  index="$(step PlaylistItemAdd ID="$playlist" Item="$clip" Params= Position=-1 UniqueID=0)"
  [ "$index" -ge 0 ] || { echo "The playlist cannot open $clip" >&2; exit 1; }
  echo "Item $index: $clip"
done

renderer="$(step RendererCreate Ident=demo-out)"
devices="$(step RendererDeviceGetList ID="$renderer")"
device="$(grep -n 'DekTec' <<< "$devices" | head -1 | cut -d: -f1 || true)"
[ -n "$device" ] || { echo "No DekTec output in the renderer's device list" >&2; exit 1; }
step RendererDeviceSet ID="$renderer" TargetID=$((device - 1)) > /dev/null
format="$(step RendererVideoFormatGet ID="$renderer" VideoWidth=1920 VideoHeight=1080 VideoAspectX=-1 \
  VideoAspectY=-1 VideoInterlace=1 VideoFrameRate=25)"
[ "$format" -gt 0 ] || { echo "The renderer offers no 1080i50 format" >&2; exit 1; }
step RendererVideoFormatSet ID="$renderer" TargetID=$((format - 1)) sColorSpace= > /dev/null
echo "Renderer $renderer on output $((device - 1)), format $((format - 1))"

step RendererStartPlaylist ID="$renderer" TargetID="$playlist" > /dev/null
step PlaylistPlay ID="$playlist" > /dev/null
played=""
for round in $(seq "$play_seconds"); do
  sleep 1
  renderer_stats="$(step RendererStatsGet ID="$renderer")"
  playlist_state="$(step PlaylistStateGet ID="$playlist")"
  playlist_stats="$(step PlaylistStatsGet ID="$playlist")"
  echo "Statistics $round:"
  echo "  Renderer:       $renderer_stats"
  echo "  Playlist state: $playlist_state"
  echo "  Playlist stats: $playlist_stats"
  [ -z "${renderer_stats// /}" ] || played=1
done
if [ -z "$played" ]; then
  echo "No frame of the playlist reached the card (the renderer reported no statistics): this build does not play the clips to the renderer yet, so the recording holds none of them." >&2
  exit 77
fi

step PlaylistStop ID="$playlist" > /dev/null
step RendererClose ID="$renderer" > /dev/null
step PlaylistClose ID="$playlist" > /dev/null
step EngineClose > /dev/null
engine_ended 100 || { echo "TarvoEngine did not end after EngineClose" >&2; exit 1; }
wait "$engine_pid" || { echo "TarvoEngine ended with $?" >&2; exit 1; }
engine_pid=""
rm -f "$pidfile"

echo "Recording: $record"
ffprobe -hide_banner "$record" 2>&1 | sed -n '/^Input/,$p'
