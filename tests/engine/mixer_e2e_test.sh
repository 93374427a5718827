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
value() { sed -n "s/.*[ ^]$1=\([^ ]*\).*/\1/p" <<< " $2"; }
# The 0-based position of the first line of list $2 that holds $1.
position() { local n; n="$(grep -n -F -- "$1" <<< "$2" | head -1 | cut -d: -f1)"; [ -n "$n" ] && echo $((n - 1)); }

left="$work/left.mov"
right="$work/right.mov"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -f lavfi -i sine=f=440:r=48000 -t 10 -ac 2 \
  -c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv422p -c:a pcm_s16le "$left" || fail "cannot make $left"
ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=s=1920x1080:r=25 -t 10 \
  -c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv422p "$right" || fail "cannot make $right"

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

record_info="$(ffprobe -v error -select_streams v:0 -count_frames \
  -show_entries stream=width,height,pix_fmt,r_frame_rate,nb_read_frames -of csv=p=0 "$record")" ||
  fail "ffprobe cannot read the recording"
IFS=, read -r width height pix_fmt rate frames <<< "$record_info"
[ "$width,$height,$pix_fmt,$rate" = "1920,1080,uyvy422,25/1" ] || fail "recording video: $record_info"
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

# One half of recorded frame $2 ($1: left or right) against ffmpeg's composition of its clip
# (scaled to 960 x 540 in 4:2:2) at every clip frame from 40 before to 100 after (the playlists
# play from before the renderer starts): the best PSNR and the clip frame that gives it, "dB frame".
best_match() {
  local x=0 clip="$left" from=$(( $2 > 40 ? $2 - 40 : 0 ))
  [ "$1" = right ] && x=960 clip="$right"
  ffmpeg -nostdin -hide_banner -v error -i "$record" -i "$clip" -lavfi \
    "[0:v]select=eq(n\,$2),crop=960:540:$x:270,format=yuv422p,loop=loop=140:size=1,setpts=N/25/TB[a];
     [1:v]trim=start_frame=$from:end_frame=$(($2 + 100)),scale=960:540,format=yuv422p,setpts=N/25/TB[b];
     [a][b]psnr=stats_file=$work/psnr-$1.txt" -f null - > /dev/null 2>&1
  awk -v from="$from" '{ split($0, f, " "); for (i in f) if (f[i] ~ /^psnr_avg:/) { sub("psnr_avg:", "", f[i]);
    v = (f[i] == "inf") ? 1000 : f[i]; if (v > best) { best = v; at = NR - 1 + from } } }
    END { print best, at }' "$work/psnr-$1.txt"
}
for side in left right; do
  offset=""
  for n in 75 150; do
    read -r db at <<< "$(best_match "$side" "$n")"
    echo "Recorded frame $n, $side half: clip frame $at at $db dB"
    check "${db:-0} >= 38" "the $side half of recorded frame $n matches no clip frame ($db dB)"
    [ -z "$offset" ] && offset=$((n - at))
    [ $((n - at)) = "$offset" ] || fail "the $side half slipped from offset $offset to $((n - at)) at frame $n"
  done
done

# The tone's level on the first channel against ffmpeg's RMS of the left clip's, over the
# recording's sound after the fade (the card records four channels, the last two silent).
rms() { ffmpeg -nostdin -hide_banner "$@" -af "pan=mono|c0=c0,astats" -f null - 2>&1 | sed -n 's/.*RMS level dB: \(.*\)/\1/p' | tail -1; }
rms_clip="$(rms -i "$left")"
rms_out="$(rms -ss 2 -t 4 -i "$record")"
echo "RMS of the recording $rms_out dB, of the clip $rms_clip dB"
check "abs($rms_out - ($rms_clip)) <= 0.5" "the tone at $rms_out dB against the clip's $rms_clip dB"
echo "PASS"
