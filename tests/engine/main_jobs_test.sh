#!/usr/bin/env bash
# The main jobs on the built tree, each in a folder of its own:
#   main_jobs_test.sh BUILD_DIR scan         the scan prints Velmar's report of the sample clip
#   main_jobs_test.sh BUILD_DIR play         the playout demo plays, reports and records
#   main_jobs_test.sh BUILD_DIR interrupted  a demo stopped by SIGINT, or killed outright, leaves no
#                                            engine running and nothing holding the card for the
#                                            next run
#   main_jobs_test.sh BUILD_DIR parallel     two demos started together each play their own card
#                                            and record in full
#   main_jobs_test.sh BUILD_DIR busy         a demo whose card another engine plays stops at once,
#                                            the card's channel reported in use by that engine
# Exit 77 (skipped) where the demo says the playlist object cannot be made.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/main-jobs.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export SAMPLE_DIR="$work/sample"

fail() {
  echo "FAIL: $*"
  exit 1
}

check_scan() {
  local out
  out="$("$root/scripts/scan.sh" "$build" 2>&1)" || fail "scan exited $?: $out"
  out="${out//$'\r'/}"  # the report's lines end with a line feed and a carriage return
  grep -q '^General' <<< "$out" || fail "no report: $out"
  grep -q "File name : $SAMPLE_DIR/sample.mp4" <<< "$out" || fail "not the sample clip: $out"
  grep -q '^Video' <<< "$out" || fail "no video part: $out"
}

# A finished demo run: its exit code $1, its output $2 and its folder $3. The recording holds 1080i50
# video and 48 kHz audio, and at least half of the 10 s played (a card that plays a frame a second
# records about ten).
check_demo_run() {
  local rc="$1" out="$2" dir="$3"
  [ $rc -eq 0 ] || fail "the demo in $dir exited $rc"
  [ "$(grep -c '^Statistics [0-9]*:$' <<< "$out")" -ge 8 ] || fail "fewer than 8 statistics rounds in $dir"
  grep -q "^Recording: $dir/out.mkv$" <<< "$out" || fail "no recording line in $dir"
  local video audio frames
  video="$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt,width,height,r_frame_rate,avg_frame_rate \
    -of csv=p=0 \
    "$dir/out.mkv")" || fail "ffprobe cannot read the recording in $dir"
  # ffprobe writes the entries in its own order: width, height, pixel format, rates.
  [ "$video" = "1920,1080,uyvy422,25/1,25/1" ] || fail "recording video in $dir: $video"
  audio="$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$dir/out.mkv")"
  [ "$audio" = "48000" ] || fail "recording audio in $dir: $audio"
  frames="$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
    "$dir/out.mkv")"
  [ "${frames:-0}" -ge 125 ] || fail "the recording in $dir holds ${frames:-no} frames"
}

check_play() {
  local out rc
  out="$("$root/scripts/playout-demo.sh" "$build" 2>&1)"
  rc=$?
  echo "$out"
  [ $rc -eq 77 ] && exit 77
  check_demo_run $rc "$out" "$SAMPLE_DIR"
}

# Two demos started at the same time, each in a folder of its own.
check_parallel() {
  local pids=() rcs=() run
  for run in a b; do
    SAMPLE_DIR="$work/$run" "$root/scripts/playout-demo.sh" "$build" > "$work/$run.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid"
    rcs+=($?)
  done
  cat "$work/a.log" "$work/b.log"
  [ "${rcs[0]}" -eq 77 ] && [ "${rcs[1]}" -eq 77 ] && exit 77
  check_demo_run "${rcs[0]}" "$(cat "$work/a.log")" "$work/a"
  check_demo_run "${rcs[1]}" "$(cat "$work/b.log")" "$work/b"
}

# A demo on the card of a demo that plays: the second stops at once, its answer and its renderer's
# log naming the first one's engine.
check_busy() {
  local first="$work/first.log" second="$work/second.log" pid rc engine refusal
  export DEKTEC_SERIAL=$((1000000 + $$))
  PLAY_SECONDS=30 SAMPLE_DIR="$work/first" "$root/scripts/playout-demo.sh" "$build" > "$first" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q '^Statistics 1:' "$first" && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if ! grep -q '^Statistics 1:' "$first"; then
    kill -TERM $pid 2>/dev/null
    wait $pid
    [ $? -eq 77 ] && exit 77
    fail "the first demo did not play: $(cat "$first")"
  fi
  engine="$(sed -n 's/^Engine on port [0-9]* (process \([0-9]*\)).*/\1/p' "$first" | head -1)"
  SAMPLE_DIR="$work/second" "$root/scripts/playout-demo.sh" "$build" > "$second" 2>&1
  rc=$?
  kill -TERM $pid 2>/dev/null
  wait $pid
  cat "$second"
  [ $rc -eq 1 ] || fail "the demo on a busy card exited $rc"
  refusal="Cannot select the output: its channel is in use by process $engine (TarvoEngine) (80070964)"
  grep -qF "RendererDeviceSet failed: $refusal" "$second" || fail "the busy card was not reported"
  grep -qF "$refusal" "$work"/second/logs/*renderer-0_.log || fail "the renderer's log does not name the holder"
  ! grep -q '^Statistics' "$second" || fail "the demo on a busy card went on playing"
}

# The engine process that a demo run reported, once it is over: there must be none.
check_no_engine() {
  local pid
  pid="$(sed -n 's/^Engine on port [0-9]* (process \([0-9]*\)).*/\1/p' <<< "$1" | head -1)"
  [ -n "$pid" ] || fail "the run reported no engine: $1"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$pid" 2>/dev/null || fail "engine $pid still runs"
  [ ! -e "$SAMPLE_DIR/engine.pid" ] || fail "the engine's pid file is left"
}

check_interrupted() {
  local log="$work/run.log" pid rc
  # One card for all these runs: each must find it free of the runs before it.
  export DEKTEC_SERIAL=$((1000000 + $$))
  # With job control on, the demo started in the background does not ignore SIGINT (a shell
  # without it starts background jobs with SIGINT ignored, and they could never be interrupted).
  set -m
  PLAY_SECONDS=30 "$root/scripts/playout-demo.sh" "$build" > "$log" 2>&1 &
  pid=$!
  set +m
  for _ in $(seq 300); do grep -q '^Engine on port' "$log" && break; sleep 0.1; done
  kill -INT "$pid" 2>/dev/null
  wait "$pid"
  rc=$?
  [ $rc -eq 130 ] || [ $rc -eq 77 ] || fail "an interrupted run exited $rc: $(cat "$log")"
  check_no_engine "$(cat "$log")"

  # A run killed outright leaves its engine; the next run stops it first.
  mkdir -p "$SAMPLE_DIR"
  local stale_port
  stale_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  "$build/bin/TarvoEngine" -p "$stale_port" -logdir "$SAMPLE_DIR/logs" -eventdir "$SAMPLE_DIR/events" > /dev/null 2>&1 &
  local stale=$!
  echo "$stale" > "$SAMPLE_DIR/engine.pid"
  # The background job is the engine once it has started the program (a busy machine takes a while).
  for _ in $(seq 100); do tr '\0' ' ' < "/proc/$stale/cmdline" 2>/dev/null | grep -q TarvoEngine && break; sleep 0.1; done
  PLAY_SECONDS=1 "$root/scripts/playout-demo.sh" "$build" > "$log" 2>&1
  rc=$?
  [ $rc -eq 0 ] || [ $rc -eq 77 ] || fail "the run after a killed one exited $rc: $(cat "$log")"
  grep -q "^Stopping the engine of an earlier run (process $stale)" "$log" || fail "the stale engine was not stopped: $(cat "$log")"
  wait "$stale" 2>/dev/null
  ! kill -0 "$stale" 2>/dev/null || fail "the stale engine $stale still runs"
  check_no_engine "$(cat "$log")"

  # A run and its engine killed outright while the card plays: the next run still gets the card.
  PLAY_SECONDS=30 "$root/scripts/playout-demo.sh" "$build" > "$log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q '^Statistics 1:' "$log" && break; sleep 0.1; done
  local engine
  engine="$(sed -n 's/^Engine on port [0-9]* (process \([0-9]*\)).*/\1/p' "$log" | head -1)"
  [ -n "$engine" ] || fail "the run reported no engine: $(cat "$log")"
  kill -KILL "$pid" "$engine" 2>/dev/null
  wait "$pid" 2>/dev/null
  PLAY_SECONDS=2 "$root/scripts/playout-demo.sh" "$build" > "$log" 2>&1
  rc=$?
  [ $rc -eq 0 ] || [ $rc -eq 77 ] || fail "the run after a killed playing one exited $rc: $(cat "$log")"
  check_no_engine "$(cat "$log")"
}

case "${2:-}" in
  scan) check_scan ;;
  play) check_play ;;
  interrupted) check_interrupted ;;
  parallel) check_parallel ;;
  busy) check_busy ;;
  *) fail "no such job: ${2:-}" ;;
esac
echo "PASS"
