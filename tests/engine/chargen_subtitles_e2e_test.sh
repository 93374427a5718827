#!/usr/bin/env bash
# A shape and subtitles end to end on the built modules, in real time, as a new user would drive
# them: TarvoEngine plays a clip of colour bars to the simulated DekTec card through TarvoClient
# with a character generator on the playlist, showing a star with an outline and a subtitles item
# of an SRT file with known times. The recording is then held, frame by frame, against the
# reference program's pictures on the decoded clip frame: the star on every frame, each subtitle in
# its span and nothing between them. A malformed SRT added meanwhile is answered with an error, and
# the star stays on air.
#   chargen_subtitles_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=chargen-subtitles-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/tests/engine/chargen-e2e-common.sh"

bars_clip 10
rate=25
# The star: the generator's default graphics size, its outline inside it; colours as the reference
# program takes them (0xAABBGGRR) beside their names.
star_x=1400
star_y=100
star_size=256
star_outline=4
# The subtitles: one line each, in spans of 1 s and 1.5 s with a gap of 1 s between them.
face="DejaVu Sans"
points=40
sub_x=300
sub_y=850
texts=("First subtitle" "And the second one")
starts=(1.0 3.0)
ends=(2.0 4.5)
cat > "$work/subtitles.srt" <<SRT
1
00:00:01,000 --> 00:00:02,000
${texts[0]}

2
00:00:03,000 --> 00:00:04,500
${texts[1]}
SRT
printf '1\nno time line in this block\n' > "$work/malformed.srt"

chargen_on_playlist cg-subtitles
step CharGenItemAddGeo ID="$chargen" TargetIdent=star Shape=star Color=Yellow Outline="$star_outline" \
  OutlineColor=Blue Rounded= Sides= Inset= > /dev/null
step CharGenItemSetPosition ID="$chargen" TargetIdent=star PosX="$star_x" PosY="$star_y" > /dev/null
step CharGenItemShow ID="$chargen" TargetIdent=star Fade=0 > /dev/null
# The subtitles item as a description naming the file: its face, size and colour, measured afresh
# for every subtitle.
step CharGenItemAddSubtitle ID="$chargen" \
  "Item=<cg-item path='$work/subtitles.srt'><cg-props scale='no-scale'/><text face='$face' font-size='$points' color='Aqua'/></cg-item>" \
  > /dev/null
step CharGenItemSetPosition ID="$chargen" TargetIdent=Subtitle PosX="$sub_x" PosY="$sub_y" > /dev/null
step CharGenItemShow ID="$chargen" TargetIdent=Subtitle Fade=0 > /dev/null
step CharGenStartPlaylist ID="$chargen" TargetID="$playlist" > /dev/null
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null
started="$(now)"

# After the last subtitle, the item goes and a malformed file is refused; the star plays on.
sleep 5.5
step CharGenItemRemoveSubtitle ID="$chargen" > /dev/null
refused_at="$(elapsed)"
if answer="$(call CharGenItemAddSubtitle ID="$chargen" "Item=$work/malformed.srt" 2>&1)"; then
  fail "CharGenItemAddSubtitle of a malformed SRT answered '$answer'"
fi
echo "A malformed SRT at $refused_at s: $answer"
case "$answer" in *"the subtitle file was not read"*) ;; *) fail "the error does not say why: '$answer'" ;; esac
# The star plays on after the refusal: the engine is closed 7 s into the clip, or a little after the
# refusal where the calls took longer (each call is a process of its own, slow on a busy machine:
# the clip's last 3 s leave room for them).
sleep "$(calc "max(0.3, 7.0 - ($(now) - $started))")"
closed_at="$(elapsed)"
engine_closed
check "$closed_at < 10" "the clip ended before the engine was closed ($closed_at s)"

# The references: the star on the bars, and each subtitle on that; the subtitle rectangle holds
# either text.
bars="$work/bars.yuv"
frame_of "$clip" 0 "$bars" || fail "cannot decode the clip"
star_rect="$("$bin/cg_text_reference" --star "$bars" "$work/star.yuv" $width $height 0xFF00FFFF 0xFFFF0000 \
  $star_outline $star_x $star_y $star_size)" || fail "the reference program failed"
sub_w=0
sub_h=0
for i in 0 1; do
  rect="$("$bin/cg_text_reference" "$work/star.yuv" "$work/sub$i.yuv" $width $height "$face" $points 0xFFFFFF00 \
    $sub_x $sub_y "${texts[$i]}")" || fail "the reference program failed"
  read -r _ _ w h <<< "$rect"
  sub_w=$((w > sub_w ? w : sub_w))
  sub_h=$((h > sub_h ? h : sub_h))
done
sub_rect="$sub_x $sub_y $sub_w $sub_h"
echo "Star rectangle: $star_rect; subtitle rectangle: $sub_rect"
per_frame "$star_rect" "$work/star.yuv" "$work/star.txt"
per_frame "$sub_rect" "$work/star.yuv" "$work/bare.txt"
per_frame "$sub_rect" "$work/sub0.yuv" "$work/sub0.txt"
per_frame "$sub_rect" "$work/sub1.yuv" "$work/sub1.txt"

# Each frame's subtitle place is bare, the first or the second subtitle (35 dB or more against its
# reference). The runs must come in that order, each subtitle for its span in frames and the gap
# between them as long as the file has it; the star is on every frame.
python3 - "$work" "$rate" "$refused_at" "${starts[@]}" "${ends[@]}" <<'PY' || fail "the recording does not show the star and subtitles as asked"
import sys

work = sys.argv[1]
rate, refused_at = float(sys.argv[2]), float(sys.argv[3])
starts, ends = list(map(float, sys.argv[4:6])), list(map(float, sys.argv[6:8]))

def db(name):
    out = {}
    for line in open(f"{work}/{name}.txt"):
        n, value = line.split()
        out[int(n)] = float("inf") if value == "inf" else float(value)
    return out

star, bare, sub0, sub1 = (db(n) for n in ("star", "bare", "sub0", "sub1"))
frames = sorted(star)
ok = lambda v: v >= 35.0
problems = []
# The card's first frames may precede the clip's (as the playout check allows, up to two).
begin = next((n for n in frames[:3] if ok(star[n])), None)
if begin is None:
    print(f"none of the recording's first frames shows the star: {[star[n] for n in frames[:3]]}")
    sys.exit(1)
frames = [n for n in frames if n >= begin]
bad = [n for n in frames if not ok(star[n])]
if bad:
    problems.append(f"the star is missing or wrong on frames {bad[:5]} (PSNR {[star[n] for n in bad[:5]]} dB)")

def state(n):
    kinds = [k for k, table in (("-", bare), ("1", sub0), ("2", sub1)) if ok(table[n])]
    return kinds[0] if len(kinds) == 1 else "?"

states = "".join(state(n) for n in frames)
runs = []
for n, s in zip(frames, states):
    if runs and runs[-1][0] == s:
        runs[-1][2] = n
    else:
        runs.append([s, n, n])
print("Subtitle place by frame, as runs (state first-last): " +
      ", ".join(f"{s} {a}-{b}" for s, a, b in runs))
if [r[0] for r in runs] != ["-", "1", "-", "2", "-"]:
    problems.append(f"the subtitle place should be bare, first, bare, second, bare: {[r[0] for r in runs]}")
else:
    # Both ends of a span are shown: the frames whose times lie in [start, end].
    for (s, a, b), start, end in ((runs[1], starts[0], ends[0]), (runs[3], starts[1], ends[1])):
        want = round((end - start) * rate) + 1
        if abs((b - a + 1) - want) > 1:
            problems.append(f"subtitle {s} shows on {b - a + 1} frames, not {want}")
    gap = runs[3][1] - runs[1][1]
    if abs(gap - round((starts[1] - starts[0]) * rate)) > 1:
        problems.append(f"the second subtitle starts {gap} frames after the first")
    # The frame times start with the play: the first subtitle comes at its time, within the
    # frames the card holds before the play reaches it.
    lead = runs[1][1] - begin - starts[0] * rate
    print(f"The first subtitle comes {lead:+.0f} frames from its time in the file")
    if not -2 <= lead <= 6:
        problems.append(f"the first subtitle comes {lead:+.0f} frames from its time")
if frames[-1] - begin < (refused_at + 0.5) * rate:
    problems.append(f"the recording ends at frame {frames[-1]}, before the malformed SRT's call had passed")
for n in (begin + 5, runs[1][1] + 5 if len(runs) > 1 else begin, frames[-1]):
    print(f"Frame {n}: star {star[n]} dB, bare {bare[n]} dB, first {sub0[n]} dB, second {sub1[n]} dB")
if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
echo "PASS"
