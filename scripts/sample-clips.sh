# The sample clips of the main jobs (sourced, not run); each is made once and kept.

# 5 s of 1080i25 H.264 with a timecode, stereo AAC of a 1 kHz tone, a title and a side-car subtitle
# file.
make_scan_clip() {
  local clip="$1"
  [ -s "$clip" ] && return 0
  mkdir -p "$(dirname "$clip")"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -f lavfi -i sine=f=1000:r=48000 \
    -t 5 -ac 2 -vf tinterlace=interleave_top,fieldorder=tff -c:v libx264 -preset veryfast -flags +ildct+ilme \
    -x264-params tff=1 -pix_fmt yuv420p -c:a aac -timecode 10:00:00:00 -metadata title="Velmar sample" \
    -metadata:s:a:0 language=eng "$clip" || { rm -f "$clip"; return 1; }
  printf '1\r\n00:00:00,000 --> 00:00:02,000\r\nSample subtitle\r\n' > "${clip%.*}.en.srt"
}

# 5 s of 1080i25 colour bars with a full-scale 440 Hz tone in stereo PCM.
make_bars_clip() {
  local clip="$1"
  [ -s "$clip" ] && return 0
  mkdir -p "$(dirname "$clip")"
  ffmpeg -nostdin -v error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 \
    -f lavfi -i "aevalsrc=sin(2*PI*440*t):s=48000:c=stereo" -t 5 -vf setfield=tff -c:v libx264 -preset veryfast \
    -flags +ildct+ilme -x264-params tff=1 -pix_fmt yuv420p -c:a pcm_s16le "$clip" || { rm -f "$clip"; return 1; }
}
