// A whole transcode through the FFmpeg handlers against ffmpeg on the same work: a free container of
// "av_demultiplexer" (decoding), "av_processor" (scale to 720p, bicubic), one "av_encoder" per stream
// (libx264 ultrafast, AAC) and "av_multiplexer" (MPEG-TS), and
// `ffmpeg -threads N -i FILE -vf scale=1280:720:flags=bicubic -c:v libx264 -preset ultrafast -c:a aac
// -f mpegts OUT`; the best time of each over R rounds, their ratio (goal 1.15 or less), and ffprobe's
// check that both outputs hold the same streams and frame counts.
//   build/bin/transcode_bench [--file FILE] [--threads N] [--runs R]
// Without --file it makes 10 s of 1080p25 H.264 with AAC sound with ffmpeg first, in a folder of its
// own that it removes at the end.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RunFolder.h"
#include "nvkit/runtime/Clock.h"
#include "nvkit/runtime/Data.h"
#include "src/containers/active_container.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/utilities/events_notificator_impl.h"
#include "nvkit/runtime/Scheduler.h"
#include "nvkit/runtime/Worker.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

bool Run(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  std::string text;
  while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) text.append(buffer, n);
  if (out) *out = text;
  return pclose(pipe) == 0;
}

bool MakeFile(const std::string& path) {
  return Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t 10 -c:v libx264 -preset veryfast -b:v 10M -pix_fmt yuv420p "
             "-c:a aac -ac 2 '" + path + "'");
}

std::string Replaced(std::string text, const std::string& word, const std::string& value) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
    text.replace(at, word.size(), value);
  return text;
}

std::string Scheme(const std::string& file, const std::string& out, int threads) {
  const std::string text = R"({"handler_type":"free_container","container_items":[
    {"name":"in","handler_type":"av_demultiplexer","open_url":"FILE",
     "init_props":{"video":{"av_decode":true,"av_options":{"threads":THREADS}},"audio":{"av_decode":true}}},
    {"name":"scale","handler_type":"av_processor","open_url":"scale=1280:720:flags=bicubic",
     "links":[{"link_source":"in","link_details":{"filter":{"objects_type":["Video"]}}}]},
    {"name":"venc","handler_type":"av_encoder",
     "init_props":{"video":{"av_codec_name":"libx264","av_options":{"preset":"ultrafast","threads":THREADS}}},
     "links":[{"link_source":"scale"}]},
    {"name":"aenc","handler_type":"av_encoder","init_props":{"audio":{"av_codec_name":"aac"}},
     "links":[{"link_source":"in","link_details":{"filter":{"objects_type":["Audio"]}}}]},
    {"name":"mux","handler_type":"av_multiplexer","open_url":"OUT","init_props":{"av_format_name":"mpegts"},
     "links":[{"link_source":"venc"},{"link_source":"aenc"}]}]})";
  return Replaced(Replaced(Replaced(text, "FILE", file), "OUT", out), "THREADS", std::to_string(threads));
}

// Waits for the multiplexer's end of all its streams.
class EndWaiter final : public nvkit::IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<nvkit::IMediaHandler>& source, nvkit::MediaEvent event,
                    const std::shared_ptr<nvkit::INode>&) override {
    if (event != nvkit::MediaEvent::kEOFReached || !source || source->SpecsGet().type_name != "av_multiplexer") return;
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  bool Wait(int seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

// Seconds from loading the scheme to the closed output, or -1.
double HandlersRun(const std::string& file, const std::string& out, int threads) {
  std::filesystem::remove(out);
  const auto begin = Clock::now();
  auto scheduler = nvkit::SchedulerCreate(std::shared_ptr<nvkit::IClock>(nvkit::ClockCreate(nullptr)),
                                          std::make_shared<nvkit::PoolWorkersImpl>(4, 64, 1000));
  const auto waiter = std::make_shared<EndWaiter>();
  std::shared_ptr<nvkit::IData> events = nvkit::CreateNotificationData(waiter);
  events->Set(nvkit::InterfaceId<nvkit::IScheduler>, std::weak_ptr<nvkit::IScheduler>(scheduler), {},
              nvkit::IData::kAppend);
  auto made = nvkit::HandlerCreateFromJson(Scheme(file, out, threads), events);
  auto container = made ? nvkit::QueryPtr<nvkit::IActiveContainer>(made.Value()) : nullptr;
  if (!container) {
    std::fprintf(stderr, "scheme failed: %s\n", made.Error().message().c_str());
    return -1;
  }
  if (const auto init = container->Init({}, nullptr, {}); init.KindGet() == decltype(init)::Kind::kError) {
    std::fprintf(stderr, "container Init failed: %s\n", init.Error().message().c_str());
    return -1;
  }
  container->OutputStart({}, nullptr, std::nullopt);
  const bool ended = waiter->Wait(600);
  // Closing writes the trailer.
  container->Close();
  const double seconds = Seconds(begin);
  if (!ended) std::fprintf(stderr, "the multiplexer did not end\n");
  return ended ? seconds : -1;
}

double FfmpegRun(const std::string& file, const std::string& out, int threads) {
  const auto begin = Clock::now();
  if (!Run("ffmpeg -nostdin -v error -y -threads " + std::to_string(threads) + " -i '" + file +
           "' -vf scale=1280:720:flags=bicubic -c:v libx264 -preset ultrafast -c:a aac -f mpegts '" + out + "'"))
    return -1;
  return Seconds(begin);
}

// "codec,width,height,frames" of each stream, as ffprobe counts them, in sorted order (the two
// outputs may number their streams differently).
std::string StreamsOf(const std::string& path) {
  std::string text;
  Run("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "
      "-show_entries program=:program_stream= '" + path + "'",
      &text);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
  return joined;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int threads = 1;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--file")) file = argv[i + 1];
    else if (!std::strcmp(argv[i], "--threads")) threads = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  // The clip (unless --file names one) and both outputs, removed with the folder at the end.
  const RunFolder folder("transcode_bench");
  const std::filesystem::path dir = folder.Path();
  if (file.empty()) {
    file = (dir / "transcode_bench_1080p.mp4").string();
    std::printf("making %s (10 s of 1080p25 H.264 with AAC)\n", file.c_str());
    if (!MakeFile(file)) return 1;
  }
  const std::string ours = (dir / "transcode_bench_handlers.ts").string();
  const std::string theirs = (dir / "transcode_bench_ffmpeg.ts").string();
  double bestHandlers = 1e9, bestFfmpeg = 1e9;
  for (int run = 0; run < runs; ++run) {
    const double handlers = HandlersRun(file, ours, threads);
    const double ffmpeg = FfmpegRun(file, theirs, threads);
    if (handlers < 0 || ffmpeg < 0) return 1;
    std::printf("run %d: handlers %.3f s, ffmpeg %.3f s\n", run + 1, handlers, ffmpeg);
    bestHandlers = std::min(bestHandlers, handlers);
    bestFfmpeg = std::min(bestFfmpeg, ffmpeg);
  }
  const std::string ourStreams = StreamsOf(ours);
  const std::string theirStreams = StreamsOf(theirs);
  std::printf("threads %d: handlers best %.3f s, ffmpeg best %.3f s, ratio %.3f (goal 1.15 or less)\n", threads,
              bestHandlers, bestFfmpeg, bestHandlers / bestFfmpeg);
  std::printf("streams (codec,width,height,frames): handlers [%s] ffmpeg [%s] %s\n",
              ourStreams.c_str(), theirStreams.c_str(),
              ourStreams == theirStreams ? "same" : "DIFFERENT");
  return ourStreams == theirStreams ? 0 : 2;
}
