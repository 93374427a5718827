/*
 * Plays a file behind a COM object: it holds up to two chains, addressed by a running counter
 * modulo 2, and passes formats, properties and frames between them and the object's receivers.
 * Settings live in one XML tree whose nodes are looked up once in the constructor; property calls
 * are first routed by key, then answered by the delay, the preview, a chain or the tree. Frames
 * enter at MediaReceive_Proxy and are either converted and sent on the calling thread or handed to
 * the frame-rate converter. Construction must lay the defaults before anything reads them, and
 * closing must empty both slots before the object is released.
 */
#include "CoVxFile.h"

#include <cmath>
#include <mutex>

#include "Audio/VxAudioProcessing.h"
#include "Base/VxLog.h"
#include "Base/VxClock.h"
#include "Base/VxModule.h"
#include "Base/VxNames.h"
#include "Base/VxPaths.h"
#include "Base/VxUrlMask.h"
#include "Base/VxStrUtil.h"
#include "Base/VxText.h"
#include "Base/VxPropsXML.h"
#include "Base/VxRgbMatrix.h"
#include "Base/VxSettings.h"
#include "Base/VxVidPropsNode.h"
#include "Base/VxVideoFormat.h"
#include "Base/VxFrameHelpers.h"
#include "Classes/VxTransportUtils.h"
#include "Helpers/VxTimecode.h"
#include "Helpers/VxServerPath.h"
#include "VxFileDescription.h"
#include "VxFileRedirects.h"
#include "VxFileRouting.h"
#include "XML/XMLProps.h"
#include "com/marshal.h"

namespace {

constexpr const char* kSource = "Objects\\VxFile\\CoVxFile";
constexpr HRESULT kHrNotRunning = static_cast<HRESULT>(0x80040226);  // VFW_E_NOT_RUNNING

// Keeps the low 32 bits of a pointer, so the result serves only as a label in log lines:
// 0x00007FF612345678 becomes 12345678. It can't be turned back into a pointer in a 64-bit process.
UINT Address(const void* object) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(object)); }

// The counter's name, computed once per module from the module's own file name.
void CounterNameCompute() {
  static std::once_flag once;
  // A second object built at the same time waits here until the first has stored the name, so
  // neither goes on with the name unset.
  std::call_once(once, [] {
    WCHAR path[1024] = {};
    ModulePathGet(path, 1024);
    VxObjCounter<CCoVxFile>::NameSet(VxFileCounterName(path).c_str());
  });
}

// A missing value and an empty one both come back as an empty string, so callers can't tell them
// apart.
std::u16string Text(const XMLNodePtr& node, LPCWSTR path) {
  CComBSTR out;
  PropsGetStr(node, path, out);
  return out.m_str ? out.m_str : u"";
}

// The caller owns the returned BSTR. An empty text still gives an allocated, zero-length string,
// so a null result means only that memory ran out.
HRESULT TextOut(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Reports failure by throwing an HRESULT, since a constructor can't return one. The nodes in
// m_nodes are looked up here, and almost every later method reads its settings through them
// without looking them up again.
CCoVxFile::CCoVxFile() {
  if (!InitializeCriticalSectionAndSpinCount(&m_csImageStub, 0)) throw VxThreads::LastErrorHr();
  if (!InitializeCriticalSectionAndSpinCount(&m_csUpdate, 0)) throw VxThreads::LastErrorHr();
  // A tree that is already there is kept; only an empty one is replaced by a new root. The root
  // gets the same name in either case.
  if (m_pXMLProps.IsEmpty()) {
    XMLNodePtr root;
    if (FAILED(CoXMLNode::CreateNamed(root, u"m-props", nullptr))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
    PropsTreeSet(root);
  }
  m_pXMLProps.Peek()->NameSet(u"m-props");
  CounterNameCompute();
  if (FAILED(VxFileNodesGet(m_pXMLProps, m_nodes))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  // Manual reset and initially not signalled: once set, it stays set until it is reset explicitly.
  m_hUpdateStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CDecodeParser* parser = nullptr;
  // The parser is optional: without one the pointer stays empty, and FinalConstruct_I tests it
  // before use. Attach takes over the reference already obtained and adds no second one.
  if (SUCCEEDED(CDecodeParser::Instance(&parser))) m_pDecodeParser.Attach(parser);
}

CCoVxFile::~CCoVxFile() {
  m_counter.OnDestroy(true);
  m_pDecodeParser.Release();
  // The stub picture goes before the critical section that guards it is deleted.
  m_pImageStub.Release();
  if (m_hUpdateStarted) CloseHandle(m_hUpdateStarted);
  DeleteCriticalSection(&m_csImageStub);
  DeleteCriticalSection(&m_csUpdate);
}

// The text is at most 19 characters: 10 for the opening part, 8 hexadecimal digits and the closing
// bracket, which leaves room in the 32-character buffer.
std::u16string CCoVxFile::Log() const {
  WCHAR text[32];
  swprintf_s(text, 32, u"CCoVxFile(%08X)", Address(this));
  return text;
}

// Second stage of construction, run when GetUnknown can already be handed out. The order matters:
// the defaults are laid first, then the name, the audio settings, the external audio switch and
// the other properties are read from the tree.
HRESULT CCoVxFile::FinalConstruct_I(bool, INT mixer) {
  LONG total = 0;
  m_counter.OnCreate(&total);
  const std::u16string log = Log();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FinalConstruct_I", u"%ws::FinalConstruct() Count:%d\n", log.c_str(),
              static_cast<INT>(total));
  const HRESULT hr = CoCreateFreeThreadedMarshaler(GetUnknown(), &m_pFreeThreadedMarshaler.p);
  if (FAILED(hr)) return hr;

  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FinalConstruct_I", u"%ws::FinalConstruct() STEP-1\n", log.c_str());
  // Attach makes the member the owner of the returned string, which is then freed with the object.
  m_cbsVxServerPath.Attach(VxServerPathGet());
  VX_ASSERT_TEXT_AT(kSource, m_cbsVxServerPath.m_str != nullptr, "m_cbsVxServerPath.m_str");
  if (m_pDecodeParser) m_pDecodeParser->InitDecode();

  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FinalConstruct_I", u"%ws::FinalConstruct() STEP-2\n", log.c_str());
  // The object defaults and the delay's, the registry defaults over them, then the keys to where
  // they are read.
  VxFileDefaultsLay(m_nodes, mixer, [this] { DelayDefaultsSet(); });

  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FinalConstruct_I", u"%ws::FinalConstruct() STEP-3\n", log.c_str());
  // Read only after the defaults are laid, because the registry defaults may replace this name.
  const std::u16string name = Text(m_nodes.object, u"default_name");
  ObjectNameSet(CComBSTR(name.c_str()));

  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FinalConstruct_I", u"%ws::FinalConstruct() STEP-4\n", log.c_str());
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FinalConstruct_I", u"%ws::SetInternal(mixer:%d)\n", log.c_str(), mixer);
  // The mixer number is reduced to its sign: 0 or 3 gives 1, -1 gives -1. MediaSend_I later feeds
  // the packer only for a positive value and marks frames of a negative one as source only.
  m_nInternalReceiver = mixer < 0 ? -1 : 1;
  m_bInternalReceiver = true;
  InternalReceiverSet(m_nInternalReceiver.load());  // the media path feeds the packer side

  AudioTracksSetCount(0);
  VxAudioProcessor::CompressorPropsRead(AudioSettingsNode_I().Peek());
  // A null name means "read everything again": the delay settings, the preview keys and active_frc
  // are taken from the tree just filled.
  OnSetVxProps(nullptr, nullptr);
  AudioTracksSetCount(0);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FinalConstruct_I", u"%ws::FinalConstruct() DONE\n", log.c_str());
  if (PropsBoolGet(m_nodes.object, u"external_audio.enabled", 0)) ExtAudio_UpdateDevices(m_nodes.object);
  DeqStatNodeSet(StatNodeGet(u"stat"));
  return S_OK;
}

// Runs when the last reference is gone. ObjectClose is called here even if the owner closed the
// object before; it then finds no update thread to wait for. The remaining helpers are emptied
// only after the close.
void CCoVxFile::FinalRelease() {
  m_counter.OnDestroy(false);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FinalRelease", u"%ws::FinalRelease() Objects:%d (Open%d)\n",
              Log().c_str(), static_cast<INT>(VxObjCounter<CCoVxFile>::TotalGet()),
              static_cast<INT>(VxObjCounter<CCoVxFile>::OpenGet()));
  m_watchDog.Stop();
  ObjectClose();
  ExtAudio_CloseAll();
  DeqFree(true);
  ActiveConverterClose();
  SenderClearMap();
  DelayReset();
  PreviewObjectSet(nullptr);
  // The close emptied both chains; one still held here is a fault of the close, logged, then let go.
  VX_ASSERT_TEXT_AT(kSource, !ChainGet(0) && !ChainGet(1), "!m_arrFiles[0] && !m_arrFiles[1]");
  ChainSet(0, nullptr);
  ChainSet(1, nullptr);
  m_pFreeThreadedMarshaler.Release();
}

// ---- audio ----

HRESULT CCoVxFile::AudioConvertFormatGet_I(VX_AUD_PROPS* out) {
  *out = VX_AUD_PROPS{};
  // The result was cleared just before, so fields the call doesn't fill read as zero.
  return FormatAudioGet(eVxFT_Convert, out, nullptr, nullptr);
}

// Gives an empty pointer when there is no property tree, so a caller that can run without one must
// test it.
XMLNodePtr CCoVxFile::AudioSettingsNode_I() {
  XMLNodePtr audio;
  if (!m_pXMLProps.IsEmpty()) m_pXMLProps.Peek()->NodeGetByPath(audio, u"audio", true);
  return audio;
}

// ---- properties ----

bool CCoVxFile::IsReaderConversion_I() { return VxFileIsReaderConversion(m_nodes, m_eSourceKind.load() == 1); }

// Picks by key whether a value is stored in the tree, stored under another key, or turned into
// flags only.
STDMETHODIMP CCoVxFile::PropsSet(BSTR _bsPropName, BSTR _bsPropValue) {
  switch (VxFilePropsSetRoute(_bsPropName, m_nodes, IsReaderConversion_I())) {
    case eVxFSR_FastRewind: {
      const bool on = StrIsTrue(_bsPropValue);
      m_nFastRewind = on ? 1 : 0;
      // Switching on also sets m_nUpdateOpposite; switching off leaves that flag as it is. This
      // key returns before the tree is written, so its state is held in these members alone.
      if (on) m_nUpdateOpposite = 1;
      return S_OK;
    }
    case eVxFSR_CropToFile:
      // Kept as "file::crop", whose change hands "crop" to every chain.
      return IVxPropsImpl<CCoVxFile, IVxProps>::PropsSet(CComBSTR(u"file::crop"), _bsPropValue);
    case eVxFSR_Store:
      break;
  }
  return IVxPropsImpl<CCoVxFile, IVxProps>::PropsSet(_bsPropName, _bsPropValue);
}

// The order of the tests decides who answers: the host process numbers first, then the delay, then
// the preview, the current chain, the start timecode and the crop. Whatever no live object can
// answer falls through to the stored value at the end.
STDMETHODIMP CCoVxFile::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  const eVxFileGetRoute route = VxFilePropsGetRoute(_bsPropName, m_nodes, IsReaderConversion_I());
  if (route == eVxFGR_HostPid || route == eVxFGR_HostPidLoop) {
    WCHAR pid[16];
    // The loop variant asks for the chain after the current one: with the counter at 4 the plain
    // key reads slot 0 and the loop key slot 1.
    swprintf_s(pid, 16, u"%d", static_cast<INT>(HostPidGet_I(ChainCurrent() + (route == eVxFGR_HostPidLoop ? 1 : 0))));
    return TextOut(pid, _pbsPropValue);
  }
  const HRESULT delay = DelayPropsGet(_bsPropName, _pbsPropValue);
  // Any result other than kNotDelayKey is final, errors included, so a failing delay key isn't
  // looked up again in the tree.
  if (delay != VxDelayDetail::kNotDelayKey) return delay;
  if (route == eVxFGR_Preview) {
    if (CComQIPtr<IVxProps> preview{PreviewObjectGet()}) return preview->PropsGet(_bsPropName, _pbsPropValue);
  }
  if (route == eVxFGR_Chain) {
    // The chain gets the key without its leading part, as it knows nothing of this object's node
    // names. With no chain in the slot, the stored value is returned below.
    if (CComQIPtr<IVxProps> chain{ChainGet(ChainCurrent())})
      return chain->PropsGet(CComBSTR(VxFileKeyRest(_bsPropName).c_str()), _pbsPropValue);
  }
  if (route == eVxFGR_StartTimecode) return TextOut(VxFileStartTimecode(m_nodes, nullptr), _pbsPropValue);
  // The chain's live crop wins. If there is no chain, or it returns an empty text, the crop stored
  // under "file::crop" is given instead.
  if (route == eVxFGR_Crop) {
    CComBSTR crop;
    if (CComQIPtr<IVxProps> chain{ChainGet(ChainCurrent())}) chain->PropsGet(CComBSTR(u"crop"), &crop);
    if (crop.Length() > 0) return TextOut(crop.m_str, _pbsPropValue);
    return IVxPropsImpl<CCoVxFile, IVxProps>::PropsGet(CComBSTR(u"file::crop"), _pbsPropValue);
  }
  return IVxPropsImpl<CCoVxFile, IVxProps>::PropsGet(_bsPropName, _pbsPropValue);
}

// Lists stored properties, but swaps in the live value where PropsGet would ask a chain or the
// preview, so that listing and single reads agree.
STDMETHODIMP CCoVxFile::PropsGetByIndex(BSTR _bsNodeName, LONG _nIndex, BSTR* _pbsPropName, BSTR* _pbsPropValue,
                                        LONG* _pbNode) {
  CComBSTR name;
  HRESULT hr = IVxPropsImpl<CCoVxFile, IVxProps>::PropsGetByIndex(_bsNodeName, _nIndex, &name.m_str, _pbsPropValue, _pbNode);
  if (FAILED(hr)) return hr;
  if (name.Length() == 0) return E_UNEXPECTED;
  // Builds the full key that routing expects: node "file" and name "crop" give "file::crop", while
  // a null or empty node name leaves just "crop".
  const std::u16string key = _bsNodeName && *_bsNodeName ? std::u16string(_bsNodeName) + u"::" + name.m_str
                                                         : std::u16string(name.m_str);
  const eVxFileGetRoute route = VxFilePropsGetRoute(key.c_str(), m_nodes, IsReaderConversion_I());
  const bool live = route == eVxFGR_Crop || (route == eVxFGR_Preview && PreviewObjectGet()) ||
                    (route == eVxFGR_Chain && ChainGet(ChainCurrent()));
  if (_pbsPropValue && live) {
    // The stored value must be freed before the pointer is reused. It is nulled as well, so a
    // failing read leaves null and not a freed string; that failure doesn't change the returned
    // result.
    SysFreeString(*_pbsPropValue);
    *_pbsPropValue = nullptr;
    PropsGet(CComBSTR(key.c_str()), _pbsPropValue);
  }
  // Ownership passes to the caller. If the name isn't wanted, the local string frees it on return.
  if (_pbsPropName) *_pbsPropName = name.Detach();
  return hr;
}

// Applies a changed property to the running object. With a null name it reloads the values as a
// whole; otherwise one change case is applied, followed by the route's extra flags, which are
// independent of that case.
HRESULT CCoVxFile::OnSetVxProps(LPCWSTR name, LPCWSTR value) {
  const HRESULT delay = DelayPropsSet(name, value);
  // The delay's answer ends the call only for a named key. In a full reload the delay is refreshed
  // and the rest must still follow.
  if (name && delay != VxDelayDetail::kNotDelayKey) return delay;
  if (!name) {
    if (CComPtr<IUnknown> preview = PreviewObjectGet()) {
      XMLNodePtr root = m_pXMLProps;
      XMLCopyVxProps(root, preview, kVxFilePreviewKeys, nullptr, false);
    }
    m_nActiveFrc = PropsIntGet(m_pXMLProps, u"active_frc", 1);
    return S_OK;
  }
  const VxFileChangeRoute route = VxFileChangeRouteGet(name, value);
  switch (route.change) {
    case eVxFC_ImgStub:
      ImageStubUpdate();
      break;
    case eVxFC_ExternalAudio:
      ExternalAudioUpdate();
      break;
    case eVxFC_InternalReceiver:
      m_nInternalReceiver = PropsIntGet(m_pXMLProps, u"internal_receiver", 0);
      m_bInternalReceiver = m_nInternalReceiver.load() != 0;
      InternalReceiverSet(m_nInternalReceiver.load());
      break;
    case eVxFC_ActiveFrc:
      m_nActiveFrc = PropsIntGet(m_pXMLProps, u"active_frc", 1);
      break;
    case eVxFC_VideoOverride: {
      VX_VID_PROPS props{};
      VxFileOverrideRead(m_nodes.file, &props);
      FormatVideoSet(eVxFT_Override, &props);
      break;
    }
    case eVxFC_ChainKey:
      // Goes to the current chain only, unlike the all-chains case below, which writes to both
      // slots.
      ChainsWrite(route.chainKey.c_str(), value, true);
      VxFileSelectionClamp(m_nodes, name);
      break;
    case eVxFC_StartTimecode:
      StartTimecodeHandOver_I();
      break;
    case eVxFC_AllChains:
      ChainsWrite(route.chainKey.c_str(), value, false);
      break;
    default:
      break;
  }
  // Before the object is at least paused nothing is registered here; OnObjectStart reads the same
  // property and registers when it is on.
  if (route.externalAccess && StateRead() >= eVxS_Paused)
    RegisterObject(PropsIntGet(m_nodes.object, u"external_access", 0) != 0);
  if (route.releaseVideoFilter) XMLParse::PropsRemove(m_nodes.object, u"vfilter");
  // With a preview object present its result is returned at once, so the repeat of a paused frame
  // below isn't reached for such a key.
  if (route.preview) {
    if (CComQIPtr<IVxProps> preview{PreviewObjectGet()})
      return preview->PropsSet(CComBSTR(name), CComBSTR(value ? value : u""));
  }
  // The paused picture goes out again with the new crop, mirror or rotation.
  if (route.videoTransform && StateRead() == eVxS_Paused) Proxy_SetState(0.0, VX_PAUSE_REPEAT_FRAME);
  return S_OK;
}

// Writes one key to the current chain or to both, current first: with the counter at 3 that is
// slot 1, then slot 0. Empty slots are skipped, and a null value is sent as an empty text. A
// chain's refusal isn't reported.
void CCoVxFile::ChainsWrite(LPCWSTR key, LPCWSTR value, bool currentOnly) {
  const INT current = ChainCurrent();
  for (INT i = 0; i < (currentOnly ? 1 : 2); ++i) {
    // The local reference keeps the chain alive through the call even if another thread empties
    // the slot meanwhile.
    const CComPtr<IVxObject_I> chain = ChainGet(current + i);
    if (!chain) continue;
    CComQIPtr<IVxProps> props(chain);
    // A chain that offers IQvProps is addressed through it; plain IVxProps is the fallback.
    if (CComQIPtr<IQvProps> qv{chain}) props = qv.p;
    if (props) props->PropsSet(CComBSTR(key), CComBSTR(value ? value : u""));
  }
}

void CCoVxFile::StartTimecodeHandOver_I() {
  bool own = false;
  const std::u16string text = VxFileStartTimecode(m_nodes, &own);
  StartTimecodeSet_I(text.c_str(), own);
}

// Going through unsigned keeps the index at 0 or 1 for any counter: -1 becomes 4294967295, whose
// remainder is 1, where a signed remainder would give -1. ChainGet and ChainSet use the same rule,
// so a chain and its host share a slot number.
DWORD CCoVxFile::HostPidGet_I(INT counter) { return m_arrExtern[static_cast<UINT>(counter) % 2].HostPid(); }

void CCoVxFile::ExternalAudioUpdate() {
  if (!PropsBoolGet(m_nodes.object, u"external_audio.enabled", 0)) {
    ExtAudio_CloseAll();
    return;
  }
  XMLNodePtr description;
  // Without a stored device description the options are first set on the object node. The devices
  // themselves are updated only from the paused state on.
  if (!m_nodes.object.Peek()->NodeGetByPath(description, u"external_audio", false) || description.IsEmpty())
    ExtAudio_DeviceOptionsSet(m_nodes.object);
  if (StateRead() >= eVxS_Paused) ExtAudio_UpdateDevices(m_nodes.object);
}

// Loads a new stub picture when the path has changed. The critical section is held only to copy
// the old path and to swap in the new pair, never while the file is being read.
void CCoVxFile::ImageStubUpdate() {
  const std::u16string path = Text(m_nodes.file, u"img_stub");
  EnterCriticalSection(&m_csImageStub);
  const std::u16string old = m_imageStubPath;
  LeaveCriticalSection(&m_csImageStub);
  // An unchanged path costs no reload. Since the path is stored even when loading fails, a bad
  // file isn't tried again until the path changes.
  if (path == old) return;
  CComPtr<IUnknown> frame;
  if (!path.empty() && QvFactory_Get()) QvFactory_Get()->QvFrameCreateFromFile(CComBSTR(path.c_str()), &frame, nullptr);
  CComPtr<IQvFrame> picture;
  const HRESULT hr = frame ? frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&picture)) : E_POINTER;
  WCHAR desc[512];
  if (picture)
    FrameToStr(picture, desc);
  else
    swprintf_s(desc, 512, u"IQvFrame(0x%08X) QI FAILED hr=0x%08X", Address(frame.p), static_cast<UINT>(hr));
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnSetVxProps", u"Change image_stub for audio only:%ws->%ws [%ws]",
              old.c_str(), path.c_str(), desc);
  EnterCriticalSection(&m_csImageStub);
  // Picture and path change together under the lock. An empty path or a failed load leaves an
  // empty picture here, which drops the previous one.
  m_pImageStub = picture;
  m_imageStubPath = path;
  LeaveCriticalSection(&m_csImageStub);
}

// ---- events ----

void CCoVxFile::_FireEventOnGetSideData(IUnknown* frame, LPCWSTR name) {
  CComQIPtr<IQvFrame> picture(frame);
  if (!picture || !name) return;
  CComBSTR text;
  // Most frames need no event: one without a text under this name, or with an empty one, ends the
  // call quietly.
  if (FAILED(picture->QvStrGet(CComBSTR(name), &text)) || text.Length() == 0) return;
  VX_TIME time{};
  picture->QvTimeGet(&time);
  WCHAR when[64];
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::_FireEventOnGetSideData", u"%ws(%ws) PUT Event:%ws",
              RefTimeToStr(time.rtStartTime, when), name, text.m_str);
  CComBSTR objectName;
  ObjectNameGet(&objectName);
  Events_OnEvent(objectName.m_str ? objectName.m_str : u"", name, text.m_str, GetUnknown(),
                 PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
}

// ---- formats ----

STDMETHODIMP CCoVxFile::FormatVideoSet(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) {
  // An override bypasses the base store, because for a reader conversion it is kept on the file
  // node further down.
  const HRESULT hr =
      _eType == eVxFT_Override ? S_OK : IVxFormatImpl<CCoVxFile, IVxFormat>::FormatVideoSet(_eType, _pVidProps);
  if (!IsReaderConversion_I()) return hr;
  // The base has already received the format at this point; S_FALSE tells the caller that it
  // wasn't passed on to the chains.
  if (_eType == eVxFT_Input || _eType == eVxFT_Output) return S_FALSE;
  ChainsVideoFormatSet(_eType, _pVidProps);
  if (_eType == eVxFT_Override) {
    // The override lives on the file node, where the chains read it.
    if (_pVidProps) VxFileOverrideWrite(m_nodes.file, *_pVidProps);
    return S_OK;
  }
  return hr;
}

// Sends a video format to both chains, current first. A null format is treated as a zeroed one,
// for the log as well as for the chains.
void CCoVxFile::ChainsVideoFormatSet(eVxFormatType type, const VX_VID_PROPS* given) {
  WCHAR text[512];
  VX_VID_PROPS logged = given ? *given : VX_VID_PROPS{};
  const bool mixerItem = PropsBoolGet(m_pXMLProps, u"mixer_item", 0) != 0;
  const INT current = ChainCurrent();
  for (INT i = 0; i < 2; ++i) {
    CComQIPtr<IVxFormat> chain(ChainGet(current + i));
    if (!chain) continue;
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FormatVideoSet", u"Update VxFileFFM OVERRIDE format Video:%ws",
                VidPropsToStr(&logged, text));
    // Each chain gets its own copy, so that changes made for one don't reach the next.
    VX_VID_PROPS props = logged;
    if (mixerItem) {
      // A mixer input keeps the chain's own picture and takes only the format, scan and rate.
      props = VX_VID_PROPS{};
      // For example, a chain that reads 1920x1080 at 25 and is given 1280x720 at 50 is sent
      // 1920x1080 at 50. With no format given, the chain gets its own input format back.
      chain->FormatVideoGet(eVxFT_Input, &props, nullptr, nullptr);
      if (given) {
        props.eVideoFormat = given->eVideoFormat;
        props.eInterlace = given->eInterlace;
        props.dblRate = given->dblRate;
      }
    } else if (type == eVxFT_Convert) {
      // Takes the Convert format as the base holds it, which FormatVideoSet has updated just
      // before this call.
      IVxFormatImpl<CCoVxFile, IVxFormat>::FormatVideoGet(eVxFT_Convert, &props, nullptr, nullptr);
    }
    chain->FormatVideoSet(type, &props);
  }
}

STDMETHODIMP CCoVxFile::FormatVideoGet(eVxFormatType _eType, VX_VID_PROPS* _pVidProps, LONG* _pnIndex, BSTR* _pbsName) {
  if (_eType == eVxFT_Override && IsReaderConversion_I()) {
    if (!_pVidProps) return E_POINTER;
    *_pVidProps = VX_VID_PROPS{};
    // Read from the file node, the place FormatVideoSet writes it to. The index and name outputs
    // aren't touched for an override.
    VxFileOverrideRead(m_nodes.file, _pVidProps);
    return S_OK;
  }
  return IVxFormatImpl<CCoVxFile, IVxFormat>::FormatVideoGet(_eType, _pVidProps, _pnIndex, _pbsName);
}

// Differs from the video side in order: here the chains come first and the base last. Input and
// output formats are turned down before the base sees them, and an override stops at the chains.
STDMETHODIMP CCoVxFile::FormatAudioSet(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) {
  if (IsReaderConversion_I()) {
    if (_eType == eVxFT_Input || _eType == eVxFT_Output) return S_FALSE;
    WCHAR text[256];
    VX_AUD_PROPS props = _pAudProps ? *_pAudProps : VX_AUD_PROPS{};
    const INT current = ChainCurrent();
    for (INT i = 0; i < 2; ++i) {
      CComQIPtr<IVxFormat> chain(ChainGet(current + i));
      if (!chain) continue;
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FormatAudioSet", u"Update VxFileFFM OVERRIDE format Audio:%ws",
                  VxText::AudPropsToStr(&props, text, 256));
      // FormatAudioSet takes a pointer it may write through, so each chain is handed a fresh copy.
      VX_AUD_PROPS sent = props;
      chain->FormatAudioSet(_eType, &sent);
    }
    if (_eType == eVxFT_Override) return S_OK;
  }
  return IVxFormatImpl<CCoVxFile, IVxFormat>::FormatAudioSet(_eType, _pAudProps);
}

void CCoVxFile::StatGet_I() { VxFileConvertStatUpdate(ChainGet(ChainCurrent()), StatNodeGet(u"stat")); }

HRESULT CCoVxFile::Format_Convert(IUnknown* frame, VX_AV_PROPS* target, CVxFrameList& out, INT, double rate,
                                  bool force) {
  // Zeroed first, so a format that can't be read goes to the converter as unspecified and not as
  // random memory.
  VX_AV_PROPS own{};
  FormatVideoGet(eQvT_Output, &own.vidProps, nullptr, nullptr);
  FormatAudioGet(eQvT_Output, &own.audProps, nullptr, nullptr);
  return m_convert.Convert(frame, target, own, out, rate, force);
}

CComPtr<IVxObject_I> CCoVxFile::ChainGet(INT counter) const {
  CComPtr<IVxObject_I> chain;
  // Attach adopts the reference that the slot's Get hands out. Using an ordinary assignment here
  // would add a second one that nobody releases.
  chain.Attach(m_arrFiles[static_cast<UINT>(counter) % 2].Get());
  return chain;
}

void CCoVxFile::ChainSet(INT counter, IVxObject_I* chain) { m_arrFiles[static_cast<UINT>(counter) % 2].Set(chain); }

// Finds who really serves a key and fills the target for it. The work is done on a copy of the
// key, which the redirect may rewrite, so the caller's string is left alone. A result other than
// S_OK, or no target, is returned without setting a key.
HRESULT CCoVxFile::ChainRedirect(REFIID iid, BSTR key, CVxPropsTarget& target) {
  CComBSTR text(key);
  const HRESULT hr = VxFilePropsRedirect(ChainGet(ChainCurrent()), PreviewObjectGet(), iid, text, &target.m_pProps);
  if (hr != S_OK || !target.m_pProps) return hr;
  return target.KeySet(text.m_str ? text.m_str : u"") ? S_OK : E_OUTOFMEMORY;
}

bool CCoVxFile::ConvertSetting(LPCWSTR key, CComBSTR& value) {
  if (std::u16string_view(key) == u"gpu_pipeline") return ObjectPropStrGet(value, nullptr, key) != nullptr;
  return TextSettingFound(key, value);
}

// ---- persistence ----

HRESULT CCoVxFile::PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR path, const XMLNodePtr&) {
  VxFileDescriptionSource source;
  source.path = m_path.Copy();
  source.descriptionPath = path && *path ? path : nullptr;
  CComBSTR name;
  ObjectNameGet(&name);
  if (name.m_str) source.objectName = name.m_str;
  VX_VID_PROPS video{};
  if (SUCCEEDED(FormatVideoGet(eVxFT_Override, &video, nullptr, nullptr))) source.overrideVideo = video;
  source.inputVideo = DescriptionInputVideo();
  DescriptionPointsGet(source);
  CRWSynchroLock lock(m_lockObject, false);
  VxFileDescriptionSave(m_nodes, source, config);
  XMLNodePtr audio;
  if (!config.IsEmpty() && config.Peek()->NodeGetByPath(audio, u"audio", true) && !audio.IsEmpty()) {
    // Old track entries must go before the current ones are written, or repeated saves into the
    // same node would pile them up.
    audio.Peek()->Clear();
    TracksSave_I(audio.Peek());
  }
  return S_OK;
}

// The picture of the file: the input format of an opened file; before the first open (a file
// just loaded from a description) the file's own format that the description gave; none when
// neither is known, so that no empty picture is written.
std::optional<VX_VID_PROPS> CCoVxFile::DescriptionInputVideo() {
  VX_VID_PROPS video{};
  if (SUCCEEDED(FormatVideoGet(eVxFT_Input, &video, nullptr, nullptr)) && VidPropsIsSpecified(&video)) return video;
  FileFormatsGet(&video, nullptr);
  if (VidPropsIsSpecified(&video)) return video;
  return std::nullopt;
}

// Fills either seconds or timecodes, never both; the timecodes flag tells the writer which set
// counts.
void CCoVxFile::DescriptionPointsGet(VxFileDescriptionSource& source) {
  source.timecodes = StartTimecode().OutFlag();
  if (!source.timecodes) {
    FileInOutGet(&source.in, &source.out, nullptr);
    return;
  }
  VX_TIMECODE in{}, out{};
  LONG outGiven = 0;
  FileInOutGetTC(&in, &out, &outGiven);
  const VX_TIMECODE start = SecondsToTimecode_I(0.0);
  WCHAR text[64];
  source.tcIn = TimecodeToStr(&in, text);
  // The out point is written only if one was given, so an open end isn't saved as timecode zero.
  if (outGiven) source.tcOut = TimecodeToStr(&out, text);
  source.tcStart = TimecodeToStr(&start, text);
}

HRESULT CCoVxFile::PersistLoadDocument_I(const XMLNodePtr& root, LPCWSTR path, const XMLNodePtr&) {
  std::u16string open;
  const HRESULT hr = VxFileDescriptionLoad(m_nodes, root, path, open);
  if (FAILED(hr)) return hr;
  DelayPropsSet(nullptr, nullptr);
  // Timecode points count from the description's start timecode, at the rate of its picture.
  XMLNodePtr video;
  VX_VID_PROPS props{};
  if (root.Peek()->NodeGetByPath(video, u"video", false) && !video.IsEmpty()) VidPropsFromNode(video, &props, false);
  // Must come before the copy below, so that what the conversion changes in the description also
  // reaches the open.
  TimecodesToSeconds_I(root, props.dblRate);
  // The description is the open's parameter line; a copy, since the open takes parts of it away.
  XMLNodePtr param;
  if (root.IsEmpty() || FAILED(root.Peek()->CloneDeep(param))) return E_OUTOFMEMORY;
  return FileNameSet_I(open.c_str(), param);
}

void CCoVxFile::TimecodesToSeconds_I(const XMLNodePtr& node, double rate) {
  if (node.IsEmpty()) return;
  // A description without a video node, or without a rate in it, arrives here with 0. The points
  // are then counted at 25 frames a second, where 5 frames make 0.2 seconds.
  if (rate <= 0) rate = 25.0;
  const std::u16string start = Text(node, u"tc_start");
  if (start.empty()) {
    VxFileTimecodesToSeconds(node, rate);
    return;
  }
  // The start timecode has to be in place before the points are converted, as they are counted
  // from it.
  StartTimecodeSet_I(start.c_str(), true);
  TimecodePointsToSeconds_I(node.Peek(), rate);
}

// ---- lifecycle and media path ----

HRESULT CCoVxFile::OnObjectStart(IUnknown* source, BSTR* name, eVxState* state) {
  if (m_path.IsEmpty()) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::OnObjectStart", u"###Err### CCoVxFile::OnObjectStart() NO FILE NAME\n");
    return VFW_E_WRONG_STATE;
  }
  StartName_I(name);
  // Log lines get the masked path, so a login inside an address doesn't end up in them.
  const std::u16string shown = MaskUrlName(m_path.Copy());
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnObjectStart", u"CCoVxFile::OnObjectStart(%08X:%ws) BEGIN\n", Address(this),
              shown.c_str());
  m_nCurChain = 0;
  const HRESULT hr = UpdateFile_I(0, nullptr, true, -1.0, false, "OnObjectStart", false);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::OnObjectStart", u"###Err### CCoVxFile::OnObjectStart(%ws) UpdateFile_I(0) FAILED hr= %08X\n",
                shown.c_str(), static_cast<UINT>(hr));
    if (state) *state = eVxS_Error;
    return hr;
  }
  const INT kind = m_eSourceKind.load();
  // With looping on, the following chain is prepared right away, but only for files and images.
  // Other source kinds go without it.
  if (PropsBoolGet(m_pXMLProps, u"loop", 0) && (kind == eVxFSK_File || kind == eVxFSK_Image)) UpdateNext_I(false, false, false);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnObjectStart", u"CCoVxFile::OnObjectStart(%08X:%ws) DONE\n", Address(this),
              shown.c_str());
  if (PropsBoolGet(m_nodes.object, u"external_access", 0)) RegisterObject(true);
  IVxProxyImpl2<CCoVxFile>::Init(source);  // a receiver given to the start is fed by the packer side
  PreviewStart_I();
  Stat().Stat_Update(StatNodeGet(u"stat"));
  if (state) *state = eVxS_Stopped;
  m_counter.OnOpen(nullptr);
  return S_OK;
}

// The start's name: the given one, else the file-name part of the path, else "VxFile"; made safe
// for system object names and registered.
bool CCoVxFile::StartName_I(BSTR* name) {
  if (!name) return false;
  std::u16string use = *name ? *name : u"";
  if (use.empty()) use = MaskUrlName(m_path.Copy());  // an address keeps its login out of the name
  if (use.empty()) use = u"VxFile";
  NameSanitize(use.data());
  CComBSTR clean(use.c_str());
  // Passed by address and copied out only afterwards, so a name altered by this call is the one
  // the caller receives.
  SenderNameSet(&clean.m_str, false);
  // The caller's old string is freed before it is replaced; this is possible because its text was
  // copied at the top. The new string then belongs to the caller.
  SysFreeString(*name);
  *name = clean.Detach();
  return true;
}

// The preview object pulls from the object or receives its frames on the channel "_preview_".
void CCoVxFile::PreviewStart_I() {
  CComQIPtr<IVxObject_I> preview(PreviewObjectGet());
  if (!preview) return;
  preview->Init(GetUnknown());
  CComQIPtr<IVxProps> props(preview);
  const bool pull = PropsBoolGet(m_nodes.file, u"preview.pull", 0) != 0;  // where the defaults keep it
  if (props) props->PropsSet(CComBSTR(u"pull_mode"), CComBSTR(pull ? u"true" : u"false"));
  preview->Init(GetUnknown());
  if (pull) {
    // In pull mode the preview is given the object itself and no channel is added, so frames
    // aren't pushed to it as well.
    preview->SetInterface(GetUnknown(), 0);
    return;
  }
  CComQIPtr<IVxReceiver_I> receiver(preview);
  if (receiver) Sender_ChannelAdd_I(receiver, CComBSTR(u"_preview_"), CComBSTR(u"rate_control=0"));
}

void CCoVxFile::PreviewClose_I() {
  CComQIPtr<IVxObject_I> preview(PreviewObjectGet());
  if (!preview) return;
  // The channel goes first, so the sender no longer lists a receiver that is being closed.
  SenderChannelRemove(CComBSTR(u"_preview_"));
  preview->Close();
}

// Waits for the update thread before the base closes anything. The guard is released during the
// wait, since a thread that needs it to finish would otherwise block forever.
STDMETHODIMP CCoVxFile::ObjectClose() {
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lockUpdateThread);
    // The update thread may hold the last reference; it is then the caller and is not waited for.
    if (m_hUpdateThread && m_dwUpdateThreadId != GetCurrentThreadId()) thread = m_hUpdateThread;
  }
  if (thread) WaitForSingleObject(thread, INFINITE);
  {
    std::lock_guard<std::mutex> guard(m_lockUpdateThread);
    // Also reached when the update thread is itself the caller: closing the handle doesn't stop
    // the thread. Clearing handle and id makes a second close skip the wait.
    if (m_hUpdateThread) CloseHandle(m_hUpdateThread);
    m_hUpdateThread = nullptr;
    m_dwUpdateThreadId = 0;
  }
  return IVxObjectImpl<CCoVxFile>::ObjectClose();
}

// Takes the object down in a fixed order: outputs and helpers first, then the chains, then the
// leftover state. Source_BeginShut and Source_EndShut must stay paired around it, and an early
// return between them would leave the source shut.
HRESULT CCoVxFile::OnObjectClose() {
  LastFrameClear_I();
  FrameGrabClose_I(5000);
  DeqFree(false);
  StopEvents();
  Source_BeginShut();  // until the chains are closed no put waits for a reader
  ExtAudio_CloseAll();
  ActiveConverterClose();
  const std::u16string shown = MaskUrlName(m_path.Copy());
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnObjectClose", u"CCoVxFile(%08X)::OnObjectClose(%ws) START", Address(this),
              shown.c_str());
  PreviewClose_I();
  Packer_Close();
  RegisterObject(false);
  CComPtr<IVxObject_I> chains[2];
  {
    CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"OnObjectClose"));
    // Both slots are emptied in one step under the lock, so others see either the chains or none.
    // The closing itself follows after the lock is released, because it may take long or call back
    // into the object.
    chains[0].Attach(m_arrFiles[0].Detach());
    chains[1].Attach(m_arrFiles[1].Detach());
    // An error state survives the close, so it can still be read afterwards; any other state
    // becomes closed.
    if (StateRead() != eVxS_Error) __atomic_store_n(&m_eState, static_cast<LONG>(eVxS_Closed), __ATOMIC_SEQ_CST);
  }
  for (INT slot = 0; slot < 2; ++slot) ChainClose_I(slot, chains[slot]);
  m_counter.OnClose(false, nullptr);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnObjectClose", u"CCoVxFile::OnObjectClose(%ws) DONE\n", shown.c_str());
  TracksStateReset_I();
  DelayReset();
  // Repeated on purpose, as the chains were still open at the first call and could add items after
  // it.
  DeqFree(false);
  FrameInputReset_I();
  Source_EndShut();
  return S_OK;
}

// Closes a chain taken out of its slot and ends its host.
void CCoVxFile::ChainClose_I(INT slot, IVxObject_I* chain) {
  if (chain) {
    const HRESULT hr = chain->Close();
    if (FAILED(hr))
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::OnObjectClose", u"###Err### CCoVxFile::OnObjectClose(%ws) m_arrFiles[%d]->Close() FAILED hr= %08X\n",
                  MaskUrlName(m_path.Copy()).c_str(), slot, static_cast<UINT>(hr));
  }
  DestroyExtern(slot, 1000);
}

// Entry point for frames. External audio, the colour matrix and the sound normalising are applied
// before the path is chosen, so frames get them whether they are sent at once or go through the
// frame-rate converter.
HRESULT CCoVxFile::MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame) {
  if (!frame) {
    VX_ASSERT_TEXT_AT(kSource, false, "_pFrame");
    return E_UNEXPECTED;
  }
  WCHAR text[512] = u"";
  // Describing a frame is skipped while no log is open, as this runs for each frame.
  if (VxLogIsOpen()) FrameToStr(frame, text);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxFile::MediaReceive_Proxy", u"(%ws) [%ws]", name ? name : u"", text);
  if (PackerStopped()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxFile::MediaReceive_Proxy", u"(%ws) PACKER STOPPED [%ws]", name ? name : u"",
                text);
    return kHrNotRunning;
  }
  ExtAudio_ProcessFrame(m_nodes.object, frame);
  RgbMatrixStat_I(frame);
  AudioNormalize_I(frame, m_pXMLProps.Get());
  if (SendsAtOnce_I(frame)) return SendAtOnce_I(name, sender, frame);
  const HRESULT hr = PreSendMedia(name, sender, frame);
  // Anything but S_OK ends the frame here, so a success code such as S_FALSE stops it too.
  if (hr != 0) return hr;
  return MediaReceive_Active(name, sender, frame);
}

// A frame in GPU memory carries the object's colour transform, and the statistics show it; the
// statistic goes when no transform applies. The shared proxy has already written the per-frame
// conversion statistics ("qvconvert.*") before this step.
void CCoVxFile::RgbMatrixStat_I(IUnknown* frame) {
  CComBSTR matrix;
  FrameRgbMatrixAttach(matrix, frame, m_nodes.object);
  RgbMatrixStatSet(StatNodeGet(u"stat"), matrix);
}

// A packer-fed object that plays sends its frames at once, unless "internal.convert_frame" asks
// the frame-rate converter to make frames of another format or rate.
bool CCoVxFile::SendsAtOnce_I(IUnknown* frame) {
  // A paused object, or one that doesn't feed the packer, takes the route through the frame-rate
  // converter.
  if (InternalReceiverGet() <= 0 || StateRead() == eVxS_Paused) return false;
  if (!PropsBoolGet(m_pXMLProps, u"internal.convert_frame", 0)) return true;
  // With conversion asked for, the short way remains only at normal speed and for a frame already
  // in the target format. A play rate of 1.005 still counts as normal, 1.02 doesn't.
  return std::fabs(PlayRateGet() - 1.0) <= 0.01 && HasTargetFormat_I(frame);
}

bool CCoVxFile::HasTargetFormat_I(IUnknown* frame) {
  VX_AV_PROPS source{};
  FrameInfoGet(&source, frame);
  // The Convert format is first resolved against the frame's own, and the result is what gets
  // compared.
  const VX_AV_PROPS resolved = FormatConvertResolve(ProxyHostConvertFormat(), source);
  return AVPropsCompare(&resolved, &source) == 1;
}

// Converted here to the object's Convert format (the frame as it is when that fails), with the
// frame-rate converter closed, and sent on this thread.
HRESULT CCoVxFile::SendAtOnce_I(BSTR name, IUnknown* sender, IUnknown* frame) {
  VX_AV_PROPS target = ProxyHostConvertFormat();
  CVxFrameList frames;
  if (Format_Convert(frame, &target, frames, 1, ConversionRate(frame), false) != S_OK) {
    // Frames that a failed conversion left in the list are dropped, so the original isn't sent
    // next to parts of its own conversion.
    frames.clear();
    frames.emplace_back(frame);
  }
  ActiveConverterClose();
  HRESULT hr = S_OK;
  for (const CComPtr<IUnknown>& converted : frames) {
    if (!converted) continue;
    // A frame of a file without sound carries silence in the Convert format: the packer mixes
    // what it is given and would otherwise wait for sound that never comes.
    CComPtr<IVxFrame_I> filled;
    FrameFillMissingSound(converted, target.audProps, &filled);
    hr = MediaSend_I(name, sender, filled ? static_cast<IUnknown*>(filled.p) : converted.p);
    // The first failure ends the loop and becomes the result; frames after it aren't sent.
    if (FAILED(hr)) break;
  }
  return hr;
}

VxStat& CCoVxFile::Stat() {
  // Created at first use. Calls from several threads still make just one object, and none sees it
  // half built.
  std::call_once(m_statOnce, [this] { m_pStat = std::make_unique<VxStat>(); });
  return *m_pStat;
}

// Last stage of a frame: plug-ins, delay, statistics, packer, callbacks, then the receivers. A
// failure in the plug-ins or the packer stops the frame before the stages that follow.
HRESULT CCoVxFile::MediaSend_I(LPCWSTR channel, IUnknown* sender, IUnknown* frame) {
  CComPtr<IVxFrame_I> passed;
  HRESULT hr = Plugins_OnMediaReceive(sender, frame, &passed);
  if (FAILED(hr)) return hr;
  // A frame returned by a plug-in replaces the original from here on; without one the original
  // continues.
  CComPtr<IUnknown> out(passed ? static_cast<IUnknown*>(passed.p) : frame);
  DelayProcess(sender, out);
  // The delay may keep the frame and leave nothing to send now. That is a success, not an error.
  if (!out) return S_OK;
  if (XMLNodePtr stat = StatNodeGet(u"stat"); !stat.IsEmpty()) Stat().Stat_OnFrame(out, stat, u"CCoVxFile");
  const INT internal = InternalReceiverGet();
  if (internal > 0) {
    hr = Packer_MediaReceive(PackerStream_I(), sender, out);
    if (FAILED(hr)) return hr;
  }
  FrameEvent_I(channel, out);
  // Turning the output off silences only the sender: statistics, packer and callbacks have had the
  // frame by now. A missing setting counts as on.
  if (!PropsBoolGet(m_nodes.object, u"output.enabled", 1)) return S_OK;
  const INT preview = VxFileSendPreviewFlag(eVxSP_Normal, m_nodes);
  return Sender_SendMedia(GetUnknown(), out, static_cast<eVxSendPreview>(preview),
                          internal > 0 ? eVxIM_Inside : internal < 0 ? eVxIM_SourceOnly : eVxIM_Ordinary);
}

// Shows the outgoing frame to the object's frame callbacks and sinks.
void CCoVxFile::FrameEvent_I(LPCWSTR channel, IUnknown* frame) {
  CComBSTR name(channel);
  Callback_OnFrame(name, frame, PropsBoolGet(m_nodes.object, u"on_frame.sync", 0) != 0,
                   PropsBoolGet(m_nodes.object, u"on_frame.data", 0) != 0);
}

HRESULT CCoVxFile::OnActiveDeq(DEQ_ITEM_TS& item) {
  // The queue item carries the same three values as a direct receive: bsText is passed as the
  // name, pObject as the sender.
  return MediaReceive_I(item.bsText, item.pObject, item.pFrame);
}

// Sends straight to the preview receivers, past the plug-ins, the delay, the packer and the
// callbacks that MediaSend_I goes through.
HRESULT CCoVxFile::DelaySendLive(IUnknown*, IUnknown* frame) {
  return Sender_SendMedia(GetUnknown(), frame, eVxSP_PreviewOnly, eVxIM_Ordinary);
}
