// Audio helpers of the DirectShow support: conversions between audio time, sample positions and
// bytes of a WAVEFORMATEX, and the byte ring that audio delay lines and timed audio rings sit on.
#pragma once
#include "Base/VxAutoObj.h"
#include "mmreg.h"

namespace DSAudio {
// Exact integer conversions at the format's sample rate (0 for a null format or a zero rate).
LONGLONG PosToTime(LONGLONG position, const WAVEFORMATEX* format);
LONGLONG TimeToPos(LONGLONG time, const WAVEFORMATEX* format);
// bytes x 10^7 / nAvgBytesPerSec (0 for a zero byte rate).
LONGLONG BytesToTime(LONGLONG bytes, const WAVEFORMATEX* format);
}  // namespace DSAudio

// DSAudio::BytesToTime of the test signal's callers, asserting a format with a byte rate.
LONGLONG WFBytesToTime(LONGLONG bytes, const WAVEFORMATEX* pWF);

// The sample code of a level in -1.0..1.0: for 8-bit PCM the offset code (0..255, 128 silence);
// otherwise the top `wValidBitsPerSample` bits of the level x 2147483647, masked to those bits, the
// most negative code raised by one so that the code range is symmetric.
DWORD WFLevelToSample(double dblLevel, WORD wValidBitsPerSample, bool bPCM8);
// Fills whole frames of interleaved PCM (PCM 8/16-bit or extensible 8/16/24/32-bit): frequency 0 a
// constant level, 0xFFFFFFFF a square wave (one half period per buffer), else a sine of that
// frequency. The phase counter (optional) carries the signal from one buffer to the next.
// E_POINTER without a buffer, length or format; E_INVALIDARG for a format or argument it cannot
// fill (every case asserted).
HRESULT WFFillTone(BYTE* pBuf, DWORD cbLen, const WAVEFORMATEX* pWF, DWORD dwFreqHz, DWORD* pdwPhase, double dblLevel);

// A byte ring: a buffer of fixed capacity with a start index and an end index (-1 while empty).
// Writes wrap and overwrite the oldest bytes when the ring is full; reads copy without removing.
// Not locked: the owner serialises its users.
class CRingBuffer : public AutoObjBase<CRingBuffer, IUnknown> {
 public:
  CRingBuffer() = default;
  ~CRingBuffer() override;

  void Reset();
  // Exactly `size` bytes, empty. False for 0 or when the memory is refused.
  bool Alloc(DWORD size);
  // Keeps the oldest bytes that fit the new size.
  bool Resize(DWORD size);
  void Free();

  DWORD GetDataSize() const;
  DWORD GetSize() const { return m_cbSize; }
  bool IsEmpty() const { return !m_pbBuffer || m_nEnd < 0; }
  // Copies up to `length` bytes from the start; the bytes copied.
  DWORD Read(BYTE* destination, DWORD length) const;
  // The first `length` held bytes as at most two pieces (second null when not wrapped).
  bool GetPointers(DWORD length, BYTE** first, DWORD* firstLength, BYTE** second, DWORD* secondLength) const;
  // Drops `length` bytes from the start (all of them empties the ring).
  bool Skip(DWORD length);
  // Appends `length` bytes of `data`, or without data fills them (0x80 with fill 1, else 0).
  // `lost` (optional) receives how many of the oldest bytes were overwritten. False without a
  // buffer or for more bytes than the capacity.
  bool Write(const BYTE* data, int fill, DWORD length, DWORD* lost = nullptr);

 protected:
  BYTE* m_pbBuffer = nullptr;
  DWORD m_cbSize = 0;
  LONG m_nStart = 0;
  LONG m_nEnd = -1;
};
