// The sound a movie of the simulated control plays: its embedded sound decoded by FFmpeg, or,
// for a movie without sound whose script asks for one, the generated tone (GeneratedTone.h) at
// 44100 Hz in two channels. Interleaved 16-bit samples, handed out block by block.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Flash/SwfMedia.h"

namespace corvane::flash {

class FlashSoundTrack {
 public:
  static constexpr int kToneRate = 44100;
  static constexpr int kToneChannels = 2;

  // The sound of the uncompressed movie `image`, else a tone of `toneHz` (0: none). False when
  // the movie has neither.
  bool Open(const std::vector<uint8_t>& image, int toneHz);
  int Rate() const { return m_rate; }
  int Channels() const { return m_channels; }
  // Up to `frames` sample frames into `out`; fewer only at the end of the sound (a tone never ends).
  int Read(int16_t* out, int frames);

 private:
  std::unique_ptr<SwfMediaDecoder> m_decoder;
  std::vector<int16_t> m_pending;  // decoded and not yet handed out
  size_t m_pendingAt = 0;
  int m_toneHz = 0;
  int64_t m_toneAt = 0;  // the tone's next sample frame
  int m_rate = 0;
  int m_channels = 0;
};

}  // namespace corvane::flash
