#include "DSTL/DSAudioType.h"

#include <cstdlib>
#include <cstring>

#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include\\DSTL\\DSUtils";
constexpr ULONG kPcmFieldsSize = 16;  // the wave format without its extension size
}  // namespace

HRESULT WaveFormatCheck(const WAVEFORMATEX* pwfx) {
  if (!pwfx) return E_POINTER;
  if (pwfx->wFormatTag != WAVE_FORMAT_PCM && pwfx->wFormatTag != WAVE_FORMAT_EXTENSIBLE)
    return VFW_E_INVALIDMEDIATYPE;
  if (!pwfx->nChannels || !pwfx->nSamplesPerSec || !pwfx->nAvgBytesPerSec || !pwfx->nBlockAlign ||
      !pwfx->wBitsPerSample)
    return VFW_E_INVALIDMEDIATYPE;
  if (pwfx->nBlockAlign < static_cast<DWORD>(pwfx->wBitsPerSample) * pwfx->nChannels / 8)
    return VFW_E_INVALIDMEDIATYPE;
  if (pwfx->nAvgBytesPerSec != static_cast<uint64_t>(pwfx->nSamplesPerSec) * pwfx->nBlockAlign)
    return VFW_E_INVALIDMEDIATYPE;
  return S_OK;
}

HRESULT AudioMediaTypeCheck(const AM_MEDIA_TYPE* pmt, WORD expectedTag) {
  if (!pmt) return E_POINTER;
  if (!GuidEqual(pmt->majortype, MEDIATYPE_Audio)) return VFW_E_INVALIDMEDIATYPE;
  if (!GuidIsSet(pmt->subtype)) return VFW_E_INVALIDSUBTYPE;
  if (!GuidEqual(pmt->formattype, FORMAT_WaveFormatEx) || !pmt->pbFormat || pmt->cbFormat < kPcmFieldsSize)
    return VFW_E_INVALIDMEDIATYPE;
  const auto* pwfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
  if (GuidEqual(pmt->subtype, MEDIASUBTYPE_PCM)) {
    if (expectedTag != WAVE_FORMAT_PCM && expectedTag != WAVE_FORMAT_EXTENSIBLE) return VFW_E_INVALIDSUBTYPE;
    return WaveFormatCheck(pwfx);
  }
  for (uint32_t tag : {0x0092u, 0x0240u, 0x0241u, 0x0003u})
    if (GuidEqual(pmt->subtype, corvane::dshow::FourCCSubtype(tag))) return VFW_E_INVALIDSUBTYPE;
  return pwfx->wFormatTag == expectedTag ? S_OK : VFW_E_INVALIDSUBTYPE;
}

HRESULT AudPropsFromMediaType(const AM_MEDIA_TYPE* _pMT, VX_AUD_PROPS* pAudProps) {
  if (!_pMT || !pAudProps || !GuidEqual(_pMT->formattype, FORMAT_WaveFormatEx) || !_pMT->pbFormat)
    return E_INVALIDARG;
  VX_ASSERT_AT(kSource, _pMT->cbFormat >= sizeof(WAVEFORMATEX));
  // Only what the block holds is read: a short block, or an extension it does not hold, is refused.
  if (_pMT->cbFormat < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, _pMT->pbFormat, sizeof(wfx));
  bool isFloat;
  if (wfx.cbSize < 22) {
    isFloat = wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  } else {
    if (_pMT->cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return E_INVALIDARG;
    GUID subFormat;
    std::memcpy(&subFormat, _pMT->pbFormat + offsetof(WAVEFORMATEXTENSIBLE, SubFormat), sizeof(GUID));
    isFloat = GuidEqual(subFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  }
  pAudProps->nChannels = wfx.nChannels;
  pAudProps->nSamplesPerSec = static_cast<LONG>(wfx.nSamplesPerSec);
  pAudProps->nBitsPerSample = isFloat ? -static_cast<LONG>(wfx.wBitsPerSample) : wfx.wBitsPerSample;
  pAudProps->nTrackSplitBits = 0;
  return S_OK;
}

void WaveFormatFromAudProps(const VX_AUD_PROPS* pAudProps, WAVEFORMATEXTENSIBLE* pwfx) {
  if (!pwfx) return;
  std::memset(pwfx, 0, sizeof(*pwfx));
  if (!pAudProps) return;
  const LONG channels = pAudProps->nChannels;
  const LONG bits = pAudProps->nBitsPerSample;
  if (channels < 1 || channels > 128 || pAudProps->nSamplesPerSec <= 800) return;
  if (bits != -32 && bits != 16 && bits != 20 && bits != 24 && bits != 32) return;
  const LONG absBits = std::abs(bits);
  pwfx->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  pwfx->Format.nChannels = static_cast<WORD>(channels);
  pwfx->Format.nSamplesPerSec = static_cast<DWORD>(pAudProps->nSamplesPerSec);
  pwfx->Format.wBitsPerSample = static_cast<WORD>((absBits + 7) / 8 * 8);
  pwfx->Format.nBlockAlign = static_cast<WORD>(channels * ((absBits + 7) / 8));
  pwfx->Format.nAvgBytesPerSec = pwfx->Format.nSamplesPerSec * pwfx->Format.nBlockAlign;
  pwfx->Format.cbSize = 22;
  pwfx->Samples.wValidBitsPerSample = static_cast<WORD>(absBits);
  // One speaker bit per channel; from 32 channels on every bit of the mask is set.
  pwfx->dwChannelMask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
  pwfx->SubFormat = bits < 0 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
}
