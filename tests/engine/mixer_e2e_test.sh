#!/usr/bin/env bash
# End to end on the built modules, in real time: a mixer of TarvoEngine in its default sync mode at
# 1080p25 takes two playlists of one clip each as layers on the left and the right half (the left
# one shown with a fade of 0.5 s, the right one deleted at the end), and a renderer started on the
# mixer plays it to the simulated DekTec card. The renderer skips nothing, the mixer mixes at the output rate, EngineClose ends the
# play; the recording's halves are held against ffmpeg's own composition of the clips, and the
# tone's level against ffmpeg's.
#   mixer_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=mixer-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/tests/engine/mixer-halves.sh"
value() { sed -n "s/.*[ ^]$1=\([^ ]*\).*/\1/p" <<< " $2"; }
# The 0-based position of the first line of list $2 that holds $1.
position() { local n; n="$(grep -n -F -- "$1" <<< "$2" | head -1 | cut -d: -f1)"; [ -n "$n" ] && echo $((n - 1)); }

left="$work/left.mov"
mixer_clips "$work" 10

engine_start
mixer="$(step MixerCreate Ident=mix)"
mixer_format="$(position "HD1080-25p" "$(step MixerVideoFormatGetList ID="$mixer")")"
[ -n "$mixer_format" ] || fail "the mixer offers no HD1080-25p"
step MixerVideoFormatSet ID="$mixer" TargetID="$mixer_format" sColorSpace= > /dev/null
for side in left right; do
  clip="$work/$side.mov"
  list="$(step PlaylistCreate Ident="$side")"
  [ "$(step PlaylistItemAdd ID="$list" Item="$clip" Params= Position=-1 UniqueID=0)" -ge 0 ] || fail "cannot add $clip"
  [ "$(step MixerLayerAddPlaylist ID="$mixer" TargetID="$list" TargetIdent="$side")" = "true" ] || fail "no layer $side"
  step MixerLayerSetSize ID="$mixer" TargetIdent="$side" Width=0.5 Height=0.5 > /dev/null
  x=0
  [ "$side" = right ] && x=0.5
  step MixerLayerSetPosition ID="$mixer" TargetIdent="$side" Left="$x" Top=0.25 > /dev/null
  step PlaylistPlay ID="$list" > /dev/null
done
renderer="$(step RendererCreate Ident=mix-out)"
device="$(position "DekTec" "$(step RendererDeviceGetList ID="$renderer")")"
[ -n "$device" ] || fail "no DekTec output in the renderer's device list"
step RendererDeviceSet ID="$renderer" TargetID="$device" > /dev/null
found="$(step RendererVideoFormatGet ID="$renderer" VideoWidth=1920 VideoHeight=1080 VideoAspectX=-1 \
  VideoAspectY=-1 VideoInterlace=3 VideoFrameRate=25)"
[ "$found" -gt 0 ] || fail "the renderer offers no 1080p25 format"
step RendererVideoFormatSet ID="$renderer" TargetID=$((found - 1)) sColorSpace= > /dev/null
step RendererStartMixer ID="$renderer" TargetID="$mixer" > /dev/null
started="$(now)"
step MixerLayerShow ID="$mixer" TargetIdent=left Fade=0.5 > /dev/null
step MixerLayerShow ID="$mixer" TargetIdent=right Fade=0 > /dev/null

# About 8 s of play, polled twice a second.
polls="$work/polls.txt"
: > "$polls"
while check_time="$(now)"; [ "$(calc "$check_time - $started < 8")" = "True" ]; do
  echo "$(step RendererStatsGet ID="$renderer")|$(step MixerPropGet ID="$mixer" Key=stat::fps_mix)" >> "$polls"
  sleep 0.5
done
# The right layer goes: its half turns black for the last second.
step MixerLayerDelete ID="$mixer" TargetIdent=right > /dev/null
sleep 1
close_start="$(now)"
call EngineClose > /dev/null 2>&1
slowdown=1
grep -qE '^CORVANE_(ASAN|TSAN):BOOL=ON$' "$build/CMakeCache.txt" && slowdown=3
engine_ended $((50 * slowdown)) || fail "TarvoEngine still runs $((5 * slowdown)) s after EngineClose"
engine_wait || fail "TarvoEngine ended with $? after EngineClose"
echo "Played $(calc "round($close_start - $started, 2)") s"

# The renderer skips nothing; the mixer mixes at about the output rate once it runs.
fps=""
while IFS='|' read -r stats rate; do
  [ -n "$stats" ] || continue
  [ "$(value Skipped "$stats")" = "0" ] || fail "the renderer skipped frames: $stats"
  fps="$rate"
done < "$polls"
[ -n "$fps" ] || fail "the renderer never reported statistics"
echo "stat::fps_mix $fps"
check "20 <= $fps <= 30" "the mixer mixes at $fps frames a second"

frames="$(mixer_record_check "$record")" || fail "${frames#FAIL: }"
last_right="$(ffmpeg -nostdin -v error -i "$record" -vf "select=eq(n\,$((frames - 5))),crop=960:540:960:270,signalstats,\
metadata=print:key=lavfi.signalstats.YAVG:file=-" -f null - | sed -n 's/.*YAVG=//p' | tail -1)"
echo "Right half after its layer went: mean luma $last_right"
check "${last_right:-255} < 20" "the right half is not black after MixerLayerDelete ($last_right)"

# The left half fades in over 0.5 s (an eased ramp): from black, its mean luma takes about twelve
# frames from the first percent of its rise to the last.
yavg="$(ffmpeg -nostdin -v error -i "$record" -vf \
  "crop=960:540:0:270,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-" -frames:v 100 -f null - |
  sed -n 's/.*YAVG=//p' | tr '\n' ' ')"
rising="$(python3 -c "
v = [float(x) for x in '$yavg'.split()]
low, high = v[0], max(v)
first = next(i for i, x in enumerate(v) if x > low + 0.01 * (high - low))
last = next(i for i, x in enumerate(v) if x >= low + 0.99 * (high - low))
print(last - first + 1, low, high)")"
read -r ramp black full <<< "$rising"
echo "Left half: mean luma from $black to $full over $ramp frames"
check "$black < 20 and $full > 60" "the left half does not fade in from black ($black .. $full)"
check "7 <= $ramp <= 16" "the left half's fade took $ramp frames"

mixer_halves_check "$record" "$work" 75 150
# The tone's level against the left clip's, over the recording's sound after the fade.
mixer_tone_check "$record" "$left" 2 4
echo "PASS"
