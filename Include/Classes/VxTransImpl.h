// Item transitions: while the playlist changes from one item to the next, both items deliver
// frames. The outgoing item's frames come to Transition_From_I (its last picture is kept,
// converted to the incoming side's format, its audio buffered); the incoming item's frames come to
// Transition_To_I, which waits until enough outgoing audio is there, computes how far the
// transition has gone, mixes the two pictures and cross-fades the audio with gain ramps, and
// returns the frame to send. The two sides run on the two items' delivery threads and hand over
// with two events; neither waits longer than one second for the other.
//
// CVxTransitionCore is the transition part of the incoming item; the item answers the hooks at
// the end of the class (its own identity, properties and statistics; the picture mixer and the
// target format default to the cut, mix and wipe below).
#pragma once
#include <mutex>

#include "Audio/VxAudioBase.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxAverage.h"
#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "Base/VxTimeCorrector.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// The picture effects of a transition, by the settings' "type": "cut" switches at the middle,
// "wipe" uncovers the incoming picture from the left, anything else cross-fades ("fade").
enum eVxTransEffect : INT {
  eVxTE_Mix = 0,
  eVxTE_Cut = 1,
  eVxTE_Wipe = 2,
};
eVxTransEffect TransEffectFromType(LPCWSTR type);

// A new frame of the incoming picture's format holding the effect at `position` (0: all
// outgoing, 1: all incoming); the outgoing picture must have the incoming one's format (it is
// converted on the outgoing side). VFW_E_INVALIDMEDIATYPE for pictures of other formats.
HRESULT TransPictureMix(IUnknown* to, IUnknown* from, double position, eVxTransEffect effect, IQvFrame** mixed);

class VxConverterRC2;

class CVxTransitionCore {
 public:
  static constexpr HRESULT kWrongItemTo = static_cast<HRESULT>(0x80040203);    // VFW_E_ENUM_OUT_OF_SYNC
  static constexpr HRESULT kWrongItemFrom = static_cast<HRESULT>(0x80040208);  // VFW_E_INVALID_DIRECTION
  static constexpr HRESULT kNoTransition = static_cast<HRESULT>(0x80040227);   // VFW_E_WRONG_STATE

  CVxTransitionCore();
  virtual ~CVxTransitionCore();
  CVxTransitionCore(const CVxTransitionCore&) = delete;
  CVxTransitionCore& operator=(const CVxTransitionCore&) = delete;

  // Starts a transition from `itemFrom` with the settings node; `audioSwitch` 0 silences the
  // outgoing audio. A running transition is ended first.
  HRESULT TransitionStart(IUnknown* itemFrom, XMLNodePtr settings, INT audioSwitch);
  // Ends the transition: both sides are released, the outgoing item is handed to
  // TransOnEnded, and both sides answer kNoTransition from then on.
  void TransitionEnd(bool abort);
  bool TransitionRunning();

  // The incoming item's frame. 0 with `*result` set (the frame to send, counted), or 0 without a
  // result when the transition ended and the frame goes on; kWrongItemTo, kNoTransition.
  HRESULT Transition_To_I(IUnknown* item, IUnknown* frame, IQvFrame** result, const VX_AV_PROPS* output);
  // The outgoing item's frame. 0 when the incoming side asked for more within one second, 1 when
  // it did not; kWrongItemFrom, kNoTransition.
  HRESULT Transition_From_I(IUnknown* item, IUnknown* frame, const VX_AV_PROPS* output, LONG flags);

  // The item's media object: handed over (counted) and cleared, or released when it is `object`.
  void ItemObjectSet(IUnknown* object);
  CComPtr<IUnknown> ItemObjectDetach_I();
  bool ItemObjectRelease_I(IUnknown* object);

 protected:
  // ---- the item ----
  virtual IUnknown* TransItemSelf() = 0;
  virtual XMLNodePtr TransItemProps() = 0;
  virtual XMLNodePtr TransItemStatNode() = 0;
  virtual bool TransManualMode() { return false; }
  // The picture mixer: the effect of the settings' "type" by default.
  virtual HRESULT TransMixPicture(IUnknown* to, IUnknown* from, double position, const VX_AV_PROPS* output,
                                  IQvFrame** mixed);
  // The video format the outgoing picture is converted to: the output's when it specifies one.
  virtual bool TransTargetVideo(const VX_AV_PROPS* output, VX_VID_PROPS* target);
  // The outgoing item once the transition ended (the item closes it).
  virtual void TransOnEnded(IUnknown* itemFrom) {}

  // ---- for the item's transition state ----
  CRITICAL_SECTION* TransLock() { return &m_csTrans; }
  // Under the transition lock: the outgoing side, and whether a transition is armed.
  IUnknown* OutgoingPeek_Locked() const { return m_pItemFrom; }
  bool Armed_Locked() const { return m_pItemFrom && !m_pXMLTrans.IsEmpty(); }
  // Under the transition lock: the outgoing side ended (the incoming side stops waiting for it),
  // and the outgoing picture held for mixing let go.
  void OutgoingEnded_Locked() { SetEvent(m_evToReady); }
  void FramesRelease_Locked() { m_cpFrameFrom.Release(); }

 private:
  struct Positions {
    double fromStart, fromEnd, toStart, toEnd, video;
  };
  struct Settings {
    double time, audioFrom, audioTo, delayFrom, delayTo;
  };
  // Steps of the incoming side.
  void ToMapTime(QV_FRAME_INFO& info, IQvFrame* frame);
  HRESULT ToWaitForAudio(const QV_FRAME_INFO& info);
  void ToFeedAudio(const QV_FRAME_INFO& info, const VX_AV_PROPS* output);
  bool ToPositions(const QV_FRAME_INFO& info, Positions* pos);  // false: no duration, end now
  HRESULT ToFinish(IQvFrame* frame);
  HRESULT ToMix(IQvFrame* frame, const QV_FRAME_INFO& info, Positions pos, const VX_AV_PROPS* output,
                IQvFrame** result);
  LONG ToMixAudio(IQvFrame* result, const Positions& pos);
  Settings SettingsRead();
  // Steps of the outgoing side.
  HRESULT FromConvert(IUnknown* frame, const QV_FRAME_INFO& info, const VX_AV_PROPS* output,
                      CComPtr<IUnknown>& picture);
  bool ConverterFromMake();
  void StatCounter(LPCWSTR key, VxAverageTime& counter);

  CRITICAL_SECTION m_csTrans;
  CComPtr<IUnknown> m_pItemFrom;
  HANDLE m_evToReady = nullptr;     // manual reset
  HANDLE m_evFromNeeded = nullptr;  // manual reset
  LONGLONG m_tTransStart = VX_TIME_NONE;
  bool m_bFromLast = false;
  CComPtr<IUnknown> m_cpFrameFrom;
  CRITICAL_SECTION m_csConvert;
  VxConverterRC2* m_pConverterFrom = nullptr;  // under m_csConvert
  XMLNodePtr m_pConvertProps;
  VxAudioBuffer2 m_audFrom;
  VxAudioBuffer2 m_audTo;
  VxAudioCalc m_audCalc;
  XMLNodePtr m_pXMLTrans;
  CComPtr<IUnknown> m_pItemObject;
  INT m_nAudioSwitch = 1;
  VxTimeCorrector m_timeCorrector;
  VxAverageTime m_avgFrom{30};
  VxAverageTime m_avgTo{30};
  VxAverageTime m_avgMix{30};
};

// The transition state of a playlist item T (TRef its counted reference): the frames and the end
// of media of both sides dispatched to the steps above, the stop with the outgoing object
// disconnected and closed on the thread pool (or only let go while a keep flag is set), and the
// link object kept for the hand-over to the next item.
// T provides GetUnknown(), Props(), StatisticsPropsGet() and the static IsSameItem(a, b, strict).
HRESULT TransObjectDisconnect(IUnknown* object);
// Closes the object on the thread pool (its IVxObject_I, else its IVxObject).
void TransObjectCloseQueued(IUnknown* object);
// The picture transition of the frame factory's GPU pipeline, when "gpu_pipeline" is set and the
// runtime offers it; null otherwise.
CComPtr<IQvTransition> TransGpuMake();
// Whether the link object stands for `inner`: the same object, or an item whose inner object it
// is; two empty sides are equal.
bool TransLinkMatches(IUnknown* link, IUnknown* inner);

template <class T, class TRef>
class IVxTransitionImpl : public CVxTransitionCore {
 public:
  static constexpr HRESULT kNotThisItem = static_cast<HRESULT>(0x80040203);

  IVxTransitionImpl() { Transition_Reset(true); }

  // A frame of the incoming item (`sender` is the item itself) or of the outgoing object.
  HRESULT Transition_OnMedia(IUnknown* sender, IUnknown* frame, IQvFrame** out, const VX_AV_PROPS* output) {
    bool outgoing;
    {
      CAutoCS lock(TransLock());
      if (!Armed_Locked()) return kNoTransition;
      outgoing = ComSameObject(sender, OutgoingPeek_Locked());
    }
    if (outgoing) {
      const HRESULT hr = Transition_From_I(sender, frame, output, 0);
      if (hr != kWrongItemFrom) return SUCCEEDED(hr) ? S_FALSE : hr;
    } else if (!T::IsSameItem(sender, Self()->GetUnknown(), true)) {
      return kNotThisItem;
    }
    return Transition_To_I(Self()->GetUnknown(), frame, out, output);
  }

  // The end of media of either side: the outgoing side is marked ended (its last frame kept, as a
  // first field of an interlaced picture) and, unless it is to stay connected, disconnected; the
  // incoming item's end stops the transition.
  HRESULT Transition_OnEnd(IUnknown* sender, IUnknown* last) {
    CComPtr<IUnknown> disconnect;
    bool incoming = false;
    {
      CAutoCS lock(TransLock());
      if (!Armed_Locked()) return kNoTransition;
      IUnknown* from = OutgoingPeek_Locked();
      if (ComSameObject(sender, from)) {
        OutgoingEnd_Locked(last);
        if (m_bDisconnect) disconnect = from;
      } else if (T::IsSameItem(sender, Self()->GetUnknown(), true)) {
        incoming = true;
      } else {
        FramesRelease_Locked();
        return kNotThisItem;
      }
    }
    if (incoming) {
      Transition_Stop(true);
      return S_OK;
    }
    // The object is told outside the lock.
    if (disconnect) TransObjectDisconnect(disconnect);
    return S_FALSE;
  }

  // Stops the transition: the outgoing object is disconnected (with the disconnect flag) and
  // closed on the thread pool, or only let go while a keep flag holds it; then the reset.
  void Transition_Stop(bool closeDX) {
    VX_TRACE_AT("Include\\Classes\\VxTransImpl", eVxLL_Info, "IVxTransImpl::Transition_Stop",
                u"IVxTransImpl(%08X)::Transition_Stop(%08X, CloseDX=%d)\n", Low(this), Low(Self()), closeDX ? 1 : 0);
    TransitionEnd(true);
    Transition_Reset(closeDX);
  }

  // Flags and the kept frames cleared (the outgoing side and the settings go with the end of the
  // transition that comes first).
  void Transition_Reset(bool closeDX) {
    CComPtr<IUnknown> last;
    {
      CAutoCS lock(TransLock());
      m_bKeep[0] = m_bKeep[1] = false;
      m_bOutgoingEnded = false;
      last.Attach(m_cpLastFrom.Detach());
      FramesRelease_Locked();
    }
  }

  bool Transition_IsActive() {
    CAutoCS lock(TransLock());
    return OutgoingPeek_Locked() != nullptr;
  }

  // ---- the hand-over settings of the playlist ----
  void Transition_KeepSet(int which, bool keep) {
    CAutoCS lock(TransLock());
    m_bKeep[which ? 1 : 0] = keep;
  }
  void Transition_DisconnectSet(bool disconnect) {
    CAutoCS lock(TransLock());
    m_bDisconnect = disconnect;
  }
  bool Transition_OutgoingEnded() {
    CAutoCS lock(TransLock());
    return m_bOutgoingEnded;
  }
  CComPtr<IUnknown> Transition_LastFrameGet() {
    CAutoCS lock(TransLock());
    return m_cpLastFrom;
  }
  // The GPU picture transition, made on first use (so that making an item does not start the
  // frame factory); null when the pipeline is off or the runtime has none.
  CComPtr<IQvTransition> Transition_GpuGet() {
    std::call_once(m_gpuOnce, [this] { m_pGpuTransition = TransGpuMake(); });
    return m_pGpuTransition;
  }

  // The link object released when it stands for `inner` (a break taking over from this one).
  bool TransLinkReleaseIf_I(IUnknown* inner) {
    CComPtr<IUnknown> released;
    {
      CAutoCS lock(TransLock());
      const CComPtr<IUnknown> link = ItemObjectDetach_I();
      if (!link || !TransLinkMatches(link, inner)) {
        if (link) ItemObjectSet(link);
        return false;
      }
      released = link;
    }
    return true;
  }

 protected:
  IUnknown* TransItemSelf() override { return Self()->GetUnknown(); }
  XMLNodePtr TransItemProps() override { return Self()->Props(); }
  XMLNodePtr TransItemStatNode() override { return Self()->StatisticsPropsGet(); }
  void TransOnEnded(IUnknown* from) override {
    bool keep, disconnect;
    {
      CAutoCS lock(TransLock());
      disconnect = m_bDisconnect && !m_bOutgoingEnded;
      // Without the disconnect flag only the second keep flag holds the object.
      keep = m_bDisconnect ? (m_bKeep[0] || m_bKeep[1]) : m_bKeep[1];
    }
    if (disconnect) TransObjectDisconnect(from);
    if (!keep) TransObjectCloseQueued(from);
  }

 private:
  // The outgoing side's end: its last frame kept as the first field of an interlaced picture, the
  // ended flag set and the incoming side no longer waiting for it.
  void OutgoingEnd_Locked(IUnknown* last) {
    if (!m_cpLastFrom) m_cpLastFrom = last;
    if (CComQIPtr<IQvFrame> kept{m_cpLastFrom.p}) {
      VX_AV_PROPS props{};
      props.vidProps.eInterlace = eVxI_DeinterlaceF1;
      kept->QvAVPropsSet(&props, nullptr);
    }
    m_bOutgoingEnded = true;
    OutgoingEnded_Locked();
    VX_TRACE_AT("Include\\Classes\\VxTransImpl", eVxLL_Info, "IVxTransImpl::Transition_OnEnd",
                m_bDisconnect ? u"IVxTransImpl(%08X)::Transition_Start(Snd:%08X) - DISCONNECT\n"
                              : u"IVxTransImpl(%08X)::Transition_Start(Snd:%08X) - KEEP CONNECTED\n",
                Low(this), Low(OutgoingPeek_Locked()));
  }
  T* Self() { return static_cast<T*>(this); }
  static DWORD Low(const void* pointer) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(pointer)); }

  bool m_bKeep[2] = {false, false};
  bool m_bOutgoingEnded = false;
  bool m_bDisconnect = true;
  CComPtr<IUnknown> m_cpLastFrom;
  std::once_flag m_gpuOnce;
  CComPtr<IQvTransition> m_pGpuTransition;
};
