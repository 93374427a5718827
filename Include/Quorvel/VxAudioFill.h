// The audio half of the packer: one time-tracked audio buffer that the producer fills in chunks
// of any length (Audio_PutEx) and the output thread drains by exactly the samples each output
// frame's time span needs (Audio_Fill). Two events couple the sides: the "have audio" event tells
// the consumer that at least the minimum is buffered, the "have buffer" event tells the producer
// that the buffer is below its maximum. Without a video rate the buffered audio goes out on its own
// as audio-only frames.
//
// T is the owner (QvPacker2). It gives: PackerClock() (VzUzaro&), PropsNode() (XMLNodePtr),
// HasFrameDuration(), and PackerCallback(frame, value, text). The members live in VxAudioFill.ipp,
// which the owner includes and instantiates (QvPacker2.cpp).
#pragma once
#include "Audio/VxAudioBase.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxAutoObj.h"
#include "Base/VxAverage.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"

// Statistics writes of the packer on its property node ("stat::packer.x" paths; nodes created).
namespace QvPackerStat {
void Int(const XMLNodePtr& node, LPCWSTR path, INT value);
void Int64(const XMLNodePtr& node, LPCWSTR path, LONGLONG value);
void Double(const XMLNodePtr& node, LPCWSTR path, double value);
void Text(const XMLNodePtr& node, LPCWSTR path, LPCWSTR value);
INT Add(const XMLNodePtr& node, LPCWSTR path, INT amount);
double AddDouble(const XMLNodePtr& node, LPCWSTR path, double amount);
LONGLONG Add64(const XMLNodePtr& node, LPCWSTR path, LONGLONG amount);
void Remove(const XMLNodePtr& node, LPCWSTR path);
}  // namespace QvPackerStat

template <class T>
class VxAudioFill : public AutoObjBase<T, IUnknown> {
 public:
  VxAudioFill();
  ~VxAudioFill() override;

  // Sets the buffer limits (100-ns units): minimum = max(0, min); maximum = max when above min,
  // else none. Wakes waiting sides as the buffered audio allows and publishes the limits.
  void Audio_BufferSizeSet(LONGLONG rtMin, LONGLONG rtMax);

  // Adds audio (always one interleaved block; the flag and time stamp are not read). A full buffer
  // is waited for up to |wait|; a positive wait then trims the buffer, a negative one gives up.
  HRESULT Audio_PutEx(LONGLONG rtWait, const VX_AUD_PROPS* _pAudProps, BYTE** _ppbAudioCh, DWORD cbAudio,
                      bool interleaved = true, LONGLONG time = 0);
  HRESULT Audio_Put(LONGLONG rtWait, const VX_AUD_PROPS* props, BYTE* data, DWORD cbAudio) {
    return Audio_PutEx(rtWait, props, &data, cbAudio, true, 0);
  }
  // Gives the frame |count| samples (a negative count: exactly that many, silence where audio is
  // missing), waiting up to rtLimit for them; removes them from the buffer when `consume`.
  HRESULT Audio_Fill(LONGLONG rtLimit, VX_AUD_PROPS* props, LONG count, IQvFrame* frame, bool consume);
  // Samples of the frame's time span (joined to the previous frame's end); settles `props`.
  LONG Audio_SamplesForFrame(IQvFrame* frame, VX_AUD_PROPS* props);
  // Drops audio so that rtMin + rtKeepAfterMin stays; samples removed, -1 without a buffer.
  LONG Audio_Flush(LONGLONG rtKeepAfterMin);
  // Drops whole frames of audio (at most what is buffered); the frames removed.
  INT Audio_FlushByFrames(INT frames, double duration);
  void Audio_Reset();
  LONGLONG Audio_BufferStartGet();

  // State, for the owner's statistics and tests.
  bool Audio_HasBuffer() const { return !m_pBuffer.IsEmpty(); }
  LONGLONG Audio_BufferedGet();  // 100 ns; -1 without a buffer
  LONGLONG Audio_MinGet() const { return m_rtMin; }
  LONGLONG Audio_MaxGet() const { return m_rtMax; }
  HANDLE Audio_HaveAudioEvent() const { return m_shHaveAudio; }
  HANDLE Audio_HaveBufferEvent() const { return m_shHaveBuffer; }
  LONGLONG Audio_OnlyPositionGet() const { return m_llAudioOnlyPos; }

 protected:
  // With the audio lock held: removes up to `samples` from the front; -1 without a buffer.
  LONG _FlushAudio(LONG samples);
  // Under the audio lock: empties the buffer (keeping its format) and forgets the positions.
  void Audio_ClearLocked();
  // Buffered duration; with the audio lock held.
  LONGLONG BufferedLocked(VxAudioBufferTime* buffer) const;

  T& Owner() { return static_cast<T&>(*this); }

  SRWLOCK m_srwAudio = SRWLOCK_INIT;
  CAutoObj<VxAudioBufferTime> m_pBuffer;
  HANDLE m_shHaveAudio = nullptr;   // manual reset, clear: at least the minimum is buffered
  HANDLE m_shHaveBuffer = nullptr;  // manual reset, set: below the maximum
  HANDLE m_hCancel = nullptr;       // manual reset, clear: set by Audio_Reset to end every wait
  VxAudioCalc m_calcFrame;          // per-frame sample counts
  // Separate wait clocks for the producer's and the consumer's waits: a VzUzaroTimer serves one
  // thread at a time, and puts and fills run on different threads.
  VzUzaroTimer m_clockPutWait;
  VzUzaroTimer m_clockFillWait;
  LONGLONG m_rtMin = 0;
  LONGLONG m_rtMax = 0;  // 0: no maximum
  VxAverageTime m_avgInput{30};
  VxRateCalculator m_rateCalc;
  VzUzaro m_clockRate;
  LONGLONG m_llRateTotal = VX_TIME_NONE;  // samples since the rate clock started; none before the first put
  VxAverageCalc m_avgClockDiff{256};
  LONGLONG m_llAudioOnlyPos = 0;
  LONGLONG m_rtBufferStart = VX_TIME_NONE;
  VxAverageCalc m_avgJitter{64};
};

// The multi-channel layer of the packer's audio side; its members serve channel outputs of the
// frame transport that this packer does not use yet.
template <class T>
class VxAudioFill_MultiChannel : public VxAudioFill<T> {
 public:
  VxAudioFill_MultiChannel();
  ~VxAudioFill_MultiChannel() override;

 protected:
  LONGLONG m_llChannelsA = 0;
  LONGLONG m_llChannelsB = 0;
  CRITICAL_SECTION m_csChannels;
  std::vector<CComPtr<IUnknown>> m_arrChannels;
  LONGLONG m_llChannelsMask = 0x7FFF;
};
