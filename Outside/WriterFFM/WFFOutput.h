// One output over libavformat and libavcodec: the muxer on the destination, a video and an audio
// encoder sized from the source's format, pictures converted to the encoder's size and pixel format
// (interlaced ones field by field; into a progressive encoder a picture a field) and sound
// resampled to the encoder's, also after the source changed its format. Video timestamps count
// pictures at the encoder's rate and audio timestamps count samples, so nothing leaves gaps.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TypeLib/VxTypes.h"
#include "WFFParams.h"

namespace corvane::writerffm {

// What a libav error means to the writer: no space (0x80070070), a peer that closed (0x8007044C),
// a connection refused (0x800704C9), or another failure.
HRESULT WffResultOf(int averror);

// One channel of a recording with several senders: its identifier and the format of its source.
struct WffChannelFormat {
  std::string id;
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
};

class WffOutput {
 public:
  WffOutput();
  ~WffOutput();
  WffOutput(const WffOutput&) = delete;
  WffOutput& operator=(const WffOutput&) = delete;

  // Opens `url` with the streams of `params`, sized from the source's video and audio format.
  HRESULT Open(const std::string& url, const WffParams& params, const VX_VID_PROPS& video, const VX_AUD_PROPS& audio);
  // The same with one video and one audio stream (when it has sound) for each channel, in order.
  HRESULT Open(const std::string& url, const WffParams& params, const std::vector<WffChannelFormat>& channels);
  bool IsOpen() const;
  // Whether the channel has an audio stream.
  bool HasAudio(size_t channel) const;
  // Whether the channel's video encoder was opened for pictures of this size and pixel format.
  bool VideoFits(size_t channel, const VX_VID_PROPS& video) const;
  // One picture of `bytes` (`video` its size, pixel format, rate and row bytes), in the order
  // received. A picture of another format than the last is converted to the encoder's size and
  // pixel format, and coded as often as its rate asks at the encoder's (repeated or left out; an
  // interlaced one into a progressive encoder field by field, each field a picture);
  // E_INVALIDARG for a pixel format the module does not read or a picture the bytes do not hold.
  HRESULT VideoWrite(size_t channel, const uint8_t* picture, LONG bytes, const VX_VID_PROPS& video);
  // Interleaved samples (`audio` their format); sound of another format than the last is
  // resampled to the encoder's channels and rate.
  HRESULT AudioWrite(size_t channel, const uint8_t* samples, LONG bytes, const VX_AUD_PROPS& audio);
  // How far (seconds) the channel's sound is behind its pictures; negative when it is ahead.
  double SoundBehind(size_t channel) const;
  // Silence into the channel's sound up to its pictures' time and `beyond` seconds (a source
  // without sound keeps a sound track that sound coming later goes on in step); S_FALSE without
  // both streams.
  HRESULT SilenceFill(size_t channel, double beyond = 0);
  // Flushes the encoders, writes the trailer and closes the destination; the first failure of the
  // whole output when there was one.
  HRESULT Finish();

  // Pictures written (all channels), bytes written, and the first channel's video and audio time.
  int64_t Frames() const;
  int64_t Bytes() const;
  double VideoSeconds() const;
  double AudioSeconds() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace corvane::writerffm
