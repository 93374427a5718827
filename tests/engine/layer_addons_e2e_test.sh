#!/usr/bin/env bash
# A playlist that is a mixer's layer keeps what is attached to it, end to end on the built modules in
# real time: the title of a character generator on the list shows in the mixer's output (the list a
# quarter of the picture), and a writer started on the list records the list with its title. The
# renderer plays the list to the simulated DekTec card, then is started on the mixer: the card
# switches to it, whose lower right quarter is its black background. The title's rectangle is white
# where the bars are at most 75% white.
#   layer_addons_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=layer-addons-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/tests/engine/chargen-e2e-common.sh"
value() { sed -n "s/.*[ ^]$1=\([^ ]*\).*/\1/p" <<< " $2"; }
bars_clip 10

chargen_on_playlist layer
step CharGenItemAddText ID="$chargen" TargetIdent=title "TextString=Title on the list" "Font=DejaVu Sans" TextType=0 \
  FontColor=-1 FontSize=60 Outline=0 OutlineColor=0 BackgroundColor=0 > /dev/null
step CharGenItemSetPosition ID="$chargen" TargetIdent=title PosX=120 PosY=100 > /dev/null
step CharGenStartPlaylist ID="$chargen" TargetID="$playlist" > /dev/null
step CharGenItemShow ID="$chargen" TargetIdent=title Fade=0 > /dev/null
size="$(step CharGenItemGetSize ID="$chargen" TargetIdent=title)"
title="120 100 $(value Width "$size") $(value Height "$size")"
read -r tx ty tw th <<< "$title"
mixed_title="$((tx / 2)) $((ty / 2)) $((tw / 2)) $((th / 2))"
background="960 540 960 540"

mixer="$(step MixerCreate Ident=mix)"
mixer_format="$(grep -n '^HD1080-50i ' <<< "$(step MixerVideoFormatGetList ID="$mixer")" | cut -d: -f1)"
[ -n "$mixer_format" ] || fail "the mixer offers no HD1080-50i"
step MixerVideoFormatSet ID="$mixer" TargetID=$((mixer_format - 1)) sColorSpace= > /dev/null
[ "$(step MixerLayerAddPlaylist ID="$mixer" TargetID="$playlist" TargetIdent=main)" = "true" ] || fail "no layer"
step MixerLayerSetSize ID="$mixer" TargetIdent=main Width=0.5 Height=0.5 > /dev/null
step MixerLayerShow ID="$mixer" TargetIdent=main Fade=0 > /dev/null
step PlaylistPlay ID="$playlist" > /dev/null
renderer="$(step RendererCreate Ident=air)"
device="$(grep -n 'DekTec' <<< "$(step RendererDeviceGetList ID="$renderer")" | head -1 | cut -d: -f1)"
[ -n "$device" ] || fail "no DekTec output in the renderer's device list"
step RendererDeviceSet ID="$renderer" TargetID=$((device - 1)) > /dev/null
found="$(step RendererVideoFormatGet ID="$renderer" VideoWidth=1920 VideoHeight=1080 VideoAspectX=-1 VideoAspectY=-1 \
  VideoInterlace=1 VideoFrameRate=25)"
[ "$found" -gt 0 ] || fail "the renderer offers no 1080i50 format"
step RendererVideoFormatSet ID="$renderer" TargetID=$((found - 1)) sColorSpace= > /dev/null
step RendererStartPlaylist ID="$renderer" TargetID="$playlist" > /dev/null
sleep 1
step RendererStartMixer ID="$renderer" TargetID="$mixer" > /dev/null
# A sanitizer build draws the generator's overlay on the list's planar frames too slowly for the
# mixer's pull, which takes the list's frames as they come: there the mixer's output is not held to
# the title, only the list's own recording.
sanitizer=0
grep -qE '^CORVANE_(ASAN|TSAN):BOOL=ON$' "$build/CMakeCache.txt" && sanitizer=1

writer="$(step WriterCreate Ident=list-rec)"
step WriterNameSet ID="$writer" Name="$work/list.mp4" Config= > /dev/null
step WriterStartPlaylist ID="$writer" TargetID="$playlist" > /dev/null
sleep 2.5
step WriterClose ID="$writer" Fast=false > /dev/null
engine_closed

# The brightest luma of rectangle $2 ("x y w h") in each of $3 frames of file $1 from second $4, one
# a line. The close takes the generator off the list before the list stops: the last frames are
# not looked at.
brightest() {
  read -r rx ry rw rh <<< "$2"
  ffmpeg -nostdin -v error -ss "$4" -i "$1" -vf "crop=$rw:$rh:$rx:$ry,signalstats,metadata=print:key=lavfi.signalstats.YMAX:file=-" \
    -frames:v "$3" -f null - | sed -n 's/.*YMAX=\([0-9]*\).*/\1/p'
}
bars="$(brightest "$clip" "$title" 1 1 | head -1)"
[ -n "$bars" ] || fail "no picture of the clip"
check "$bars < 200" "the bars alone are white ($bars) in the title's rectangle $title"
# The card plays the whole run; the writer, started last and encoding on a busy machine, may drop
# pictures, but records the list.
entries=("$work/list.mp4 10 0.2|$title")
[ "$sanitizer" = 1 ] || entries=("$record 50 3|$mixed_title" "${entries[@]}")
for entry in "${entries[@]}"; do
  read -r file least from <<< "${entry%|*}"
  frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$file")"
  check "${frames:-0} >= $least" "$file holds ${frames:-no} frames"
  lines="$(brightest "$file" "${entry#*|}" 5 "$from")"
  [ -n "$lines" ] || fail "no picture of $file"
  while read -r y; do
    check "$y >= 210" "no title in $file (the brightest luma of its rectangle is $y)"
  done <<< "$lines"
done
while read -r y; do
  check "$y < 40" "the card does not play the mixer: its lower right quarter reaches $y"
done <<< "$(brightest "$record" "$background" 5 3)"
echo "The title in the mixer's output and in the list's recording; the bars alone reach $bars"
