// A sink pin's connection media type with the values the sink derives from it.
#pragma once
#include "DSTL/DSMediaType.h"
#include "mmreg.h"

class CMediaTypeEx : public CDSMediaType {
 public:
  CMediaTypeEx() = default;
  CMediaTypeEx(const CMediaTypeEx&) = delete;
  CMediaTypeEx& operator=(const CMediaTypeEx&) = delete;

  // Copies the type (its block duplicated) and derives the values: for an uncompressed video type
  // of the pixel-format table its code, width, height (positive for YUV rows), stride, the
  // VideoInfo2 interlace flags and the frame duration; for a WaveFormatEx type the 16-byte wave
  // format prefix. A video type that fails the lookup is kept with the values left zero.
  // E_UNEXPECTED for a block count without a block (or the reverse), E_OUTOFMEMORY.
  HRESULT Set(const AM_MEDIA_TYPE* type);

  DWORD PixelFormat() const { return m_nCode; }
  LONG Width() const { return m_nWidth; }
  LONG Height() const { return m_nHeight; }
  LONG Stride() const { return m_nStride; }
  DWORD InterlaceFlags() const { return m_nInterlace; }
  REFERENCE_TIME FrameDuration() const { return m_llFrameDuration; }
  const WAVEFORMATEX& WaveFormat() const { return m_wfx; }

 private:
  void DerivedClear();
  void VideoDerive();

  DWORD m_nCode = 0;
  LONG m_nWidth = 0;
  LONG m_nHeight = 0;
  LONG m_nStride = 0;
  DWORD m_nInterlace = 0;
  REFERENCE_TIME m_llFrameDuration = 0;
  WAVEFORMATEX m_wfx{};  // cbSize stays 0
};
