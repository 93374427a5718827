#!/usr/bin/env bash
# Titles taken off with a fade and put straight back, end to end on the built modules, in real time:
# TarvoEngine plays a clip of colour bars to the simulated DekTec card through TarvoClient with a
# character generator on the playlist and two titles shown on it. While it plays, each title is
# hidden with a fade and at once shown again without one, the second with a new text in between, as
# an operator takes a title off and puts it back. The recording's last second is held against the
# reference program's picture of each title drawn on the decoded clip frame (PSNR over the title's
# rectangle), and CharGenItemVisible must answer "true" for both.
#   chargen_show_back_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=chargen-show-back-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/tests/engine/chargen-e2e-common.sh"
bars_clip 10
face="DejaVu Sans"
points=40
colour=0xFF00FFFF
colour_arg="$(calc "$colour - (1 << 32)")"
fade=400
# The titles: identifier, text at the start, text after the change, place.
first=(t3 "Third line" "Third line" 120 300)
second=(title "Late news" "Late news 23:00" 120 700)

chargen_on_playlist cg-show-back
for title in first second; do
  declare -n t="$title"
  step CharGenItemAddText ID="$chargen" TargetIdent="${t[0]}" "TextString=${t[1]}" "Font=$face" TextType=0 \
    FontColor="$colour_arg" FontSize="$points" Outline=0 OutlineColor=0 BackgroundColor=0 > /dev/null
  step CharGenItemSetPosition ID="$chargen" TargetIdent="${t[0]}" PosX="${t[3]}" PosY="${t[4]}" > /dev/null
  step CharGenItemShow ID="$chargen" TargetIdent="${t[0]}" Fade=0 > /dev/null
  unset -n t
done
step CharGenStartPlaylist ID="$chargen" TargetID="$playlist" > /dev/null
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null
sleep 2
step CharGenItemHide ID="$chargen" TargetIdent="${first[0]}" Fade="$fade" > /dev/null
step CharGenItemShow ID="$chargen" TargetIdent="${first[0]}" Fade=0 > /dev/null
step CharGenItemHide ID="$chargen" TargetIdent="${second[0]}" Fade="$fade" > /dev/null
step CharGenItemUpdateText ID="$chargen" TargetIdent="${second[0]}" "TextString=${second[2]}" > /dev/null
step CharGenItemShow ID="$chargen" TargetIdent="${second[0]}" Fade=0 > /dev/null
# The fade's time and more: the last second recorded after it shows how the titles stay.
sleep 3
visible1="$(step CharGenItemVisible ID="$chargen" TargetIdent="${first[0]}")"
visible2="$(step CharGenItemVisible ID="$chargen" TargetIdent="${second[0]}")"
engine_closed
[ "$visible1" = "true" ] && [ "$visible2" = "true" ] ||
  fail "CharGenItemVisible answers '$visible1' and '$visible2' after the shows"

bars="$work/bars.yuv"
frame_of "$clip" 0 "$bars" || fail "cannot decode the clip"
for title in first second; do
  declare -n t="$title"
  rect="$("$bin/cg_text_reference" "$bars" "$work/${t[0]}.yuv" $width $height "$face" $points $colour \
    "${t[3]}" "${t[4]}" "${t[2]}")" || fail "the reference program failed"
  echo "Title ${t[0]} ('${t[2]}'): $rect"
  per_frame "$rect" "$work/${t[0]}.yuv" "$work/${t[0]}.txt"
  unset -n t
done

python3 - "$work" "${first[0]}" "${second[0]}" <<'PY' || fail "a title is not back on the picture"
import sys

work, *titles = sys.argv[1:]
problems = []
for title in titles:
    db = {}
    for line in open(f"{work}/{title}.txt"):
        n, value = line.split()
        db[int(n)] = float("inf") if value == "inf" else float(value)
    frames = sorted(db)
    last = frames[-25:]
    bad = [n for n in last if db[n] < 35.0]
    print(f"{title}: frames {last[0]}-{last[-1]} at {min(db[n] for n in last):.1f} dB or more")
    if len(frames) < 75:
        problems.append(f"only {len(frames)} frames recorded")
    if bad:
        problems.append(f"{title} is not as the reference in frames {bad[:5]} (PSNR {[db[n] for n in bad[:5]]} dB)")
if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
echo "PASS"
