#!/usr/bin/env bash
# A counter text end to end on the built modules, in real time, as a new user would drive it:
# TarvoEngine plays a clip of colour bars to the simulated DekTec card through TarvoClient with a
# character generator on the playlist and a text of type 7 (counter) on it. Every recorded frame's
# counter rectangle is held against the reference program's picture of each two-digit number on the
# decoded clip frame: the frames match a number (35 dB or more) that rises by one a frame.
#   chargen_counter_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=chargen-counter-e2e
source "$root/tests/engine/e2e-common.sh"
source "$root/tests/engine/chargen-e2e-common.sh"

bars_clip 4
face="DejaVu Sans"
points=40
colour=0xFF00FFFF
colour_arg="$(calc "$colour - (1 << 32)")"
x=300
y=400

chargen_on_playlist cg-counter
# The text "00" sizes the item for two digits, which DejaVu Sans draws all of one width.
step CharGenItemAddText ID="$chargen" TargetIdent=count TextString=00 "Font=$face" TextType=7 \
  FontColor="$colour_arg" FontSize="$points" Outline=0 OutlineColor=0 BackgroundColor=0 > /dev/null
step CharGenItemSetPosition ID="$chargen" TargetIdent=count PosX="$x" PosY="$y" > /dev/null
step CharGenItemShow ID="$chargen" TargetIdent=count Fade=0 > /dev/null
step CharGenStartPlaylist ID="$chargen" TargetID="$playlist" > /dev/null
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null
started="$(now)"
sleep 4.5
engine_closed

bars="$work/bars.yuv"
frame_of "$clip" 0 "$bars" || fail "cannot decode the clip"
# The counter's rectangle, widened to even columns for the 4:2:2 planes.
rect="$("$bin/cg_text_reference" "$bars" "$work/ref.yuv" $width $height "$face" $points $colour $x $y 00)" ||
  fail "the reference program failed"
read -r rx ry rw rh <<< "$rect"
cx=$((rx / 2 * 2))
cw=$(((rx + rw + 1) / 2 * 2 - cx))
crop="crop=$cw:$rh:$cx:$ry"
echo "Counter rectangle: $rect (compared as $cw x $rh at $cx, $ry)"
ffmpeg -nostdin -v error -y -i "$record" -vf "format=yuv422p,$crop" -f rawvideo "$work/rec.yuv" ||
  fail "cannot crop the recording"
# Per candidate number, the PSNR of every recorded frame's rectangle against its reference: the
# number's picture, then the comparison (its result in n<number>.txt, a failure's in n<number>.err).
compare_with() {
  local n=$1 ref="$work/ref$1.yuv"
  if ! "$bin/cg_text_reference" "$bars" "$ref" $width $height "$face" $points $colour $x $y "$n" > /dev/null; then
    echo "the reference program failed for $n" > "$work/n$n.err"
  elif ! ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt yuv422p -s "${cw}x$rh" -i "$work/rec.yuv" \
    -f rawvideo -pix_fmt yuv422p -s "${width}x$height" -stream_loop -1 -i "$ref" \
    -lavfi "[1:v]$crop[b];[0:v][b]psnr=stats_file=$work/n$n.log:shortest=1" -f null - > /dev/null 2>&1; then
    echo "ffmpeg cannot compare the recording with $n" > "$work/n$n.err"
  else
    sed -n 's/.*n:\([0-9]*\).*psnr_avg:\([^ ]*\).*/\1 \2/p' "$work/n$n.log" > "$work/n$n.txt"
  fi
  rm -f "$ref"
}
# Three at a time: the test holds three of ctest's job slots.
running=0
for n in $(seq 10 99); do
  compare_with "$n" &
  if (( ++running == 3 )); then
    wait -n || true
    running=2
  fi
done
wait
for n in $(seq 10 99); do
  [ ! -e "$work/n$n.err" ] || fail "$(cat "$work/n$n.err")"
done

python3 - "$work" <<'PY' || fail "the recording does not show a counter rising by one a frame"
import sys

work = sys.argv[1]
best = {}
for n in range(10, 100):
    for line in open(f"{work}/n{n}.txt"):
        frame, value = line.split()
        value = float("inf") if value == "inf" else float(value)
        if value >= 35.0 and value > best.get(int(frame), (None, -1.0))[1]:
            best[int(frame)] = (n, value)
frames = sorted(best)
if not frames:
    print("no recorded frame shows a two-digit number")
    sys.exit(1)
# From 100 on the rectangle of two digits holds the first two of three: the frames up to 99 count.
last = next((f for f in frames if best[f][0] == 99), frames[-1])
frames = [f for f in frames if f <= last]
numbers = [best[f][0] for f in frames]
print(f"Frames {frames[0]}-{frames[-1]} show {numbers[0]}-{numbers[-1]} "
      f"(lowest match {min(v for _, v in best.values()):.1f} dB)")
problems = []
if frames != list(range(frames[0], frames[-1] + 1)):
    missing = sorted(set(range(frames[0], frames[-1] + 1)) - set(frames))
    problems.append(f"frames {missing[:5]} between them show no number")
steps = [b - a for a, b in zip(numbers, numbers[1:])]
if any(s != 1 for s in steps):
    at = next(i for i, s in enumerate(steps) if s != 1)
    problems.append(f"the number goes from {numbers[at]} to {numbers[at + 1]} at frame {frames[at + 1]}")
if len(frames) < 40:
    problems.append(f"only {len(frames)} frames show a two-digit number")
if problems:
    print("\n".join(problems))
    sys.exit(1)
PY
echo "PASS"
