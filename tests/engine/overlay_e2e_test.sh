#!/usr/bin/env bash
# End to end on the built modules, in real time, as a new user would try the HTML overlay:
# TarvoEngine plays a 1080i50 clip to the simulated DekTec card with an HTML overlay (a local
# lower-third page) on the playlist, placed and shown through TarvoClient, then hidden, shown again
# with a page of a web server loaded on air, and then given an address that nobody answers. The
# recording carries the page at its place while shown (with the pointer at the mouse's point), the
# clip alone while hidden, the web server's page from shortly after its load, and that page still
# after the failed load (never an error page).
#   overlay_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=overlay-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/scripts/sample-clips.sh"

clip="$work/bars.mov"
make_bars_clip "$clip" || fail "cannot make $clip"
page="$work/lower-third.html"
cat > "$page" <<'HTML'
<html style="height:100%"><body style="margin:0;height:100%;background:transparent">
<div style="width:100%;height:100%;background:rgb(10,200,30)"></div></body></html>
HTML
site="$work/site"
mkdir -p "$site"
# Once loaded, the page asks for one more address, so that the server's log tells the load's end.
cat > "$site/red.html" <<'HTML'
<html style="height:100%"><body style="margin:0;height:100%;background:rgb(200,20,30)"
onload="fetch('/loaded').catch(function(){})"></body></html>
HTML
start_server "$site" || fail "the web server does not answer"
refused="http://127.0.0.1:$(free_port)/page.html"

engine_start
playlist="$(step PlaylistCreate Ident=overlay)"
[ "$(step PlaylistItemAdd ID="$playlist" Item="$clip" Params= Position=-1 UniqueID=0)" -ge 0 ] || fail "cannot add $clip"
playlist_in_card_format "$playlist"
overlay="$(step OverlayHTMLCreate Ident=lower-third)"
step OverlayHTMLItemLoad ID="$overlay" Item="$page" > /dev/null
step OverlayHTMLSetPosition ID="$overlay" PosX=200 PosY=600 > /dev/null
step OverlayHTMLSetSize ID="$overlay" SizeX=400 SizeY=100 > /dev/null
step OverlayHTMLShow ID="$overlay" > /dev/null
step OverlayHTMLSetMouse ID="$overlay" Kind=move X=300 Y=30 Extra=0 > /dev/null
step OverlayHTMLStartPlaylist ID="$overlay" TargetID="$playlist" > /dev/null
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null
sleep 2.5
step OverlayHTMLHide ID="$overlay" > /dev/null
sleep 1.5
step OverlayHTMLShow ID="$overlay" > /dev/null
step OverlayHTMLItemLoad ID="$overlay" Item="http://127.0.0.1:$server_port/red.html" > /dev/null
server_requested /loaded 300 || fail "the web page loaded on air did not load: $(cat "$work/server.log")"
sleep 1.5
step OverlayHTMLItemLoad ID="$overlay" Item="$refused" > /dev/null
sleep 1.5
call EngineClose > /dev/null 2>&1
engine_ended 100 || fail "TarvoEngine still runs after EngineClose"
engine_wait || fail "TarvoEngine ended with $?"

# The mean Y Cb Cr (the card's BT.709 studio range) of a rectangle of recorded frame $1: x y w h.
mean_ycbcr() {
  ffmpeg -nostdin -v error -i "$record" -vf "select=eq(n\,$1),crop=$4:$5:$2:$3,format=yuv444p" -frames:v 1 \
    -f rawvideo - | python3 -c "
import sys
d = sys.stdin.buffer.read()
n = len(d) // 3
print(' '.join(str(round(sum(d[i * n:(i + 1) * n]) / n)) for i in range(3)) if n else '')"
}
near() { calc "all(abs(a - b) <= $3 for a, b in zip(map(int, '$1'.split()), map(int, '$2'.split())))"; }
# rgb(10, 200, 30) and rgb(200, 20, 30) in BT.709 studio range.
green="142 72 51"
red="67 114 207"
frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$record")"
[ "${frames:-0}" -ge 90 ] || fail "only '${frames}' frames recorded"

# Shown: the page fills its rectangle (inside its edges), the bars around it are the clip's.
shown="$(mean_ycbcr 40 220 615 260 70)"
echo "Frame 40 inside the overlay: $shown"
[ "$(near "$shown" "$green" 6)" = "True" ] || fail "the page is not at its place in frame 40: $shown"
# The pointer the engine puts on the page: its white tip at the point (300, 30) of the page.
pointer="$(mean_ycbcr 40 501 633 3 8)"
echo "Frame 40 at the pointer: $pointer"
[ "$(calc "${pointer%% *} >= 200")" = "True" ] || fail "no pointer at the mouse's point: $pointer"
beside="$(mean_ycbcr 40 220 720 360 40)"
[ "$(near "$beside" "$green" 20)" = "False" ] || fail "the page reaches below its rectangle: $beside"

# The page's rectangle in every frame: green (the first page), red (the web server's page), light
# (an error page) or other (the clip). Hidden, the clip alone shows there; shown again, the page
# loaded on air comes and stays until the end, after the failed load too.
kinds="$(ffmpeg -nostdin -v error -i "$record" -vf "crop=360:70:220:615,scale=36:7:flags=area,format=yuv444p" \
  -f rawvideo - | python3 -c "
import sys
n = 36 * 7
d = sys.stdin.buffer.read()
green, red = (list(map(int, a.split())) for a in sys.argv[1:3])
near = lambda m, want: all(abs(a - b) <= 6 for a, b in zip(m, want))
kinds = ''
for f in range(len(d) // (3 * n)):
    m = [sum(d[f * 3 * n + i * n:f * 3 * n + (i + 1) * n]) / n for i in range(3)]
    kinds += 'g' if near(m, green) else 'r' if near(m, red) else 'w' if m[0] > 180 else '.'
print(kinds)
" "$green" "$red")" || fail "cannot read the recording"
echo "The page's rectangle frame by frame (g first page, r web page, w light, . clip): $kinds"
python3 - "$kinds" <<'PY' || fail "the overlay's pages are not on the frames as loaded"
import re, sys
kinds = sys.argv[1]
shown = re.search(r'g{25,}', kinds)
assert shown, 'the first page never shows for a second'
hidden = re.search(r'\.{25,}', kinds[shown.end():])
assert hidden, 'no second of the clip alone after OverlayHTMLHide'
again = shown.end() + hidden.end()
assert 'r' in kinds[again:], 'the page loaded on air never shows'
assert 'w' not in kinds, 'a light page (an error page) covers the programme'
assert re.search(r'r{25,}$', kinds), 'the web page does not stay to the end, after the failed load'
PY
echo "PASS"
