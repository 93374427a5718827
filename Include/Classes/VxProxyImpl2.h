// The media path of a source object: IVxProxyImpl2<Co, IVxSender_I, IVxPacker_I> turns a media
// object class Co (the playlist and file objects) into a frame pipe. Frames of the object's inner
// source enter through its IVxReceiver_I (MediaReceive), are converted to the object's output
// format when needed, and go on to Co's MediaReceive_Proxy, which runs the loudness step
// (AudioNormalize_I) and the pause control (PreSendMedia) and hands each frame to the active
// converter; the converter calls Co's MediaSend_I, which passes the plug-ins and the sender.
//
// The pause control: while paused the frame that arrives is held and copies of it are sent at the
// output rate with fresh times, cut or padded audio and the reference time ("SRMT"), so that the
// receivers keep running; a timed pause ends by itself with the event "start"/"pause-done".
//
// The template is thin: the state and the work lie in the non-template CVxProxyCore
// (VxProxyImpl2.cpp, VxProxyPause.cpp). Co derives from IVxObjectImpl and IVxPropsImpl besides this
// template and answers:
//   HRESULT MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame)   the step after
//       conversion (loudness, pause control, active converter)
//   HRESULT PutVideo_I, SendMedia_I, MediaSend_I                               the converter's hooks
// and may hide:
//   LPCWSTR ProxyClassName_I()                   class name in log lines ("IVxProxyImpl2")
//   double ProxyRateGet_I()                      the play rate (the member the class writes)
//   INT ProxyFormatUpdate_I(VX_AV_PROPS* input, VX_AV_PROPS* output)  the output format
//       (_FormatUpdate; the file object answers from its reader)
//   HRESULT Format_Convert(IUnknown* frame, VX_AV_PROPS* target, CVxFrameList& out, INT count,
//       double rate, bool force)                 the conversion of one frame: 0 converted (frames in
//       `out`), 1 no conversion needed, a failure; the default converts nothing (1)
//   bool ProxyReaderConverts_I(double rate)      the file object's reader converts itself
//   void StatGet_I()                             the conversion-statistics hook
//   HRESULT ProxyFramePrepare_I(IUnknown* frame, const XMLNodePtr& props, IUnknown** out)
//       the Direct3D preparation of a frame (crop, mirror, turn); a replacement in *out
//   void ProxyPauseDone_I()                      a timed pause of the object ended (the playlist
//       moves on to its next item from here)
#pragma once
#include <atomic>
#include <vector>

#include "Audio/VxEbur128.h"
#include "Audio/WASAPIBase.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxAverage.h"
#include "Base/VxRateTimer.h"
#include "Base/VxSynchro.h"
#include "Classes/QvExternalImpl.h"
#include "Classes/VxPackerImpl.h"
#include "Classes/VxPlugins.h"
#include "Classes/VxProxy2.h"
#include "Classes/VxTransportBase.h"
#include "Devices/VxFormats.h"
#include "Devices/VxSourceImpl.h"
#include "TypeLib/Internal.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// The name of a pass state in log lines; a value outside the table raises an assertion.
LPCWSTR ProxyPassStateName(LONG state);
// The pass state (eVxProxyPassState) a request turns `current` into (requests: VX_PLAY,
// VX_PAUSE_ON, VX_SKIP_REST, VX_PAUSE_REPEAT_FRAME; other requests change nothing).
LONG ProxyPassStateNext(LONG current, LONG request);

using CVxFrameList = std::vector<CComPtr<IUnknown>>;

// The non-template state and work of IVxProxyImpl2.
class CVxProxyCore {
 public:
  CVxProxyCore();
  virtual ~CVxProxyCore();
  CVxProxyCore(const CVxProxyCore&) = delete;
  CVxProxyCore& operator=(const CVxProxyCore&) = delete;

  // ---- IVxReceiver_I ----
  HRESULT Proxy_MediaReceive(BSTR name, IUnknown* sender, IUnknown* frame);
  HRESULT Proxy_MediaEnd(BSTR name, IUnknown* sender, INT flag);
  HRESULT Proxy_MediaFlush(BSTR name, IUnknown* sender, INT flag);

  // ---- the loudness step and the pause control, for MediaReceive_Proxy ----
  // The object's channel remap and gain, then, with "audio.lufs", the input meter and, with
  // "audio.gain_normalization", the normalisation and the output meter. Takes over the reference
  // of `node` (the property node).
  HRESULT AudioNormalize_I(IUnknown* frame, CoXMLNode* node);
  // 0: the frame goes on to the active converter; any other value: the frame was dropped or held
  // and repeated here, and that value is the result of its delivery.
  HRESULT PreSendMedia(BSTR name, IUnknown* sender, IUnknown* frame);
  // A request from outside (play, pause with a duration in seconds, skip to the next break, give
  // up the held frame).
  void Proxy_SetState(double seconds, LONG state);
  // The rate `frame` is converted at: the play rate, or 1.0 when the reader has applied it already.
  double ConversionRate(IUnknown* frame);

  // ---- state, for the object and tests ----
  LONG PassStateGet() const { return m_lState.load(); }
  LONGLONG PauseDurationGet() const { return m_llPauseDuration.load(); }
  void PlayRateSet(double rate) { m_dblRate.store(rate); }
  double PlayRateGet() const { return m_dblRate.load(); }
  // Forgets the time the last passed frame reached, so that a seek may go back in time.
  void LastOutputTimeClear();
  // Greater than 0 when the object is used as an internal receiver (the class may set -1 or 1).
  void InternalReceiverSet(INT mode) { m_nInternalReceiver.store(mode); }
  INT InternalReceiverGet() const { return m_nInternalReceiver.load(); }
  VxRateTimer& RateControlTimer() { return m_rcTimer; }

 protected:
  // A frame with the break flag ends a skip: VX_SKIP_REST plays again, VX_PAUSE_SKIP_REST stays
  // paused. By compare-and-exchange alone, beside requests of other threads.
  void PassStateBreak();

  // ---- the object side, answered by IVxProxyImpl2 from Co ----
  virtual IUnknown* ProxyHostUnknown() = 0;
  virtual LPCWSTR ProxyHostClass() = 0;
  virtual XMLNodePtr ProxyHostProps() = 0;
  virtual XMLNodePtr ProxyHostStat() = 0;
  virtual CComBSTR ProxyHostName() = 0;
  virtual eVxState ProxyHostState() = 0;
  virtual void ProxyHostStateSet(eVxState state) = 0;
  virtual double ProxyHostRate() = 0;
  virtual VX_AV_PROPS ProxyHostConvertFormat() = 0;
  virtual INT ProxyHostFormatUpdate(VX_AV_PROPS* input, VX_AV_PROPS* output) = 0;
  virtual HRESULT ProxyHostFramePrepare(IUnknown* frame, const XMLNodePtr& props, IUnknown** out) = 0;
  virtual HRESULT ProxyHostFormatConvert(IUnknown* frame, VX_AV_PROPS* target, CVxFrameList& out, double rate,
                                         bool force) = 0;
  virtual bool ProxyHostReaderConverts(double rate) = 0;
  virtual void ProxyHostStatGet() = 0;
  virtual HRESULT ProxyHostReceiveProxy(BSTR name, IUnknown* sender, IUnknown* frame) = 0;
  virtual void ProxyHostRaise(LPCWSTR channel, LPCWSTR name, LPCWSTR param, bool sync) = 0;
  virtual void ProxyHostPauseDone() = 0;
  virtual CVxPackerCore& ProxyPacker() = 0;
  virtual CVxSenderCore& ProxySender() = 0;
  virtual CVxSourceCore& ProxySource() = 0;
  virtual CVxPluginsCore& ProxyPlugins() = 0;
  virtual CActiveAVConverterCore& ProxyActive() = 0;

 private:
  struct PauseCall;  // the state one PreSendMedia call shares between its steps

  // The steps of MediaReceive.
  bool ConversionRuns(IUnknown* frame);
  HRESULT ConvertStep(BSTR name, IUnknown* sender, CComPtr<IUnknown>& frame);
  void PrepareFrame(CComPtr<IUnknown>& frame);
  VX_AV_PROPS ConversionTarget(IUnknown* frame, double* rate, bool* force);
  HRESULT RunConversion(IUnknown* frame, VX_AV_PROPS* target, double rate, bool force, CVxFrameList& frames);
  HRESULT DeliverConverted(BSTR name, IUnknown* sender, CVxFrameList& frames);
  void RateControl(IUnknown* frame);
  HRESULT NoConversion(BSTR name, IUnknown* sender, IUnknown* frame);
  void ConversionStats(IUnknown* input, const VX_AV_PROPS& target);

  // The steps of PreSendMedia (VxProxyPause.cpp).
  bool PauseAdmit(PauseCall& call);
  void PauseSetUp(PauseCall& call);
  enum class Pass { Copy, Exit, OutOfMemory };
  Pass PauseGate(PauseCall& call);
  Pass PauseCopy(PauseCall& call, CComPtr<IQvFrame>& copy);
  void PauseFieldTimes(PauseCall& call, VX_TIME* time, VX_TIME* reference);
  void PauseAudio(PauseCall& call, IQvFrame* copy, VX_TIME* time);
  bool PauseElapsed(PauseCall& call);
  HRESULT PauseExit(PauseCall& call);

  // Statistics.
  void StatStr(LPCWSTR key, LPCWSTR value);
  void StatRemove(LPCWSTR key);
  bool SettingBool(LPCWSTR key, bool def);
  INT SettingInt(LPCWSTR key, INT def);

  // Members in this order.
  std::atomic<INT> m_nInternalReceiver{0};
  std::atomic<LONG> m_lState{VX_PLAY};
  std::atomic<LONGLONG> m_llPauseDuration{0};
  SRWLOCK m_srwReference = SRWLOCK_INIT;  // m_timeReference (play clears it from any thread)
  VX_TIME m_timeReference{};
  VxAudioCalc m_audCalcRepeat;
  VxRateTimer m_rcTimer;
  VxAverageTime m_avgRcWait{30};
  CAutoObj<VxEbur128> m_apLufsProvider;  // the input meter, made on first use
  CAutoObj<VxEbur128> m_apLufsOutput;    // the output meter, made on first use
  std::atomic<double> m_dblRate{1.0};
};

template <class Co, class ISender = IVxSender_I, class IPacker = IVxPacker_I>
class IVxProxyImpl2 : public IVxSenderImpl<Co, ISender>,
                      public IVxSourceImpl<Co>,
                      public IQvExternalImpl<Co>,
                      public IVxPackerImpl<Co, IPacker, IVxReceiver_I>,
                      public IVxFormatImpl<Co, IVxFormat>,
                      public IVxPluginsImpl<Co, IVxPlugins_I>,
                      public CActiveAVConverter<Co>,
                      public VxExtAudioImpl<Co>,
                      public CVxProxyCore {
 public:
  // ---- hooks Co may hide ----
  LPCWSTR ProxyClassName_I() { return u"IVxProxyImpl2"; }
  double ProxyRateGet_I() { return PlayRateGet(); }
  INT ProxyFormatUpdate_I(VX_AV_PROPS* input, VX_AV_PROPS* output) {
    return this->_FormatUpdate(input, output);
  }
  HRESULT Format_Convert(IUnknown*, VX_AV_PROPS*, CVxFrameList&, INT, double, bool) { return 1; }
  bool ProxyReaderConverts_I(double) { return false; }
  void StatGet_I() {}
  HRESULT ProxyFramePrepare_I(IUnknown* frame, const XMLNodePtr& props, IUnknown** out);
  void ProxyPauseDone_I() {}
  // Every frame the object sends, and its flushes, reach the readers that pull from the object.
  HRESULT Source_PutFrame_I(IQvFrame* frame, INT putWait) { return this->Source_PutFrame(frame, putWait); }
  HRESULT Source_Flush_I() { return this->Source_Flush(); }

  // ---- IVxReceiver_I ----
  STDMETHOD(MediaReceive)(BSTR _bsName, IUnknown* _pSender, IUnknown* _pFrame) override {
    return Proxy_MediaReceive(_bsName, _pSender, _pFrame);
  }
  STDMETHOD(MediaEnd)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override {
    return Proxy_MediaEnd(_bsName, _pSender, _nFlag);
  }
  STDMETHOD(MediaFlush)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override {
    return Proxy_MediaFlush(_bsName, _pSender, _nFlag);
  }

  // ---- IVxSender_I slots of the object ----
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) override {
    VX_AV_PROPS output{};
    Self()->ProxyFormatUpdate_I(nullptr, &output);
    if (_pVidProps) *_pVidProps = output.vidProps;
    if (_pAudProps) *_pAudProps = output.audProps;
    return S_OK;
  }
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override {
    VX_ASSERT_TEXT_AT("Include\\Classes\\VxProxyImpl2", false, "!\"ProxySetSyncSource - OBSOLETE NOT SUPPORTED METHOD\"");
    return S_FALSE;
  }
  STDMETHOD(SenderNameRegister)(BSTR* _pbsName, INT _nFlag) override {
    if (!_pbsName) return E_INVALIDARG;
    CComBSTR name(*_pbsName ? *_pbsName : u"");
    const HRESULT hr = this->SenderNameSet(&name.m_str, _nFlag != 0);
    if (FAILED(hr)) return hr;
    SysFreeString(*_pbsName);
    *_pbsName = name.Detach();
    return hr;
  }
  STDMETHOD(SenderObjectRegister)(INT _bRegister) override { return Self()->RegisterObject(_bRegister != 0); }

  // ---- IVxPacker_I slots: a receiver set on the packer makes the object an internal receiver ----
  STDMETHOD(Init)(IUnknown* _pReceiver) override {
    if (_pReceiver) InternalReceiverSet(1);
    return this->Packer_Init(_pReceiver);
  }
  STDMETHOD(SetInterface)(IUnknown* _pReceiver, INT _bKeepOldOpen) override {
    if (_pReceiver) InternalReceiverSet(1);
    return this->Packer_SetInterface(_pReceiver, _bKeepOldOpen);
  }

  void ActiveConverterClose() { this->Close_Active(); }

 protected:
  Co* Self() { return static_cast<Co*>(this); }

  IUnknown* ProxyHostUnknown() final { return Self()->GetUnknown(); }
  LPCWSTR ProxyHostClass() final { return Self()->ProxyClassName_I(); }
  XMLNodePtr ProxyHostProps() final { return Self()->_GetXMLNode(nullptr); }
  XMLNodePtr ProxyHostStat() final { return Self()->StatNodeGet(u"stat"); }
  CComBSTR ProxyHostName() final { return this->PackerNameGet(); }
  eVxState ProxyHostState() final { return Self()->StateRead(); }
  void ProxyHostStateSet(eVxState state) final {
    __atomic_store_n(&Self()->m_eState, static_cast<LONG>(state), __ATOMIC_SEQ_CST);
  }
  double ProxyHostRate() final { return Self()->ProxyRateGet_I(); }
  VX_AV_PROPS ProxyHostConvertFormat() final {
    VX_AV_PROPS convert{};
    Self()->FormatVideoGet(eQvT_Convert, &convert.vidProps, nullptr, nullptr);
    Self()->FormatAudioGet(eQvT_Convert, &convert.audProps, nullptr, nullptr);
    return convert;
  }
  INT ProxyHostFormatUpdate(VX_AV_PROPS* input, VX_AV_PROPS* output) final {
    return Self()->ProxyFormatUpdate_I(input, output);
  }
  HRESULT ProxyHostFramePrepare(IUnknown* frame, const XMLNodePtr& props, IUnknown** out) final {
    return Self()->ProxyFramePrepare_I(frame, props, out);
  }
  HRESULT ProxyHostFormatConvert(IUnknown* frame, VX_AV_PROPS* target, CVxFrameList& out, double rate,
                                 bool force) final {
    return Self()->Format_Convert(frame, target, out, 1, rate, force);
  }
  bool ProxyHostReaderConverts(double rate) final { return Self()->ProxyReaderConverts_I(rate); }
  void ProxyHostStatGet() final { Self()->StatGet_I(); }
  HRESULT ProxyHostReceiveProxy(BSTR name, IUnknown* sender, IUnknown* frame) final {
    return Self()->MediaReceive_Proxy(name, sender, frame);
  }
  void ProxyHostRaise(LPCWSTR channel, LPCWSTR name, LPCWSTR param, bool sync) final {
    Self()->Events_OnEvent(channel, name, param, Self()->GetUnknown(), sync);
  }
  void ProxyHostPauseDone() final { Self()->ProxyPauseDone_I(); }
  CVxPackerCore& ProxyPacker() final { return *this; }
  CVxSenderCore& ProxySender() final { return *this; }
  CVxSourceCore& ProxySource() final { return *this; }
  CVxPluginsCore& ProxyPlugins() final { return *this; }
  CActiveAVConverterCore& ProxyActive() final { return *this; }
};

// The frame preparation of the media path: the object's picture geometry (crop, mirror, turn).
HRESULT ProxyFramePrepareDefault(IUnknown* frame, const XMLNodePtr& props, IUnknown** out);

template <class Co, class ISender, class IPacker>
HRESULT IVxProxyImpl2<Co, ISender, IPacker>::ProxyFramePrepare_I(IUnknown* frame, const XMLNodePtr& props,
                                                                 IUnknown** out) {
  return ProxyFramePrepareDefault(frame, props, out);
}
