// The "playlist_player" handler in a serial container against ffmpeg, for the same seconds of
// playback on the real clock in the same run: a ".playlist.json" of three 10 s 1080p25 H.264 clips
// played into a sink that takes each frame at once, and `ffmpeg -re -f concat -safe 0 -i LIST -t S
// -f null -`. Prints the processor time (user and system) of each and their ratio.
//   build/bin/player_handler_bench [--seconds S]   (S default 10)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "src/complex/playlist/playlist_player.h"
#include "src/factory/MediaHandlersFactory.h"

namespace {

using namespace nvkit;

// Together these bound the playback at 3 x 10 = 30 s, the limit that main checks and names in its
// message.
constexpr int kClips = 3;
constexpr int kClipSeconds = 10;

// Ends the process through exit, so destructors of the callers' locals do not run. Since it never
// returns, code after a failed check can use the checked value freely.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "player_handler_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Cpu {
  double user = 0;
  double system = 0;
  double Total() const { return user + system; }
};

double SecondsOf(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// RUSAGE_SELF sums all threads of this process, so work on the player's own threads counts.
// RUSAGE_CHILDREN covers only children that have ended and been waited for.
Cpu CpuOf(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return {SecondsOf(usage.ru_utime), SecondsOf(usage.ru_stime)};
}

// The counters only grow from process start, so one phase's cost is a difference: user 1.2 s
// before and 3.0 s now gives 1.8 s.
Cpu Since(const Cpu& before, int who) {
  const Cpu now = CpuOf(who);
  return {now.user - before.user, now.system - before.system};
}

// The clips, the concat demuxer's list and the playlist file in `dir`; the clips are made once.
std::filesystem::path MakeInputs(const std::filesystem::path& dir) {
  // The list and the playlist are written again on each run, in the same clip order, so both
  // players get the same sequence. The stream closes when the function returns, before ffmpeg
  // opens the list.
  std::ofstream list(dir / "list.txt");
  std::string items;
  for (int k = 0; k < kClips; ++k) {
    const std::string file = (dir / ("clip" + std::to_string(k) + ".mp4")).string();
    if (!std::filesystem::exists(file)) {
      std::printf("making %s (%d s of 1080p25 H.264)\n", file.c_str(), kClipSeconds);
      // The hue turns by 100 degrees per clip, so the three differ in colour, and -g 50 puts a key
      // frame at least every 2 s at 25 fps.
      const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" +
                                  std::to_string(kClipSeconds) + ",hue=h=" + std::to_string(k * 100) +
                                  " -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p " + file;
      if (std::system(command.c_str()) != 0) Fail("ffmpeg could not make the clips");
    }
    list << "file '" << file << "'\n";
    // The comma goes before every item but the first, so the array has no trailing comma, which
    // JSON forbids.
    items += std::string(k ? "," : "") + "{\"media\":{\"open_url\":\"" + file + "\",\"duration_sec\":" +
             std::to_string(kClipSeconds) + "}}";
  }
  const std::filesystem::path playlist = dir / "three.playlist.json";
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(playlist) << "{\"playlist_items\":[" << items << "]}";
  return playlist;
}

// Plays the playlist for `seconds` of the real clock; the pictures the sink took.
size_t HandlerRun(const std::filesystem::path& playlist, double seconds) {
  // The item's name "list" is the key by which the player is looked up in the container below;
  // change both together.
  const std::string json = R"({"handler_type":"serial_container","container_items":[{"name":"list",)"
                           R"("handler_type":"playlist_player","open_url":")" + playlist.string() + "\"}]}";
  auto made = HandlerCreateFromJson(json, nullptr);
  // A failed creation and a handler without the container interface both end as null here, so one
  // check covers them.
  const auto container = made ? QueryPtr<IActiveContainer>(made.Value()) : nullptr;
  if (!container) Fail("the container could not be made");
  // Only an error stops the run; any other kind of result is accepted.
  if (container->Init({}, nullptr, {}).KindGet() == nvbase::NvResult<StreamUnits>::Kind::kError)
    Fail("the container's Init failed");
  // Playback is driven through the player's own control interface, while the output is started on
  // the container around it.
  const auto control = QueryPtr<IPlaylistPlayerControl>(container->HandlerGet(NvKeyPath{NvKey("list")}));
  if (!control || !control->PlaybackStart({}).HasValue()) Fail("the playback did not start");
  // Atomic because the sink's callback counts while this thread sleeps. The callback holds it by
  // reference, so the link must be finished with before this function returns.
  std::atomic<size_t> pictures{0};
  // Called by the container to get a link for its output. The media object offered is ignored, so
  // every request gets the same kind of counting sink.
  IActiveOutput::LinkFactory factory =
      [&](const std::shared_ptr<const IMediaObject>&) -> std::optional<std::shared_ptr<ILink>> {
        // The callback does nothing but look at the unit's format and return an empty result, so
        // the measured time is the player's and not the sink's.
        auto link = nvlink::CreateActiveLink(
            [&](const ILink::Info*, const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t>) {
              const auto media = QueryConstPtr<IMediaUnit>(unit.get());
              const NvFormat* format = media ? media->FormatGet() : nullptr;
              // Counts only units with a video format that are more than a stream description;
              // audio and units without a format pass through uncounted.
              if (format && format->VideoConst() && !IsStreamInfo(unit, false)) pictures.fetch_add(1);
              return std::optional<ILink::OnDataRes>(ILink::OnDataRes{});
            },
            NodeFactoryCreate(1, "bench_sink"), DeqProps{});
        // An empty optional tells the caller that there is no link; a link that was made is
        // started before it is handed over.
        if (!link) return std::nullopt;
        link.Value()->Start();
        return link.Value();
      };
  // A true result is an error code here, unlike the checks above, where a true value means
  // success.
  if (container->OutputStart(factory, nullptr, std::nullopt)) Fail("the output did not start");
  // The player runs on its own while this thread sleeps, so the wait adds next to nothing to the
  // processor time.
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  container->Close();
  // Read after Close, so pictures delivered during the shutdown are in the count too.
  return pictures.load();
}

// -re reads the input at its native rate, so ffmpeg is also paced by the real clock, and -safe 0
// lets the list name absolute paths. The shell call waits for the end, which puts ffmpeg's time
// into the children's counters.
bool FfmpegRun(const std::filesystem::path& list, double seconds) {
  const std::string command = "ffmpeg -nostdin -v error -re -f concat -safe 0 -i '" + list.string() + "' -t " +
                              std::to_string(seconds) + " -f null -";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
  // Text that is not a number reads as 0 and is refused here. Above 30 s the clips would run out
  // before the playback time did.
  if (seconds <= 0 || seconds > kClips * kClipSeconds) Fail("--seconds must lie in (0, 30]");
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "player_handler_bench";
  std::filesystem::create_directories(dir);
  const std::filesystem::path playlist = MakeInputs(dir);

  // Taken after the inputs are made, so the difference covers the handler's creation, playback and
  // closing.
  const Cpu ownBefore = CpuOf(RUSAGE_SELF);
  const size_t pictures = HandlerRun(playlist, seconds);
  const Cpu handler = Since(ownBefore, RUSAGE_SELF);
  // Making the clips also runs ffmpeg as a child. Reading the counter only now keeps that encoding
  // out of the comparison.
  const Cpu childrenBefore = CpuOf(RUSAGE_CHILDREN);
  if (!FfmpegRun(dir / "list.txt", seconds)) Fail("ffmpeg failed");
  const Cpu ffmpeg = Since(childrenBefore, RUSAGE_CHILDREN);

  std::printf("playback: %.1f s of three %d s 1080p25 H.264 clips\n", seconds, kClipSeconds);
  std::printf("playlist_player in a container: %zu pictures, processor %.2f s (user %.2f, system %.2f)\n", pictures,
              handler.Total(), handler.user, handler.system);
  std::printf("ffmpeg -re concat to null:      processor %.2f s (user %.2f, system %.2f)\n", ffmpeg.Total(),
              ffmpeg.user, ffmpeg.system);
  // Guards the division below.
  if (ffmpeg.Total() <= 0) Fail("ffmpeg used no processor time");
  // Processor time is compared, not elapsed time, since both play at real speed and take about
  // equally long: 1.8 s against 1.5 s prints 1.20.
  std::printf("processor time ratio (handler / ffmpeg): %.2f (goal 1.5 or less)\n", handler.Total() / ffmpeg.Total());
  return 0;
}
