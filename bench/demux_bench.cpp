// The FFmpeg input handler against ffmpeg on the same work: a 10 s 1080p H.264/AAC clip read by
// av_demultiplexer decoding both streams, and read by av_demultiplexer as packets into one
// av_decoder per stream, every unit taken at once, against `ffmpeg -threads N -i FILE -f null -`;
// the best time of each over R rounds and their ratios (the handlers should cost at most a tenth
// over decoding).
//   build/bin/demux_bench [--file FILE] [--threads N] [--runs R]
// Without --file it makes the clip with ffmpeg first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "src/av_wrappers/av_base.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/handlers/av/source.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

using nvkit::IMediaHandler;
using UnitPtr = std::shared_ptr<const nvkit::IMediaUnit>;

double Seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

bool MakeFile(const std::string& path) {
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 10 -c:v libx264 -preset veryfast -b:v 10M -pix_fmt yuv420p -c:a aac "
      "-b:a 192k -ac 2 '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

std::shared_ptr<IMediaHandler> Create(const char* type) {
  auto made = nvkit::HandlersFactoryGet()->CreateByType(type, std::nullopt, nullptr, nullptr);
  return made ? made.Value() : nullptr;
}

std::shared_ptr<nvkit::INode> Json(const std::string& text) { return nvkit::NodeFromJson(text).node; }

bool Frame(const UnitPtr& unit) { return unit && !nvkit::IsEndOfStream(unit, false); }

// Seconds to decode every unit of the file inside the input handler, or -1; the frames in `frames`.
double DecodingSourceRun(const std::string& file, int threads, uint64_t& frames) {
  const auto begin = std::chrono::steady_clock::now();
  const std::string options = R"({"av_decode":true,"av_options":{"threads":")" + std::to_string(threads) + R"("}})";
  auto source = Create("av_demultiplexer");
  if (!source || source->Init(file, Json(R"({"video":)" + options + R"(,"audio":)" + options + "}"), {}).Error())
    return -1;
  frames = 0;
  for (;;) {
    auto unit = source->MediaGet(std::nullopt, nullptr);
    if (unit.Error()) break;
    frames += Frame(unit.HasValue() ? unit.Value() : nullptr) ? 1 : 0;
  }
  source->Close();
  return Seconds(begin);
}

// Every frame the decoder has ready; false when it ended.
bool Drain(IMediaHandler& decoder, uint64_t& frames) {
  for (;;) {
    auto unit = decoder.MediaGet(std::nullopt, nullptr);
    if (unit.Error()) return false;
    if (!unit.HasValue()) return true;
    frames += Frame(unit.Value()) ? 1 : 0;
  }
}

// Seconds for the packets of the input handler through one decoder handler per stream, or -1.
double PacketsToDecodersRun(const std::string& file, int threads, uint64_t& frames) {
  const auto begin = std::chrono::steady_clock::now();
  auto source = Create("av_demultiplexer");
  if (!source || source->Init(file, nullptr, {}).Error()) return -1;
  std::map<uint64_t, std::shared_ptr<IMediaHandler>> decoders;
  const auto props = Json(R"({"av_options":{"threads":")" + std::to_string(threads) + R"("}})");
  for (const UnitPtr& stream : source->OutputStreamsGet({})) {
    auto decoder = Create("av_decoder");
    if (!decoder || decoder->Init(std::monostate(), props, {stream}).Error()) return -1;
    decoders[stream->UidsGet().stm_uid.value_or(0)] = decoder;
  }
  const std::error_code full = nvkit::av_lib::AVErrorCode(AVERROR(EAGAIN));
  frames = 0;
  for (;;) {
    auto unit = source->MediaGet(std::nullopt, nullptr);
    if (unit.Error()) break;
    if (!unit.HasValue()) continue;
    auto found = decoders.find(unit.Value()->UidsGet().stm_uid.value_or(0));
    if (found == decoders.end()) continue;
    IMediaHandler& decoder = *found->second;
    while (decoder.MediaPut(unit.Value(), nullptr) == full) Drain(decoder, frames);
    Drain(decoder, frames);
  }
  for (auto& [uid, decoder] : decoders) {
    while (Drain(*decoder, frames)) {
    }
    decoder->Close();
  }
  source->Close();
  return Seconds(begin);
}

double FfmpegRun(const std::string& file, int threads) {
  const std::string cmd = "ffmpeg -nostdin -v error -threads " + std::to_string(threads) + " -i '" + file + "' -f null -";
  const auto begin = std::chrono::steady_clock::now();
  return std::system(cmd.c_str()) == 0 ? Seconds(begin) : -1;
}

double Best(double best, double run) { return run >= 0 && (best < 0 || run < best) ? run : best; }

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int threads = 0;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--file")) file = argv[i + 1];
    if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (file.empty()) {
    file = (std::filesystem::temp_directory_path() / "demux_bench_1080p.mp4").string();
    if (!std::filesystem::exists(file) && !MakeFile(file)) {
      std::fprintf(stderr, "could not make %s with ffmpeg\n", file.c_str());
      return 1;
    }
  }
  double decoding = -1, decoders = -1, ffmpeg = -1;
  uint64_t decodingFrames = 0, decodersFrames = 0;
  for (int r = 0; r < runs; ++r) {
    decoding = Best(decoding, DecodingSourceRun(file, threads, decodingFrames));
    decoders = Best(decoders, PacketsToDecodersRun(file, threads, decodersFrames));
    ffmpeg = Best(ffmpeg, FfmpegRun(file, threads));
  }
  if (decoding < 0 || decoders < 0 || ffmpeg < 0) {
    std::fprintf(stderr, "a run failed (av_demultiplexer %.3f, into av_decoder %.3f, ffmpeg %.3f)\n", decoding,
                 decoders, ffmpeg);
    return 1;
  }
  std::printf("file %s, threads %d, best of %d\n", file.c_str(), threads, runs);
  std::printf("av_demultiplexer decoding:    %.3f s (%llu frames)  ratio %.3f\n", decoding,
              static_cast<unsigned long long>(decodingFrames), decoding / ffmpeg);
  std::printf("av_demultiplexer->av_decoder: %.3f s (%llu frames)  ratio %.3f\n", decoders,
              static_cast<unsigned long long>(decodersFrames), decoders / ffmpeg);
  std::printf("ffmpeg -f null:               %.3f s\n", ffmpeg);
  return 0;
}
