// What moves through the simulated ports: the inputs' sources (bars and tone, an FFmpeg lavfi
// description, a loop-back from an output) and the outputs' recordings.
#pragma once
#include <memory>
#include <string>

#include "KitModel.h"

namespace DtKit::Sim {

// The number of audio services and channels of every simulated frame.
inline constexpr int kServices = 8;
inline constexpr int kInputChannels = 2 * kServices;
inline constexpr int kMaxSamples = 2048;  // above the most a frame carries (2002 at 23.98)

// Whole frame (field 1 on the even rows) to and from the card's buffers.
void FramePack(const DtMxVideo& video, unsigned char* picture, int stride);
void FrameUnpack(DtMxVideo& video, const unsigned char* picture, int stride);

class Source {
 public:
  virtual ~Source() = default;
  // Fills the video and the channels of the enabled services for frame `n` of `samples` samples;
  // false when the source has nothing for this frame (the frame goes out invalid).
  virtual bool Fill(DtMxFrame& frame, const Standard& standard, long long n, int samples) = 0;
  // The card's buffers were overwritten since the last Fill.
  virtual void Lost() {}
};

// The input's source, or null with `error`.
std::unique_ptr<Source> SourceMake(const InputConfig& input, std::string* error);

// An output's recording: the NUT file of the filled frames and the MD5 list beside it
// (`path` + ".md5").
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Records frame `n`; `filled` false lists it as unfilled and muxes nothing.
  virtual void Frame(long long n, const DtMxFrame& frame, bool filled) = 0;
  virtual void Close() = 0;
};

std::unique_ptr<Recorder> RecorderOpen(const std::string& path, const Standard& standard, int channels, bool video,
                                       std::string* error);

}  // namespace DtKit::Sim
