// SDL2's dummy and disk audio drivers for the SDL layer's tests: the driver chosen through the
// environment before SDL audio starts, the played bytes of the disk driver's file without the
// silence written before and after the played samples, and sample blocks with a DC offset so that
// no played sample frame is all zero.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "nvkit/media/AudioBlock.h"
#include "support/Support.h"

namespace nvkit::testing {

// Sets the SDL audio driver (and the disk driver's file and delay) for the SDL starts that follow.
class SdlDriver {
 public:
  explicit SdlDriver(const char* driver, std::optional<int> diskDelayMs = std::nullopt)
      : file_(corvane::test::MakeTempDir("sdl") / "played.raw") {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    if (diskDelayMs)
      setenv("SDL_DISKAUDIODELAY", std::to_string(*diskDelayMs).c_str(), 1);
    else
      unsetenv("SDL_DISKAUDIODELAY");
  }
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
};

inline NvAudioFormat StereoFloat48() { return NvAudioFormat{"flt", 2, 48000, std::nullopt, std::nullopt}; }

// A stereo float block whose samples are 0.25 plus a small ramp, stamped with `time`.
inline NvAudioBlock::Ptr DcBlock(uint32_t samples, std::optional<int64_t> time = std::nullopt) {
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(StereoFloat48(), samples, time);
  auto* data = reinterpret_cast<float*>(block->planes.front());
  for (uint32_t i = 0; i < samples * 2; ++i) data[i] = 0.25f + static_cast<float>(i % 64) / 1024.0f;
  return block;
}

inline std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The bytes from the first to the last sample frame that is not all zero.
inline std::vector<uint8_t> PlayedFrames(const std::vector<uint8_t>& bytes, size_t frameBytes) {
  auto silent = [&](size_t frame) {
    for (size_t i = 0; i < frameBytes; ++i)
      if (bytes[frame * frameBytes + i] != 0) return false;
    return true;
  };
  const size_t frames = bytes.size() / frameBytes;
  size_t first = 0;
  while (first < frames && silent(first)) ++first;
  size_t end = frames;
  while (end > first && silent(end - 1)) --end;
  return {bytes.begin() + static_cast<std::ptrdiff_t>(first * frameBytes),
          bytes.begin() + static_cast<std::ptrdiff_t>(end * frameBytes)};
}

}  // namespace nvkit::testing
