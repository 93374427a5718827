// The media player in two runs. First three 10 s 1080p25 H.264 clips (with 16-bit PCM sound)
// queued one after another and read to the end on a clock that jumps to each wait's target, so the
// run takes the time of the work alone, against `ffmpeg -f concat -safe 0 -i LIST -f null -` in the
// same run: both wall times and their ratio. Then S seconds on the real clock: how late each
// picture is handed out against its clock time (start time + unit time), p50 and p99, and the
// longest gap between two pictures at a join of two clips, beside a bare clock_nanosleep
// (TIMER_ABSTIME) loop at 25 Hz.
//   build/bin/media_player_bench [--seconds S]   (S default 15, so that one join is played)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "JumpSyncGenerator.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "src/complex/player/media_player.h"

namespace {

using namespace nvkit;
using Clock = std::chrono::steady_clock;

constexpr int kClips = 3;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "media_player_bench: %s\n", what.c_str());
  std::exit(1);
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Inputs {
  std::vector<std::string> files;
  std::string list;
};

Inputs MakeClips(const std::filesystem::path& dir) {
  Inputs inputs;
  std::ofstream list(dir / "list.txt");
  for (int k = 0; k < kClips; ++k) {
    const std::string file = (dir / ("clip" + std::to_string(k) + ".mp4")).string();
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10,hue=h=" +
        std::to_string(k * 100) + " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -c:v libx264 "
        "-preset veryfast -bf 2 -g 50 -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f mov " + file;
    if (std::system(command.c_str()) != 0) Fail("ffmpeg could not make the clips");
    inputs.files.push_back(file);
    list << "file '" << file << "'\n";
  }
  inputs.list = (dir / "list.txt").string();
  return inputs;
}

std::shared_ptr<IMediaPlayer> MakePlayer(const IClock* clock) {
  INode::Batch values{{NvKey("async_preload"), NvValue(true)}};
  return CreateMediaPlayer(nullptr, NodeCreateMap(values), clock);
}

bool IsVideo(const std::shared_ptr<const IMediaUnit>& unit) {
  return (static_cast<int32_t>(unit->ObjectTypeGet()) & static_cast<int32_t>(NvObjectType::Video)) != 0;
}

// One picture handed out: its due clock time, the clock then, the steady time then, its item.
struct Handout {
  int64_t due = 0;
  int64_t clock = 0;
  Clock::time_point at;
  uint64_t item = 0;
};

// Plays the clips queued one after another until the end or `limit` seconds of the steady clock.
std::vector<Handout> PlayAll(IMediaPlayer& player, const Inputs& inputs, double limit) {
  std::vector<Handout> pictures;
  size_t queued = 0;
  auto queue = [&](uint32_t flags) {
    if (queued < inputs.files.size() && !player.PlayMedia(Media{inputs.files[queued], {}, {}, nullptr, 0, 0}, {}, flags).Error())
      ++queued;
  };
  queue(IMediaPlayerControl::kPreloadNow);
  queue(0);
  const auto start = Clock::now();
  uint64_t current = player.MediaUidsGet().first;
  while (Seconds(start) < limit) {
    auto got = player.MediaGet(std::nullopt, nullptr);
    if (!got.HasValue()) {
      if (got.Error() == make_error_code(NvError::NotReady) && player.MediaUidsGet().first) continue;
      break;
    }
    const auto& unit = got.Value();
    if (IsEndOfStream(unit, false) || !IsVideo(unit)) continue;
    const auto [now, next] = player.MediaUidsGet();
    if (now != current) {
      current = now;
      if (!next) queue(0);  // a third clip may queue once the second plays
    }
    const auto record = player.PlayerMediaGet().first;
    const NvTime* time = unit->TimeGet();
    const int64_t due = record->props.start_time.value_or(0) + UnitTimeGet(time, false).value_or(0) -
                        time->seg.start.value_or(0);
    pictures.push_back({due, player.ClockGet()->TimeGet(), Clock::now(), now});
  }
  player.Stop(true);
  return pictures;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5))];
}

// Lateness in ms against the due times, and the longest steady-clock gap where the item changes.
void Report(const char* name, const std::vector<double>& lateness, double joinGapMs) {
  std::printf("%-28s p50 %7.3f ms  p99 %7.3f ms", name, Percentile(lateness, 0.5), Percentile(lateness, 0.99));
  if (joinGapMs >= 0) std::printf("  longest join gap %7.3f ms", joinGapMs);
  std::printf("\n");
}

// A bare loop that sleeps to each 40 ms tick with clock_nanosleep (TIMER_ABSTIME).
std::vector<double> SleepLoop(double seconds) {
  std::vector<double> lateness;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const int ticks = static_cast<int>(seconds * 25);
  for (int i = 0; i < ticks; ++i) {
    next.tv_nsec += 40000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    lateness.push_back(static_cast<double>(now.tv_sec - next.tv_sec) * 1e3 +
                       static_cast<double>(now.tv_nsec - next.tv_nsec) / 1e6);
  }
  return lateness;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else
      Fail(std::string("unknown argument ") + argv[i] + " (usage: media_player_bench [--seconds S])");
  }
  const auto dir = std::filesystem::temp_directory_path() / ("media_player_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const Inputs inputs = MakeClips(dir);

  // The whole queue as fast as it decodes, against ffmpeg's concat demuxer.
  testing::JumpSyncGenerator generator;
  ClockBasic jumping(generator, int64_t{0}, nullptr);
  auto started = Clock::now();
  auto fast = PlayAll(*MakePlayer(&jumping), inputs, 1e9);
  const double playerSeconds = Seconds(started);
  started = Clock::now();
  const std::string concat = "ffmpeg -nostdin -v error -f concat -safe 0 -i " + inputs.list + " -f null -";
  if (std::system(concat.c_str()) != 0) Fail("ffmpeg's concat run failed");
  const double ffmpegSeconds = Seconds(started);
  std::printf("three 10 s 1080p25 clips, %zu pictures: player %.3f s, ffmpeg concat %.3f s, ratio %.2f\n",
              fast.size(), playerSeconds, ffmpegSeconds, playerSeconds / ffmpegSeconds);
  if (fast.size() != 750) std::printf("  (expected 750 pictures)\n");

  // S seconds on the real clock.
  ClockBasic real;
  const auto paced = PlayAll(*MakePlayer(&real), inputs, seconds);
  std::vector<double> lateness;
  double joinGap = 0;
  for (size_t i = 0; i < paced.size(); ++i) {
    lateness.push_back(static_cast<double>(paced[i].clock - paced[i].due) / 1e4);
    if (i > 0 && paced[i].item != paced[i - 1].item)
      joinGap = std::max(joinGap, std::chrono::duration<double, std::milli>(paced[i].at - paced[i - 1].at).count());
  }
  std::printf("%.0f s on the real clock, %zu pictures:\n", seconds, paced.size());
  Report("player hand-out lateness", lateness, seconds > 10 ? joinGap : -1);
  if (seconds <= 10) std::printf("  (no join within %.0f s: the clips are 10 s long)\n", seconds);
  Report("clock_nanosleep 25 Hz", SleepLoop(seconds), -1);
  std::filesystem::remove_all(dir);
  return 0;
}
