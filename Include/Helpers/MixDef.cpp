/*
 * Decides whether a wave format is consistent, returning the verdict as an HRESULT. The file-local
 * check does the comparing, and the public function asserts on its result before handing it back.
 */
#include "Helpers/MixDef.h"

#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include\\Helpers\\MixDef";

HRESULT Check(const WAVEFORMATEX* pWF) {
  if (!pWF) return E_POINTER;
  // A byte rate of zero passes together with five other zero fields; a half-filled format fails.
  if (pWF->nAvgBytesPerSec == 0) {
    const bool unspecified = pWF->wFormatTag == 0 && pWF->nChannels == 0 && pWF->nSamplesPerSec == 0 &&
                             pWF->nBlockAlign == 0 && pWF->wBitsPerSample == 0;
    VX_ASSERT_AT(kSource, unspecified);
    return unspecified ? S_OK : E_INVALIDARG;
  }
  if (pWF->wFormatTag != WAVE_FORMAT_PCM && pWF->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return E_INVALIDARG;
  if (!pWF->nChannels || !pWF->nSamplesPerSec || !pWF->nBlockAlign || !pWF->wBitsPerSample) return E_INVALIDARG;
  // Stereo at 16 bits needs a block align of 4 or more; at 48000 Hz the byte rate must then be
  // 192000.
  if (pWF->nBlockAlign < pWF->nChannels * pWF->wBitsPerSample / 8) return E_INVALIDARG;
  if (pWF->nAvgBytesPerSec != pWF->nSamplesPerSec * pWF->nBlockAlign) return E_INVALIDARG;
  return S_OK;
}
}  // namespace

HRESULT CMTHelp::MTTestWaveFormatPCM(const WAVEFORMATEX* format) {
  const HRESULT hr = Check(format);
  VX_ASSERT_AT(kSource, hr == ((HRESULT)0L) && "CMTHelp::MTTestWaveFormatPCM");
  return hr;
}
