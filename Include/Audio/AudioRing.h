// A byte ring of interleaved PCM audio that knows where its audio lies on the media time line.
// Producers put blocks at their own times, consumers read the audio of a time span: the ring turns
// times into sample positions, fills gaps with silence, drops overlaps and stale audio, and pads
// reads with silence where nothing is stored. Offsets of up to 256 samples either way are taken as
// jitter and joined without silence or loss.
//
// Times are 100-ns units; a time of VX_TIME_NONE means "at the current position". Not locked: the
// owner serialises producer and consumer.
#pragma once
#include "Base/VxClock.h"
#include "DSTL/DShowX/DSAudio.h"

class CRingBufferEx : public CRingBuffer {
 public:
  static constexpr LONGLONG kJitter = 256;  // samples

  // Empty ring of `lengthMs` of audio in the format (taken even when it fails the PCM check).
  // False when that size is 0 or cannot be allocated.
  bool Init(const WAVEFORMATEX* format, LONG lengthMs);
  // Empty, both positions 0; with `clearFormat` the format is forgotten too.
  void Reset(bool clearFormat = false);
  bool IsEmpty() const { return CRingBuffer::IsEmpty(); }
  const WAVEFORMATEX& Format() const { return m_waveFormatEx; }

  LONGLONG ReadPos() const { return m_llBufferReadMT; }
  LONGLONG WritePos() const { return m_llBufferWriteMT; }
  LONGLONG FirstPos() const;  // the first stored sample
  LONGLONG ReadTime() const;
  LONGLONG StartTime() const;
  LONGLONG WriteTime() const;
  // "ARing R:<read> S:<start> W:<write>".
  LPCWSTR StateText(LPWSTR buffer, size_t size) const;

  // Timed write of `bytes` of `data` (silence without data). False when the byte ring refuses.
  // An empty ring moves to the block's time, unless `fromWritePos` is set and the ring has a
  // position (it was read empty): then the gap from the write position is filled as for a ring
  // that holds audio.
  bool PutAtTime(LONGLONG time, const BYTE* data, DWORD bytes, bool fromWritePos = false);
  // Only the gap filling of a timed write: true when silence was written (or the gap emptied
  // the ring); false when the ring was empty or the gap was within the jitter.
  bool FillTo(LONGLONG time);
  // Bytes stored from the position of `time` (default: the read position) to the write position.
  DWORD AvailableFrom(LONGLONG time = VX_TIME_NONE) const;
  // Room for a write at `time` (default: the write position), less the gap up to it.
  DWORD FreeAt(LONGLONG time = VX_TIME_NONE) const;
  // Advances the read position; drops what lies more than 16 samples before it.
  void Consume(DWORD bytes);
  // Removes the audio before `time` when that is at least 17 samples; false when it is less.
  bool DropBefore(LONGLONG time);

  // Interleaved read of the span at `time` (default: from the first stored sample) without
  // removing anything. The destination starts with silence where the stored audio begins later,
  // audio stored well before the position is dropped, and what is not stored is silence.
  bool ReadAtTime(LONGLONG time, BYTE* dst, DWORD bytes);
  // As ReadAtTime into one plane per channel of `samples` samples each.
  bool ReadSplitAtTime(LONGLONG time, BYTE* const* planes, LONG samples);
  // The alignment step of a read alone: places the read position, drops stale audio, and writes
  // (with `zeroFill`) the leading silence at *buffer, advancing *buffer and lowering *bytes.
  // `silence` receives the samples of leading silence.
  bool ReadAtTimeCounted(LONGLONG time, BYTE** buffer, DWORD* bytes, bool zeroFill, LONG* silence);

 private:
  LONGLONG PosOf(LONGLONG time) const;
  DWORD Block() const { return m_waveFormatEx.nBlockAlign; }
  BYTE SilenceByte() const { return m_waveFormatEx.wBitsPerSample == 8 ? 0x80 : 0; }
  bool WriteSilence(LONGLONG samples);

  LONGLONG m_llBufferReadMT = 0;
  LONGLONG m_llBufferWriteMT = 0;
  WAVEFORMATEX m_waveFormatEx{};
};

// Planar <-> interleaved samples of `bytesPerSample` 1, 2, 3 or 4 bytes; -8 for a missing
// pointer, -6 for another width.
int AudioDeinterleave(const BYTE* src, int channels, int samples, int bytesPerSample, BYTE* const* planes);
int AudioInterleave(const BYTE* const* planes, int channels, int samples, int bytesPerSample, BYTE* dst);
