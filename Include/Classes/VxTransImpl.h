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
#include "Classes/VxTransMix.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"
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
  // The incoming item was positioned (it flushed its frames): its next frame starts the
  // transition's time line anew, so the mix runs its whole length from the new position.
  void TransitionIncomingFlush();

  // The incoming item's frame. 0 with `*result` set (the frame to send, counted), or 0 without a
  // result when the transition ended and the frame goes on; kWrongItemTo, kNoTransition.
  HRESULT Transition_To_I(IUnknown* item, IUnknown* frame, IQvFrame** result, const VX_AV_PROPS* output);
  // The outgoing item's frame. 0 when the incoming side asked for more within one second, 1 when
  // it did not; kWrongItemFrom, kNoTransition.
  HRESULT Transition_From_I(IUnknown* item, IUnknown* frame, const VX_AV_PROPS* output, LONG flags);

  // The outgoing side's picture until it sends one of its own; `ended`: it sends no more (it ended
  // before the transition began), the incoming side no longer waits for it.
  void OutgoingPictureHold(IUnknown* frame, bool ended);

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
  // Under the transition lock: the settings node of the armed transition (empty when none).
  XMLNodePtr Settings_Locked() const { return m_pXMLTrans; }
  // Writes the counter's statistics text under the item's statistics key.
  void StatCounter(LPCWSTR key, VxAverageTime& counter);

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
// The settings node of a switch from item `from` to item `to` (their property trees): with
// `outgoingFirst` the outgoing item's "transition_out" when it has a time above 0 (video or one of
// the audio times), else the incoming item's "transition_in" under the same condition; else none.
XMLNodePtr TransNodeGet(const XMLNodePtr& from, const XMLNodePtr& to, bool outgoingFirst);
// The description of a transition for the mixer and the composer: a "transition" node built from
// the "transition" value of the attribute list `param` (a type alone, without "=" or with
// parentheses, becomes its "type"; else the value is itself an attribute list), with "time" the
// change time `time` when positive and removed otherwise. Returned for a negative (manual) time or
// a positive "time"; none otherwise.
XMLNodePtr TransitionDescBuild(LPCWSTR param, double time);
// The "audio" setting of a transition node: 1 or 0 for a boolean word, -1 for anything else.
INT TransAudioSetting(const XMLNodePtr& node);
// The GPU mix through the runtime's transition object: both sides in the target format (the
// incoming side converted by the frame unless the pipeline keeps it), mixed by TransitionMake with
// the node's type and attributes, the aspect between both sides when no format is asked for.
HRESULT TransGpuMix(IQvTransition* gpu, CVxTransMix& mix, const XMLNodePtr& settings, IQvFrame* to, IQvFrame* from,
                    double position, const VX_VID_PROPS* requested, IQvFrame** out);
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
      m_bReverse = false;
      m_bManual = false;
      m_bPush = false;
      last.Attach(m_cpLastFrom.Detach());
      FramesRelease_Locked();
    }
    m_mix.Reset(closeDX);
  }

  bool Transition_IsActive() {
    CAutoCS lock(TransLock());
    return OutgoingPeek_Locked() != nullptr;
  }
  // The armed transition's outgoing source (null when none).
  CComPtr<IUnknown> Transition_SourceGet() {
    CAutoCS lock(TransLock());
    return OutgoingPeek_Locked();
  }
  // ---- the calls of the mixer and the composer ----
  using CVxTransitionCore::TransitionStart;
  // Starts the transition from `from` by the description (see TransitionDescBuild); `reverse` runs
  // it backwards (from all incoming to all outgoing).
  HRESULT TransitionStart(T* from, INT flag, XMLNodePtr description, bool reverse) {
    const HRESULT hr = Transition_Start_I(from, flag != 0, description);
    CAutoCS lock(TransLock());
    m_bReverse = hr == S_OK && reverse;
    return hr;
  }
  // The mixer's start of a switch from `from` by the description (see TransitionDescBuild). With
  // `manual` the item's "trans_pos" drives the transition from 0 (set by the user), else it runs by
  // time; `push` marks a mixer outside sync mode. The outgoing frames come from `from`'s inner
  // object, which the end closes unless `from` holds an external object. An effect prepared on
  // this item before (TransitionEffectPrepare) is kept. S_FALSE without a description.
  HRESULT Transition_Start(T* from, XMLNodePtr description, bool manual, bool push) {
    if (!VX_CHECK_TEXT_AT("Include\\Classes\\VxTransImpl", from != nullptr, "_pFrom")) return E_POINTER;
    from->Transition_Stop(true);
    if (Transition_IsActive()) Transition_Stop(false);
    if (manual) {
      VX_TRACE_AT("Include\\Classes\\VxTransImpl", eVxLL_Info, "IVxTransImpl::Transition_Start",
                  u"IVxTransImpl(%08X)::Transition_Start(%08X) - MANUAL", Low(this), Low(from));
      const double start = 0.0;
      XMLParse::PropsDoubleSet(Self()->Props(), u"trans_pos", &start, true, false);
    } else {
      XMLParse::PropsRemove(Self()->Props(), u"trans_pos");
    }
    if (!VX_CHECK_TEXT_AT("Include\\Classes\\VxTransImpl", !description.IsEmpty(), "pTransNode")) return S_FALSE;
    const bool external = XMLParse::PropsBoolGet(from->Props(), u"external_object", 0) != 0;
    const INT audioFrom = XMLParse::PropsIntGet(from->Props(), u"audio", 0);
    const CComPtr<IUnknown> source(from->Inner().p);
    if (!VX_CHECK_TEXT_AT("Include\\Classes\\VxTransImpl", source != nullptr, "m_qpTransFrom")) return E_NOINTERFACE;
    const INT audio = TransAudioSetting(description);
    const HRESULT hr = TransitionStart(source, description, audio == 0 ? 0 : 1);
    if (FAILED(hr)) return hr;
    {
      CAutoCS lock(TransLock());
      m_bKeep[1] = external;
      m_bManual = manual;
      m_bPush = push;
      m_nAudioFrom = audioFrom;
      m_nAudio = audio;
      m_bReverse = false;
    }
    CComBSTR type;
    XMLParse::PropsGetStr(description, u"type", type);
    if (TransFadePictureName(type).Length()) m_mix.FadePictureSet(type);
    return S_OK;
  }
  // Whether the armed transition was started for a mixer outside sync mode, and the outgoing
  // item's "audio" value at the start.
  bool Transition_PushModeGet() {
    CAutoCS lock(TransLock());
    return m_bPush;
  }
  INT Transition_AudioFromGet() {
    CAutoCS lock(TransLock());
    return m_nAudioFrom;
  }
  // Prepares a named effect between the two items: its fade picture and the output format both
  // sides are brought into.
  HRESULT TransitionEffectPrepare(LPCWSTR type, T* from, const VX_AV_PROPS* output) {
    if (!from) return E_POINTER;
    m_mix.FadePictureSet(type);
    if (output && TransVidPropsValid(output->vidProps)) m_mix.StoredPropsSet(output->vidProps);
    return S_OK;
  }
  // A frame of either side: S_FALSE when it passes unchanged (or the outgoing side took it), S_OK
  // with the combined frame in `out`; 0x80040227 when no transition runs.
  HRESULT TransitionFramePass(IUnknown* sender, IUnknown* frame, IQvFrame** out, const VX_AV_PROPS* output) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = Transition_OnMedia(sender, frame, out, output);
    return hr == S_OK && !*out ? S_FALSE : hr;
  }
  bool TransitionFromIs(IUnknown* sender) { return Transition_IsOutgoing(sender); }
  // Ends a running transition at once.
  void Finish(bool closeDX, LONGLONG) { Transition_Stop(closeDX); }

  // Whether `sender` is the armed transition's outgoing source.
  bool Transition_IsOutgoing(IUnknown* sender) {
    CAutoCS lock(TransLock());
    return Armed_Locked() && sender && ComSameObject(sender, OutgoingPeek_Locked());
  }

  // ---- the start and the picture mix of a switch ----
  // The settings node of a switch from `from` to this item (see TransNodeGet).
  XMLNodePtr Transition_NodeGet_I(T* from, bool outgoingFirst) {
    return TransNodeGet(from ? from->Props() : XMLNodePtr(), Self()->Props(), outgoingFirst);
  }

  // Arms this (incoming) item with the node and `from`'s frames: the source `from` keeps for
  // transitions, else its own inner object (with `ownObject`, or for a live item; only let go at
  // the end), else the object it hands out for a fresh one of its own. S_FALSE without a node.
  HRESULT Transition_Start_I(T* from, bool ownObject, XMLNodePtr node) {
    if (!VX_CHECK_TEXT_AT("Include\\Classes\\VxTransImpl", from != nullptr, "_pFrom")) return E_POINTER;
    from->Transition_Stop(true);
    Transition_Stop(false);
    XMLParse::PropsRemove(Self()->Props(), u"trans_pos");
    if (!VX_CHECK_TEXT_AT("Include\\Classes\\VxTransImpl", !node.IsEmpty(), "pTransNode")) return S_FALSE;
    const bool external = XMLParse::PropsBoolGet(node, u"external_object", 0) != 0;
    const INT audio = TransAudioSetting(node);
    CComPtr<IUnknown> source = from->ItemObjectDetach_I();
    bool releaseOnly = ownObject || external;
    if (!source) {
      if (ownObject || from->IsLive()) {
        source = from->Inner();
        releaseOnly = true;
      } else {
        CComPtr<IVxObject> handed;
        const HRESULT hr = from->StartTaskRun_I(&handed);
        if (FAILED(hr)) return hr;
        source = handed;
      }
    }
    CComQIPtr<IVxObject_I> steps(source);
    VX_ASSERT_TEXT_AT("Include\\Classes\\VxTransImpl", steps != nullptr, "m_qpTransFrom");
    if (!source) return E_NOINTERFACE;
    CComBSTR type;
    XMLParse::PropsGetStr(node, u"type", type);
    m_mix.FadePictureSet(type);
    const HRESULT hr = TransitionStart(source, node, audio == 0 ? 0 : 1);
    if (FAILED(hr)) return hr;
    CAutoCS lock(TransLock());
    m_bKeep[1] = releaseOnly;
    m_nAudio = audio;
    return S_OK;
  }
  // The audio setting of the armed transition: 1 on, 0 off, -1 default.
  INT Transition_AudioGet() {
    CAutoCS lock(TransLock());
    return m_nAudio;
  }

  // The common video format of both sides for `side`'s properties; all zero unless a transition
  // is armed, the side is valid and `source` (when given) is the outgoing source.
  VX_VID_PROPS Transition_VideoPropsGet_I(IUnknown* source, const VX_VID_PROPS& side, const VX_VID_PROPS* requested) {
    {
      CAutoCS lock(TransLock());
      if (!Armed_Locked() || !TransVidPropsValid(side) || (source && !ComSameObject(source, OutgoingPeek_Locked())))
        return VX_VID_PROPS{};
    }
    return m_mix.Target(side, requested);
  }

  // Mixes the incoming frame `to` with the outgoing `from` at `position` (0: all outgoing) into
  // `*out`: through the GPU transition object when the pipeline has one, else on the CPU.
  // S_FALSE and no frame when nothing is armed, without an outgoing frame or incoming video.
  HRESULT Transition_MixVideo_I(IUnknown* to, IUnknown* from, IVxFrame_I** out, double position, double parameter,
                                const VX_AV_PROPS* requested) {
    if (!out) return E_POINTER;
    *out = nullptr;
    m_avgMixVideo.m_clock.TimeFromMark(true);
    XMLNodePtr settings;
    bool fromEnded;
    {
      CAutoCS lock(TransLock());
      if (!Armed_Locked()) return S_FALSE;
      settings = Settings_Locked();
      fromEnded = m_bOutgoingEnded;
    }
    CComQIPtr<IQvFrame> incoming(to), outgoing(from);
    if (!incoming || !outgoing) return S_FALSE;
    const VX_VID_PROPS* asked = requested && TransVidPropsValid(requested->vidProps) ? &requested->vidProps : nullptr;
    VX_AV_PROPS props{};
    incoming->QvAVPropsGet(&props, nullptr);
    CComBSTR type;
    XMLParse::PropsGetStr(settings, u"type", type);
    {
      CAutoCS lock(TransLock());
      if (m_bReverse) position = 1 - position;
    }
    CComPtr<IQvFrame> mixed;
    const CComPtr<IQvTransition> gpu = Transition_GpuGet();
    const HRESULT hr = gpu ? TransGpuMix(gpu, m_mix, settings, incoming, outgoing, position, asked, &mixed)
                           : m_mix.Mix(type, incoming, outgoing, position, parameter, asked, fromEnded, &mixed);
    if (hr != S_OK || !mixed) return hr;
    // The outgoing side is brought into this format from now on.
    if (!TransVidPropsValid(m_mix.StoredPropsGet())) m_mix.StoredPropsSet(m_mix.Target(props.vidProps, asked));
    m_avgMixVideo.OnTime();
    StatCounter(u"transition.mix_video", m_avgMixVideo);
    return mixed->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(out));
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
  HRESULT TransMixPicture(IUnknown* to, IUnknown* from, double position, const VX_AV_PROPS* output,
                          IQvFrame** mixed) override {
    CComPtr<IVxFrame_I> out;
    const HRESULT hr = Transition_MixVideo_I(to, from, &out, position, 0, output);
    if (hr == S_OK && out) out->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(mixed));
    return hr;
  }
  // The outgoing pictures go into the output's format, else into the incoming side's.
  bool TransTargetVideo(const VX_AV_PROPS* output, VX_VID_PROPS* target) override {
    if (output && TransVidPropsValid(output->vidProps)) {
      *target = output->vidProps;
      return true;
    }
    *target = m_mix.StoredPropsGet();
    return TransVidPropsValid(*target);
  }
  bool TransManualMode() override {
    CAutoCS lock(TransLock());
    return m_bManual;
  }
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
  INT m_nAudio = -1;
  INT m_nAudioFrom = 0;
  bool m_bReverse = false;
  bool m_bManual = false;  // "trans_pos" drives the transition
  bool m_bPush = false;
  CVxTransMix m_mix;
  VxAverageTime m_avgMixVideo{30};
};
