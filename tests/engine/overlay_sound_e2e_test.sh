#!/usr/bin/env bash
# End to end on the built modules, in real time: TarvoEngine plays a 1080i50 clip with a 440 Hz
# tone to the simulated DekTec card with an HTML overlay on the playlist whose page plays an
# <audio> element (700 Hz) and a Web Audio tone (1300 Hz), started by its own script without any
# gesture. The card's recording carries all three tones at their levels in the frames of its last
# two seconds (a busy machine may starve the page process's media pipelines for a moment, up to
# most of a second: frames of one tone may then fall short, never the most of them).
#   overlay_sound_e2e_test.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
e2e_name=overlay-sound-e2e
source "$root/tests/engine/e2e-common.sh"

# 8 s of 1080i25 bars with a 440 Hz tone at 1/8 of full scale (-18 dBFS), room for the page's.
clip="$work/bars-440.mov"
ffmpeg -nostdin -v error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 \
  -f lavfi -i "aevalsrc=0.125*sin(2*PI*440*t):s=48000:c=stereo" -t 8 -vf setfield=tff -c:v libx264 \
  -preset veryfast -flags +ildct+ilme -x264-params tff=1 -pix_fmt yuv420p -c:a pcm_s16le "$clip" ||
  fail "cannot make $clip"
ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=0.125*sin(2*PI*700*t):s=48000:c=stereo" -t 12 \
  -c:a libvorbis -q:a 8 "$work/tone.ogg" || fail "cannot make the page's tone"
page="$work/sound.html"
cat > "$page" <<'HTML'
<html><body style="margin:0;background:transparent"><audio id=a src="tone.ogg" loop></audio><script>
a.play();
var c = new AudioContext(), o = c.createOscillator(), g = c.createGain();
o.frequency.value = 1300; g.gain.value = 0.25118864; o.connect(g); g.connect(c.destination); o.start();
</script></body></html>
HTML

engine_start
playlist="$(step PlaylistCreate Ident=overlay-sound)"
[ "$(step PlaylistItemAdd ID="$playlist" Item="$clip" Params= Position=-1 UniqueID=0)" -ge 0 ] || fail "cannot add $clip"
playlist_in_card_format "$playlist"
overlay="$(step OverlayHTMLCreate Ident=sound)"
step OverlayHTMLItemLoad ID="$overlay" Item="$page" > /dev/null
step OverlayHTMLSetSize ID="$overlay" SizeX=320 SizeY=180 > /dev/null
step OverlayHTMLShow ID="$overlay" > /dev/null
step OverlayHTMLStartPlaylist ID="$overlay" TargetID="$playlist" > /dev/null
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null
sleep 7
call EngineClose > /dev/null 2>&1
engine_ended 100 || fail "TarvoEngine still runs after EngineClose"
engine_wait || fail "TarvoEngine ended with $?"

# The recording's left channel frame by frame (40 ms): the level of each tone (Goertzel).
ffmpeg -nostdin -v error -i "$record" -map 0:a:0 -ac 1 -af "pan=mono|c0=c0" -ar 48000 -f f32le "$work/left.f32" ||
  fail "the recording has no sound"
python3 - "$work/left.f32" <<'PY' || fail "the recording does not carry the programme's and the page's tones"
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
sound = struct.unpack('<%df' % (len(data) // 4), data)
def level(block, hz):
    k = 2 * math.cos(2 * math.pi * hz / 48000)
    s1 = s2 = 0.0
    for v in block:
        s1, s2 = v + k * s1 - s2, s1
    power = max(s1 * s1 + s2 * s2 - k * s1 * s2, 1e-30)
    return 20 * math.log10(2 * math.sqrt(power) / len(block))
frames = len(sound) // 1920
assert frames >= 125, 'only %d frames of sound recorded' % frames
tones = ((440, -18.06, 'the clip'), (700, -18.06, 'the <audio> element'), (1300, -12.0, 'the Web Audio graph'))
off = {hz: [] for hz, _, _ in tones}
for f in range(frames - 50, frames - 1):  # the last two seconds but the closing frame
    block = sound[f * 1920:(f + 1) * 1920]
    for hz, db, what in tones:
        got = level(block, hz)
        if abs(got - db) > 1.0:
            off[hz].append('frame %d: %s %d Hz at %.1f dB' % (f, what, hz, got))
print('frames of sound: %d, frames off their level in the last two seconds: %s' %
      (frames, ', '.join('%d Hz %d' % (hz, len(v)) for hz, v in off.items())))
# Where each tone was at its level over the whole recording, to tell a late start from a stop.
for hz, db, what in tones:
    at = [f for f in range(frames) if abs(level(sound[f * 1920:(f + 1) * 1920], hz) - db) <= 1.0]
    print('%s %d Hz at its level in %d frames, from %s to %s' %
          (what, hz, len(at), at[0] if at else '-', at[-1] if at else '-'))
for hz, _, _ in tones:
    assert len(off[hz]) < 49 // 2, '; '.join(off[hz][:8])
PY
echo "PASS"
