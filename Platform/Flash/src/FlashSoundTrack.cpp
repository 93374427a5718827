/*
 * Delivers interleaved 16-bit samples, either decoded from the movie's sound or, when that does
 * not open, from a generated tone. Open settles the source, rate and channel count; Read then
 * fills whole frames. A count below the one asked for means the sound has ended, which a tone
 * never does.
 */
#include "Flash/FlashSoundTrack.h"

#include <algorithm>
#include <string>

#include "Flash/GeneratedTone.h"

namespace corvane::flash {

bool FlashSoundTrack::Open(const std::vector<uint8_t>& image, int toneHz) {
  auto decoder = std::make_unique<SwfMediaDecoder>(SwfTrack::Sound);
  std::string error;
  if (decoder->OpenMovie(image, &error) && decoder->SampleRate() > 0 && decoder->Channels() > 0) {
    m_rate = decoder->SampleRate();
    m_channels = decoder->Channels();
    m_decoder = std::move(decoder);
    return true;
  }
  if (toneHz <= 0) return false;
  m_toneHz = toneHz;
  m_rate = kToneRate;
  m_channels = kToneChannels;
  return true;
}

int FlashSoundTrack::Read(int16_t* out, int frames) {
  if (m_toneHz) {
    GeneratedToneFill(m_toneHz, m_rate, m_channels, m_toneAt, frames, out);
    m_toneAt += frames;
    return frames;
  }
  int filled = 0;
  while (m_decoder && filled < frames) {
    // Decoded chunks seldom match the request, so the remainder waits in m_pending. With 1152
    // stereo frames pending and 1000 wanted, 2000 of 2304 samples are copied and 304 stay for the
    // next call.
    if (m_pendingAt == m_pending.size()) {
      m_pendingAt = 0;
      if (!m_decoder->NextSound(&m_pending)) {
        m_pending.clear();
        break;
      }
      // Goes round again because a successful NextSound may still have produced no samples.
      continue;
    }
    const size_t want = static_cast<size_t>(frames - filled) * m_channels;
    const size_t n = std::min(want, m_pending.size() - m_pendingAt);
    std::copy_n(m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingAt), n, out + static_cast<size_t>(filled) * m_channels);
    m_pendingAt += n;
    filled += static_cast<int>(n / m_channels);
  }
  return filled;
}

}  // namespace corvane::flash
