/*
 * Builds the composer's settings tree, sets up its parts, and starts and closes them in a fixed
 * order, while frames pass from the inputs to the mixer and on through the plug-ins to the
 * receivers. The settings live in one XML tree, and m_nodes gives direct access to its root,
 * "file" and "object" nodes. Construction fills that tree, FinalConstruct derives names, preview,
 * audio and scenes from it, and OnObjectStart and OnObjectClose bracket a run. Format calls treat
 * the output format as the convert format, and preview properties are redirected to the preview
 * object while one exists.
 */
#include "CoVxComposer.h"

#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "Base/VxVidPropsComplete.h"
#include "Base/VxVideoFormat.h"
#include "VxFileRouting.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "CoVxComposer.cpp";

// Keeps the low 32 bits of the pointer to fit the %08X of the log lines; the result only
// identifies an object in the log and can't be turned back into a pointer.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// A null key matches nothing, and letter case is ignored.
bool Is(LPCWSTR key, LPCWSTR name) { return key && _wcsicmp(key, name) == 0; }

HRESULT PropsTextSet(IUnknown* object, LPCWSTR name, LPCWSTR value) {
  // The query also yields null for a null object, so both that and an object without IVxProps end
  // in E_NOINTERFACE.
  CComQIPtr<IVxProps> props(object);
  if (!props) return E_NOINTERFACE;
  return props->PropsSet(CComBSTR(name), CComBSTR(value));
}
}  // namespace

CCoVxComposer::CCoVxComposer() {
  if (m_pXMLProps.IsEmpty()) {
    XMLNodePtr root;
    if (FAILED(CoXMLNode::CreateNamed(root, u"m-props", nullptr))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
    PropsTreeSet(root);
  }
  m_pXMLProps.Peek()->NameSet(u"m-props");
  XMLNodePtr audio;
  m_pXMLProps.Peek()->NodeGetByPath(audio, u"audio", true);
  // The later setup reads m_nodes without checking it, so a failure here has to stop construction.
  if (FAILED(VxFileNodesGet(m_pXMLProps, m_nodes))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  VxComposerObjectDefaultsRegister(m_nodes.object.Peek());
}

CCoVxComposer::~CCoVxComposer() {
  m_nodes.file.Release();
  m_nodes.object.Release();
}

HRESULT CCoVxComposer::FinalConstruct() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxComposer::FinalConstruct", u"CCoVxComposer(%08X)::FinalConstruct()\n",
              Address(this));
  // The marshaler is aggregated on the controlling unknown, and the COM map hands out IMarshal
  // from it. It is held until FinalRelease.
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_pFreeThreadedMarshaler.p);
  if (FAILED(hr)) return hr;
  VxComposerDefaultsPlace(m_nodes);
  CComBSTR given;
  // A missing attribute gives "VxComposer", while one that is present but has a null string gives
  // an empty name.
  const std::u16string name = m_nodes.object.Peek()->AttrTextGet(u"default_name", given)
                                  ? std::u16string(given.m_str ? given.m_str : u"")
                                  : std::u16string(u"VxComposer");
  ObjectNameSet(CComBSTR(name.c_str()));
  m_bsObjectName = name;
  {
    std::lock_guard lock(m_csFileName);
    // Only the file name replaces an empty name with ".xml"; m_bsObjectName stays empty. The lock
    // is the one FileNameRead_I takes when play events look up their channel.
    m_bsFileName = name.empty() ? u".xml" : name;
  }
  ActiveModeSet(PropsIntGet(m_pXMLProps, u"active_frc", 0));
  PreviewCreate_I();
  // A null name stands for the whole tree, so the stored preview keys are pushed now. This has to
  // follow PreviewCreate_I, because without a preview object the push does nothing.
  OnSetMProps(nullptr, nullptr);
  AudioSetup_I();
  VxScenes::SceneLastLoad(this, m_pXMLProps, VxScenes::kComposerLastScene);
  // A scene is added only when restoring the last one left none active.
  if (ActiveSceneGet_I().IsEmpty()) ScenesAdd(nullptr, nullptr, nullptr);
  OutputQueueBoundSet_I();
  return S_OK;
}

void CCoVxComposer::FinalRelease() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxComposer::FinalRelease", u"CCoVxComposer(%08X)::FinalRelease()\n",
              Address(this));
  // The close comes first because OnObjectClose still needs the preview object to remove its
  // channel and close it; the reference is dropped only afterwards.
  ObjectClose();
  DeqClose(3000);
  PreviewObjectSet(nullptr);
  m_pFreeThreadedMarshaler.Release();
}

// The preview object of the module outside, by class; without it the composer runs without preview.
void CCoVxComposer::PreviewCreate_I() {
  CComPtr<IVxObject> preview;
  if (FAILED(preview.CoCreateInstance(CLSID_VxPreview)) || !preview) return;
  PreviewObjectSet(preview);
}

// Every preview key the root holds goes to the preview object (construction moved them there).
void CCoVxComposer::PreviewKeysApply_I() {
  const CComPtr<IUnknown> preview = PreviewObjectGet();
  if (!preview) return;
  XMLNodePtr root = m_nodes.root;  // the copy takes the reference it is given
  XMLCopyVxProps(root, preview, kVxFilePreviewKeys, nullptr, false);
}

void CCoVxComposer::AudioSetup_I() {
  AudioTracksSetCount(PropsIntGet(m_nodes.object, u"default_tracks", 0));
  AudioChannelsPerTrackSet(PropsIntGet(m_nodes.object, u"channels_per_track", 0));
}

bool CCoVxComposer::EventsSettingRead(LPCWSTR key, bool def) {
  return PropsBoolGet(m_nodes.object, key, def ? 1 : 0) != 0;
}

// ---- the scene events: "scene_active_set" on the scene's channel, the drawing's on the name ----

LPCWSTR CCoVxComposer::EventChannel() { return m_bsObjectName.c_str(); }

// Read from the object node on each call, so a changed setting applies from the next scene event.
bool CCoVxComposer::EventSync() { return EventsSettingRead(u"on_event.sync", false); }

HRESULT CCoVxComposer::EventFire(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync) {
  return Events_OnEvent(channel, name, param, object, sync);
}

// ---- the active scene's stub pictures ----

HRESULT CCoVxComposer::SceneActivateNotify(VxScenes::CoElement* scene, bool activate) {
  if (activate && scene) {
    // Deactivation and a null scene skip this loop. A key that is absent or has an empty path
    // makes no call to the store, and the result of loading a picture doesn't hold up the
    // activation.
    for (LPCWSTR key : {u"video_stub", u"image_stub"}) {
      CComBSTR path;
      // Decoded here; the draw thread uploads it on first use.
      if (scene->ElementStringGet(key, path) && path.Length()) ImageStore().GetImage(false, path.m_str, nullptr, false, key);
    }
  }
  return VxScenes::IVxScenesImpl<CCoVxComposer, IVxScenes>::SceneActivateNotify(scene, activate);
}

// ---- the audio part ----

HRESULT CCoVxComposer::AudioConvertFormatGet_I(VX_AUD_PROPS* out) {
  *out = VX_AUD_PROPS{};
  return FormatAudioGet(eVxFT_Convert, out, nullptr, nullptr);
}

// ---- the file part's timecodes ----

double CCoVxComposer::TCRateGet_I() {
  // Zeroed first, so the rate is 0 if the format call fills nothing in.
  VX_VID_PROPS video{};
  FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr);
  return video.dblRate;
}

double CCoVxComposer::TCPrerollGet_I() { return PropsDoubleGet(m_nodes.file, u"tc_preroll", 1.0); }

// ---- start and close ----

HRESULT CCoVxComposer::OnObjectStart(IUnknown* source, BSTR*, eVxState* state) {
  // The composer takes no background from here; the call is kept for its log line.
  if (CComBSTR background; m_nodes.object.Peek()->AttrTextGet(u"background", background) && background.Length())
    StreamsBackgroundSet(nullptr, background, nullptr, nullptr, 0);
  if (PropsBoolGet(m_nodes.object, u"external_access", 0)) RegisterObject(true);
  Packer_Init(source);
  PreviewStart_I();
  // Must be set before FilePlayStart. FilePlayStart_I reads the state, and on eVxS_Closed it would
  // call ObjectStart again from inside this start; on eVxS_Stopped it goes straight to
  // Mixer_Start.
  StateSet_I(eVxS_Stopped);
  HRESULT hr = S_OK;
  if (PropsBoolGet(m_pXMLProps, u"auto_start", 1)) hr = FilePlayStart();
  // Read after the optional play start, so the caller gets eVxS_Running when "auto_start"
  // succeeded and eVxS_Stopped when it is off or the mixer failed to start.
  if (state) *state = StateRead();
  return hr;
}

// The preview object pulls from the composer ("preview.pull") or is pushed its frames on the
// channel "_preview_".
void CCoVxComposer::PreviewStart_I() {
  const CComPtr<IUnknown> preview = PreviewObjectGet();
  if (!preview) return;
  // Done for pull and push alike, before the preview is started or added as a channel.
  if (CComQIPtr<IVxObject_I> inner{preview}) inner->Init(GetControllingUnknown());
  if (PropsBoolGet(m_pXMLProps, u"preview.pull", 0)) {
    if (CComQIPtr<IVxObject> object{preview}) object->ObjectStart(GetControllingUnknown());
    return;
  }
  if (CComQIPtr<IVxReceiver_I> receiver{preview})
    Sender_ChannelAdd_I(receiver, CComBSTR(u"_preview_"), CComBSTR(u"rate_control=0"));
}

// The event delivery stops before the parts close.
STDMETHODIMP CCoVxComposer::ObjectClose() {
  StopEvents();
  return IVxObjectImpl<CCoVxComposer>::ObjectClose();
}

HRESULT CCoVxComposer::OnObjectClose() {
  // The active scene is told first, while the mixer, converter and plug-ins have not yet been
  // closed.
  if (const VxScenes::ElementPtr active = ActiveSceneGet_I(); !active.IsEmpty())
    SceneActivateNotify(active.Peek(), false);
  Mixer_Close();
  Source_Flush();
  ActiveConverterClose();
  if (const CComPtr<IUnknown> preview = PreviewObjectGet()) {
    // The channel goes before the preview is closed, so it is no longer a receiver by then. In
    // pull mode no such channel was added, and the call is made all the same.
    SenderChannelRemove(CComBSTR(u"_preview_"));
    if (CComQIPtr<IVxObject_I> inner{preview}) inner->Close();
  }
  Packer_Close();
  PluginsRemove(nullptr);
  RegisterObject(false);
  // An error state survives the close, so it can still be read afterwards.
  if (StateRead() != eVxS_Error) StateSet_I(eVxS_Closed);
  TracksStateReset_I();
  // Writes under the same tree and key that FinalConstruct passes to SceneLastLoad.
  VxScenes::SceneLastSave(this, m_pXMLProps, VxScenes::kComposerLastScene);
  return S_OK;
}

// ---- the media path: frames that reach the packer side are not the composer's input ----

HRESULT CCoVxComposer::MediaReceive_Proxy(BSTR, IUnknown*, IUnknown* frame) { return frame ? S_FALSE : E_INVALIDARG; }

HRESULT CCoVxComposer::MediaSend_I(LPCWSTR, IUnknown* sender, IUnknown* frame) {
  CComPtr<IVxFrame_I> passed;
  // A plug-in may hand back a frame of its own in `passed`; if it stays null, the original frame
  // is sent. A failure ends the send, so no receiver gets this frame.
  const HRESULT hr = Plugins_OnMediaReceive(sender, frame, &passed);
  if (FAILED(hr)) return hr;
  return Sender_SendMedia(GetUnknown(), passed ? static_cast<IUnknown*>(passed.p) : frame, eVxSP_Normal,
                          eVxIM_Ordinary);
}

// ---- the inputs ----

STDMETHODIMP CCoVxComposer::MediaReceive(BSTR, IUnknown* _pSender, IUnknown* _pFrame) {
  // The query only checks that the object is a frame; the mixer gets the original pointer.
  CComQIPtr<IVxFrame_I> frame(_pFrame);
  if (!frame) return E_INVALIDARG;
  return Mixer_MediaReceive(_pSender, _pFrame);
}

STDMETHODIMP CCoVxComposer::MediaEnd(BSTR _bsChannel, IUnknown* _pSender, INT _nDisconnectType) {
  return Mixer_MediaEnd(_bsChannel, _pSender, _nDisconnectType);
}

STDMETHODIMP CCoVxComposer::MediaFlush(BSTR _bsChannel, IUnknown* _pSender, INT _bBegin) {
  if (!_pSender) return S_FALSE;
  return Mixer_MediaFlush(_bsChannel, _pSender, _bBegin);
}

VX_AV_PROPS CCoVxComposer::OutputPropsGet_I() {
  VX_AV_PROPS output{};
  FormatVideoGet(eVxFT_Convert, &output.vidProps, nullptr, nullptr);
  FormatAudioGet(eVxFT_Convert, &output.audProps, nullptr, nullptr);
  // Video and audio fall back separately: a valid 1080-line video format is kept even when the
  // audio beside it is replaced by 2 channels, 48000 Hz, 16 bits.
  if (!VidPropsIsValid(&output.vidProps, true)) {
    output.vidProps = VX_VID_PROPS{};
    output.vidProps.eVideoFormat = eVxVF_HD720_60p;
    VidPropsRowBytesFix(&output.vidProps, true, true);
  }
  if (!FormatAudIsValid(output.audProps)) {
    output.audProps = VX_AUD_PROPS{};
    output.audProps.nChannels = 2;
    output.audProps.nSamplesPerSec = 48000;
    output.audProps.nBitsPerSample = 16;
  }
  return output;
}

// ---- persistence ----

// A scenes document holds the scenes only; a composer description its inputs and the scenes under
// "m_scenes".
HRESULT CCoVxComposer::PersistSave_I(LPCWSTR object, const VxScenes::ElementPtr& root, LPCWSTR path,
                                     const VxScenes::ElementPtr& param) {
  if (ScenesObjectIs(object)) return ScenesDocumentSave(root, path, param);
  Mixer_SaveXML(root, param);
  const VxScenes::ElementPtr scenes = root.Peek()->ElementNodeGet(u"m_scenes", true);
  ScenesSave_I(scenes.Peek(), path, param.Peek());
  return S_OK;
}

HRESULT CCoVxComposer::PersistLoad_I(LPCWSTR object, const VxScenes::ElementPtr& root, LPCWSTR path,
                                     const VxScenes::ElementPtr& param) {
  if (ScenesDocumentIs(object, root)) return ScenesDocumentLoad(root, path, param);
  Mixer_LoadXML(root, param);
  // Nothing is created on load: a description without "m_scenes" loads its inputs and leaves the
  // scenes as they are.
  if (const VxScenes::ElementPtr scenes = root.Peek()->ElementNodeGet(u"m_scenes", false); !scenes.IsEmpty())
    ScenesLoad_I(scenes.Peek(), path, param.Peek());
  return S_OK;
}

// ---- IVxFormat ----

// The offered video lists leave eVxVF_Disabled out.
STDMETHODIMP CCoVxComposer::FormatVideoGetCount(eVxFormatType _eType, LONG* _pnCount) {
  using Base = IVxProxyImpl2<CCoVxComposer, IVxSender_I, IVxPacker_I>;
  if (!_pnCount) return E_POINTER;
  LONG all = 0;
  const HRESULT hr = Base::FormatVideoGetCount(_eType, &all);
  if (FAILED(hr)) return hr;
  LONG usable = 0;
  for (LONG i = 0; i < all; ++i) {
    VX_VID_PROPS props{};
    // Entries the base can't return are left out too. FormatVideoGetByIndex must skip by the same
    // test, or the count and the valid indexes would disagree.
    if (SUCCEEDED(Base::FormatVideoGetByIndex(_eType, i, &props, nullptr)) && props.eVideoFormat != eVxVF_Disabled)
      ++usable;
  }
  *_pnCount = usable;
  return hr;
}

STDMETHODIMP CCoVxComposer::FormatVideoGetByIndex(eVxFormatType _eType, LONG _nIndex, VX_VID_PROPS* _pVidProps,
                                                  BSTR* _pbsName) {
  using Base = IVxProxyImpl2<CCoVxComposer, IVxSender_I, IVxPacker_I>;
  LONG all = 0;
  const HRESULT hr = Base::FormatVideoGetCount(_eType, &all);
  if (FAILED(hr)) return hr;
  for (LONG i = 0, usable = 0; i < all; ++i) {
    VX_VID_PROPS props{};
    if (FAILED(Base::FormatVideoGetByIndex(_eType, i, &props, nullptr)) || props.eVideoFormat == eVxVF_Disabled)
      continue;
    // Maps the caller's index to the base index. With a base list of A, Disabled, B, the count is
    // 2 and index 1 skips base entry 1 and returns B from base entry 2.
    if (usable++ == _nIndex) return Base::FormatVideoGetByIndex(_eType, i, _pVidProps, _pbsName);
  }
  // Reached for a negative index as well as one past the last usable entry.
  return E_INVALIDARG;
}

// The output format is the convert format; a record that is not valid is completed from the
// current convert format first.
STDMETHODIMP CCoVxComposer::FormatVideoSet(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) {
  using Base = IVxProxyImpl2<CCoVxComposer, IVxSender_I, IVxPacker_I>;
  if (!_pVidProps) return E_INVALIDARG;
  if (_pVidProps->eVideoFormat == eVxVF_Disabled) return static_cast<HRESULT>(0x8004022A);
  if (_eType == eVxFT_Output) _eType = eVxFT_Convert;
  // Only the convert format is completed; other types go to the base as given, valid or not.
  if (_eType != eVxFT_Convert || VidPropsIsValid(_pVidProps, true)) return Base::FormatVideoSet(_eType, _pVidProps);
  VX_VID_PROPS current{}, completed{};
  Base::FormatVideoGet(eVxFT_Convert, &current, nullptr, nullptr);
  VidPropsComplete(&completed, _pVidProps, &current, false);
  return Base::FormatVideoSet(_eType, &completed);
}

STDMETHODIMP CCoVxComposer::FormatAudioSet(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) {
  if (!_pAudProps) return E_INVALIDARG;
  // Unlike video, an incomplete audio record is passed on without being filled in.
  if (_eType == eVxFT_Output) _eType = eVxFT_Convert;
  return IVxProxyImpl2<CCoVxComposer, IVxSender_I, IVxPacker_I>::FormatAudioSet(_eType, _pAudProps);
}

// ---- properties ----

HRESULT CCoVxComposer::OnSetMProps(BSTR name, BSTR value) {
  if (!name) {
    PreviewKeysApply_I();
    ActiveModeSet(PropsIntGet(m_pXMLProps, u"active_frc", 0));
  } else if (Is(name, u"active_frc")) {
    ActiveModeSet(PropsIntGet(m_pXMLProps, u"active_frc", 0));
  } else if (VxFileIsPreviewKey(name)) {
    // Returns the preview's own result, so the queue bound below is not set again for a preview
    // key. Without a preview object the key falls through to it.
    if (const CComPtr<IUnknown> preview = PreviewObjectGet()) return PropsTextSet(preview, name, value ? value : u"");
  }
  OutputQueueBoundSet_I();
  return S_OK;
}

// A preview key goes to the preview object alone while there is one; the tree keeps its value.
STDMETHODIMP CCoVxComposer::PropsSet(BSTR _bsPropName, BSTR _bsPropValue) {
  if (_bsPropName && VxFileIsPreviewKey(_bsPropName)) {
    // This returns before the base call, so a later read has to ask the preview too, as PropsGet
    // does. Without a preview the value is stored in the tree like any other key.
    if (const CComPtr<IUnknown> preview = PreviewObjectGet())
      return PropsTextSet(preview, _bsPropName, _bsPropValue ? _bsPropValue : u"");
  }
  return IVxPropsImpl<CCoVxComposer, IVxProps>::PropsSet(_bsPropName, _bsPropValue);
}

STDMETHODIMP CCoVxComposer::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  if (_bsPropName && VxFileIsPreviewKey(_bsPropName)) {
    // A preview object without IVxProps falls back to the tree here, whereas PropsSet returns
    // E_NOINTERFACE for it.
    if (CComQIPtr<IVxProps> preview{PreviewObjectGet()}) return preview->PropsGet(_bsPropName, _pbsPropValue);
  }
  return IVxPropsImpl<CCoVxComposer, IVxProps>::PropsGet(_bsPropName, _pbsPropValue);
}
