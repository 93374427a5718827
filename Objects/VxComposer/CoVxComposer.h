// The composer object VxComposer: inputs (files, live sources, playlists, other objects) drawn
// through the active scene with OpenGL into one output, sent to the composer's receivers like any
// other source.
//
// This class holds what the object is made of: its parts and the order of its interfaces, the
// composer engine (IVxComposerImpl), the scenes, the persist part over scene elements, the
// transport proxy with its packer, the audio part, the file part and the preview redirect.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "Audio/VxAudio.h"
#include "Base/VxAutoObj.h"
#include "Classes/VxFileImplTC.h"
#include "Classes/VxObjectShell.h"
#include "Classes/VxPersist.h"
#include "Classes/VxPreviewRedir.h"
#include "Classes/VxProxyImpl2.h"
#include "Classes/VxSceneScenes.h"
#include "CoVxFile.h"
#include "CoVxItem.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "VxComposerDefaults.h"
#include "VxComposerImpl.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoVxComposer
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CCoVxComposer, &CLSID_VxComposer>,
      public IVxPropsImpl<CCoVxComposer, IVxProps>,
      public IVxComposerImpl<CCoVxComposer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>,
      public VxScenes::IVxScenesImpl<CCoVxComposer, IVxScenes>,
      public IVxPersistImpl<CCoVxComposer, VxScenes::ElementPtr>,
      public IVxProxyImpl2<CCoVxComposer, IVxSender_I, IVxPacker_I>,
      public IVxObjectImpl<CCoVxComposer>,
      public IVxAudioImpl<CCoVxComposer, IVxAudio>,
      public IVxFileImpl_TC<CCoVxComposer>,
      public IVxPreviewRedir<CCoVxComposer, IVxPreview>,
      public IProvideClassInfoImpl<CCoVxComposer, &CLSID_VxComposer, &LIBID_TESSALYLib>,
      private VxScenes::SceneEventHook {
 public:
  BEGIN_COM_MAP(CCoVxComposer)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxStreams)
  COM_INTERFACE_ENTRY(IVxScenes)
  COM_INTERFACE_ENTRY(IVxElements)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins, IVxPlugins_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins_I, IVxPlugins_I)
  COM_INTERFACE_ENTRY(IVxAudio)
  COM_INTERFACE_ENTRY(IVxAudio_I)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY(IVxPreview)
  COM_INTERFACE_ENTRY_IID(IID_IVxSender_I, IVxSender_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSource, IVxSource_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxContainer_I, IVxContainer_I)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvFormat, IVxFormat)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_pFreeThreadedMarshaler)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  CCoVxComposer();
  ~CCoVxComposer() override;
  HRESULT FinalConstruct();
  void FinalRelease();

  static LPCOLESTR ClassInfoName_I() { return u"VxComposer"; }
  static LPCOLESTR ClassInfoDoc_I() { return u"Corvane VxComposer Class"; }

  // ---- the audio part's hook: the Convert audio format ----
  HRESULT AudioConvertFormatGet_I(VX_AUD_PROPS* out);

  // ---- the file part's timecode hooks: the output rate, the "file" node's "tc_preroll" ----
  double TCRateGet_I();
  double TCPrerollGet_I();

  // ---- the shell's hooks ----
  HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state);
  HRESULT OnObjectClose();
  STDMETHOD(ObjectClose)() override;
  // The packer part's close is the composer's own close.
  STDMETHOD(Close)() override { return ObjectClose(); }
  LPCWSTR ObjectClassName_I() { return u"CCoVxComposer"; }
  LPCWSTR PluginsClassName_I() { return u"CCoVxComposer"; }
  LPCWSTR ProxyClassName_I() { return u"CCoVxComposer"; }
  // The composer's event settings ("on_event.sync", "events.use_window") live in its object node.
  bool EventsSettingRead(LPCWSTR key, bool def);

  // ---- IVxReceiver_I: the inputs' frames, ends and flushes go to their streams ----
  STDMETHOD(MediaReceive)(BSTR _bsChannel, IUnknown* _pSender, IUnknown* _pFrame) override;
  STDMETHOD(MediaEnd)(BSTR _bsChannel, IUnknown* _pSender, INT _nDisconnectType) override;
  STDMETHOD(MediaFlush)(BSTR _bsChannel, IUnknown* _pSender, INT _bBegin) override;

  // ---- the engine's hooks ----
  // The output format: the convert format, with HD 720p60 for video that is not valid and 2
  // channels of 16 bits at 48 kHz for audio that is not valid.
  VX_AV_PROPS OutputPropsGet_I();
  // A container start of a paused composer: running, with "pause" "pause-done".
  void ContainerResume_I();
  void PlayStateSet_I(eVxState state) { StateSet_I(state); }
  // A receiver with rate control paces the output.
  bool OutputRateControlled_I() { return HaveReceivers(); }
  XMLNodePtr PropsRoot_I() { return m_nodes.root; }
  void PlayEventRaise_I(LPCWSTR name, LPCWSTR param) { PlayEvent_I(name, param); }

  // ---- the media path's hooks ----
  HRESULT MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame);
  // The composed frames go through the plug-ins to the receivers.
  HRESULT MediaSend_I(LPCWSTR channel, IUnknown* sender, IUnknown* frame) override;

  // ---- the scenes: the composer's default content, "scene_active_set" through the object ----
  bool ScenesMixer_I() { return false; }
  VxScenes::SceneEventHook* ScenesEventHook_I() { return this; }

  // ---- persistence over scene elements ----
  HRESULT PersistSave_I(LPCWSTR object, const VxScenes::ElementPtr& root, LPCWSTR path,
                        const VxScenes::ElementPtr& param);
  HRESULT PersistLoad_I(LPCWSTR object, const VxScenes::ElementPtr& root, LPCWSTR path,
                        const VxScenes::ElementPtr& param);
  HRESULT PersistClassId_I(CLSID* clsid) {
    *clsid = CLSID_VxComposer;
    return S_OK;
  }

  // ---- IVxFormat: the output format is the convert format; eVxVF_Disabled is refused ----
  STDMETHOD(FormatVideoGetCount)(eVxFormatType _eType, LONG* _pnCount) override;
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType _eType, LONG _nIndex, VX_VID_PROPS* _pVidProps,
                                   BSTR* _pbsName) override;
  STDMETHOD(FormatVideoSet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) override;
  STDMETHOD(FormatAudioSet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) override;

  // ---- properties ----
  // After every set, and once at creation without a name: the preview keys go to the preview
  // object, "active_frc" to the active converter.
  HRESULT OnSetMProps(BSTR name, BSTR value);
  // A preview key goes to the preview object while there is one.
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) override;
  // The preview keys are read from the preview object, the rest from the tree.
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;
  // The object-level settings ("object::" keys).
  XMLNodePtr ObjectNode_I() { return m_nodes.object; }
  // A scene that becomes active takes its "video_stub" and "image_stub" pictures into the image
  // store under those keys, before the collection's own steps.
  HRESULT SceneActivateNotify(VxScenes::CoElement* scene, bool activate) override;
  // An event of the scene drawing ("trans-done") on the object's name.
  void SceneEventRaise_I(LPCWSTR name, LPCWSTR param) {
    EventFire(EventChannel(), name, param, EventObject(), EventSync());
  }

  // ---- IVxFile: the composer plays, pauses and stops like a file ----
  STDMETHOD(FileNameSet)(BSTR _bsPath, BSTR _bsParam) override;
  STDMETHOD(FileNameGet)(BSTR* _pbsPath) override;
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return S_OK; }
  STDMETHOD(FileInOutGet)(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) override;
  STDMETHOD(FilePosSet)(DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  STDMETHOD(FilePosGet)(DOUBLE* _pdblPos) override;
  STDMETHOD(FilePlayStart)() override;
  STDMETHOD(FilePlayPause)(DOUBLE _dblSeconds) override;
  STDMETHOD(FilePlayStop)(DOUBLE _dblSeconds) override;
  STDMETHOD(FileStateGet)(eVxState* _peState, DOUBLE* _pdblTime) override;
  STDMETHOD(FileRateSet)(DOUBLE _dblRate) override;
  STDMETHOD(FileRateGet)(DOUBLE* _pdblRate) override;
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }
  // Starts (`seconds` < 0) or pauses at `seconds`; a closed composer is started as an object
  // first. The caller holds the object lock.
  HRESULT FilePlayStart_I(double seconds);

 private:
  // ---- SceneEventHook: scene events go out as the object's events ----
  LPCWSTR EventChannel() override;
  IUnknown* EventObject() override { return GetControllingUnknown(); }
  bool EventSync() override;
  HRESULT EventFire(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync) override;

  void PreviewCreate_I();
  void PreviewKeysApply_I();
  void PreviewStart_I();
  void AudioSetup_I();
  void StateSet_I(eVxState state) { __atomic_store_n(&m_eState, static_cast<LONG>(state), __ATOMIC_SEQ_CST); }
  // Raises an event of the play control on the file name's channel.
  void PlayEvent_I(LPCWSTR name, LPCWSTR param);
  std::u16string FileNameRead_I();
  // Play control of a started composer: the new state and, with `raise`, the "start"/"pause" event
  // on a change.
  HRESULT PlayChange_I(eVxState state, double seconds, bool raise);
  void PauseTimeSet_I(double seconds);

  CComPtr<IUnknown> m_pFreeThreadedMarshaler;
  VxFileNodes m_nodes;  // the root, "file" and "object" settings nodes
  std::atomic<LONGLONG> m_rtPause{0};  // the position of the last pause (100 ns)
  std::mutex m_lockPosition;
  LONGLONG m_rtPosition = 0;  // the last position set (100 ns)
  std::mutex m_csFileName;
  std::u16string m_bsFileName;
  std::u16string m_bsObjectName;  // the scene events' channel, kept with the object's name
};
