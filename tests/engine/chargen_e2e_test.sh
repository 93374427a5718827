#!/usr/bin/env bash
# Titles end to end on the built modules, in real time, as a new user would drive them: TarvoEngine
# plays a clip of colour bars to the simulated DekTec card through TarvoClient with a character
# generator on the playlist; a text item is added, shown with a fade, moved and deleted while it
# plays. The recording is then held, frame by frame, against the clip and against the reference
# program's picture of the text drawn on the decoded clip frame (PSNR over the text's rectangle).
#   chargen_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=chargen-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/tests/engine/chargen-e2e-common.sh"
bars_clip 12
# The title: opaque yellow (0xAABBGGRR, as the client writes a colour: a signed 32-bit number), so
# that the colour's channel order and matrix show.
face="DejaVu Sans"
points=40
colour=0xFF00FFFF
colour_arg="$(calc "$colour - (1 << 32)")"
text="Corvane titles 21:00"
fade=400
x1=200
y1=760
x2=1100
y2=140
# The pause between the changes: the fade, then enough frames to check each state.
pause=1.0

chargen_on_playlist cg-e2e
step CharGenItemAddText ID="$chargen" TargetIdent=title "TextString=$text" "Font=$face" TextType=0 \
  FontColor="$colour_arg" FontSize="$points" Outline=0 OutlineColor=0 BackgroundColor=0 > /dev/null
step CharGenItemSetPosition ID="$chargen" TargetIdent=title PosX="$x1" PosY="$y1" > /dev/null
step CharGenStartPlaylist ID="$chargen" TargetID="$playlist" > /dev/null
size="$(step CharGenItemGetSize ID="$chargen" TargetIdent=title)"
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null
started="$(now)"

# The changes while it plays, each with the times of its call and of its reply.
sleep 1
show_from="$(now)"
step CharGenItemShow ID="$chargen" TargetIdent=title Fade="$fade" > /dev/null
show_to="$(now)"
sleep "$pause"
visible="$(step CharGenItemVisible ID="$chargen" TargetIdent=title)"
move_from="$(now)"
step CharGenItemSetPosition ID="$chargen" TargetIdent=title PosX="$x2" PosY="$y2" > /dev/null
move_to="$(now)"
sleep "$pause"
delete_from="$(now)"
step CharGenItemDelete ID="$chargen" TargetIdent=title > /dev/null
delete_to="$(now)"
# Long enough for the deletion to reach the card (the bound on the delay checked below).
max_delay=2
sleep "$max_delay"
closed_at="$(elapsed)"
engine_closed
echo "Calls (s after the play started): show $(elapsed_at "$show_from")..$(elapsed_at "$show_to")," \
  "move $(elapsed_at "$move_from")..$(elapsed_at "$move_to"), delete $(elapsed_at "$delete_from")..$(elapsed_at "$delete_to");" \
  "closed at $closed_at"
[ "$visible" = "true" ] || fail "CharGenItemVisible is '$visible' after CharGenItemShow"
check "$closed_at < 12" "the clip ended before the engine was closed ($closed_at s)"

bars="$work/bars.yuv"
frame_of "$clip" 0 "$bars" || fail "cannot decode the clip"
# The reference pictures of the title at its two places, and their rectangles ("x y w h").
rect1="$("$bin/cg_text_reference" "$bars" "$work/title1.yuv" $width $height "$face" $points $colour $x1 $y1 "$text")" ||
  fail "the reference program failed"
rect2="$("$bin/cg_text_reference" "$bars" "$work/title2.yuv" $width $height "$face" $points $colour $x2 $y2 "$text")" ||
  fail "the reference program failed"
read -r _ _ text_width text_height <<< "$rect1"
[ "$size" = "Width=$text_width Height=$text_height" ] ||
  fail "CharGenItemGetSize gives '$size' for a text that pango lays out in $text_width x $text_height"
echo "Title rectangles: $rect1 / $rect2"

per_frame "$rect1" "$bars" "$work/bare1.txt"
per_frame "$rect1" "$work/title1.yuv" "$work/title1.txt"
per_frame "$rect2" "$bars" "$work/bare2.txt"
per_frame "$rect2" "$work/title2.yuv" "$work/title2.txt"
per_frame "" "$bars" "$work/whole.txt"
per_frame "$rect1" "$bars" "$work/fields1.txt" fields

# The recording frame by frame: each place bare (as the clip, 35 dB or more), titled (as the
# reference, 35 dB or more) or in between (the fade). The first frames that change fix when each
# change reached the card; their distances must be those of the calls, each reached within
# max_delay, and the states between them must hold.
python3 - "$work" "$started" "$show_from" "$show_to" "$move_from" "$move_to" "$delete_from" "$delete_to" "$fade" \
  "$max_delay" <<'PY' || fail "the recording does not show the titles as asked"
import sys

work = sys.argv[1]
started, *calls = map(float, sys.argv[2:9])
fade_ms, max_delay = map(float, sys.argv[9:])
calls = [(calls[i] - started, calls[i + 1] - started) for i in (0, 2, 4)]
rate = 25.0

def db(path):
    out = {}
    for line in open(f"{work}/{path}"):
        n, value = line.split()
        out[int(n)] = float("inf") if value == "inf" else float(value)
    return out

bare1, title1, bare2, title2, whole = (db(f + ".txt") for f in ("bare1", "title1", "bare2", "title2", "whole"))
# ffmpeg counts the frames from 1.
frames = sorted(whole)
ok = lambda v: v >= 35.0
problems = []

def first(frames_from, test, what):
    for n in frames_from:
        if test(n):
            return n
    problems.append(f"the recording never shows {what}")
    return None

shown = first(frames, lambda n: not ok(bare1[n]), "the title coming")
titled = shown is not None and first([n for n in frames if n >= shown], lambda n: ok(title1[n]), "the title in full")
moved = shown is not None and first([n for n in frames if n > shown], lambda n: not ok(bare2[n]), "the title moved")
deleted = moved and first([n for n in frames if n > moved], lambda n: ok(bare2[n]), "the title deleted")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"Recorded frames: the title comes at {shown}, is in full at {titled}, moves at {moved}, goes at {deleted}")

# Each change reaches the card as long after its call as the others (the frames between the
# card's start and the play's, and the frames queued before the card), within max_delay. A change
# took effect between its call and its reply, so its delay lies in that span; the spans, widened by
# a few frames of the card's pace, must meet.
spans = [(n / rate - to, n / rate - since) for n, (since, to) in zip((shown, moved, deleted), calls)]
print("Delays from the call to the card: " + ", ".join(f"{lo:.2f}..{hi:.2f} s" for lo, hi in spans))
slack = 4 / rate
if max(lo for lo, _ in spans) - min(hi for _, hi in spans) > 2 * slack:
    problems.append(f"the changes reach the card after delays that do not agree: {spans}")
if max(lo for lo, _ in spans) > max_delay:
    problems.append(f"a change took more than {max_delay} s to reach the card: {spans}")
if min(hi for _, hi in spans) < -slack:
    problems.append(f"a change reached the card before its call: {spans}")

# The fade: its frames (or fields) between the bare and the full title, as long as asked.
fade_frames = titled - shown
if not (fade_ms / 1000 * rate * 0.5 <= fade_frames <= fade_ms / 1000 * rate + 3):
    problems.append(f"the {fade_ms:.0f} ms fade took {fade_frames} frames")
fading = [title1[n] for n in range(shown, titled)]
if any(ok(v) for v in fading):
    problems.append("the title was in full during its fade")
# Field by field (fields 2n - 1 and 2n of frame n), around the frames of the fade: each field from
# the first that changes to the last takes the fade one step further (less of the bare clip than the
# two fields before it: the two fields of a still title hold different rows of its glyphs, so they
# differ by a little), for as many fields as the fade lasts.
fields = db("fields1.txt")
window = [f for f in range(2 * shown - 4, 2 * titled + 3) if f in fields and f - 1 in fields and f - 2 in fields]
stepped = [f for f in window if fields[f] < min(fields[f - 1], fields[f - 2]) - 0.1]
fade_fields = fade_ms / 1000 * 2 * rate
if not stepped or stepped != list(range(stepped[0], stepped[-1] + 1)):
    problems.append(f"the fade does not step on every field: {[(f, fields[f]) for f in window]}")
else:
    print(f"The fade stepped on fields {stepped[0]} to {stepped[-1]} ({len(stepped)} of {fade_fields:.0f})")
if stepped and not (0.7 * fade_fields <= len(stepped) <= fade_fields + 2):
    problems.append(f"the {fade_ms:.0f} ms fade stepped on {len(stepped)} fields")

def hold(frames_range, table, what):
    bad = [n for n in frames_range if not ok(table[n])]
    if bad:
        problems.append(f"{what}: frames {bad[:5]}{'...' if len(bad) > 5 else ''} (PSNR {[table[n] for n in bad[:5]]} dB)")

last = frames[-1]
# The card's first frames may precede the clip's (as the playout check allows, up to two).
begin = next((n for n in frames[:3] if ok(whole[n])), None)
if begin is None:
    problems.append(f"none of the recording's first frames is the clip's: {[whole[n] for n in frames[:3]]}")
else:
    hold(range(begin, shown), whole, "the picture is the clip's before the title")
hold(range(titled, moved), title1, "the title at its first place")
hold(range(moved, deleted), title2, "the title at its second place")
hold(range(moved, last + 1), bare1, "the first place after the move")
hold(range(deleted, last + 1), whole, "the picture is the clip's after the deletion")
if last - deleted < 10:
    problems.append(f"only {last - deleted} frames recorded after the deletion")
# The PSNR of the known frames, as a run reports them.
for n, table, what in ((titled + 5, title1, "title"), (moved + 5, title2, "moved title"), (deleted + 5, whole, "clip")):
    print(f"Frame {n} against the {what}: PSNR {table[n]} dB")
if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
echo "PASS"
