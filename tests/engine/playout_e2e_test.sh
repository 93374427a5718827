#!/usr/bin/env bash
# End to end on the built modules, in real time: TarvoEngine plays the two sample clips (the scan's
# clip, then colour bars with a full-scale tone) to the simulated DekTec card through TarvoClient,
# and is closed while it plays, with EngineClose or with SIGTERM (which must close it the same
# orderly way, exit 0). Then the recording is held against the clips.
#   playout_e2e_test.sh BUILD_DIR [close|sigterm]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
mode="${2:-close}"
e2e_name=playout-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/scripts/sample-clips.sh"
# The value of key $1 in a Key=Value text.
value() { sed -n "s/.*[ ^]$1=\([^ ]*\).*/\1/p" <<< " $2"; }

clip1="$work/sample.mp4"
clip2="$work/bars.mov"
make_scan_clip "$clip1" || fail "cannot make $clip1"
make_bars_clip "$clip2" || fail "cannot make $clip2"

engine_start
playlist="$(step PlaylistCreate Ident=e2e)"
for clip in "$clip1" "$clip2"; do
  [ "$(step PlaylistItemAdd ID="$playlist" Item="$clip" Params= Position=-1 UniqueID=0)" -ge 0 ] || fail "cannot add $clip"
done
playlist_in_card_format "$playlist"
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null
started="$(now)"

# About 8 s of play, polled four times a second.
polls="$work/polls.txt"
: > "$polls"
while check_time="$(now)"; [ "$(calc "$check_time - $started < 8")" = "True" ]; do
  state="$(step PlaylistStateGet ID="$playlist")"
  stats="$(step RendererStatsGet ID="$renderer")"
  running="$(step RendererIsStarted ID="$renderer" Timeout=5)"
  list_stats="$(step PlaylistStatsGet ID="$playlist")"
  echo "$running|$state|$stats|$list_stats" >> "$polls"
  sleep 0.25
done

# The close ends the engine within 2 s. A sanitizer build runs the engine several times slower and
# checks its heap for leaks at exit (0.8 s of the 2.3 s that EngineClose took under AddressSanitizer
# on a busy machine), so there the bounds are three times as long; the normal build keeps the tight one.
slowdown=1
grep -qE '^CORVANE_(ASAN|TSAN):BOOL=ON$' "$build/CMakeCache.txt" && slowdown=3
close_limit=$((2 * slowdown))
close_start="$(now)"
case "$mode" in
  sigterm) closer="SIGTERM"; kill -TERM "$engine_pid" ;;
  *) closer="EngineClose"; call EngineClose > /dev/null 2>&1 ;;
esac
answered="$(now)"
engine_ended $((50 * slowdown))
ended="$(now)"
kill -0 "$engine_pid" 2>/dev/null && fail "TarvoEngine still runs $((5 * slowdown)) s after $closer"
engine_wait || fail "TarvoEngine ended with $? after $closer"
echo "Played $(calc "round($close_start - $started, 2)") s; $closer took $(calc "round($ended - $close_start, 2)") s" \
  "(sent in $(calc "round($answered - $close_start, 2)") s)"
check "$ended - $close_start <= $close_limit" "$closer during play took more than $close_limit s"

# Statistics while it played: the renderer runs and skips nothing; the list moves from item 0 to 1
# once, when the first clip (5 s) has played.
played=""
previous=""
sent_format=""
while IFS='|' read -r running state stats list_stats; do
  [ -n "$sent_format" ] || sent_format="$(value VideoFormat "$list_stats")"
  [ -n "$stats" ] || continue
  played=1
  [ "$running" = "true" ] || fail "RendererIsStarted 5 is $running while the renderer reports: $stats"
  [ "$(value Skipped "$stats")" = "0" ] || fail "the renderer skipped frames: $stats"
  current="$(value Current "$state")"
  position="$(value PlaylistPosition "$state")"
  case "$previous:$current" in
    ":0" | "0:0" | "1:1") ;;
    "0:1") check "$position >= 4.9 and $previous_position <= 5.1" "switch at $previous_position .. $position s" ;;
    *) fail "Current= went from '$previous' to '$current': $state" ;;
  esac
  previous="$current"
  previous_position="$position"
done < "$polls"
[ -n "$played" ] || fail "the renderer never reported statistics"
# The playlist sends in the card's format, which it was given.
[ "${sent_format%%+*}" = "1920(3840)x1080(HDYC)@25.000iT" ] || fail "the playlist's statistics name the format '$sent_format'"
[ "$previous" = "1" ] || fail "the list never switched to the second clip"

# The recording: what ffprobe reads, and a frame for each 40 ms played.
record_info="$(ffprobe -v error -select_streams v:0 -count_frames \
  -show_entries stream=width,height,pix_fmt,r_frame_rate,avg_frame_rate,field_order,nb_read_frames -of csv=p=0 \
  "$record")" || fail "ffprobe cannot read the recording"
IFS=, read -r width height pix_fmt field_order rate average frames <<< "$record_info"
[ "$width,$height,$pix_fmt,$rate,$average" = "1920,1080,uyvy422,25/1,25/1" ] || fail "recording video: $record_info"
[ "$field_order" = "tt" ] || fail "field order: $field_order"
[ "$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$record")" = "48000" ] ||
  fail "the recording has no 48 kHz audio"
# The card plays from the first frame until the engine closes it, within EngineClose.
low="$(calc "round(($close_start - $started) * 25)")"
high="$(calc "round(($ended - $started) * 25)")"
echo "Recorded $frames frames for $low .. $high frame times"
check "$low - 5 <= $frames <= $high + 5" "$frames frames recorded for $low .. $high frame times played"

# Pictures against ffmpeg's own decode of the clips (4:2:2 planes, PSNR in dB). The card starts in
# a standard of its own and drops the frame that switches it, so the recording's first frame that
# is one of the first clip's first frames fixes the offset; then frames at known times of both
# clips must match at that offset.
psnr() {
  ffmpeg -nostdin -hide_banner -i "$record" -i "$2" -lavfi \
    "[0:v]select=eq(n\,$1),setpts=PTS-STARTPTS,format=yuv422p[a];[1:v]select=eq(n\,$3),setpts=PTS-STARTPTS,format=yuv422p[b];[a][b]psnr" \
    -frames:v 1 -f null - 2>&1 | sed -n 's/.*PSNR .* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
matches() { [ -n "$1" ] && { [ "$1" = "inf" ] || [ "$(calc "$1 >= 35")" = "True" ]; }; }
offset=""
for r in 0 1 2; do
  for j in 0 1 2 3; do
    matches "$(psnr "$r" "$clip1" "$j")" && { offset=$((r - j)); break 2; }
  done
done
[ -n "$offset" ] || fail "none of the recording's first frames is one of the first clip's first frames"
echo "Recorded frame = clip frame + ($offset)"
for pair in "$clip1:25" "$clip1:75" "$clip1:120" "$clip2:25" "$clip2:60"; do
  clip="${pair%:*}"
  n="${pair##*:}"
  at=$((offset + n))
  [ "$clip" = "$clip2" ] && at=$((at + 125))
  p="$(psnr "$at" "$clip" "$n")"
  echo "Frame $n of $(basename "$clip") against recorded frame $at: PSNR $p dB"
  matches "$p" || fail "frame $n of $clip: PSNR '$p' dB"
done

# The tone's level while the second clip played against ffmpeg's RMS of it (+3.01 dB: a full-scale
# sine reads 0 dB).
rms="$(ffmpeg -nostdin -hide_banner -i "$clip2" -af astats -f null - 2>&1 | sed -n 's/.*RMS level dB: \(.*\)/\1/p' | tail -1)"
levels="$(while IFS='|' read -r _ state _ _; do
  [ "$(value Current "$state")" = "1" ] && value OutRMS-0 "$state"
done < "$polls" | sort -g)"
[ -n "$levels" ] || fail "no OutRMS-0 while the second clip played"
median="$(sed -n "$(( ($(wc -l <<< "$levels") + 1) / 2 ))p" <<< "$levels")"
echo "OutRMS-0 $median dB, ffmpeg RMS $rms dB"
check "abs($median - ($rms + 3.01)) <= 0.5" "OutRMS-0 $median dB against ffmpeg's $rms + 3.01 dB"
echo "PASS"
