// S seconds of 48 kHz stereo float through the "sdl_renderer" handler on SDL2's disk driver with no
// delay (the device takes data as fast as it is written), against the same samples queued to an
// SDL2 device with SDL_QueueAudio in the same run, in R alternating rounds. Prints the processor
// time of the process per second of audio for both (the median of the rounds, and the first round,
// whose buffers are fresh memory), and their ratio (ours to SDL2's; the goal is 1.5 or less).
//   build/bin/sdl_bench [--seconds S] [--rounds R]
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/ObjectsFactory.h"
#include "src/factory/MediaHandlersFactory.h"

namespace {

using namespace nvkit;

constexpr int kRate = 48000;
constexpr int kBlock = 1024;
constexpr size_t kFrameBytes = 8;

double ProcessSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Interleaved stereo float with a DC offset, so that played samples are never all zero.
std::vector<float> Samples(int seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds) * kRate * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f + static_cast<float>(i % 97) / 1024.0f;
  return samples;
}

// Whether the disk file, open as `fd`, holds at least `bytes` and ends in silence: the device has
// run dry. The file stays open while it is watched: ext4 writes a truncated file's pages out when
// a descriptor of it is closed, work that SDL2's own run does only when its device closes.
bool Drained(int fd, uintmax_t bytes) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || static_cast<uintmax_t>(info.st_size) < bytes + 8192) return false;
  char tail[8192];
  if (pread(fd, tail, sizeof(tail), info.st_size - static_cast<off_t>(sizeof(tail))) != sizeof(tail)) return false;
  return std::all_of(std::begin(tail), std::end(tail), [](char c) { return c == 0; });
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::shared_ptr<const IMediaUnit> StereoStream() {
  NvFormat format;
  const NvAudioFormat audio{"flt", 2, kRate, std::nullopt, std::nullopt};
  format.AudioSet(&audio);
  IMediaObject::Uids uids;
  uids.stm_uid = 1;
  return ObjectsFactoryGet()->UnitCreate(uids, format, {}, {}, {}, nullptr).Value();
}

// The handler's run: frames made beforehand, then put and played until the device runs dry.
double OursSeconds(const std::vector<float>& samples, const std::filesystem::path& file) {
  const auto stream = StereoStream();
  std::vector<std::shared_ptr<const IMediaObject>> frames;
  std::vector<NvAudioBlock::Ptr> blocks;
  for (size_t first = 0; first + kBlock * 2 <= samples.size(); first += kBlock * 2) {
    NvAudioBlock::Ptr block = NvAudioBlock::Alloc(*stream->FormatGet()->AudioConst(), kBlock,
                                                  static_cast<int64_t>(first / 2) * 10000000 / kRate);
    std::memcpy(block->planes.front(), samples.data() + first, kBlock * kFrameBytes);
    frames.push_back(NvAudioBlock::ToFrame(block.get(), stream).Value());
    blocks.push_back(std::move(block));
  }
  auto made = HandlersFactoryGet()->CreateByType("sdl_renderer", "sdl", nullptr, {});
  if (!made || !made.Value()->Init(std::string("sdl://default_playback"), nullptr, {stream})) {
    std::fprintf(stderr, "sdl_renderer did not open\n");
    std::exit(1);
  }
  const std::shared_ptr<IMediaHandler> handler = made.Value();
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "the disk driver's file %s is missing\n", file.c_str());
    std::exit(1);
  }
  const double start = ProcessSeconds();
  for (const auto& frame : frames) handler->MediaPut(frame, nullptr);
  while (!Drained(fd, samples.size() * sizeof(float))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double spent = ProcessSeconds() - start;
  handler->Close();
  close(fd);
  return spent;
}

// SDL2 fed directly: the same samples queued in the same blocks, played until the queue is empty.
double Sdl2Seconds(const std::vector<float>& samples) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec wanted{};
  wanted.freq = kRate;
  wanted.format = AUDIO_F32LSB;
  wanted.channels = 2;
  wanted.samples = kBlock;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (device == 0) return 0;
  const double start = ProcessSeconds();
  for (size_t first = 0; first + kBlock * 2 <= samples.size(); first += kBlock * 2) {
    SDL_QueueAudio(device, samples.data() + first, kBlock * kFrameBytes);
    if (first == 0) SDL_PauseAudioDevice(device, 0);
  }
  while (SDL_GetQueuedAudioSize(device) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double spent = ProcessSeconds() - start;
  SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return spent;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sdl_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "played.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  const std::vector<float> samples = Samples(seconds);
  std::vector<double> ours, sdl2;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(OursSeconds(samples, file) * 1000 / seconds);
    sdl2.push_back(Sdl2Seconds(samples) * 1000 / seconds);
  }
  std::filesystem::remove_all(dir);
  const double oursMedian = Median(ours), sdl2Median = Median(sdl2);
  std::printf("%d s of 48 kHz stereo float on the disk driver, %d rounds\n", seconds, rounds);
  std::printf("sdl_renderer:    %.3f ms of processor time per second of audio (first round %.3f)\n", oursMedian,
              ours.front());
  std::printf("SDL_QueueAudio:  %.3f ms of processor time per second of audio (first round %.3f)\n", sdl2Median,
              sdl2.front());
  std::printf("ratio (ours / SDL2): %.2f (first round %.2f)\n", sdl2Median > 0 ? oursMedian / sdl2Median : 0.0,
              sdl2.front() > 0 ? ours.front() / sdl2.front() : 0.0);
  return 0;
}
