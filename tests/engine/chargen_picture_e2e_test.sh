#!/usr/bin/env bash
# A picture by address end to end on the built modules, in real time, as a new user would drive it:
# a PNG served by `python3 -m http.server` on a free loopback port is added to the character
# generator with CharGenItemAdd and its address, while TarvoEngine plays a clip of colour bars to
# the simulated DekTec card through TarvoClient. Every recorded frame's picture rectangle is held
# against the PNG laid over the decoded clip frame by ffmpeg (PSNR 35 dB or more), and the server's
# log shows the one request the generator made.
#   chargen_picture_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=chargen-picture-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/tests/engine/chargen-e2e-common.sh"

bars_clip 5
# The picture: testsrc2's colours, gradients and digits, opaque; placed on even columns so that the
# 4:2:2 chroma of the recording and of the reference line up.
pic_width=320
pic_height=180
x=400
y=300
site="$work/site"
mkdir -p "$site"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${pic_width}x$pic_height:rate=1" -frames:v 1 \
  -pix_fmt rgb24 "$site/logo.png" || fail "cannot make the picture"

start_server "$site" || fail "the web server does not answer"
address="http://127.0.0.1:$server_port/logo.png"

chargen_on_playlist cg-picture
step CharGenItemAdd ID="$chargen" TargetIdent=logo "Item=$address" > /dev/null
step CharGenItemSetPosition ID="$chargen" TargetIdent=logo PosX="$x" PosY="$y" > /dev/null
size="$(step CharGenItemGetSize ID="$chargen" TargetIdent=logo)"
step CharGenItemShow ID="$chargen" TargetIdent=logo Fade=0 > /dev/null
step CharGenStartPlaylist ID="$chargen" TargetID="$playlist" > /dev/null
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null
sleep 4
engine_closed
stop_server

[ "$size" = "Width=$pic_width Height=$pic_height" ] ||
  fail "CharGenItemGetSize gives '$size' for a picture of $pic_width x $pic_height"
requests="$(grep -c 'GET /logo.png ' "$work/server.log" || true)"
[ "$requests" = 1 ] || fail "the server saw $requests requests for the picture: $(cat "$work/server.log")"

bars="$work/bars.yuv"
frame_of "$clip" 0 "$bars" || fail "cannot decode the clip"
# The reference: the PNG in the output's BT.709 limited range laid over the decoded clip frame.
ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv422p -s "${width}x$height" -i "$bars" -i "$site/logo.png" \
  -lavfi "[1:v]scale=out_color_matrix=bt709:out_range=tv,format=yuv422p[p];[0:v][p]overlay=$x:$y:format=yuv422" \
  -f rawvideo -pix_fmt yuv422p "$work/ref.yuv" || fail "cannot make the reference picture"
rect="$x $y $pic_width $pic_height"
per_frame "$rect" "$work/ref.yuv" "$work/pic.txt"
per_frame "$rect" "$bars" "$work/bare.txt"

# Every recorded frame shows the picture (35 dB or more), none of them the bare clip there.
paste "$work/pic.txt" "$work/bare.txt" | awk '
  function db(v) { return v == "inf" ? 1e9 : v + 0 }
  { n++; p = db($2); b = db($4); if (p >= 35) shown++; if (p < low || n == 1) low = p; if (b > bare) bare = b }
  END {
    printf "%d of %d recorded frames show the picture (%.1f dB at least; the bare clip there %.1f dB at most)\n",
      shown, n, low, bare
    exit !(n >= 50 && shown == n && bare < 35)
  }' || fail "the recording does not show the picture in every frame"
echo "PASS"
