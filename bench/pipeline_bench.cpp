// The framework's first pipeline against ffmpeg on the same work: a JSON scheme of a file input, a
// decoder and an output that takes each frame at once, made by the factory and joined by media
// links, and `ffmpeg -threads N -i FILE -f null -`; the best time of each over R rounds and their
// ratio (links, units and wraps should cost at most a tenth over decoding).
//   build/bin/pipeline_bench [--file FILE] [--threads N] [--runs R]
// Without --file it makes 10 s of 1080p25 H.264 with ffmpeg first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "AvStandIns.h"
#include "SchemePipeline.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

bool MakeFile(const std::string& path) {
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 -c:v libx264 -preset veryfast "
      "-b:v 10M -pix_fmt yuv420p '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

std::string Scheme(const std::string& file, int threads) {
  std::string text = R"({"container_items":[{"name":"in","handler_type":"INPUT","open_url":"FILE"},
    {"name":"dec","handler_type":"DECODER","wrappers":[{"wrapper_type":"multistream"}],
     "init_props":{"av_options":{"threads":"THREADS"}},"links":[{"link_source":"in"}]},
    {"name":"out","handler_type":"OUTPUT","init_props":{"hash":false},"links":[{"link_source":"dec"}]}]})";
  for (const auto& [word, value] :
       {std::pair<std::string, std::string>{"INPUT", nvkit::testing::kAvFileInputType},
        {"DECODER", nvkit::testing::kAvDecoderType}, {"OUTPUT", nvkit::testing::kAvHashOutputType},
        {"FILE", file}, {"THREADS", std::to_string(threads)}})
    text.replace(text.find(word), word.size(), value);
  return text;
}

// Seconds from loading the scheme to the output's end, or -1; the frames taken in `frames`.
double PipelineRun(const std::string& file, int threads, uint64_t& frames) {
  const auto begin = std::chrono::steady_clock::now();
  nvkit::testing::SchemePipeline pipeline;
  if (const std::error_code error = pipeline.Load(Scheme(file, threads))) {
    std::fprintf(stderr, "scheme failed: %s\n", error.message().c_str());
    return -1;
  }
  auto output = std::dynamic_pointer_cast<nvkit::testing::AvHashOutput>(pipeline.Handler("out"));
  pipeline.Start();
  const bool ended = output->WaitForEnd(600000);
  const double seconds = Seconds(begin);
  // Counted once every link has handed over what it held.
  pipeline.Close();
  frames = output->Frames();
  return ended ? seconds : -1;
}

double FfmpegRun(const std::string& file, int threads) {
  const std::string cmd = "ffmpeg -nostdin -v error -threads " + std::to_string(threads) + " -i '" + file + "' -f null -";
  const auto begin = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Seconds(begin);
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int threads = 1;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--file")) file = argv[i + 1];
    else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (file.empty()) {
    file = (std::filesystem::temp_directory_path() / "pipeline_bench_1080p.mp4").string();
    std::printf("making %s (10 s of 1080p25 H.264)\n", file.c_str());
    if (!MakeFile(file)) return 1;
  }
  nvkit::testing::AvStandInsRegister();
  double bestPipeline = 1e9, bestFfmpeg = 1e9;
  uint64_t frames = 0;
  for (int run = 0; run < runs; ++run) {
    const double pipeline = PipelineRun(file, threads, frames);
    const double ffmpeg = FfmpegRun(file, threads);
    if (pipeline < 0 || ffmpeg < 0) return 1;
    std::printf("run %d: pipeline %.3f s (%llu frames), ffmpeg %.3f s\n", run + 1, pipeline,
                static_cast<unsigned long long>(frames), ffmpeg);
    bestPipeline = std::min(bestPipeline, pipeline);
    bestFfmpeg = std::min(bestFfmpeg, ffmpeg);
  }
  std::printf("threads %d: pipeline best %.3f s, ffmpeg best %.3f s, ratio %.3f (goal 1.1 or less)\n", threads,
              bestPipeline, bestFfmpeg, bestPipeline / bestFfmpeg);
  return 0;
}
