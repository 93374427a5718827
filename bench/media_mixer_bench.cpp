// The media mixer composing a 1080p25 background and N 1080p25 sources (H.264 with 16-bit PCM
// tones) shown in N blocks of one group, laid out on a grid, on a clock that jumps to each wait's
// target and pulled as fast as it composes, against ffmpeg's `-filter_complex` with N scale and
// overlay filters and an amix of the same files to `-f null` in the same run: composed frames per
// second of both and their ratio.
//   build/bin/media_mixer_bench [--sources N] [--seconds S]   (N default 2, S default 10)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "JumpSyncGenerator.h"
#include "src/complex/mixer/media_mixer_impl.h"

namespace {

using namespace nvkit;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "media_mixer_bench: %s\n", what.c_str());
  std::exit(1);
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

Media MediaOf(const std::string& url) {
  Media media;
  media.url = url;
  return media;
}

std::string MakeClip(const std::filesystem::path& dir, int index, double seconds) {
  const std::string file = (dir / ("clip" + std::to_string(index) + ".mp4")).string();
  const std::string duration = std::to_string(seconds + 1);
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" + duration + ",hue=h=" +
      std::to_string(index * 60) + " -f lavfi -i sine=frequency=" + std::to_string(440 + 220 * index) +
      ":sample_rate=48000:duration=" + duration +
      " -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f mov " + file;
  if (std::system(command.c_str()) != 0) Fail("ffmpeg could not make the clips");
  return file;
}

// Block i of n on a square grid: its left and top edges as shares of the picture, and the grid's size.
struct Cell {
  double x;
  double y;
  int columns;
};

Cell CellOf(int i, int n) {
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  return {static_cast<double>(i % columns) / columns, static_cast<double>(i / columns) / columns, columns};
}

NvFormat OutputFormat() {
  NvFormat format;
  auto& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 1920;
  video.height = 1080;
  video.frame_rate = nvutils::Rational{25, 1};
  auto& audio = format.audio.emplace();
  audio.sample_format = "fltp";
  audio.channels = 2;
  audio.sample_rate = 48000;
  return format;
}

std::shared_ptr<impl::MediaMixer> MakeMixer(const IClock* clock, const std::vector<std::string>& files) {
  auto mixer = impl::MediaMixer::Create(nullptr, clock);
  if (mixer->FormatSet(OutputFormat(), nullptr).Error()) Fail("FormatSet failed");
  if (!mixer->BackgroundSet(MediaOf(files[0]), nullptr)) Fail("BackgroundSet failed");
  auto group = impl::CreateOverlayGroup({}, nullptr, std::nullopt, std::nullopt);
  group->StateSet(impl::BlockState::kEnabled);
  const int n = static_cast<int>(files.size()) - 1;
  for (int i = 0; i < n; ++i) {
    const uint64_t uid = static_cast<uint64_t>(i) + 1;
    if (!mixer->SourceAdd(uid, 0, nullptr, MediaOf(files[static_cast<size_t>(i) + 1]))) Fail("SourceAdd failed");
    const Cell cell = CellOf(i, n);
    impl::OverlayProps props;
    props.dst_rect.x = cell.x;
    props.dst_rect.y = cell.y;
    props.dst_rect.width = 1.0 / cell.columns;
    auto block = impl::CreateOverlayBlock(props, nullptr, uid, std::nullopt);
    block->StateSet(impl::BlockState::kEnabled);
    group->BlockAdd(block, std::nullopt);
  }
  if (!mixer->OverlayGroupAdd(group, std::nullopt, NvFormat(), nullptr)) Fail("OverlayGroupAdd failed");
  return mixer;
}

bool IsVideo(const std::shared_ptr<const IMediaUnit>& unit) {
  return (static_cast<int32_t>(unit->ObjectTypeGet()) & static_cast<int32_t>(NvObjectType::Video)) != 0;
}

// Pulls until `pictures` composed pictures came (or a pull times out ten times in a row); how many came.
int PullPictures(impl::MediaMixer& mixer, int pictures) {
  int got = 0;
  for (int misses = 0; got < pictures && misses < 10;) {
    auto unit = mixer.MediaGet(std::nullopt, nullptr);
    if (!unit.HasValue() || !unit.Value()) {
      ++misses;
      continue;
    }
    misses = 0;
    if (IsVideo(unit.Value())) ++got;
  }
  return got;
}

// The same composition as one ffmpeg filter graph: each source scaled to its cell and laid over the
// background in turn, and all tones mixed.
std::string FfmpegCommand(const std::vector<std::string>& files, int pictures) {
  std::string command = "ffmpeg -nostdin -v error";
  for (const std::string& file : files) command += " -i " + file;
  const int n = static_cast<int>(files.size()) - 1;
  std::string graph;
  std::string last = "0:v";
  for (int i = 0; i < n; ++i) {
    const Cell cell = CellOf(i, n);
    const std::string in = std::to_string(i + 1);
    graph += "[" + in + ":v]scale=" + std::to_string(1920 / cell.columns) + ":-2[s" + in + "];";
    graph += "[" + last + "][s" + in + "]overlay=" + std::to_string(static_cast<int>(cell.x * 1920)) + ":" +
             std::to_string(static_cast<int>(cell.y * 1080)) + "[o" + in + "];";
    last = "o" + in;
  }
  for (int i = 0; i <= n; ++i) graph += "[" + std::to_string(i) + ":a]";
  graph += "amix=inputs=" + std::to_string(n + 1) + "[aout]";
  return command + " -filter_complex \"" + graph + "\" -map [" + last + "] -map [aout] -frames:v " +
         std::to_string(pictures) + " -f null -";
}

}  // namespace

int main(int argc, char** argv) {
  int sources = 2;
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sources") == 0 && i + 1 < argc)
      sources = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else
      Fail(std::string("unknown argument ") + argv[i] + " (usage: media_mixer_bench [--sources N] [--seconds S])");
  }
  if (sources < 1 || seconds <= 0) Fail("--sources must be 1 or more and --seconds above 0");
  const auto dir = std::filesystem::temp_directory_path() / ("media_mixer_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> files;
  for (int i = 0; i <= sources; ++i) files.push_back(MakeClip(dir, i, seconds));
  const int pictures = static_cast<int>(seconds * 25);

  testing::JumpSyncGenerator generator;
  ClockBasic jumping(generator, int64_t{0}, nullptr);
  const auto mixer = MakeMixer(&jumping, files);
  auto started = Clock::now();
  if (mixer->Start(std::nullopt).Error()) Fail("Start failed");
  const int composed = PullPictures(*mixer, pictures);
  const double mixerSeconds = Seconds(started);
  mixer->Close();

  started = Clock::now();
  if (std::system(FfmpegCommand(files, pictures).c_str()) != 0) Fail("ffmpeg's run failed");
  const double ffmpegSeconds = Seconds(started);

  const double mixerRate = composed / mixerSeconds;
  const double ffmpegRate = pictures / ffmpegSeconds;
  std::printf("1080p25 background and %d 1080p25 source(s), %d pictures:\n", sources, pictures);
  std::printf("  mixer   %4d pictures in %7.3f s: %7.2f frames/s\n", composed, mixerSeconds, mixerRate);
  std::printf("  ffmpeg  %4d pictures in %7.3f s: %7.2f frames/s\n", pictures, ffmpegSeconds, ffmpegRate);
  std::printf("  ratio (mixer / ffmpeg) %.2f (goal 0.8 or more)\n", mixerRate / ffmpegRate);
  std::filesystem::remove_all(dir);
  return composed == pictures ? 0 : 1;
}
