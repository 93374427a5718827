#!/usr/bin/env bash
# The playout job on a built tree: TarvoEngine plays a playlist of clips to the simulated DekTec
# card, which records what it plays; every step goes through TarvoClient as a remote client would.
#   scripts/playout-demo.sh BUILD_DIR [CLIP...]
# Without clips it makes two (the scan's sample clip and colour bars with a tone) in
# BUILD_DIR/sample/ (SAMPLE_DIR overrides it), where the logs, the card's configuration and the
# recording (out.mkv) go too; PLAY_SECONDS (10) is how long it plays. The card's serial number is
# the run's own (DEKTEC_SERIAL sets one), so that runs side by side never share a card.
# The engine is stopped on every way out of the script (its end, an error, Ctrl+C, SIGTERM), and a
# run that was killed outright has its engine stopped by the next one.
# Exit codes: 0 played and recorded; 1 a step failed or no frame reached the card (the renderer never
# reported statistics); 77 the playlist object of this build cannot be made.
set -euo pipefail
source "$(dirname "$0")/sample-clips.sh"

build="$(cd "$1" && pwd)"
shift
bin="$build/bin"
sample="${SAMPLE_DIR:-$build/sample}"
mkdir -p "$sample"
play_seconds="${PLAY_SECONDS:-10}"

clips=("$@")
if [ ${#clips[@]} -eq 0 ]; then
  clips=("$sample/sample.mp4" "$sample/bars.mov")
  make_scan_clip "${clips[0]}"
  make_bars_clip "${clips[1]}"
fi
for clip in "${clips[@]}"; do
  [ -r "$clip" ] || { echo "No such clip: $clip" >&2; exit 1; }
done

source "$(dirname "$0")/playout-engine.sh"
trap stop_engine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

engine_start
echo "Engine on port $port (process $engine_pid), logs in $sample/logs"

if ! playlist="$(call PlaylistCreate Ident=demo 2>&1)"; then
  echo "PlaylistCreate failed: $playlist" >&2
  echo "The playlist object of this build cannot be made, so nothing can be played." >&2
  exit 77
fi
for clip in "${clips[@]}"; do
  index="$(step PlaylistItemAdd ID="$playlist" Item="$clip" Params= Position=-1 UniqueID=0)"
  [ "$index" -ge 0 ] || { echo "The playlist cannot open $clip" >&2; exit 1; }
  echo "Item $index: $clip"
done

playlist_in_card_format "$playlist"
renderer_on_card "$playlist"
echo "Playlist $playlist in format $list_format; renderer $renderer on output $output, format $format"
step PlaylistPlay ID="$playlist" > /dev/null
played=""
for round in $(seq "$play_seconds"); do
  sleep 1
  renderer_stats="$(step RendererStatsGet ID="$renderer")"
  playlist_state="$(step PlaylistStateGet ID="$playlist")"
  playlist_stats="$(step PlaylistStatsGet ID="$playlist")"
  echo "Statistics $round:"
  echo "  Renderer:       $renderer_stats"
  echo "  Playlist state: $playlist_state"
  echo "  Playlist stats: $playlist_stats"
  [ -z "${renderer_stats// /}" ] || played=1
done
if [ -z "$played" ]; then
  echo "No frame of the playlist reached the card (the renderer reported no statistics)." >&2
  exit 1
fi

step PlaylistStop ID="$playlist" > /dev/null
step RendererClose ID="$renderer" > /dev/null
step PlaylistClose ID="$playlist" > /dev/null
step EngineClose > /dev/null
engine_ended 100 || { echo "TarvoEngine did not end after EngineClose" >&2; exit 1; }
engine_wait || { echo "TarvoEngine ended with $?" >&2; exit 1; }

echo "Recording: $record"
ffprobe -hide_banner "$record" 2>&1 | sed -n '/^Input/,$p'
