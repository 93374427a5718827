// The mixer object VxMixer: several inputs (files, live sources, playlists, links to other objects
// by name) beside a background, drawn through the elements of the active scene into one output
// frame and sent to the mixer's receivers like any other source.
//
// This class holds what the object is made of: its parts and the order of its interfaces, the
// mixing engine (IVxMixerImpl), the scenes, the persist part over scene elements, the transport
// proxy with its packer, the audio part, the file part, the preview redirect and the delay part
// with its output queue.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "Audio/VxAudio.h"
#include "Base/VxAutoObj.h"
#include "Base/VxSynchro.h"
#include "Classes/VxDelayImpl.h"
#include "Classes/VxFileImplTC.h"
#include "Classes/VxObjectShell.h"
#include "Classes/VxPersist.h"
#include "Classes/VxPreviewRedir.h"
#include "Classes/VxProxyImpl2.h"
#include "Classes/VxSceneScenes.h"
#include "CoVxFile.h"
#include "CoVxItem.h"
#include "Devices/VxPropsImpl.h"
#include "Helpers/VxDeqActive.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "VxMixerDefaults.h"
#include "VxMixerImpl.h"
#include "VxOwnerLink.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoVxMixer
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CCoVxMixer, &CLSID_VxMixer>,
      public IVxPropsImpl<CCoVxMixer, IVxProps>,
      public IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>,
      public VxScenes::IVxScenesImpl<CCoVxMixer, IVxScenes>,
      public IVxPersistImpl<CCoVxMixer, VxScenes::ElementPtr>,
      public IVxProxyImpl2<CCoVxMixer, IVxSender_I, IVxPacker_I>,
      public IVxObjectImpl<CCoVxMixer>,
      public IVxAudioImpl<CCoVxMixer, IVxAudio>,
      public IVxFileImpl_TC<CCoVxMixer>,
      public IVxPreviewRedir<CCoVxMixer, IVxPreview>,
      public CVxDelayImpl<CCoVxMixer>,
      public CDeqActive<CCoVxMixer, DEQ_ITEM_TS>,
      public IProvideClassInfoImpl<CCoVxMixer, &CLSID_VxMixer, &LIBID_TESSALYLib>,
      public CVxWeakOwner,
      public IVxMixerStreamHost {
 public:
  BEGIN_COM_MAP(CCoVxMixer)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins, IVxPlugins_I)
  COM_INTERFACE_ENTRY(IVxAudio)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY(IVxStreams)
  COM_INTERFACE_ENTRY(IVxScenes)
  COM_INTERFACE_ENTRY(IVxElements)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSender_I, IVxSender_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins_I, IVxPlugins_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxContainer_I, IVxContainer_I)
  COM_INTERFACE_ENTRY(IVxAudio_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSource, IVxSource_I)
  COM_INTERFACE_ENTRY(IVxPreview)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvFormat, IVxFormat)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_pFreeThreadedMarshaler)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  CCoVxMixer();
  ~CCoVxMixer() override;
  HRESULT FinalConstruct();
  void FinalRelease();

  static LPCOLESTR ClassInfoName_I() { return u"VxMixer"; }
  static LPCOLESTR ClassInfoDoc_I() { return u"Corvane VxMixer Class"; }

  // ---- the audio part's hooks: the Convert audio format and the root's "audio" node ----
  HRESULT AudioConvertFormatGet_I(VX_AUD_PROPS* out);
  XMLNodePtr AudioSettingsNode_I();

  // ---- the file part's timecode hooks ----
  double TCRateGet_I();
  double TCPrerollGet_I();

  // ---- the shell's hooks ----
  HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state);
  HRESULT OnObjectClose();
  STDMETHOD(ObjectClose)() override;
  // The packer part's close is the mixer's own close.
  STDMETHOD(Close)() override { return ObjectClose(); }
  LPCWSTR ObjectClassName_I() { return u"CCoVxMixer"; }
  LPCWSTR PluginsClassName_I() { return u"CCoVxMixer"; }
  LPCWSTR ProxyClassName_I() { return u"CCoVxMixer"; }

  // ---- the media path ----
  // The inputs' frames: ignored in sync mode (the inputs are pulled); a pause frame loses its
  // sound; the background's frames are converted to the output format, offered to its transition
  // and then mixed through the object's receive path (or, with "background.direct_out" and no
  // streams, sent straight out); a stream's frames go to Mixer_MediaReceive.
  STDMETHOD(MediaReceive)(BSTR _bsName, IUnknown* _pSender, IUnknown* _pFrame) override;
  STDMETHOD(MediaEnd)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override { return Mixer_MediaEnd(_bsName, _pSender, _nFlag); }
  STDMETHOD(MediaFlush)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override {
    return Mixer_MediaFlush(_bsName, _pSender, _nFlag);
  }
  // A background frame reached the object's own path: an audio-only frame becomes a video frame of
  // the output format with the same sound; then one mixing step, again while an input was late.
  HRESULT OnMediaReceive(IUnknown* frame);
  HRESULT MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame) { return OnMediaReceive(frame); }
  HRESULT MediaSend_I(LPCWSTR channel, IUnknown* sender, IUnknown* frame) override;
  // The delay part hands an undelayed frame to the outputs at once.
  HRESULT DelaySendLive(IUnknown* sender, IUnknown* frame);
  // The output queue's delivery.
  HRESULT OnActiveDeq(DEQ_ITEM_TS& item);
  // The sender's step: a preview flag that is not negative becomes "no preview" while the delay
  // stage runs with a live preview, else "every channel".
  HRESULT SenderSend_I(IUnknown* sender, IUnknown* frame, eVxSendPreview preview);
  // The mixing step's pause count-down, when the play lock is free: a timed pause of a paused
  // mixer loses the frame's duration; true when it ran out (the mixer runs again; the caller
  // resumes the inputs, which fires "pause"/"pause-done").
  bool PauseCountDown_I(LONGLONG duration);
  // The output queue's upper limit (0: frames are sent at once).
  // The output queue's upper limit (0: frames are sent at once).
  INT DeqMaxGet_I() const { return m_nQueueMax.load(); }
  // The lower limit of the output queue.
  INT OutputQueueMinGet_I() const { return m_nQueueMin.load(); }

  // ---- what the input streams ask of the mixer ----
  CoXMLNode* MixerProps() override { return m_pXMLProps.Peek(); }
  CoXMLNode* MixerStats() override { return StatNodeGet(u"stat").Peek(); }
  VxScenes::ElementPtr ActiveScene() override { return ActiveSceneGet_I(); }

  // ---- persistence over scene elements ----
  HRESULT PersistSave_I(LPCWSTR object, const VxScenes::ElementPtr& root, LPCWSTR path,
                        const VxScenes::ElementPtr& param);
  HRESULT PersistLoad_I(LPCWSTR object, const VxScenes::ElementPtr& root, LPCWSTR path,
                        const VxScenes::ElementPtr& param);
  HRESULT PersistClassId_I(CLSID* clsid) {
    *clsid = CLSID_VxMixer;
    return S_OK;
  }

  // ---- IVxObject: "delay" gives the delay object ----
  STDMETHOD(ObjectGetInternal)(BSTR _bsType, IUnknown** _ppObject) override;

  // ---- IVxFormat: the output format is the convert format; 3D formats are refused ----
  STDMETHOD(FormatVideoSet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) override;
  STDMETHOD(FormatAudioSet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) override;
  // Whether the mixer can put out the video format: not a 3D format, not disabled.
  static bool FormatUsable_I(eVxVideoFormat format);

  // ---- properties ----
  // After every set, and once at creation without a name: the delay part, the output queue, the
  // background's direct output and the preview keys take the change.
  HRESULT OnSetMProps(BSTR name, BSTR value);
  // The delay keys, then the preview keys from the preview object, then the tree.
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;
  // The part a property name addresses: "preview", "background" or a stream's id, alone or
  // followed by "::" and a key (any case). On a match `*name` becomes the rest and `*target` the
  // part's IQvProps (`frameLevel`) or IVxProps (the query's result); S_FALSE when nothing matches.
  HRESULT PropsTargetGet(CComBSTR& name, bool frameLevel, CVxPropsTarget& target);
  HRESULT PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target) { return Redirect_I(key, false, target); }
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target) { return Redirect_I(key, true, target); }
  // The scenes part's activation, then the new scene's blocks rebuilt from the inputs; the scenes
  // part's error unchanged.
  STDMETHOD(ScenesActiveSet)(BSTR _bsSceneID, BSTR _bsParameters) override {
    const HRESULT hr = VxScenes::IVxScenesImpl<CCoVxMixer, IVxScenes>::ScenesActiveSet(_bsSceneID, _bsParameters);
    if (FAILED(hr)) return hr;
    ScenesActivated_I();
    return S_OK;
  }
  // The channel identifier every event of the mixer carries.
  std::u16string ChannelIdGet_I();

  // The engine's mode test: 0 sync mode, 1 sync mode with asynchronous gets, 3 the fixed-buffer
  // mode. Off outside "sync_mode" (unless the frame factory's GPU pipeline runs) and with
  // "background.direct_out".
  bool IsSyncMode_I(INT type);
  // The object-level settings ("object::" keys).
  XMLNodePtr ObjectNode_I() { return m_nodes.object; }

  // ---- IVxFile: the mixer plays, pauses and stops like a file ----
  STDMETHOD(FileNameSet)(BSTR _bsPath, BSTR _bsParam) override;
  STDMETHOD(FileNameGet)(BSTR* _pbsPath) override;
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return S_OK; }
  STDMETHOD(FileInOutGet)(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) override;
  STDMETHOD(FilePosSet)(DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  STDMETHOD(FilePosGet)(DOUBLE* _pdblPos) override;
  STDMETHOD(FilePlayStart)() override { return FilePlayStart_I(-1.0); }
  STDMETHOD(FilePlayPause)(DOUBLE _dblSeconds) override { return FilePlayStart_I(_dblSeconds); }
  STDMETHOD(FilePlayStop)(DOUBLE _dblSeconds) override;
  STDMETHOD(FileStateGet)(eVxState* _peState, DOUBLE* _pdblTime) override;
  STDMETHOD(FileRateSet)(DOUBLE _dblRate) override;
  STDMETHOD(FileRateGet)(DOUBLE* _pdblRate) override;
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }
  // Starts (`seconds` < 0) or pauses (for `seconds` when above 0) the mixer; a closed mixer is
  // started as an object first.
  HRESULT FilePlayStart_I(double seconds);
  // Starts one input through the container interface: its file started when it is not playing,
  // connected at `position`, and the mixer started (paused from 0 on) when it was closed or
  // stopped, or run when it was paused and `position` is not above 0. 0x80070002 for an unknown
  // input, 0x80040226 when its object does not start.
  HRESULT ContainerFilePlayStart_I(IUnknown* child, double position);
  // An item's own start plays it.
  STDMETHOD(ContainerFilePlayStart)(IUnknown* _pChild) override { return ContainerFilePlayStart_I(_pChild, -1.0); }
  // An item's own pause pauses its stream at that time (a negative time counts as 0).
  STDMETHOD(ContainerFilePlayPause)(IUnknown* _pChild, DOUBLE _dblSeconds) override {
    if (ContainerOwnItem_I(_pChild)) return VxMixerHr::kNotHandled;
    return ContainerFilePlayStart_I(_pChild, _dblSeconds < 0 ? 0.0 : _dblSeconds);
  }
  // The pause time left (100 ns).
  LONGLONG PauseTimeGet_I() const { return m_rtPause.load(); }

 private:
  // Keys of the mixer's parts go to them; "runtime" keys stay in the mixer's own tree.
  HRESULT Redirect_I(BSTR key, bool frameLevel, CVxPropsTarget& target);
  void PreviewCreate_I();
  void PreviewKeysApply_I();
  void PreviewStart_I();
  void AudioSetup_I();
  void OutputQueueLimitsSet_I();
  void OutputQueuePrioritySet_I();
  void StateSet_I(eVxState state) { __atomic_store_n(&m_eState, static_cast<LONG>(state), __ATOMIC_SEQ_CST); }
  void PlayEvent_I(LPCWSTR name, LPCWSTR param);
  // The receive path's steps.
  void InputFrameFix_I(IQvFrame* frame);
  bool BackgroundFrameTake_I(BSTR name, IUnknown* sender, IQvFrame* frame, CComPtr<IUnknown>& out);
  HRESULT BackgroundDirectOut_I(IUnknown* frame);
  HRESULT VideoFrameForAudio_I(CComQIPtr<IQvFrame>& frame);

  CComPtr<IUnknown> m_pFreeThreadedMarshaler;
  VxFileNodes m_nodes;  // the root, "file" and "object" settings nodes
  SRWLOCK m_lockChannel = SRWLOCK_INIT;
  std::u16string m_bsChannelID;
  // Play control: start, pause and stop one at a time.
  std::recursive_mutex m_lockPlay;
  std::atomic<LONGLONG> m_rtPause{0};  // the pause time left (100 ns)
  std::mutex m_lockPosition;
  LONGLONG m_rtPosition = 0;  // the last position set (100 ns)
  bool m_bPositionSet = false;
  CComBSTR m_bsFileName;
  std::atomic<INT> m_nQueueMin{0};
  std::atomic<INT> m_nQueueMax{0};
};
