/*
 * Stores a copy of a media type and, in the same call, the picture or wave values read out of it,
 * so that readers need not parse the format block again.
 */
#include "DSTL/DSMediaTypeEx.h"

#include <cstring>

#include "DSTL/DSVideoType.h"

namespace {
constexpr size_t kWavePrefix = 16;  // tag, channels, rate, byte rate, block align, bits
}

void CMediaTypeEx::DerivedClear() {
  m_nCode = 0;
  m_nWidth = m_nHeight = m_nStride = 0;
  m_nInterlace = 0;
  m_llFrameDuration = 0;
  m_wfx = WAVEFORMATEX{};
}

void CMediaTypeEx::VideoDerive() {
  LONG width = 0, height = 0, stride = 0;
  // Works on locals, so a failed lookup leaves the members at the zeros set by DerivedClear.
  if (VideoMediaTypeSize(this, &width, &height, &stride) < 0) return;
  m_nCode = subtype.Data1;
  m_nWidth = width;
  m_nHeight = height;
  m_nStride = stride;
  if (const VIDEOINFOHEADER2* vih2 = MediaTypeVideoInfo2(this)) m_nInterlace = vih2->dwInterlaceFlags;
  // Both records start alike up to the frame duration.
  if (pbFormat && cbFormat >= sizeof(VIDEOINFOHEADER))
    m_llFrameDuration = reinterpret_cast<const VIDEOINFOHEADER*>(pbFormat)->AvgTimePerFrame;
}

HRESULT CMediaTypeEx::Set(const AM_MEDIA_TYPE* type) {
  // Zeroing first keeps values of the previous type from showing beside a type that derives none.
  DerivedClear();
  const HRESULT hr = MediaTypeAssign(this, type);
  if (FAILED(hr)) return hr;
  if (MediaTypeIsVideo(this)) {
    VideoDerive();
  } else if (MediaTypeIsAudio(this) && GuidEqual(formattype, FORMAT_WaveFormatEx) && pbFormat &&
             cbFormat >= kWavePrefix) {
    // A 16-byte block ends before cbSize, so the copy stops there and cbSize is set to 0.
    memcpy(&m_wfx, pbFormat, kWavePrefix);
    m_wfx.cbSize = 0;
  }
  return S_OK;
}
