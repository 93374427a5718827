# What the mixer's end-to-end checks share: the two clips of the left and the right half, and the
# recording of the card held against ffmpeg's own composition of them. Sourced by a script that has
# the checks' helpers (checks.sh), or run as `mixer-halves.sh FUNCTION ARGUMENTS...`.

# Makes $1/left.mov (testsrc2 with a 440 Hz tone) and $1/right.mov (mandelbrot, silent), 1080p25,
# $2 seconds long.
mixer_clips() {
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -f lavfi -i sine=f=440:r=48000 -t "$2" -ac 2 \
    -c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv422p -c:a pcm_s16le "$1/left.mov" || fail "cannot make $1/left.mov"
  ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=s=1920x1080:r=25 -t "$2" \
    -c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv422p "$1/right.mov" || fail "cannot make $1/right.mov"
}

# The recording $1 is 1920 x 1080 UYVY at 25 frames a second: prints its number of frames.
mixer_record_check() {
  local info width height pix_fmt rate frames
  info="$(ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=width,height,pix_fmt,r_frame_rate,nb_read_frames -of csv=p=0 "$1")" ||
    fail "ffprobe cannot read the recording"
  IFS=, read -r width height pix_fmt rate frames <<< "$info"
  [ "$width,$height,$pix_fmt,$rate" = "1920,1080,uyvy422,25/1" ] || fail "recording video: $info"
  echo "$frames"
}

# One half ($3: left or right) of frame $4 of recording $1 against ffmpeg's composition of its clip
# in folder $2 (scaled to 960 x 540 in 4:2:2) at every clip frame from 40 before to 100 after (the
# clips play from before the recording starts): the best PSNR and the clip frame that gives it,
# "dB frame". Both sides are timed in frames of one time base: psnr pairs its inputs by time, and
# the recording's and the clip's own time bases (1/1000, 1/12800) paired them askew.
mixer_best_match() {
  local x=0 clip="$2/left.mov" from=$(( $4 > 40 ? $4 - 40 : 0 ))
  [ "$3" = right ] && x=960 clip="$2/right.mov"
  ffmpeg -nostdin -hide_banner -v error -i "$1" -i "$clip" -lavfi \
    "[0:v]select=eq(n\,$4),crop=960:540:$x:270,format=yuv422p,loop=loop=140:size=1,settb=1/25,setpts=N[a];
     [1:v]trim=start_frame=$from:end_frame=$(($4 + 100)),scale=960:540,format=yuv422p,settb=1/25,setpts=N[b];
     [a][b]psnr=stats_file=$2/psnr-$3.txt" -f null - > /dev/null 2>&1
  awk -v from="$from" '{ split($0, f, " "); for (i in f) if (f[i] ~ /^psnr_avg:/) { sub("psnr_avg:", "", f[i]);
    v = (f[i] == "inf") ? 1000 : f[i]; if (v > best) { best = v; at = NR - 1 + from } } }
    END { print best, at }' "$2/psnr-$3.txt"
}

# Each half of recording $1 (960 x 540 at (0, 270) and at (960, 270)) at frames $3... matches a
# frame of its clip in folder $2 at 38 dB or more, and at one clip offset of its own throughout.
mixer_halves_check() {
  local record="$1" clips="$2" side n offset db at
  shift 2
  for side in left right; do
    offset=""
    for n in "$@"; do
      read -r db at <<< "$(mixer_best_match "$record" "$clips" "$side" "$n")"
      echo "Recorded frame $n, $side half: clip frame $at at $db dB"
      check "${db:-0} >= 38" "the $side half of recorded frame $n matches no clip frame ($db dB)"
      [ -z "$offset" ] && offset=$((n - at))
      [ $((n - at)) = "$offset" ] || fail "the $side half slipped from offset $offset to $((n - at)) at frame $n"
    done
  done
}

# The RMS level of the first channel of the sound of ffmpeg's input arguments "$@", in dB.
mixer_rms() {
  ffmpeg -nostdin -hide_banner "$@" -af "pan=mono|c0=c0,astats" -f null - 2>&1 |
    sed -n 's/.*RMS level dB: \(.*\)/\1/p' | tail -1
}

# The tone's level on the first channel of recording $1 from $3 s on for $4 s is that of clip $2
# within 0.5 dB (the card records four channels, the last two silent).
mixer_tone_check() {
  local clip out
  clip="$(mixer_rms -i "$2")"
  out="$(mixer_rms -ss "$3" -t "$4" -i "$1")"
  echo "RMS of the recording $out dB, of the clip $clip dB"
  check "abs($out - ($clip)) <= 0.5" "the tone at $out dB against the clip's $clip dB"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  source "$(dirname "$0")/checks.sh"
  "$@"
fi
