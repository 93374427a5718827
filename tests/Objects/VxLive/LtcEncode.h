// LTC for the timecode tests: libltc's encoding of consecutive frames as 16-bit mono samples.
#pragma once
#include <ltc.h>

#include <cstdio>
#include <vector>

namespace corvane::test {

// `frames` frames of LTC at `fps` from the time, as 16-bit mono samples at 48 kHz (the encoder's
// unsigned 8-bit samples moved to signed).
inline std::vector<int16_t> LtcEncode(double fps, LTC_TV_STANDARD standard, int h, int m, int s, int f, int frames) {
  LTCEncoder* encoder = ltc_encoder_create(48000, fps, standard, 0);
  SMPTETimecode start{};
  std::snprintf(start.timezone, sizeof(start.timezone), "+0000");
  start.hours = static_cast<unsigned char>(h);
  start.mins = static_cast<unsigned char>(m);
  start.secs = static_cast<unsigned char>(s);
  start.frame = static_cast<unsigned char>(f);
  ltc_encoder_set_timecode(encoder, &start);
  std::vector<int16_t> out;
  for (int i = 0; i < frames; ++i) {
    ltc_encoder_encode_frame(encoder);
    ltcsnd_sample_t* buffer = nullptr;
    const int n = ltc_encoder_get_bufferptr(encoder, &buffer, 1);
    for (int k = 0; k < n; ++k) out.push_back(static_cast<int16_t>((static_cast<int>(buffer[k]) - 128) * 256));
    ltc_encoder_inc_timecode(encoder);
  }
  ltc_encoder_free(encoder);
  return out;
}

}  // namespace corvane::test
