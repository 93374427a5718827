#!/usr/bin/env bash
# A channel's memory over a long run: TarvoEngine plays a looping list of four short clips of
# different formats (the scan's 1080i25 H.264 with stereo AAC, 720p50 H.264, an MPEG-TS of MPEG-2
# with MP2 sound, 1080p25 H.264 with 5.1 AAC) through a renderer to the simulated DekTec card,
# which records nothing, and the engine's resident memory (VmRSS) is read every SOAK_EVERY seconds
# (30). With --writer a writer started after the play records the list to MP4 (H.264 veryfast at
# 6 Mbit/s, AAC) in parts of PART seconds (`max_duration`, 300); only the last three parts are kept.
#   scripts/playout-soak.sh [--writer [PART]] BUILD_DIR [MINUTES]
# The clips are made once in BUILD_DIR/soak/ (SAMPLE_DIR overrides it), where the logs and
# `rss.txt` (seconds, KiB, the renderer's skipped frames) go too. At the end it prints the memory at
# every fifth minute, the means of each 10 minutes from minute 10 on, with the writer the last
# reading before each switch, and the growth from minute 5 on and over the second half of the run
# (least-squares lines, MiB an hour; with the writer also leaving out the 30 s after each switch and
# through the readings before the switches, as a switch frees one encoder before the next has
# filled), the figures that tell a leak from an allocator that levels off. MINUTES
# defaults to 30. ENGINE_CPUS (a `taskset -c` list such as 0-3) runs the engine on those cores alone.
# Exit codes: 0 played the whole time; 1 a step failed or the engine ended.
set -euo pipefail
source "$(dirname "$0")/sample-clips.sh"

part=0
if [ "${1:-}" = --writer ]; then
  shift
  part=300
  if [[ "${1:-}" =~ ^[0-9]+$ ]] && [ $# -gt 1 ] && [ -d "$2" ]; then
    part="$1"
    shift
  fi
fi
build="$(cd "$1" && pwd)"
minutes="${2:-30}"
bin="$build/bin"
sample="${SAMPLE_DIR:-$build/soak}"
every="${SOAK_EVERY:-30}"
mkdir -p "$sample"

# Clip $1 made once by the ffmpeg arguments that follow (10 s).
make_clip() {
  local clip="$1"
  shift
  [ -s "$clip" ] && return 0
  ffmpeg -nostdin -v error -y "$@" -t 10 "$clip" || { rm -f "$clip"; return 1; }
}
clips=("$sample/sample.mp4" "$sample/720p50.mp4" "$sample/sd.ts" "$sample/surround.mp4")
make_scan_clip "${clips[0]}"
make_clip "${clips[1]}" -f lavfi -i testsrc=size=1280x720:rate=50 -f lavfi -i sine=f=500:r=48000 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2
make_clip "${clips[2]}" -f lavfi -i smptebars=size=720x576:rate=25 -f lavfi -i sine=f=700:r=48000 \
  -c:v mpeg2video -b:v 5M -c:a mp2 -ac 2 -b:a 192k -f mpegts
make_clip "${clips[3]}" -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=f=300:r=48000 \
  -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac

source "$(dirname "$0")/playout-engine.sh"
record=""
trap stop_engine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

engine_start
echo "Engine on port $port (process $engine_pid), logs in $sample/logs"
playlist="$(step PlaylistCreate Ident=soak)"
for clip in "${clips[@]}"; do
  index="$(step PlaylistItemAdd ID="$playlist" Item="$clip" Params= Position=-1 UniqueID=0)"
  [ "$index" -ge 0 ] || { echo "The playlist cannot open $clip" >&2; exit 1; }
done
step PlaylistPropSet ID="$playlist" Key=loop Value=true > /dev/null
playlist_in_card_format "$playlist"
renderer_on_card "$playlist"
step PlaylistPlay ID="$playlist" > /dev/null

# The writer on the playing list, in parts of `part` seconds into $sample/rec/.
parts="$sample/rec"
writer_start() {
  rm -rf "$parts"
  mkdir -p "$parts"
  writer="$(step WriterCreate Ident=soak-rec)"
  step WriterPropSet ID="$writer" Key=max_duration Value="$part" > /dev/null
  step WriterNameSet ID="$writer" Name="$parts/air.mp4" "Config=format='mp4' video::codec='h264' \
video::preset='veryfast' video::b='6M' audio::codec='aac' audio::b='192k'" > /dev/null
  step WriterStartPlaylist ID="$writer" TargetID="$playlist" > /dev/null
}
# All but the last three parts go (the newest may still be written).
parts_prune() { ls -t "$parts"/*.mp4 2>/dev/null | tail -n +4 | xargs -r rm -f; }
if [ "$part" -gt 0 ]; then
  sleep 2
  writer_start
  echo "Writer $writer records parts of $part s into $parts"
fi

# The engine's VmRSS in KiB.
resident() { awk '/^VmRSS:/ { print $2 }' "/proc/$engine_pid/status"; }
skipped() { step RendererStatsGet ID="$renderer" | tr ' ' '\n' | sed -n 's/^Skipped=//p'; }

start=$SECONDS
echo "# seconds rss_kib skipped" > "$sample/rss.txt"
while [ $((SECONDS - start)) -le $((minutes * 60)) ]; do
  kill -0 "$engine_pid" 2>/dev/null || { echo "TarvoEngine ended during the run" >&2; exit 1; }
  echo "$((SECONDS - start)) $(resident) $(skipped)" | tee -a "$sample/rss.txt"
  [ "$part" -eq 0 ] || parts_prune
  sleep "$every"
done
[ "$part" -eq 0 ] || step WriterClose ID="$writer" Fast=false > /dev/null
step PlaylistStop ID="$playlist" > /dev/null

# fit(): the sums of a least-squares line through readings; slope(): its MiB an hour.
awk -v part="$part" -v half="$((minutes * 30))" '
function fit(k, t, y) { n[k]++; t /= 3600; y /= 1024; sx[k] += t; sy[k] += y; sxx[k] += t * t; sxy[k] += t * y }
function slope(k) { return (n[k] * sxy[k] - sx[k] * sy[k]) / (n[k] * sxx[k] - sx[k] * sx[k]) }
!/^#/ {
  m = int(($1 + 15) / 60)
  if (m % 5 == 0 && !(m in shown)) { shown[m] = 1; line = line sprintf(" min %d: %.1f MiB;", m, $2 / 1024) }
  if ($1 >= 300) fit("five", $1, $2)
  if ($1 >= half) fit("half", $1, $2)
  if ($1 >= 600) { w = int($1 / 600); sum[w] += $2; count[w]++; if (w > windows) windows = w }
  if (part > 0) {
    k = int($1 / part); last[k] = $2; if (k > parts) parts = k
    if ($1 >= half && $1 % part >= 30) fit("settled", $1, $2)
  }
}
END {
  print "Resident memory:" line
  for (w = 1; w <= windows; w++) if (w in count) means = means sprintf(" %.0f", sum[w] / count[w] / 1024)
  if (windows > 0) print "Means of each 10 minutes from minute 10 on (MiB):" means
  if (part > 0) {
    for (k = 0; k < parts; k++) {
      if (!(k in last)) continue
      switches = switches sprintf(" %.0f", last[k] / 1024)
      if ((k + 1) * part > half) fit("switch", (k + 1) * part, last[k])
    }
    print "Last reading before each switch (MiB):" switches
  }
  if (n["five"] > 2) printf "Growth from minute 5 on: %.1f MiB an hour (%d readings)\n", slope("five"), n["five"]
  if (n["half"] > 2) printf "Growth over the second half: %.1f MiB an hour (%d readings)\n", slope("half"), n["half"]
  if (n["settled"] > 2)
    printf "Growth over the second half leaving out the 30 s after each switch: %.1f MiB an hour (%d readings)\n", slope("settled"), n["settled"]
  if (n["switch"] > 2)
    printf "Growth before the switches over the second half: %.1f MiB an hour (%d switches)\n", slope("switch"), n["switch"]
}' "$sample/rss.txt"
