# The helpers the generator's end-to-end checks share (sourced after e2e-common.sh, once `record`,
# `width` and `height` are known): decoded pictures and the recording's PSNR frame by frame.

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
