#include "CoVxMixer.h"

#include "Audio/VxAudioProcessing.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "Video/VxComIdentity.h"
#include "Base/VxPropsXML.h"
#include "Classes/VxItemRouting.h"
#include "VxFileRouting.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "CoVxMixer.cpp";
constexpr HRESULT kNotDelayKey = static_cast<HRESULT>(0x80040203);

UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

bool Is(LPCWSTR key, LPCWSTR name) { return key && _wcsicmp(key, name) == 0; }

// Sets a text property through the object's IVxProps.
HRESULT PropsTextSet(IUnknown* object, LPCWSTR name, LPCWSTR value) {
  CComQIPtr<IVxProps> props(object);
  if (!props) return E_NOINTERFACE;
  return props->PropsSet(CComBSTR(name), CComBSTR(value));
}

// A property name against a part's name (any case): the name alone addresses the part (the rest is
// empty), the name followed by "::" one of its keys (the rest follows). An empty name matches
// nothing.
bool TargetMatch(LPCWSTR key, LPCWSTR part, LPCWSTR* rest) {
  if (!key || !*key || !part || !*part) return false;
  const size_t length = wcslen(part);
  if (_wcsnicmp(key, part, length) != 0) return false;
  if (key[length] == 0) {
    *rest = key + length;
    return true;
  }
  if (key[length] != u':' || key[length + 1] != u':') return false;
  *rest = key + length + 2;
  return true;
}
}  // namespace

// The items hold the mixer through its link, so that they do not keep it alive.
CCoVxMixer::CCoVxMixer() : CVxWeakOwner(this, static_cast<IVxContainer_I*>(this)) {
  if (m_pXMLProps.IsEmpty()) {
    XMLNodePtr root;
    if (FAILED(CoXMLNode::CreateNamed(root, u"m-props", nullptr))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
    PropsTreeSet(root);
  }
  m_pXMLProps.Peek()->NameSet(u"m-props");
  if (FAILED(VxFileNodesGet(m_pXMLProps, m_nodes))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  VxMixerObjectDefaultsRegister(m_nodes.object.Peek());
  DelayDefaultsSet();
}

CCoVxMixer::~CCoVxMixer() {
  m_nodes.file.Release();
  m_nodes.object.Release();
}

HRESULT CCoVxMixer::FinalConstruct() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxMixer::FinalConstruct", u"CCoVxMixer(%08X)::FinalConstruct()\n",
              Address(this));
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_pFreeThreadedMarshaler.p);
  if (FAILED(hr)) return hr;
  VxMixerDefaultsPlace(m_nodes);
  CComBSTR given;
  const std::u16string name = m_nodes.object.Peek()->AttrTextGet(u"default_name", given)
                                  ? std::u16string(given.m_str ? given.m_str : u"")
                                  : std::u16string(u"VxMixer");
  ObjectNameSet(CComBSTR(name.c_str()));
  {
    CSRWGuard lock(&m_lockChannel, true);
    m_bsChannelID = VxMixerChannelId(name);
  }
  ActiveModeSet(PropsIntGet(m_pXMLProps, u"active_frc", 0));
  VxAudioProcessor::CompressorPropsRead(AudioSettingsNode_I().Peek());
  PreviewCreate_I();
  OnSetMProps(nullptr, nullptr);
  AudioSetup_I();
  VxScenes::SceneLastLoad(this, m_pXMLProps, VxScenes::kMixerLastScene);
  if (ActiveSceneGet_I().IsEmpty()) ScenesAdd(nullptr, nullptr, nullptr);
  DelayCreate();
  DeqStatNodeSet(StatNodeGet(u"stat"));
  OutputQueueLimitsSet_I();
  OutputQueuePrioritySet_I();
  return S_OK;
}

// The preview object of the module outside, by class; without it the mixer runs without preview.
void CCoVxMixer::PreviewCreate_I() {
  CComPtr<IVxObject> preview;
  if (FAILED(preview.CoCreateInstance(CLSID_VxPreview)) || !preview) return;
  PropsTextSet(preview, u"register_object", u"false");
  PreviewObjectSet(preview);
}

// Every preview key the root holds goes to the preview object.
void CCoVxMixer::PreviewKeysApply_I() {
  const CComPtr<IUnknown> preview = PreviewObjectGet();
  if (!preview) return;
  XMLNodePtr root = m_nodes.root;  // the copy takes the reference it is given
  XMLCopyVxProps(root, preview, kVxFilePreviewKeys, nullptr, false);
}

void CCoVxMixer::AudioSetup_I() {
  AudioTracksSetCount(PropsIntGet(m_nodes.object, u"default_tracks", 1));
  AudioChannelsPerTrackSet(PropsIntGet(m_nodes.object, u"channels_per_track", 0));
}

// The output queue's limits: the smaller of "output.min_buffers" and "output.max_buffers" below,
// the larger above; in sync mode at least one buffer.
void CCoVxMixer::OutputQueueLimitsSet_I() {
  const INT minimum = PropsIntGet(m_nodes.object, u"output.min_buffers", 0);
  INT maximum = PropsIntGet(m_nodes.object, u"output.max_buffers", 0);
  if (maximum < 1 && IsSyncMode_I(0)) maximum = 1;
  m_nQueueMin = std::min(minimum, maximum);
  m_nQueueMax = std::max(minimum, maximum);
  DeqSetMinMax(std::min(minimum, maximum), std::max(minimum, maximum), false);
}

void CCoVxMixer::OutputQueuePrioritySet_I() {
  DeqThreadPrioritySet(PropsIntGet(m_nodes.object, u"threads.priority_max", 15));
}

bool CCoVxMixer::IsSyncMode_I(INT type) {
  if (!PropsBoolGet(m_nodes.object, u"sync_mode", 1) && !GpuPipelineIsOn()) return false;
  if (PropsBoolGet(m_pXMLProps, u"background.direct_out", 0)) return false;
  if (type == 1) return PropsBoolGet(m_nodes.object, u"sync_mode.async_get", 1);
  if (type == 3) return PropsIntGet(m_nodes.object, u"sync_mode.fixed_buffers", 0) > 1;
  return true;
}

void CCoVxMixer::FinalRelease() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxMixer::FinalRelease", u"CCoVxMixer(%08X)::FinalRelease()\n",
              Address(this));
  ObjectClose();
  OwnerLinkClear_I();  // the items' calls find no owner from now on
  DeqClose(3000);
  PreviewObjectSet(nullptr);
  m_pFreeThreadedMarshaler.Release();
}

std::u16string CCoVxMixer::ChannelIdGet_I() {
  CSRWGuard lock(&m_lockChannel, false);
  return m_bsChannelID;
}

// ---- the audio part ----

HRESULT CCoVxMixer::AudioConvertFormatGet_I(VX_AUD_PROPS* out) {
  *out = VX_AUD_PROPS{};
  return FormatAudioGet(eVxFT_Convert, out, nullptr, nullptr);
}

XMLNodePtr CCoVxMixer::AudioSettingsNode_I() {
  XMLNodePtr audio;
  if (!m_pXMLProps.IsEmpty()) m_pXMLProps.Peek()->NodeGetByPath(audio, u"audio", true);
  return audio;
}

// ---- the file part's timecodes: the output rate and the file settings' preroll ----

double CCoVxMixer::TCRateGet_I() {
  VX_VID_PROPS video{};
  FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr);
  return video.dblRate;
}

double CCoVxMixer::TCPrerollGet_I() { return PropsDoubleGet(m_nodes.file, u"tc_preroll", 0); }

// ---- start and close ----

HRESULT CCoVxMixer::OnObjectStart(IUnknown* source, BSTR*, eVxState* state) {
  CComBSTR background;
  m_nodes.object.Peek()->AttrTextGet(u"background", background);
  // A background that cannot be made does not stop the start.
  StreamsBackgroundSet(nullptr, background, nullptr, nullptr, 0.0);
  if (PropsBoolGet(m_nodes.object, u"external_access", 0)) RegisterObject(true);
  Packer_Init(source);
  PreviewStart_I();
  // Started for the shell; with "auto_start" the mixer plays at once.
  StateSet_I(eVxS_Stopped);
  HRESULT hr = S_OK;
  if (PropsBoolGet(m_pXMLProps, u"auto_start", 1)) hr = FilePlayStart();
  if (state) *state = StateRead();
  return hr;
}

// The preview object pulls from the mixer ("preview.pull") or is pushed its frames on the channel
// "_preview_".
void CCoVxMixer::PreviewStart_I() {
  const CComPtr<IUnknown> preview = PreviewObjectGet();
  if (!preview) return;
  const bool pull = PropsBoolGet(m_pXMLProps, u"preview.pull", 0) != 0;
  PropsTextSet(preview, u"pull_mode", pull ? u"true" : u"false");
  if (CComQIPtr<IVxObject_I> inner{preview}) inner->Init(GetUnknown());
  if (pull) {
    if (CComQIPtr<IVxObject> object{preview}) object->ObjectStart(GetUnknown());
    return;
  }
  if (CComQIPtr<IVxReceiver_I> receiver{preview})
    Sender_ChannelAdd_I(receiver, CComBSTR(u"_preview_"), CComBSTR(u"rate_control=0"));
}

// The event delivery stops before the parts close.
STDMETHODIMP CCoVxMixer::ObjectClose() {
  StopEvents();
  return IVxObjectImpl<CCoVxMixer>::ObjectClose();
}

HRESULT CCoVxMixer::OnObjectClose() {
  Mixer_Close();
  Source_Flush();
  ActiveConverterClose();
  if (const CComPtr<IUnknown> preview = PreviewObjectGet()) {
    SenderChannelRemove(CComBSTR(u"_preview_"));
    if (CComQIPtr<IVxObject_I> inner{preview}) inner->Close();
  }
  Packer_Close();
  PluginsRemove(nullptr);
  RegisterObject(false);
  if (StateRead() != eVxS_Error) __atomic_store_n(&m_eState, static_cast<LONG>(eVxS_Closed), __ATOMIC_SEQ_CST);
  TracksStateReset_I();
  DelayReset();
  VxScenes::SceneLastSave(this, m_pXMLProps, VxScenes::kMixerLastScene);
  return S_OK;
}

// ---- the media path: the frames of the mixed output go through the plug-ins and the delay part ----

HRESULT CCoVxMixer::MediaSend_I(LPCWSTR, IUnknown* sender, IUnknown* frame) {
  CComPtr<IVxFrame_I> passed;
  const HRESULT hr = Plugins_OnMediaReceive(sender, frame, &passed);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> out(passed ? static_cast<IUnknown*>(passed.p) : frame);
  return SenderSend_I(GetUnknown(), out, eVxSP_Normal);
}

HRESULT CCoVxMixer::SenderSend_I(IUnknown* sender, IUnknown* frame, eVxSendPreview preview) {
  if (preview >= 0) {
    const bool delayedPreview =
        PropsBoolGet(m_nodes.object, u"mdelay.enabled", 0) && PropsBoolGet(m_nodes.object, u"mdelay.live_preview", 0);
    preview = delayedPreview ? eVxSP_NoPreview : eVxSP_Normal;
  }
  return Sender_SendMedia(sender, frame, preview, eVxIM_Ordinary);
}

HRESULT CCoVxMixer::DelaySendLive(IUnknown*, IUnknown* frame) { return SenderSend_I(GetUnknown(), frame, eVxSP_PreviewOnly); }

HRESULT CCoVxMixer::OnActiveDeq(DEQ_ITEM_TS& item) {
  return Mixer_OutputDelivered(item.pFrame, DeqSizeGet(), OutputQueueMinGet_I());
}

// ---- the inputs' frames ----

namespace {
bool SameLayout(LONG a, LONG b) {
  auto norm = [](LONG fcc) -> LONG {
    if (fcc == eQvCC_HDYC) return eQvCC_UYVY;
    if (fcc == eQvCC_RGB32) return eQvCC_ARGB32;
    return fcc;
  };
  return norm(a) == norm(b);
}

struct FrameText {
  WCHAR text[512] = u"";
  explicit FrameText(IUnknown* frame) { FrameToStr(frame, text); }
  operator LPCWSTR() const { return text; }
};
}  // namespace

// The frame's pixel format relabelled to the output's when both lay their pixels out alike, and
// the sound of a pause frame silenced.
void CCoVxMixer::InputFrameFix_I(IQvFrame* frame) {
  VX_AV_PROPS props{};
  LONG samples = 0;
  frame->QvAVPropsGet(&props, &samples);
  VX_VID_PROPS output{};
  FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
  if (output.fccType && props.vidProps.fccType && props.vidProps.fccType != output.fccType &&
      SameLayout(props.vidProps.fccType, output.fccType)) {
    props.vidProps.fccType = output.fccType;
    frame->QvAVPropsSet(&props, nullptr);
  }
  VX_TIME time{};
  frame->QvTimeGet(&time);
  if ((time.eFFlags & eQvF_Pause) == eQvF_Pause) {
    LONG bytes = 0;
    LONGLONG audio = 0;
    if (SUCCEEDED(frame->QvAudioGetBytes(&bytes, &audio)) && audio && bytes > 0)
      std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(audio)), 0, static_cast<size_t>(bytes));
  }
}

STDMETHODIMP CCoVxMixer::MediaReceive(BSTR _bsName, IUnknown* _pSender, IUnknown* _pFrame) {
  if (IsSyncMode_I(0)) return S_OK;
  CComQIPtr<IQvFrame> frame(_pFrame);
  if (!frame) return E_INVALIDARG;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxMixer::MediaReceive", u"CCoVxMixer::MediaReceive(%ws) pFrame:%08X (LOCAL): %ws\n",
              _bsName ? _bsName : u"", Address(_pFrame), (LPCWSTR)FrameText(_pFrame));
  InputFrameFix_I(frame);
  CComPtr<IUnknown> background;
  if (!BackgroundFrameTake_I(_bsName, _pSender, frame, background)) return Mixer_MediaReceive(_bsName, _pSender, _pFrame);
  if (!background) return S_OK;  // the background's transition took it
  if (PropsBoolGet(m_pXMLProps, u"background.direct_out", 0)) {
    LONG streams = 0;
    StreamsGetCount(&streams);
    if (streams == 0) return BackgroundDirectOut_I(background);
  }
  return Proxy_MediaReceive(_bsName, _pSender, background);
}

// The background's frame: converted to the output format, offered to its transition, and the
// output format taken from it while the mixer has none. False when the sender is no background.
bool CCoVxMixer::BackgroundFrameTake_I(BSTR name, IUnknown* sender, IQvFrame* frame, CComPtr<IUnknown>& out) {
  const CAutoObj<CCoVxItem> item = BackgroundItem_I();
  if (item.IsEmpty()) return false;
  const CComPtr<IUnknown> source = item.Peek()->Transition_SourceGet();
  const bool fromTransition = source && ComSameObject(source, sender);
  if (!ComSameObject(item.Peek()->Inner(), sender) && !fromTransition) return false;
  CComPtr<IUnknown> current(frame);
  VX_AV_PROPS output{};
  FormatVideoGet(eVxFT_Convert, &output.vidProps, nullptr, nullptr);
  FormatAudioGet(eVxFT_Convert, &output.audProps, nullptr, nullptr);
  if (VidPropsIsValid(&output.vidProps, false)) {
    VX_AV_PROPS in{};
    frame->QvAVPropsGet(&in, nullptr);
    if (VidPropsIsValid(&in.vidProps, false) && !VidPropsEqual(&in.vidProps, &output.vidProps, 3)) {
      VX_AV_PROPS target = in;
      target.vidProps = output.vidProps;
      CComPtr<IQvFrame> converted;
      if (SUCCEEDED(frame->QvConvert(&target, &converted)) && converted) current = converted.p;
    }
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxMixer::MediaReceive", u"CCoVxMixer::MediaReceive(%ws) [BG IN] - %ws\n",
              name ? name : u"", (LPCWSTR)FrameText(current));
  CComPtr<IQvFrame> mixed;
  const HRESULT offered = item.Peek()->TransitionFramePass(sender, current, &mixed.p, &output);
  if (offered == S_FALSE && fromTransition) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxMixer::MediaReceive", u"CCoVxMixer::MediaReceive(%ws) [BG IN (FROM)] - %ws\n",
                name ? name : u"", (LPCWSTR)FrameText(current));
    return true;
  }
  if (mixed) current = mixed.p;
  if (!VidPropsIsValid(&output.vidProps, false)) {
    VX_AV_PROPS in{};
    if (CComQIPtr<IQvFrame> qv{current}) qv->QvAVPropsGet(&in, nullptr);
    if (VidPropsIsValid(&in.vidProps, false)) FormatVideoSet(eVxFT_Convert, &in.vidProps);
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxMixer::MediaReceive", u"CCoVxMixer::MediaReceive(%ws) [BG OUT] - %ws\n",
              name ? name : u"", (LPCWSTR)FrameText(current));
  out = current;
  return true;
}

// The background goes to the outputs as it is: through the output queue when it holds frames, else
// sent at once.
HRESULT CCoVxMixer::BackgroundDirectOut_I(IUnknown* frame) {
  if (DeqMaxGet_I() > 0) {
    DeqPut(DEQ_ITEM_TS(frame, nullptr, GetUnknown()));
    return S_OK;
  }
  return Mixer_SendFrame(frame);
}

HRESULT CCoVxMixer::OnMediaReceive(IUnknown* frame) {
  CComQIPtr<IQvFrame> input(frame);
  if (!input) return E_INVALIDARG;
  VX_AV_PROPS props{};
  LONG samples = 0;
  input->QvAVPropsGet(&props, &samples);
  if (!VidPropsIsValid(&props.vidProps, false)) {
    const HRESULT hr = VideoFrameForAudio_I(input);
    if (FAILED(hr)) return hr;
  }
  for (;;) {
    const HRESULT hr = DoMixing(input, false, -1);
    if (hr != VxMixerHr::kNotHandled) break;
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxMixer::OnMediaReceive",
                u"CCoVxMixer(%08X)::OnMediaReceive() DoMixing() = VFW_E_ENUM_OUT_OF_SYNC\n", Address(this));
  }
  return S_OK;
}

// An audio-only frame as a video frame of the output format (1080i50 while the mixer has none) with
// the frame's times, sound and side data; the output format taken from it while the mixer has none.
HRESULT CCoVxMixer::VideoFrameForAudio_I(CComQIPtr<IQvFrame>& frame) {
  VX_AV_PROPS props{};
  LONG samples = 0;
  frame->QvAVPropsGet(&props, &samples);
  LONG bytes = 0;
  LONGLONG audio = 0;
  frame->QvAudioGetBytes(&bytes, &audio);
  VX_VID_PROPS output{};
  FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
  const bool hasOutput = VidPropsIsValid(&output, false);
  props.vidProps = hasOutput ? output : VX_VID_PROPS{};
  if (!hasOutput) props.vidProps.eVideoFormat = eVxVF_HD1080_50i;
  VidPropsRowBytesFix(&props.vidProps, true, true);
  CComPtr<IUnknown> made;
  IQvFactory* factory = QvFactory_Get();
  if (!factory || FAILED(factory->QvFrameCreateFromMem(&props, 0, samples, audio, &made, CComBSTR(u"rgb=true"))) || !made)
    return E_OUTOFMEMORY;
  CComQIPtr<IQvFrame> video(made);
  if (!video) return E_OUTOFMEMORY;
  VX_TIME time{};
  frame->QvTimeGet(&time);
  video->QvTimeSet(&time);
  SideDataCopy(frame, video, eSDC_Strings | eSDC_Data | eSDC_Objects);
  if (!hasOutput && VidPropsIsValid(&props.vidProps, false)) FormatVideoSet(eVxFT_Convert, &props.vidProps);
  frame = video;
  return S_OK;
}

// ---- persistence: the scenes ----

// A scenes document holds the scenes only; a mixer description the output formats, the inputs
// and the scenes under "m_scenes", in that order.
HRESULT CCoVxMixer::PersistSave_I(LPCWSTR object, const VxScenes::ElementPtr& root, LPCWSTR path,
                                  const VxScenes::ElementPtr& param) {
  // The formats lead every document, a scenes-only one too (where a load ignores them).
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr);
  FormatAudioGet(eVxFT_Convert, &audio, nullptr, nullptr);
  VxMixerFormats::VideoToElement(root.Peek()->ElementNodeGet(u"video", true).Peek(), video);
  VxMixerFormats::AudioToElement(root.Peek()->ElementNodeGet(u"audio", true).Peek(), audio);
  if (ScenesObjectIs(object)) return ScenesDocumentSave(root, path, param);
  const HRESULT hr = Mixer_SaveXML(root, param);
  if (FAILED(hr)) return hr;
  const VxScenes::ElementPtr scenes = root.Peek()->ElementNodeGet(u"m_scenes", true);
  return ScenesSave_I(scenes.Peek(), path, param.Peek());
}

HRESULT CCoVxMixer::PersistLoad_I(LPCWSTR object, const VxScenes::ElementPtr& root, LPCWSTR path,
                                  const VxScenes::ElementPtr& param) {
  if (ScenesDocumentIs(object, root)) return ScenesDocumentLoad(root, path, param);
  if (const VxScenes::ElementPtr scenes = root.Peek()->ElementNodeGet(u"m_scenes", false); !scenes.IsEmpty())
    ScenesLoad_I(scenes.Peek(), path, param.Peek());
  Mixer_LoadXML(root, param);
  // An absent element sets an all-zero record, as the description says.
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  if (const VxScenes::ElementPtr node = root.Peek()->ElementNodeGet(u"video", false); !node.IsEmpty())
    VxMixerFormats::VideoFromElement(node.Peek(), &video);
  if (const VxScenes::ElementPtr node = root.Peek()->ElementNodeGet(u"audio", false); !node.IsEmpty())
    VxMixerFormats::AudioFromElement(node.Peek(), &audio);
  FormatVideoSet(eVxFT_Convert, &video);
  FormatAudioSet(eVxFT_Convert, &audio);
  return S_OK;
}

// ---- IVxObject ----

STDMETHODIMP CCoVxMixer::ObjectGetInternal(BSTR _bsType, IUnknown** _ppObject) {
  if (_bsType && lstrcmpiW(_bsType, u"delay") == 0) return DelayPluginGet(_ppObject);
  return GetInternal_(_bsType, _ppObject);
}

// ---- IVxFormat ----

bool CCoVxMixer::FormatUsable_I(eVxVideoFormat format) {
  const INT value = static_cast<INT>(format);
  return (value & 0x600) == 0 && format != eVxVF_Disabled;
}

STDMETHODIMP CCoVxMixer::FormatVideoSet(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) {
  if (_eType == eVxFT_Output) _eType = eVxFT_Convert;
  if (_eType == eVxFT_Convert && _pVidProps && !FormatUsable_I(_pVidProps->eVideoFormat)) return E_INVALIDARG;
  return IVxProxyImpl2<CCoVxMixer, IVxSender_I, IVxPacker_I>::FormatVideoSet(_eType, _pVidProps);
}

STDMETHODIMP CCoVxMixer::FormatAudioSet(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) {
  if (_eType == eVxFT_Output) _eType = eVxFT_Convert;
  return IVxProxyImpl2<CCoVxMixer, IVxSender_I, IVxPacker_I>::FormatAudioSet(_eType, _pAudProps);
}

// ---- properties ----

HRESULT CCoVxMixer::OnSetMProps(BSTR name, BSTR value) {
  const HRESULT delay = DelayPropsSet(name, value);
  if (delay != kNotDelayKey) return delay;
  if (!name) {
    PreviewKeysApply_I();
    ActiveModeSet(PropsIntGet(m_pXMLProps, u"active_frc", 0));
    return S_OK;
  }
  if (Is(name, u"active_frc")) {
    ActiveModeSet(PropsIntGet(m_pXMLProps, u"active_frc", 0));
  } else if (Is(name, u"object::output.min_buffers") || Is(name, u"object::output.max_buffers") ||
             Is(name, u"object::sync_mode")) {
    OutputQueueLimitsSet_I();
  } else if (Is(name, u"object::threads.priority_max")) {
    OutputQueuePrioritySet_I();
  } else if (Is(name, u"background.direct_out")) {
    // The inputs connect again when the background no longer passes straight to the output.
    if (StateRead() >= eVxS_Paused && !PropsBoolGet(m_pXMLProps, u"background.direct_out", 0)) Mixer_Start(nullptr, 0.0);
  } else if (VxFileIsPreviewKey(name)) {
    const CComPtr<IUnknown> preview = PreviewObjectGet();
    if (preview) return PropsTextSet(preview, name, value ? value : u"");
  }
  return S_OK;
}

STDMETHODIMP CCoVxMixer::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  using Base = IVxPropsImpl<CCoVxMixer, IVxProps>;
  const HRESULT delay = DelayPropsGet(_bsPropName, _pbsPropValue);
  if (delay != kNotDelayKey) return delay;
  if (_bsPropName && VxFileIsPreviewKey(_bsPropName)) {
    if (CComQIPtr<IVxProps> preview{PreviewObjectGet()}) return preview->PropsGet(_bsPropName, _pbsPropValue);
  }
  // The mixing rate counts to the moment it is read: a mixer off air reads so.
  if (_bsPropName && std::u16string_view(_bsPropName).ends_with(u"fps_mix")) MixRateRefresh_I();
  return Base::PropsGet(_bsPropName, _pbsPropValue);
}

HRESULT CCoVxMixer::PropsTargetGet(CComBSTR& name, bool frameLevel, CVxPropsTarget& target) {
  LPCWSTR rest = nullptr;
  CComPtr<IUnknown> part;
  if (CComPtr<IUnknown> preview = PreviewObjectGet(); preview && TargetMatch(name, u"preview", &rest)) {
    part = preview;
  } else if (CComPtr<IUnknown> background = BackgroundObjectGet_I();
             background && TargetMatch(name, u"background", &rest)) {
    part = background;
  } else {
    part = StreamObjectFind_I([&](LPCWSTR id) { return TargetMatch(name, id, &rest); });
  }
  if (!part) return S_FALSE;
  CVxPropsTarget found;
  const HRESULT hr = PropsTargetQuery(part, frameLevel, found);
  if (FAILED(hr)) return hr;
  const CComBSTR remaining(rest);
  name = remaining;
  if (!found.KeySet(name)) return E_OUTOFMEMORY;
  target = std::move(found);
  return hr;
}

HRESULT CCoVxMixer::Redirect_I(BSTR key, bool frameLevel, CVxPropsTarget& target) {
  CComBSTR name(key);
  const HRESULT hr = PropsTargetGet(name, frameLevel, target);
  if (hr != S_FALSE) return hr;
  // Not a part's key: "runtime" keys are the mixer's own, not the frame factory's.
  if (PropsKeyIsRuntime(key)) return target.KeySet(key) ? S_OK : E_OUTOFMEMORY;
  return S_FALSE;
}
