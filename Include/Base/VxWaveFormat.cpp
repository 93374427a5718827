/*
 * Builds a PCM header, deriving block size and byte rate from the rounded sample size.
 */
#include "Base/VxWaveFormat.h"

#include <cstring>

#include "Base/VxAudioCalc.h"

WAVEFORMATEX* AudPropsToWaveFormat(WAVEFORMATEX* out, const VX_AUD_PROPS* props) {
  if (!out) return out;
  std::memset(out, 0, sizeof(*out));
  if (!AudPropsIsSpecified(props, true)) return out;
  // A negative size such as -32 counts by its magnitude.
  const LONG bits = props->nBitsPerSample < 0 ? -props->nBitsPerSample : props->nBitsPerSample;
  out->wFormatTag = WAVE_FORMAT_PCM;
  out->nChannels = static_cast<WORD>(props->nChannels);
  out->nSamplesPerSec = static_cast<DWORD>(props->nSamplesPerSec);
  // Stereo 20-bit becomes 24 bits, so a block takes 2 * 24 / 8 = 6 bytes.
  out->wBitsPerSample = static_cast<WORD>((bits + 7) / 8 * 8);
  out->nBlockAlign = static_cast<WORD>(out->nChannels * out->wBitsPerSample / 8);
  out->nAvgBytesPerSec = out->nBlockAlign * out->nSamplesPerSec;
  out->cbSize = 0;
  return out;
}
