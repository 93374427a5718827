#!/usr/bin/env bash
# A title's font file overwritten on disk while the title is on air, end to end on the built modules,
# in real time: TarvoEngine, seeing only the fonts of a private folder (FONTCONFIG_FILE), plays a
# clip of colour bars to the simulated DekTec card through TarvoClient with a character generator on
# the playlist and a title shown on it. While it plays, the title's face file is overwritten with cp
# (which truncates it, then writes) by a shorter face of the family, by another made the same size
# and by a longer one, and the title's text is set again after each: the engine answers, measures
# each text in the face its file holds now, records to the end and closes with exit 0.
#   chargen_font_file_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=chargen-font-file-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/tests/engine/chargen-e2e-common.sh"

dejavu=/usr/share/fonts/truetype/dejavu
fonts="$work/fonts"
mkdir -p "$fonts"
cp "$dejavu/DejaVuSans.ttf" "$fonts/face.ttf"
# Another family for fallbacks.
cp "$dejavu/DejaVuSerif-Bold.ttf" "$fonts/other.ttf"
printf '<?xml version="1.0"?>\n<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n' \
  "$fonts" "$work/font-cache" > "$work/fonts.conf"
export FONTCONFIG_FILE="$work/fonts.conf"

bars_clip 12
face="DejaVu Sans"
points=40
colour=0xFF00FFFF
colour_arg="$(calc "$colour - (1 << 32)")"
text="Corvane titles 21:00"

chargen_on_playlist cg-font-file
step CharGenItemAddText ID="$chargen" TargetIdent=title "TextString=$text" "Font=$face" TextType=0 \
  FontColor="$colour_arg" FontSize="$points" Outline=0 OutlineColor=0 BackgroundColor=0 > /dev/null
step CharGenItemSetPosition ID="$chargen" TargetIdent=title PosX=200 PosY=760 > /dev/null
step CharGenItemShow ID="$chargen" TargetIdent=title Fade=0 > /dev/null
step CharGenStartPlaylist ID="$chargen" TargetID="$playlist" > /dev/null
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null
started="$(now)"
# The title's width in `width`; the script fails when the engine does not answer.
title_width() {
  width="$(step CharGenItemGetSize ID="$chargen" TargetIdent=title | sed -n 's/^Width=\([0-9]*\) .*/\1/p')"
  [ -n "$width" ] || fail "no size of the title $1"
}
sleep 1
title_width "in the face as installed"
sans="$width"

# Each face over the file with the title on air, the title set again, a moment on air in it.
overwrite() {
  cp "$dejavu/$1" "$fonts/face.ttf" || fail "cannot copy $1"
  [ -z "${2:-}" ] || truncate -s "$2" "$fonts/face.ttf"
  step CharGenItemUpdateText ID="$chargen" TargetIdent=title "TextString=$text" > /dev/null
  sleep 1
  title_width "after $1 was written"
}
overwrite DejaVuSansCondensed.ttf
condensed="$width"
overwrite DejaVuSans-ExtraLight.ttf "$(stat -c %s "$dejavu/DejaVuSansCondensed.ttf")"
light="$width"
overwrite DejaVuSans-Bold.ttf
bold="$width"
played="$(elapsed)"
engine_closed
echo "Title widths: DejaVu Sans $sans, Condensed $condensed, ExtraLight (as long as Condensed) $light," \
  "Bold $bold; closed $played s after the play started"

check "$condensed < $sans" "the title is as wide in DejaVu Sans Condensed ($condensed) as in DejaVu Sans ($sans)"
check "$light > $condensed" "the title is no wider in the ExtraLight face ($light) than in Condensed ($condensed)"
check "$bold > $sans" "the title is no wider in DejaVu Sans Bold ($bold) than in DejaVu Sans ($sans)"
# Frames to the close: a card's output that stopped while the engine answered would show here.
frames="$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
  "$record")" || fail "ffprobe cannot read the recording"
echo "Recorded frames: $frames"
check "$frames >= 25 * ($played - 3)" "the recording has $frames frames for $played s of play"
echo "PASS: the engine drew the title on while its font file was overwritten"
