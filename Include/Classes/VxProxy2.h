// The active converter: the last stage of an object's frame path before its sender. Each frame
// either goes on directly (unchanged, with its audio converted to the output format, or, for
// audio-only input, re-cut into frames of one output frame duration), or takes the conversion
// path: a rate planner plans the output slots of the frame, the owner converts each slot's
// picture (PutVideo_I) and builds and sends each output frame from the current picture and one
// frame of buffered audio (SendMedia_I), on the caller's thread (mode 0) or on the converter's
// own thread (mode 1: the caller waits for each send; mode 2: paced by a timer at the output
// rate, repeating the last picture when no new one is ready).
//
// CActiveAVConverterCore holds the state and the work; the owning object (the playlist or file
// object) derives from it and answers the hooks at the end of the class.
#pragma once
#include <atomic>
#include <deque>
#include <memory>

#include "Audio/VxAudioBase.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxAverage.h"
#include "Base/VxDeqAnc.h"
#include "Base/VxFrameComparer.h"
#include "Base/VxThreads.h"
#include "Base/VxTimeCorrector.h"
#include "TypeLib/Internal.h"
#include "Video/VxConverterRC2.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// The value of `active_frc`: where the converted slots are sent.
enum eVxActiveMode : INT {
  eVxAM_Caller = 0,  // on the caller's thread
  eVxAM_Thread = 1,  // by the converter thread; the caller waits for each send
  eVxAM_Timer = 2,   // by the converter thread on a timer at the output rate
};

// Slot kinds the converter itself tells apart; other values are the rate planner's.
enum eVxSlotType : INT {
  eVxST_WaitsSecondField = -2,
  eVxST_BothFields = 2,
};

// One planned output slot: made by the rate planner, given its source frames here, consumed by
// the owner's PutVideo_I.
struct VxActiveSlot {
  INT nFieldType = 0;
  VX_VID_PROPS vidPropsSrc{};
  VX_TIME timeSrc{};
  VX_TIME timeOut{};
  CComBSTR bsChannel;
  CComPtr<IUnknown> cpSender;
  CComPtr<IUnknown> cpFrameSrcF1;  // null: the slot repeats the previous picture
  CComPtr<IUnknown> cpFrameSrcF2;  // the second field
};
using VxActiveSlots = std::deque<std::unique_ptr<VxActiveSlot>>;

// Plans the output slots of each input frame at the output rate. Called under the converter's
// rate lock.
class IVxRatePlanner {
 public:
  virtual ~IVxRatePlanner() = default;
  // Appends the slots of this frame; 0 when it appended any, non-zero when the frame yields none.
  virtual INT CalcFrame_RC_Deq(const VX_TIME* time, const VX_AV_PROPS* input, const VX_AV_PROPS* output,
                               VxActiveSlots& slots, bool forward, double rate, INT mode) = 0;
  virtual double OutputRateGet() = 0;
  // The time record of the last input frame planned.
  virtual VX_TIME LastInputTimeGet() = 0;
  // Drops the planned state.
  virtual void Reset() = 0;
  // Closes the threaded picture converter of the planner.
  virtual void Close() = 0;
};

// The planner of equal rates: every input frame is one slot at its own time.
class CVxSameRatePlanner : public IVxRatePlanner {
 public:
  INT CalcFrame_RC_Deq(const VX_TIME* time, const VX_AV_PROPS* input, const VX_AV_PROPS* output, VxActiveSlots& slots,
                       bool forward, double rate, INT mode) override;
  double OutputRateGet() override { return m_dblOutputRate; }
  VX_TIME LastInputTimeGet() override { return m_timeLast; }
  void Reset() override {}
  void Close() override {}

 private:
  double m_dblOutputRate = 0;
  VX_TIME m_timeLast{};
};

// The standard frame duration of a rate (100-ns units); 333,667 for a rate of 0.
LONGLONG ActiveFrameDuration(double rate);

struct CVxActiveCall;  // the state one MediaReceive_Active call shares between its steps

class CActiveAVConverterCore {
 public:
  CActiveAVConverterCore();
  virtual ~CActiveAVConverterCore();
  CActiveAVConverterCore(const CActiveAVConverterCore&) = delete;
  CActiveAVConverterCore& operator=(const CActiveAVConverterCore&) = delete;

  // Every frame of the object's proxy path. E_INVALIDARG without a frame; 0 when the frame was
  // dropped or handed to the thread; the send's result on the direct path; the planner's
  // non-zero result when it planned no slot; the last send's result in mode 0.
  HRESULT MediaReceive_Active(LPCWSTR channel, IUnknown* sender, IUnknown* frame);
  // Stops a running converter thread; true when one ran.
  bool Close_Active();
  // The end of the stream: 1 while the converter thread runs (the end travels with its frames),
  // else 0 (the caller forwards it).
  INT MediaEnd_Active();
  // A flush's begin (`flush` true) or end. Empties the captions waiting for a send; while the
  // thread runs, the flush event is set from the begin to the end (frames that come meanwhile are
  // dropped, waiting callers and the thread go on), and `clear` (the object is paused) also
  // empties the slots, the audio and the picture and drops frames until a break frame comes.
  // Without the thread only the end resets the event. Skipped on the converter thread.
  // 1 when the running thread paces the output on its timer and so takes the flush itself, else 0.
  INT MediaFlush_Active(bool flush, bool clear);
  // The thread procedure (CSimpleThreadBase).
  DWORD RunThread();

  // Replaces the rate planner (the converter keeps it; null: the planner of equal rates).
  void RatePlannerSet(std::unique_ptr<IVxRatePlanner> planner);

  // ---- for an owner's own PutVideo_I and SendMedia_I ----
  CRITICAL_SECTION* AudioLock() { return &m_csAudio; }
  VxAudioBuffer2& AudioBuffer() { return m_audBuffer; }     // under AudioLock()
  // A new picture is current: the thread may send (ready), a mode-1 caller must wait (free).
  void PictureReady();
  void MarkSkipped() { m_bMarkSkipped = true; }
  HANDLE FlushEvent() const { return m_evFlush; }
  HANDLE FreeEvent() const { return m_evFree; }
  eVxThreadState ThreadState() { return m_theThread.ThreadState(); }
  INT ActiveModeGet() const { return m_nActiveMode.load(); }
  // The owner's frame-rate conversion mode until its settings give another one (eVxActiveMode).
  void ActiveModeSet(INT mode) { m_nActiveMode.store(mode); }

  // ---- for the object's proxy ----
  // The converter clock's reading when the proxy last handed a frame to the conversion.
  void LastInputMark() { m_rtLastInput.store(m_clkActive.TimeGet()); }
  LONGLONG LastInputGet() const { return m_rtLastInput.load(); }
  // Intervals between the proxy's conversions.
  VxAverageTime& ConversionCounters() { return m_avgConversions; }

 protected:
  // ---- the owner ----
  virtual XMLNodePtr ActiveProps() = 0;     // the object's property tree
  virtual XMLNodePtr ActiveStatNode() = 0;  // its statistics node
  // Records the input format and yields the output properties; `result` bit 1: the video
  // differs from the output, bit 2: the audio does.
  virtual HRESULT ActiveFormatUpdate(VX_AV_PROPS* input, VX_AV_PROPS* output, INT* result) = 0;
  virtual double ActiveRateGet() = 0;  // the playback rate (FileRateGet)
  virtual HANDLE ActiveStopEvent() = 0;
  // The file object re-times live frames here.
  virtual bool ActiveIsFileObject() { return false; }
  // Converts one slot's picture to the output format (crop, mirror, rotation, scaling) and makes
  // it the current picture; without a slot or a source frame only the time moves on and the
  // previous picture is sent again. `clock` (modes 1 and 2) reads how late the slot is: the put
  // waits until the previous picture was sent, and a live slot that cannot be sent in time is
  // skipped. E_ABORT flushed, 0x80040226 stopping, 0x800705B4 skipped, or the conversion's
  // failure (E_OUTOFMEMORY ends the slot list). (VxActiveOutput.cpp)
  virtual HRESULT PutVideo_I(const VX_TIME* time, const VX_VID_PROPS* source, const VX_AV_PROPS* output,
                             VxActiveSlot* slot, VzUzaro* clock);
  // Builds one output frame from the current picture and one frame's duration of the buffered
  // audio and sends it with MediaSend_I: 0 for a new picture, 1 for a repeated one, E_UNEXPECTED
  // while no picture was put. `duplicate` asks for a repeat; `clock` (mode 2) paces live frames.
  virtual HRESULT SendMedia_I(bool duplicate, bool fromThread, VzUzaro* clock);
  virtual HRESULT MediaSend_I(LPCWSTR channel, IUnknown* sender, IUnknown* frame) = 0;

 private:
  // The steps of MediaReceive_Active, in their order.
  void ReadFrame(CVxActiveCall& call);
  void LiveRetime(CVxActiveCall& call);
  bool RateCorrectionTest(CVxActiveCall& call);
  void ReadSettings(CVxActiveCall& call);
  bool NeedsConversion(const CVxActiveCall& call) const;
  // Conversion path.
  HRESULT ConvertPath(CVxActiveCall& call);
  void ThreadStart();
  void AudioPut(CVxActiveCall& call);
  void AudioDropCorrection(CVxActiveCall& call, const VX_AUD_PROPS& effective);
  HRESULT PutWithoutPicture(CVxActiveCall& call, VzUzaro* clock);
  HRESULT PlanAndPut(CVxActiveCall& call, VzUzaro* clock);
  void SlotsTake(CVxActiveCall& call, VxActiveSlots& local);
  HRESULT SlotsPut(CVxActiveCall& call, VxActiveSlots& local, VzUzaro* clock);
  void ModeOneWait();
  // Direct path.
  HRESULT DirectPath(CVxActiveCall& call);
  HRESULT DirectUnchanged(CVxActiveCall& call);
  HRESULT DirectAudioOnly(CVxActiveCall& call);
  HRESULT DirectAudioConvert(CVxActiveCall& call);
  void BreakMarkTake(VX_TIME* time);
  void FlushClear();
  void AudioCalcReset();  // under the audio lock
  // The thread's cycle.
  enum class WaitResult { Ready, Eos, Flush, Stop, Time, Timeout, Failed, NoWait };
  WaitResult CycleWait(VzUzaroTimer& timer, LONGLONG due, LONGLONG outDur, INT mode);
  void ThreadCleanUp();

  // The output picture (VxActiveOutput.cpp).
  struct Picture {
    CComPtr<IUnknown> frame;  // null until a picture was put
    VX_VID_PROPS props{};     // the output properties, with the frame's own row bytes
    VX_TIME time{};           // the output slot
    VX_TIME mark{};           // the source's start-time mark ("SRMT")
    bool hasMark = false;
    CComBSTR channel;
    CComPtr<IUnknown> sender;
    CComPtr<IUnknown> mask;  // the source's side-data object "mask"
  };
  HRESULT PutWait(const VX_TIME* time, const VX_VID_PROPS* source, VxActiveSlot*& slot, VzUzaro* clock);
  HRESULT PictureConvert(VxActiveSlot& slot, const VX_VID_PROPS& source, const VX_VID_PROPS& output,
                         CComPtr<IUnknown>& picture, VX_VID_PROPS& props);
  HRESULT PictureConvertCpu(VxActiveSlot& slot, const VX_VID_PROPS* dest, const VX_VID_PROPS& output,
                            CComPtr<IUnknown>& picture, VX_VID_PROPS& props);
  void PictureStore(const VX_TIME* time, VxActiveSlot* slot, IUnknown* picture, const VX_VID_PROPS* props);
  void PictureRelease();
  void PictureNotify();
  LONG SendAudio(IQvFrame* clone, VX_TIME& time, VX_AUD_PROPS& format);
  void SendSideData(IQvFrame* clone, const Picture& picture);
  void SendPace(const VX_TIME& time, VzUzaro* clock, double outRate);
  bool SendLoop(IQvFrame* clone, const Picture& picture, VX_TIME time, bool stale);
  bool StopOrFlush();

  // Statistics.
  void StatStr(LPCWSTR key, LPCWSTR value);
  void StatInt(LPCWSTR key, INT value);
  void StatDouble(LPCWSTR key, double value);
  void StatRemove(LPCWSTR key);
  void StatCount(LPCWSTR key);
  void StatAudioBuffer();  // under the audio lock

  CSimpleThreadBase<CActiveAVConverterCore> m_theThread;
  HANDLE m_evFlush = nullptr;  // manual reset
  HANDLE m_evEOS = nullptr;    // manual reset
  CRITICAL_SECTION m_csAudio;
  VxAudioBuffer2 m_audBuffer;
  VxAudioCalc m_audCalc;
  LONG m_nAudioOnlySamples = 0;  // the next audio-only frame's samples, taken from m_audCalc
  VxAudioCalc m_audCalcSend;
  bool m_bAudioGap = false;
  HANDLE m_evFree = nullptr;   // manual reset
  HANDLE m_evReady = nullptr;  // auto reset: a wait of the thread takes it
  VxActiveSlots m_deqFields;
  bool m_bBreakNext = false;
  bool m_bMarkBreak = false;
  std::atomic<bool> m_bMarkSkipped{false};
  std::atomic<INT> m_bWaitBreak{0};
  VzUzaro m_clkOut;
  VxAverageTime m_avgInput{30};
  VxDeqANC m_deqANC;
  CRITICAL_SECTION m_csStart;
  VxTimeCorrector m_timeCorrector;
  VxAverageTime m_avgConvert{30};
  VxFrameComparer m_frameComparer;
  CRITICAL_SECTION m_csFields;
  CRITICAL_SECTION m_csRate;
  std::unique_ptr<IVxRatePlanner> m_pRatePlanner;
  std::atomic<INT> m_nActiveMode{eVxAM_Caller};
  VzUzaro m_clkActive;
  std::atomic<LONGLONG> m_rtLastInput{VX_TIME_NONE};
  VxAverageTime m_avgConversions{30};
  // The output picture and its hand-over between PutVideo_I and SendMedia_I.
  CRITICAL_SECTION m_csVideo;
  Picture m_picture;            // under m_csVideo
  HANDLE m_evNewVideo = nullptr;  // manual reset: a picture (or a new time) waits to be sent
  HANDLE m_evConsumed = nullptr;  // manual reset: the last picture put was taken by a send
  VzUzaroTimer m_timerPut;
  VzUzaroTimer m_timerSend;
  CRITICAL_SECTION m_csConvert;
  VxConverterRC2* m_pConverter = nullptr;  // one reference, made on first use; under m_csConvert
  VxAverageTime m_avgConvertField{30};
};

// The converter of an object class Co: the property tree, the statistics node, the formats and
// the rate come from Co (IVxPropsImpl, IVxFormatImpl and the proxy's play rate). Co answers the
// slot and send hooks itself (PutVideo_I, SendMedia_I, MediaSend_I) and may hide
// ActiveStopEvent_I (no stop event by default).
template <class Co>
class CActiveAVConverter : public CActiveAVConverterCore {
 public:
  HANDLE ActiveStopEvent_I() { return nullptr; }

 protected:
  Co* Self() { return static_cast<Co*>(this); }

  XMLNodePtr ActiveProps() final { return Self()->_GetXMLNode(nullptr); }
  XMLNodePtr ActiveStatNode() final { return Self()->StatNodeGet(u"stat"); }
  HRESULT ActiveFormatUpdate(VX_AV_PROPS* input, VX_AV_PROPS* output, INT* result) final {
    const INT changed = Self()->ProxyFormatUpdate_I(input, output);
    if (result) *result = changed;
    return S_OK;
  }
  double ActiveRateGet() final { return Self()->ProxyRateGet_I(); }
  HANDLE ActiveStopEvent() final { return Self()->ActiveStopEvent_I(); }
};
