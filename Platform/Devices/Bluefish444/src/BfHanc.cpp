/*
 * Packs the audio and timecodes of one frame into a flat buffer of 32-bit words and unpacks them
 * again. Both directions rely on the same header size and marker, so a layout change must be made
 * in both functions.
 */
#include "BfHanc.h"

#include <cstring>

namespace BfKit::Sim {
namespace {
constexpr uint32_t kMagic = 0x434E4148;  // "HANC"
// Four leading words plus four 64-bit timecodes of two words each: 12 words, so samples start at
// byte 48.
constexpr unsigned kHeaderWords = 4 + 8;
}  // namespace

unsigned HancEncode(unsigned* hanc, const int32_t* samples, unsigned frames, unsigned channels,
                    const ULONGLONG* timecodes) {
  const unsigned bytes = (kHeaderWords + frames * channels) * 4;
  if (!hanc || channels == 0 || channels > 32 || bytes > BF_HANC_BYTES) return 0;
  hanc[0] = kMagic;
  hanc[1] = frames;
  hanc[2] = channels;
  hanc[3] = 0;
  const ULONGLONG none[4] = {};
  std::memcpy(hanc + 4, timecodes ? timecodes : none, sizeof(none));
  // Null samples leave the sample area unwritten, though its size still counts in the result.
  if (samples) std::memcpy(hanc + kHeaderWords, samples, frames * channels * 4);
  return bytes;
}

int HancDecode(const unsigned* hanc, BfHancDecode* decode) {
  if (!hanc || !decode) return BLUE_BAD_ARGUMENT;
  // The results are cleared before the header check, so a failed decode reports no samples and
  // zero timecodes.
  decode->samples = 0;
  std::memset(decode->timecodes, 0, sizeof(decode->timecodes));
  if (hanc[0] != kMagic || hanc[2] == 0 || hanc[2] > 32) return BLUE_FAIL;
  const unsigned frames = hanc[1], channels = hanc[2];
  std::memcpy(decode->timecodes, hanc + 4, sizeof(decode->timecodes));
  const int32_t* in = reinterpret_cast<const int32_t*>(hanc + kHeaderWords);
  unsigned out = 0;
  for (unsigned f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels && c < 32; ++c) {
      // Selected channels are packed without gaps: mask 0b101 puts channels 0 and 2 side by side.
      if (!(decode->channelMask & (1u << c))) continue;
      if (out >= decode->maxSamples) break;
      const int32_t s = in[f * channels + c];
      // The 16-bit form keeps the upper half: 0x12345678 becomes 0x1234.
      if (decode->audioBuffer && decode->sampleType == BF_AUDIO_16BIT)
        static_cast<int16_t*>(decode->audioBuffer)[out] = static_cast<int16_t>(s >> 16);
      else if (decode->audioBuffer)
        static_cast<int32_t*>(decode->audioBuffer)[out] = s;
      // Counts even with a null audioBuffer, so the number of samples can be asked for without
      // storing them.
      ++out;
    }
  }
  decode->samples = out;
  return BLUE_OK;
}

}  // namespace BfKit::Sim
