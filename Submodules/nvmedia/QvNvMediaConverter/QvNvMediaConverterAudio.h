// The audio half of a conversion line: each source frame's audio goes into an AudioStream of the
// target format, and comes out either into a converted video frame (the audio of that frame's
// duration) or, without video, as a new frame of everything buffered. No lock of its own: the frame
// path serialises the calls; the stream locks itself.
#pragma once
#include <cstdint>
#include <memory>

#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"
#include "nvkit/media/AudioStream.h"
#include "nvkit/media/MediaObjects.h"

namespace nvmediaconv {

class QvNvMediaConverterAudio {
 public:
  QvNvMediaConverterAudio(const VX_AUD_PROPS& target, CoXMLNode* node);
  ~QvNvMediaConverterAudio();
  QvNvMediaConverterAudio(const QvNvMediaConverterAudio&) = delete;
  QvNvMediaConverterAudio& operator=(const QvNvMediaConverterAudio&) = delete;

  // Brings the converter to the target; equal channels, bits and rate keep the buffered audio.
  void Init(const VX_AUD_PROPS& target, CoXMLNode* node);
  // Drops the stream, the sample count and the end mark.
  void Reset();
  // Writes the source's audio (`video`: the video converter's media frame of the same source).
  HRESULT PutFrame(IQvFrame* source, const std::shared_ptr<nvkit::IMediaFrame>& video);
  // Puts the audio of the frame's duration (all of it after the end) into the frame.
  HRESULT AudioReadToFrame(IQvFrame* frame);
  // Everything buffered as a new frame, timed by the samples handed out before it.
  HRESULT GetFrame(IQvFrame** out);
  void StatGet(CoXMLNode* node) const;

  const VX_AUD_PROPS& Target() const { return target_; }
  // The media frame of the last source's audio: the template of the next extraction.
  const std::shared_ptr<nvkit::IMediaFrame>& LastFrame() const { return last_; }
  bool HasStream() const { return stream_ != nullptr; }

 private:
  // Copies the block's channels into the frame's channel buffers and rebuilds its interleaved audio.
  HRESULT ChannelsCopy(IQvFrame* frame, const nvkit::NvAudioBlock& block, const VX_AUD_PROPS& props);

  VX_AUD_PROPS target_{};
  std::unique_ptr<nvkit::IAudioStream> stream_;
  uint64_t samplesOut_ = 0;
  bool eos_ = false;
  std::shared_ptr<nvkit::IMediaFrame> last_;
};

}  // namespace nvmediaconv
