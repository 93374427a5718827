// The encoders of the writer's streams: one picture or one block of PCM in the input's format
// goes in, encoded packets in the stream's time base come out.
#pragma once
#include <functional>
#include <memory>

#include "WMMux.h"
#include "WMProfileObjects.h"

namespace corvane::wmf {

class StreamEncoder {
 public:
  using Packets = std::function<void(AVPacket* packet)>;
  virtual ~StreamEncoder() = default;
  // Whether `input` is a format this encoder takes from its stream.
  virtual HRESULT Accepts(const AM_MEDIA_TYPE& input) const = 0;
  // Opens the encoder for the input format.
  virtual HRESULT Open(const AM_MEDIA_TYPE& input) = 0;
  // One sample at `time` (100 ns); `discontinuity` restarts the stream's time line there.
  virtual HRESULT Encode(const BYTE* data, DWORD size, QWORD time, bool discontinuity, const Packets& out) = 0;
  // Drains what the encoder still holds.
  virtual HRESULT Drain(const Packets& out) = 0;
  // The stream's layout entry, valid after Open.
  virtual MuxStream Layout() const = 0;
  virtual bool IsVideo() const = 0;
};

// The encoder of a profile stream; E_INVALIDARG-like failures when its codec is not on the platform.
HRESULT MakeEncoder(const CWMStreamConfig& stream, std::unique_ptr<StreamEncoder>& out);
// The input format a stream takes until SetInputProps changes it: UYVY at the stream's picture
// size, or 16-bit PCM at its rate and channels.
void DefaultInputType(const CWMStreamConfig& stream, AM_MEDIA_TYPE& type);

}  // namespace corvane::wmf
