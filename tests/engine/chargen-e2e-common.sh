# The helpers the generator's end-to-end checks share (sourced after e2e-common.sh): the clip, the
# engine with a character generator on its playlist and its close, decoded pictures and the
# recording's PSNR frame by frame.

# Colour bars of $1 seconds (`clip`, `width` x `height`): they do not move, so one decoded picture of
# them stands for every frame of the clip and each recorded frame can be held against it, whatever
# frame of the clip it carries.
bars_clip() {
  clip="$work/bars.mov"
  width=1920
  height=1080
  ffmpeg -nostdin -v error -y -f lavfi -i smptehdbars=size=${width}x$height:rate=25 -f lavfi -i "sine=f=440:r=48000" \
    -t "$1" -ac 2 -vf setfield=tff -c:v libx264 -preset veryfast -flags +ildct+ilme -x264-params tff=1 \
    -pix_fmt yuv420p -c:a pcm_s16le "$clip" || fail "cannot make $clip"
}
# The engine started with a playlist of the clip in the card's format (`playlist`) and a character
# generator (`chargen`), both named $1.
chargen_on_playlist() {
  engine_start
  playlist="$(step PlaylistCreate Ident="$1")"
  [ "$(step PlaylistItemAdd ID="$playlist" Item="$clip" Params= Position=-1 UniqueID=0)" -ge 0 ] || fail "cannot add $clip"
  playlist_in_card_format "$playlist"
  chargen="$(step CharGenCreate Ident="$1")"
}
# Seconds from the start of the play (`started`) to the time $1 (elapsed: to now).
elapsed_at() { calc "round($1 - $started, 3)"; }
elapsed() { elapsed_at "$(now)"; }
# EngineClose, and the engine gone within 10 s with exit 0.
engine_closed() {
  call EngineClose > /dev/null 2>&1
  engine_ended 100 || fail "TarvoEngine still runs 10 s after EngineClose"
  engine_wait || fail "TarvoEngine ended with $? after EngineClose"
}

# Pictures as raw planar 4:2:2: frame $2 of file $1 into $3.
frame_of() {
  ffmpeg -nostdin -v error -y -i "$1" -vf "select=eq(n\,$2),format=yuv422p" -frames:v 1 -f rawvideo "$3"
}
# Per recorded frame, the PSNR over the rectangle $1 (the whole picture for "") against the raw
# picture $2, as "frame psnr" lines in $3; per field (top field first, two lines a frame) with
# "fields" in $4, the rectangle's top and height made even.
per_frame() {
  local crop="" split="" order=""
  if [ -n "$1" ]; then
    read -r cx cy cw ch <<< "$1"
    [ "${4:-}" = fields ] && { cy=$((cy / 2 * 2)); ch=$(((ch + 1) / 2 * 2)); split=",separatefields"; order=",setfield=tff"; }
    crop=",crop=$cw:$ch:$cx:$cy"
  fi
  ffmpeg -nostdin -hide_banner -i "$record" -stream_loop -1 -f rawvideo -pix_fmt yuv422p -s "${width}x$height" -i "$2" \
    -lavfi "[0:v]format=yuv422p$crop$split[a];[1:v]null$order$crop$split[b];[a][b]psnr=stats_file=$3.log:shortest=1" \
    -f null - > /dev/null 2>&1 || fail "ffmpeg cannot compare the recording"
  sed -n 's/.*n:\([0-9]*\).*psnr_avg:\([^ ]*\).*/\1 \2/p' "$3.log" > "$3"
  [ -s "$3" ] || fail "no frames compared"
}
