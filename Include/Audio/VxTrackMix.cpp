/*
 * Mixes one planar audio buffer into another, pairing channels inside tracks rather than by flat
 * channel number. Track split bits become a list of channel counts, and AudioTracksAdd walks both
 * lists side by side, calling ChannelAdd per channel.
 */
#include "Audio/VxTrackMix.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "Audio/VxChannelBits.h"

namespace {
// dst += gain x src over `n` samples of one channel's planar storage.
template <class S>
void ChannelAdd(BYTE* dst, const BYTE* src, LONG n, double gain) {
  S* d = reinterpret_cast<S*>(dst);
  const S* s = reinterpret_cast<const S*>(src);
  for (LONG i = 0; i < n; ++i) {
    const double v = static_cast<double>(d[i]) + gain * static_cast<double>(s[i]);
    if constexpr (std::is_floating_point_v<S>) {
      d[i] = static_cast<S>(v);
    } else {
      // Rounding and clamping happen in double before the cast, so 30000 + 1.0 * 10000 is stored
      // as 32767 and does not wrap.
      d[i] = static_cast<S>(std::clamp<double>(std::round(v), std::numeric_limits<S>::min(), std::numeric_limits<S>::max()));
    }
  }
}
}  // namespace

std::vector<INT> AudioTrackLayout(const VxAudioBuffer2& buffer) {
  VX_AUD_PROPS props{};
  buffer.FormatGet(&props);
  return AudioTrackLayout(props);
}

std::vector<INT> AudioTrackLayout(const VX_AUD_PROPS& props) {
  CSimpleArray<INT> sizes;
  SplitBits_ToTrackSizes(props.nTrackSplitBits, props.nChannels, sizes);
  std::vector<INT> layout;
  for (int i = 0; i < sizes.GetSize(); ++i) layout.push_back(sizes[i]);
  return layout;
}

void AudioTrackLayoutMerge(std::vector<INT>& layout, const std::vector<INT>& tracks) {
  // {2, 1} merged with {1, 2, 6} becomes {2, 2, 6}.
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (i < layout.size())
      layout[i] = std::max(layout[i], tracks[i]);
    else
      layout.push_back(tracks[i]);
  }
}

LONG AudioTracksAdd(VxAudioBuffer2& out, VxAudioBuffer2& src, double gain, bool outputChannels) {
  VX_AUD_PROPS output{}, own{};
  out.FormatGet(&output);
  src.FormatGet(&own);
  own.nSamplesPerSec = output.nSamplesPerSec;
  own.nBitsPerSample = output.nBitsPerSample;
  if (outputChannels) {
    own.nChannels = output.nChannels;
    own.nTrackSplitBits = output.nTrackSplitBits;
  }
  // ChannelAdd reads both buffers as one sample type, so src must take the output's sample size
  // before any pointer is fetched; its sample count is read afterwards too.
  src.FormatSet(&own);
  const std::vector<INT> tracks = AudioTrackLayout(src), outTracks = AudioTrackLayout(out);
  const LONG n = std::min(src.SamplesGet(), out.SamplesGet());
  LONG added = 0;
  INT s = 0, d = 0;
  for (size_t i = 0; i < tracks.size() && i < outTracks.size(); ++i) {
    // With tracks {2, 1} into {1, 2}, source channel 0 goes to output 0, channel 1 is dropped, and
    // channel 2 goes to output 1; output 2 stays as it was.
    for (INT c = 0; c < tracks[i] && c < outTracks[i]; ++c) {
      BYTE* dst = out.ChannelPtr(d + c, 0);
      const BYTE* from = src.ChannelPtr(s + c, 0);
      if (!dst || !from) continue;
      // The storage holds 16-bit samples for a 16-bit format, floats for every other one.
      if (own.nBitsPerSample == 16)
        ChannelAdd<int16_t>(dst, from, n, gain);
      else
        ChannelAdd<float>(dst, from, n, gain);
    }
    added = n;
    s += tracks[i];
    d += outTracks[i];
  }
  return added;
}
