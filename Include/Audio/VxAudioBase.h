// Planar audio storage and the audio FIFO of the core.
//
// VxChannelsBuffer: one byte block per channel (at most 128), all of equal size and capacity, with
// one common start offset marking what has been consumed. It knows no sample format: its owners
// read the bytes as 16-bit integers or 32-bit floats.
//
// VxAudioBuffer2: takes interleaved audio of any supported format, keeps it planar in its own
// format (16-bit integers for 16 bits, floats of nominal +-1.0 for 20, 24, 32 and -32 bits),
// converting bit depth, rate and channel count on entry, and hands it out interleaved in its format.
#pragma once
#include <deque>
#include <memory>
#include <vector>

#include "Audio/AudioResampler.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxAutoObj.h"
#include "Base/VxBlob.h"
#include "Base/VxSimpleArray.h"
#include "TypeLib/Quorvel.h"

class VxChannelsBuffer : public AutoObjBase<VxChannelsBuffer, IUnknown> {
 public:
  static constexpr int kMaxChannels = 128;
  static constexpr DWORD m_uiMaxAllocSize = 10485760;  // per channel; this size and more is refused

  VxChannelsBuffer();
  ~VxChannelsBuffer() override;

  // Every channel holds exactly `cbChannel` live bytes from offset 0; content is discarded. A
  // channel count of 0 or more sets the count first. E_OUTOFMEMORY (buffer freed) for 10 MiB or
  // more, or when memory is refused.
  HRESULT Alloc(int cbChannel, int nChannels = -1, bool zero = false);
  // Resizes every channel to `cbChannel` live bytes keeping the live bytes; zero fills the growth.
  HRESULT Realloc(int cbChannel, int nChannels = -1, bool zero = false);
  // Adds (silent, aligned with the others when `alloc`) or removes channels. Lock held by the
  // caller. 1 when the count did not grow, 0 when channels were added, E_OUTOFMEMORY.
  int SetChannelsCount_I(int nChannels, bool alloc);
  int SetChannelsCount(int nChannels);
  int ChannelsCount() const;
  DWORD ChannelBytes() const;
  // Live byte `offset` of a channel; null past its capacity. A channel that does not exist reads
  // as ChannelBytes() zero bytes (null while no channel ever had live bytes).
  BYTE* ChannelPtr(int channel, DWORD offset);
  // The 128-entry table of ChannelPtr(i, offset) for i < count (negative: all channels).
  BYTE** ChannelPtrs(DWORD offset, int count = -1);
  // The table for every channel (at most 128) at `offset`, the count in `count`; null without
  // channels.
  BYTE** ChannelPtrsAll(DWORD offset, int* count);
  // The table for the listed channels in list order (a missing channel reads as silence); an
  // empty list clears the table and gives null.
  BYTE** ChannelPtrsList(const CSimpleArray<INT>& channels, DWORD offset);
  // The first `bytes` live bytes of every channel (all of them for 0 or more than stored) into
  // `dst`, which is sized to this store's channel count.
  void ChannelsCopyTo(VxChannelsBuffer* dst, int bytes);
  // Drops n bytes from the front of every channel; returns n.
  int Consume(int n);
  void Reset();
  void Free();
  void CopyTo(VxChannelsBuffer* dst, int nChannels = 0);
  void ConvertTo32f(VxChannelsBuffer* dst);
  void ConvertTo16s(VxChannelsBuffer* dst);
  // Folds the channels above the target into the remaining ones (no attenuation); false when
  // nothing was folded (a larger target adds silent channels).
  bool Downmix(int nChannels, bool b32f);

  DWORD StartOffsetGet() const { return m_nStartOffset; }
  DWORD CapacityGet() const;  // of channel 0, 0 without channels

 private:
  CBLOBHolder<CHeapAlloc>* Block(int i) const { return m_arrChannels[static_cast<size_t>(i)].Peek(); }
  // Up to `limit` live bytes (all for 0) of the first nChannels channels (0: all) into `dst`.
  void CopyBytes(VxChannelsBuffer* dst, int nChannels, DWORD limit);

  // The cleared pointer table, made on first use (most buffers never hand one out).
  BYTE** PtrsCleared();

  mutable CRITICAL_SECTION m_cs;
  std::unique_ptr<BYTE*[]> m_arrPtrs;  // kMaxChannels entries
  std::vector<CAutoObj<CBLOBHolder<CHeapAlloc>>> m_arrChannels;
  DWORD m_nStartOffset = 0;
  CBLOBHolder<CNewAlloc> m_silence;
};

// A position in an audio buffer that the mixing and sync code marks (sample position counted from
// the front of the buffer); the level block is optional.
struct VxAudioSyncPoint {
  LONG nPosition = 0;
  bool bFrameStart = false;
  CAutoObj<CBLOBHolder<CHeapAlloc>> levels;
};

class VxAudioBuffer2 : public AutoObjBase<VxAudioBuffer2, IUnknown> {
 public:
  VxAudioBuffer2();
  ~VxAudioBuffer2() override;

  bool HasFormat() const;
  void FormatGet(VX_AUD_PROPS* props) const;
  HRESULT Reserve(const VX_AUD_PROPS* props, LONG nSamples);
  // Buffered samples after converting to the new format; 0 for a disabling format, -1 for null.
  LONG FormatSet(const VX_AUD_PROPS* props);
  HRESULT PutAudio(const VX_AUD_PROPS* props, const void* data, LONG cbAudio, bool adopt = false,
                   bool downmix = false);
  LONG CopyAudio(void* dst, LONG nSamples);
  LONG AudioPtrGet(BYTE** data);
  LONG RemoveAudio(LONG nSamples);
  LONG FrameAudioGet(IQvFrame* frame, const VX_AUD_PROPS* wanted, LONG nSamples, bool remove);
  LONG BytesNeeded(const VX_AUD_PROPS* props, LONG nSamples) const;
  void ResamplersFlush();
  void Clear(bool all);
  void Reset(bool all);

  LONG SamplesGet() const;
  LONGLONG DurationGet() const;
  double AudioBufferDuration() const;
  LONG BytesToSamples(DWORD cb) const;  // planar bytes of one channel -> samples
  DWORD SamplesToBytes(LONG nSamples) const;
  LONGLONG SamplesToTime(LONGLONG nSamples) const;
  LONGLONG TimeToSamples(LONGLONG time) const;
  LONGLONG TimeToBytes(LONGLONG time) const;
  BYTE* ChannelPtr(int channel, LONG sampleOffset);

  // Sync points (set by the mixing code), under the marker lock.
  void SyncPointAdd(LONG position, bool frameStart, CBLOBHolder<CHeapAlloc>* levels);
  std::vector<VxAudioSyncPoint> SyncPointsGet() const;
  // Marks the current end as the start of the next frame's audio: every other frame-start mark
  // is cleared and points without level data are dropped. Returns the buffered sample count.
  LONG SyncMarkSet();
  // The position of the first frame-start mark at 0 or later; -1 when there is none.
  LONG FirstTimeGet() const;

  // Mixes the first n samples of `src` (n the smaller count of the two) into this buffer: the
  // source weighted by srcGain + i x srcStep, this buffer by dstGain + i x dstStep (a dstStep of
  // -1.0 or below crossfades: -srcStep). The source is never changed. Returns n; 0 for an unusable
  // format here, -1 for another sample rate, E_INVALIDARG without a source. A buffer without a
  // format takes the source's format and length (a plain copy at a source gain of exactly 1.0).
  LONG AddFrom(VxAudioBuffer2* src, double srcGain, double dstGain, double srcStep, double dstStep);
  // Appends what the resamplers still hold; S_FALSE without a usable format.
  HRESULT ResamplerTailFlush();
  // Buffered audio in bytes of the buffer's interleaved format.
  LONG BytesGet() const;
  // The interleaved bytes of `cbStorage` bytes of one channel's planar storage.
  LONG StorageBytesToBytes(DWORD cbStorage) const;
  // The channel table from the first buffered sample; the count in `count`.
  BYTE** ChannelPtrsGet(int* count) { return m_chBuffer.ChannelPtrsAll(0, count); }

  CRITICAL_SECTION m_cs;  // object lock for owners that serialise sequences of calls

 protected:
  bool IsFloat() const;  // storage holds floats
  bool IsDisabled() const { return m_audProps.nChannels < 0; }
  void SyncClear();

  VX_AUD_PROPS m_audProps{};
  VxChannelsBuffer m_chBuffer;
  CBLOBHolder<CNewAlloc> m_output;
  TChannelResamplers<Ipp16s> m_resamplers16s;
  TChannelResamplers<Ipp32f> m_resamplers32f;
  mutable CRITICAL_SECTION m_csMarkers;
  std::vector<VxAudioSyncPoint> m_syncPoints;  // oldest first
  VxAudioCalc m_calc;
};

// An audio buffer with the start time of its audio, advanced by what is removed.
class VxAudioBufferTime : public VxAudioBuffer2 {
 public:
  static constexpr double kUndefined = 2147483648.0;

  static HRESULT Create(VxAudioBufferTime** out);
  LONGLONG StartTimeGet() const;
  LONGLONG EndTimeGet() const;
  void StartTimeSet(double time) { m_dblStartTime = time; }
  LONG RemoveAudio(LONG nSamples);

 private:
  bool DoubleIsSet() const;
  double m_dblStartTime = kUndefined;
};

// A new empty buffer with one reference; E_POINTER without `out`.
HRESULT VxAudioBuffer2Create(VxAudioBuffer2** out);

namespace VxHelpers {
// samples x 10^7 / rate; 0 for an invalid format.
double AudioSamplesToTime(const VX_AUD_PROPS* props, LONGLONG nSamples);
// 20 x log10(gain) and back.
double GainToDb(double gain);
double DbToGain(double db);
}  // namespace VxHelpers

// The channels a text names (the integer list syntax of IntListFromString) or, for no text or an
// empty list, 0..count-1. Returns the list's size (-1 for a count of 0 or less); `largest`
// receives the largest index (at least 0 for a parsed list, count - 1 otherwise).
INT ChannelListGet(INT count, LPCWSTR text, CSimpleArray<INT>& list, INT* largest);
