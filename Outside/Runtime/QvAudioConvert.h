// Conversion of interleaved PCM audio between formats: channels kept by position (added channels
// silent, surplus ones dropped), bit depth through 64-bit floats, sample rate through
// libswresample, whose filter state is kept from call to call so that a stream stays seamless.
#pragma once

#include <vector>

#include "TypeLib/VxTypes.h"

struct SwrContext;

namespace corvane::runtime {

class QvAudioConverter {
 public:
  QvAudioConverter() = default;
  QvAudioConverter(const QvAudioConverter&) = delete;
  QvAudioConverter& operator=(const QvAudioConverter&) = delete;
  ~QvAudioConverter();

  // The `samples` samples of `in` at `data` in format `out`, appended to `result` (*produced of
  // them). `flush` ends the stream: what the resampler still holds is appended too. E_INVALIDARG
  // for a format that is not usable PCM (1 to 128 channels, above 800 Hz, 16, 20, 24, 32 or -32 bits).
  HRESULT Convert(const VX_AUD_PROPS& in, const BYTE* data, LONG samples, const VX_AUD_PROPS& out, bool flush,
                  std::vector<BYTE>& result, LONG* produced);
  // Forgets the resampler (the next call starts a new stream).
  void Reset();

 private:
  HRESULT Resample(int channels, int inRate, int outRate, std::vector<double>& block, LONG* count, bool flush);

  SwrContext* m_swr = nullptr;
  int m_channels = 0, m_inRate = 0, m_outRate = 0;
};

// Whether the format is PCM this converter reads and writes.
bool AudioFormatUsable(const VX_AUD_PROPS& props);

}  // namespace corvane::runtime
