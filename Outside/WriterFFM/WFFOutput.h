// One output over libavformat and libavcodec: the muxer on the destination, a video and an audio
// encoder sized from the source's format, pictures converted to the encoder's pixel format
// (interlaced ones field by field) and sound resampled to the encoder's. Video timestamps count
// pictures at the source's rate and audio timestamps count samples, so nothing leaves gaps.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "TypeLib/VxTypes.h"
#include "WFFParams.h"

namespace corvane::writerffm {

// What a libav error means to the writer: no space (0x80070070), a peer that closed (0x8007044C),
// or another failure.
HRESULT WffResultOf(int averror);

class WffOutput {
 public:
  WffOutput();
  ~WffOutput();
  WffOutput(const WffOutput&) = delete;
  WffOutput& operator=(const WffOutput&) = delete;

  // Opens `url` with the streams of `params`, sized from the source's video and audio format.
  HRESULT Open(const std::string& url, const WffParams& params, const VX_VID_PROPS& video, const VX_AUD_PROPS& audio);
  bool IsOpen() const;
  // One picture of the source's format (`rowBytes` a row), in the order received.
  HRESULT VideoWrite(const uint8_t* picture, LONG rowBytes, const VX_VID_PROPS& video);
  // Interleaved samples in the source's format.
  HRESULT AudioWrite(const uint8_t* samples, LONG bytes, const VX_AUD_PROPS& audio);
  // Flushes the encoders, writes the trailer and closes the destination; the first failure of the
  // whole output when there was one.
  HRESULT Finish();

  int64_t Frames() const;
  int64_t Bytes() const;
  double VideoSeconds() const;
  double AudioSeconds() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace corvane::writerffm
