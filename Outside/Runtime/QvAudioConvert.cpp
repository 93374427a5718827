/*
 * Turns blocks of interleaved PCM from one format into another in three steps: samples are read
 * into doubles where full scale is 1.0, libswresample changes the rate if needed, and the doubles
 * are written at the target depth. Convert runs the steps, while Resample keeps the swr context
 * between calls, along with the channel count and rates it was built for. One converter therefore
 * serves one stream, fed in order. A flush or Reset ends that stream, and a later call builds a
 * new context when it needs one.
 */
#include "QvAudioConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "Base/VxAudioCalc.h"

namespace corvane::runtime {
namespace {

// Full scale is 2 to the power of (bits - 1), so the lowest integer reads as exactly -1.0 and the
// highest as just under 1.0.
constexpr double kScale16 = 32768.0, kScale24 = 8388608.0, kScale32 = 2147483648.0;

// 20-bit samples travel left-aligned in three bytes, as 24-bit ones do.
double ReadSample(LONG bits, const BYTE* p) {
  switch (bits) {
    case 16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v / kScale16;
    }
    case 20:
    case 24: {
      // The three little-endian bytes go to the top of a 32-bit word so that the shift back by 8
      // extends the sign: 00 00 80 becomes 0x80000000, then -8388608, which reads as -1.0.
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                             static_cast<uint32_t>(p[2]) << 24);
      return (v >> 8) / kScale24;
    }
    case 32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v / kScale32;
    }
    // Once AudioFormatUsable has passed the format, only -32 (32-bit float) lands here.
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Rounds first, then limits: 1.0 at 16 bits gives 32768, one more than fits, and becomes 32767.
// The 64-bit intermediate lets the same overshoot at 32 bits, 2147483648, reach the clamp without
// wrapping.
LONGLONG Quantise(double x, double scale, LONGLONG low, LONGLONG high) {
  return std::clamp(static_cast<LONGLONG>(std::llrint(x * scale)), low, high);
}

void WriteSample(LONG bits, double x, BYTE* p) {
  switch (bits) {
    case 16: {
      const auto v = static_cast<int16_t>(Quantise(x, kScale16, -32768, 32767));
      std::memcpy(p, &v, 2);
      break;
    }
    case 20:
    case 24: {
      const auto v = static_cast<uint32_t>(static_cast<int32_t>(Quantise(x, kScale24, -8388608, 8388607)));
      p[0] = static_cast<BYTE>(v), p[1] = static_cast<BYTE>(v >> 8), p[2] = static_cast<BYTE>(v >> 16);
      break;
    }
    case 32: {
      const auto v = static_cast<int32_t>(Quantise(x, kScale32, INT32_MIN, INT32_MAX));
      std::memcpy(p, &v, 4);
      break;
    }
    // Floats are not clamped, so peaks beyond 1.0 survive into the output.
    default: {
      const auto v = static_cast<float>(x);
      std::memcpy(p, &v, 4);
      break;
    }
  }
}

}  // namespace

// Gate for ReadSample and WriteSample, whose default branches treat any unlisted depth as float.
// The rate must exceed 800, so 800 itself is refused.
bool AudioFormatUsable(const VX_AUD_PROPS& props) {
  const LONG bits = props.nBitsPerSample;
  return props.nChannels >= 1 && props.nChannels <= 128 && props.nSamplesPerSec > 800 &&
         (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
}

QvAudioConverter::~QvAudioConverter() { Reset(); }

void QvAudioConverter::Reset() {
  // swr_free accepts an empty context and nulls the pointer; that null is what makes Resample
  // build a new context.
  swr_free(&m_swr);
  m_channels = m_inRate = m_outRate = 0;
}

HRESULT QvAudioConverter::Convert(const VX_AUD_PROPS& in, const BYTE* data, LONG samples, const VX_AUD_PROPS& out,
                                  bool flush, std::vector<BYTE>& result, LONG* produced) {
  *produced = 0;
  if (!AudioFormatUsable(in) || !AudioFormatUsable(out) || samples < 0 || (samples > 0 && !data)) return E_INVALIDARG;
  const LONG inBytes = AudBytesPerSample(in.nBitsPerSample), outBytes = AudBytesPerSample(out.nBitsPerSample);
  const int channels = out.nChannels;
  // Into doubles, the channels laid out as the output has them.
  std::vector<double> block(static_cast<size_t>(samples) * channels, 0.0);
  // Channels match by index, and the others keep the 0.0 the block was filled with: stereo into
  // six fills 0 and 1 and leaves 2 to 5 silent, six into stereo reads only 0 and 1.
  const int kept = std::min<int>(in.nChannels, channels);
  for (LONG s = 0; s < samples; ++s) {
    const BYTE* from = data + static_cast<size_t>(s) * in.nChannels * inBytes;
    for (int c = 0; c < kept; ++c)
      block[static_cast<size_t>(s) * channels + c] = ReadSample(in.nBitsPerSample, from + c * inBytes);
  }
  // Counted per channel. Resample replaces it with what it delivered, which can be 0 while the
  // filter fills.
  LONG count = samples;
  if (in.nSamplesPerSec != out.nSamplesPerSec || m_swr) {
    const HRESULT hr = Resample(channels, in.nSamplesPerSec, out.nSamplesPerSec, block, &count, flush);
    // Nothing has been appended yet, so a failure leaves `result` as it was.
    if (FAILED(hr)) return hr;
  }
  const size_t start = result.size();
  result.resize(start + static_cast<size_t>(count) * channels * outBytes);
  BYTE* to = result.data() + start;
  for (size_t i = 0; i < static_cast<size_t>(count) * channels; ++i, to += outBytes)
    WriteSample(out.nBitsPerSample, block[i], to);
  *produced = count;
  return S_OK;
}

HRESULT QvAudioConverter::Resample(int channels, int inRate, int outRate, std::vector<double>& block, LONG* count,
                                   bool flush) {
  // A context fits one channel count and one pair of rates; any change starts a new one.
  if (m_swr && (channels != m_channels || inRate != m_inRate || outRate != m_outRate)) Reset();
  if (!m_swr) {
    // The same layout on both sides: libswresample then only filters, it never mixes channels.
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    const int rc = swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_DBL, outRate, &layout, AV_SAMPLE_FMT_DBL,
                                       inRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    // Reset on failure keeps a half-made context from being taken for a usable one by the next
    // call.
    if (rc < 0 || !m_swr || swr_init(m_swr) < 0) {
      Reset();
      return E_FAIL;
    }
    m_channels = channels, m_inRate = inRate, m_outRate = outRate;
  }
  const int inCount = static_cast<int>(*count);
  const int room = swr_get_out_samples(m_swr, inCount) + 64;
  if (room < 0) return E_FAIL;
  std::vector<double> output(static_cast<size_t>(room) * channels);
  uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(output.data())};
  const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(block.data())};
  int made = swr_convert(m_swr, dst, room, inCount ? src : nullptr, inCount);
  if (made < 0) return E_FAIL;
  if (flush) {
    // The filter's tail: what it still holds of the input.
    const int tailRoom = swr_get_out_samples(m_swr, 0) + 64;
    // The resize may move the buffer, so the tail's address is taken only afterwards, just behind
    // the `made` samples already there.
    output.resize(static_cast<size_t>(made + tailRoom) * channels);
    uint8_t* tail[1] = {reinterpret_cast<uint8_t*>(output.data() + static_cast<size_t>(made) * channels)};
    const int more = swr_convert(m_swr, tail, tailRoom, nullptr, 0);
    if (more < 0) return E_FAIL;
    made += more;
    // A drained context cannot carry on with more input, so the stream ends here.
    Reset();
  }
  output.resize(static_cast<size_t>(made) * channels);
  block.swap(output);
  *count = made;
  return S_OK;
}

}  // namespace corvane::runtime
