#include "Classes/VxObjectCommands.h"

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "Base/VxSettings.h"
#include "Base/VxStrUtil.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "Video/VxPropsStrings.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {

constexpr const char* kSource = "Include\\Classes\\VxObjectBase";

using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

// The parameters of one command: the keyed attributes, or the whole text as the single value.
class CCommandParams {
 public:
  explicit CCommandParams(LPCWSTR param) : m_pszText(param ? param : u"") {
    if (!CommandParamIsKeyed(m_pszText)) return;
    if (FAILED(CoXMLNode::CreateNamed(m_node, u"props", nullptr)) || m_node.IsEmpty()) return;
    m_pRaw = m_node.Get();
    static_cast<XMLNodeBase*>(m_pRaw)->AttributesMultipleSet(m_pszText, nullptr, false, eVxUT_ClearDest, true);
  }
  ~CCommandParams() {
    if (m_pRaw) m_pRaw->Release();
  }
  CCommandParams(const CCommandParams&) = delete;
  CCommandParams& operator=(const CCommandParams&) = delete;

  bool Keyed() const { return !m_node.IsEmpty(); }
  CoXMLNode* Node() { return m_pRaw; }

  // The value of a command: the plain text as a number, or the keyed attribute.
  double Value(LPCWSTR key, double def) {
    return Keyed() ? XMLParse::PropsDoubleGet(m_node, key, def) : wcstod(m_pszText, nullptr);
  }
  INT IntValue(LPCWSTR key, INT def) { return Keyed() ? XMLParse::PropsIntGet(m_node, key, def) : wcstol(m_pszText, nullptr, 10); }
  // Keyed attributes only; the default in the plain form.
  double Double(LPCWSTR key, double def) { return Keyed() ? XMLParse::PropsDoubleGet(m_node, key, def) : def; }
  INT Int(LPCWSTR key, INT def) { return Keyed() ? XMLParse::PropsIntGet(m_node, key, def) : def; }
  bool Bool(LPCWSTR key, bool def) { return Keyed() ? XMLParse::PropsBoolGet(m_node, key, def ? 1 : 0) != 0 : def; }
  bool Has(LPCWSTR key) { return Keyed() && XMLParse::PropsAttrHas(m_node, key); }
  LPCWSTR Text() const { return m_pszText; }

 private:
  LPCWSTR m_pszText;
  XMLNodePtr m_node;
  CoXMLNode* m_pRaw = nullptr;  // counted, for the calls that take the node itself
};

template <class Q>
CComPtr<Q> Query(IUnknown* object, REFIID iid) {
  CComPtr<Q> out;
  if (object) object->QueryInterface(iid, reinterpret_cast<void**>(&out));
  return out;
}

// Mute and gain of one track or, for a negative track, of every track.
void TracksMuteGain(IVxAudio* audio, INT track, INT channel, bool applyMute, bool mute, bool applyGain, double gain,
                    double ramp) {
  if (!audio || (!applyMute && !applyGain)) return;
  INT first = track, last = track;
  if (track < 0) {
    LONG count = 0;
    if (FAILED(audio->AudioTracksGetCount(&count))) return;
    first = 0;
    last = count - 1;
  }
  for (INT i = first; i <= last; ++i) {
    CComPtr<IVxAudioTrack> item;
    if (FAILED(audio->AudioTrackGetByIndex(i, &item)) || !item) continue;
    if (applyMute) item->TrackMuteSet(channel, mute ? 1 : 0, ramp);
    if (applyGain) item->TrackGainSet(channel, gain, ramp);
  }
}

bool IsCommand(LPCWSTR command, LPCWSTR name) { return _wcsicmp(command, name) == 0; }

eQvCC SameClass(eQvCC fcc) {
  if (fcc == eQvCC_HDYC) return eQvCC_UYVY;
  if (fcc == eQvCC_RGB32) return eQvCC_ARGB32;
  return fcc;
}

}  // namespace

bool CommandParamIsKeyed(LPCWSTR param) {
  if (!param) return false;
  char16_t quote = 0;
  for (LPCWSTR p = param; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == u'\'' || *p == u'"') {
      quote = *p;
    } else if (*p == u'=') {
      return true;
    }
  }
  return false;
}

eVxAudioTrackMode AudioTrackModeFromText(LPCWSTR text) {
  if (text)
    for (INT i = 0; XMLParse::g_aPropsModes[i]; ++i)
      if (_wcsicmp(text, XMLParse::g_aPropsModes[i]) == 0) return static_cast<eVxAudioTrackMode>(i);
  return static_cast<eVxAudioTrackMode>(2);
}

HRESULT ObjectCommandRun(IUnknown* self, LPCWSTR command, LPCWSTR param, IUnknown* paramUnk,
                         IVxObjectCommandSite& site) {
  if (!command || !*command) return E_INVALIDARG;
  CCommandParams params(param);
  CComPtr<IVxFile> file = Query<IVxFile>(self, IID_IVxFile);
  CComPtr<IVxObject> object = Query<IVxObject>(self, IID_IVxObject);
  CComPtr<IVxPlaylist> playlist = Query<IVxPlaylist>(self, IID_IVxPlaylist);
  CComPtr<IVxAudio> audio = Query<IVxAudio>(self, IID_IVxAudio);

  if (IsCommand(command, u"start")) {
    if (file) return file->FilePlayStart();
    if (object) return object->ObjectStart(paramUnk);
    return E_NOINTERFACE;
  }
  if (IsCommand(command, u"pause")) {
    const double time = params.Value(u"time", 0.0);
    if (file) return file->FilePlayPause(time);
    if (CComPtr<IVxWriter> writer = Query<IVxWriter>(self, IID_IVxWriter)) return writer->WriterSkip(time);
    return E_NOINTERFACE;
  }
  if (IsCommand(command, u"pause_last")) {
    if (!file) return E_NOINTERFACE;
    file->FilePlayPause(params.Value(u"time", 0.0));
    return kVxCmdPausedLast;
  }
  if (IsCommand(command, u"stop")) {
    if (file) return file->FilePlayStop(params.Value(u"time", 0.0));
    if (object) return object->ObjectClose();
    return E_NOINTERFACE;
  }
  if (IsCommand(command, u"rate")) {
    if (!file) return E_NOINTERFACE;
    return file->FileRateSet(params.Value(u"rate", 0.0));
  }
  if (IsCommand(command, u"seek")) {
    const double pos = params.Value(u"pos", 0.0);
    const double preroll = params.Double(u"preroll", 1.0);
    HRESULT hr = S_OK;
    if (playlist) {
      // The current item seeks; without one nothing moves.
      CComPtr<IVxItem> item;
      hr = playlist->PlaylistGetByIndex(-1, nullptr, nullptr, &item);
      if (FAILED(hr)) return hr;
      if (!item) return S_FALSE;
      hr = item->FilePosSet(pos, preroll);
    } else if (file) {
      hr = file->FilePosSet(pos, preroll);
    } else {
      return E_NOINTERFACE;
    }
    return FAILED(hr) ? hr : kVxCmdPositionMoved;
  }
  if (IsCommand(command, u"skip")) {
    const double time = params.Value(u"time", 0.0);
    if (file) {
      // Without the current position there is nothing to skip from.
      double pos = 0.0;
      HRESULT hr = file->FilePosGet(&pos);
      if (FAILED(hr)) return hr;
      hr = file->FilePosSet(pos + time, params.Double(u"preroll", 1.0));
      return FAILED(hr) ? hr : kVxCmdPositionMoved;
    }
    if (CComPtr<IVxWriter> writer = Query<IVxWriter>(self, IID_IVxWriter)) return writer->WriterSkip(time);
    return S_OK;
  }
  if (IsCommand(command, u"seek_list")) {
    if (!playlist || !file) return S_OK;
    file->FilePosSet(params.Value(u"pos", 0.0), params.Double(u"preroll", 1.0));
    return kVxCmdPositionMoved;
  }
  if (IsCommand(command, u"cg")) {
    if (params.Keyed()) site.CommandCG(params.Node());
    return S_OK;
  }
  const bool isMute = IsCommand(command, u"mute");
  const bool isGain = IsCommand(command, u"gain");
  if (isMute || isGain || IsCommand(command, u"audio")) {
    bool mute = true, applyMute = false, applyGain = false;
    double gain = 0.0;
    if (params.Keyed()) {
      mute = params.Bool(u"mute", true);
      gain = params.Double(u"gain", 0.0);
      applyMute = params.Has(u"mute");
      applyGain = params.Has(u"gain");
    } else {
      mute = StrIsTrue(params.Text());
      gain = wcstod(params.Text(), nullptr);
      applyMute = isMute;
      applyGain = isGain;
    }
    TracksMuteGain(audio, params.Int(u"track", -1), params.Int(u"channel", -1), applyMute, mute, applyGain, gain,
                   params.Double(u"ramp", 0.1));
    return S_OK;
  }
  if (IsCommand(command, u"audio-track")) {
    const INT track = params.IntValue(u"track", 0);
    if (!audio || track < 0) return S_OK;
    CComPtr<IVxAudioTrack> item;
    if (FAILED(audio->AudioTrackGetByIndex(track, &item)) || !item) return S_OK;
    CComBSTR mode;
    if (params.Keyed()) XMLParse::PropsGetStr(params.Node(), u"mode", mode);
    item->TrackModeSet(AudioTrackModeFromText(mode.m_str), params.Int(u"add-to", 0),
                       static_cast<double>(params.Int(u"add-gain", 0)));
    return S_OK;
  }
  if (IsCommand(command, u"loop")) {
    if (!playlist) return S_OK;
    const INT files = params.IntValue(u"files", 0);
    LONG index = 0, next = 0;
    double fileTime = 0.0, listTime = 0.0;
    // Without the current index the loop has no target.
    HRESULT hr = playlist->PlaylistPosGet(&index, &next, &fileTime, &listTime);
    if (FAILED(hr)) return hr;
    const INT back = files >= 2 ? files - 1 : 0;
    hr = playlist->PlaylistPosSet(index - back, 0.0, 1.0);
    return FAILED(hr) ? hr : kVxCmdPositionMoved;
  }
  return S_OK;
}

// ---- the last frame ----

CVxLastFrame::CVxLastFrame() {
  m_hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hEvent) throw static_cast<HRESULT>(HRESULT_FROM_WIN32(GetLastError()));
}

CVxLastFrame::~CVxLastFrame() {
  if (m_pFrame) m_pFrame->Release();
  CloseHandle(m_hEvent);
}

HRESULT CVxLastFrame::Put(IUnknown* frame) {
  if (VX_ASSERT_AT(kSource, frame) != 1) return E_POINTER;
  CComPtr<IQvFrame> qv;
  if (FAILED(frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&qv))) || !qv) return S_FALSE;
  IQvFrame* old = nullptr;
  {
    CSRWGuard guard(&m_lock, true);
    if (m_pFrame != qv.p) {
      old = m_pFrame;
      m_pFrame = qv.Detach();
    }
  }
  if (old) old->Release();
  SetEvent(m_hEvent);
  if (VxLogIsOpen()) {
    WCHAR text[512];
    FrameDescToStr(frame, text);
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxObjectImpl::Object_OnFrame", u"Update Last Frame:%ws", text);
  }
  return S_OK;
}

void CVxLastFrame::Clear(bool resetEvent) {
  IQvFrame* old = nullptr;
  {
    CSRWGuard guard(&m_lock, true);
    old = m_pFrame;
    m_pFrame = nullptr;
    if (resetEvent) ResetEvent(m_hEvent);
  }
  if (old) old->Release();
}

bool CVxLastFrame::IsEmpty() {
  CSRWGuard guard(&m_lock, false);
  return m_pFrame == nullptr;
}

CComPtr<IQvFrame> CVxLastFrame::Look(bool take) {
  CComPtr<IQvFrame> frame;
  CSRWGuard guard(&m_lock, take);
  if (take) {
    frame.Attach(m_pFrame);
    m_pFrame = nullptr;
    ResetEvent(m_hEvent);
  } else {
    frame = m_pFrame;
  }
  return frame;
}

HRESULT QvFrameCloneToVx(IUnknown* frame, IVxFrame** out, eVxFrameClone clone, eQvCC fourcc) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return static_cast<HRESULT>(0x80080001);
  CComPtr<IUnknown> copy;
  const HRESULT hr = factory->QvFrameClone(frame, &copy, clone, fourcc);
  if (FAILED(hr)) return hr;
  if (!copy) return E_UNEXPECTED;
  return copy->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(out));
}

HRESULT CVxLastFrame::FrameGet(IVxFrame** out, LPCWSTR param) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const LPCWSTR text = param ? param : u"";
  XMLNodePtr params;
  ParamNodeFromText(params, param);
  const INT maxWait = XMLParse::PropsIntGet(params, u"max_wait", 1000);
  const bool once = XMLParse::PropsBoolGet(params, u"once", 0) != 0;

  INT waitLeft = maxWait;
  CComPtr<IQvFrame> frame;
  for (;;) {
    frame = Look(once);
    if (frame) break;
    if (waitLeft == 0) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxObjectImpl::ObjectFrameGet", u"(%ws) TIMEOUT", text);
      return kVxFrameTimeout;
    }
    const DWORD wait = WaitForSingleObject(m_hEvent, static_cast<DWORD>(waitLeft));
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxObjectImpl::ObjectFrameGet",
                u"(%ws) WaitForSingleObject(m_shLastFrame,%d)=%d", text, waitLeft, static_cast<INT>(wait));
    waitLeft = 0;
  }
  if (VxLogIsOpen()) {
    WCHAR desc[512];
    FrameToStr(frame, desc);
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxObjectImpl::ObjectFrameGet", u"(%ws) Frame Ready:%ws", text, desc);
  }

  if (XMLParse::PropsBoolGet(params, u"direct", 0))
    return frame->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(out));

  CComBSTR gpuText;
  BYTE hasGpu = 0;
  XMLParse::PropsGetStr(params, u"gpu", gpuText, nullptr, &hasGpu);
  const INT gpu = hasGpu ? StrToBoolDefault(gpuText.m_str, -1) : -1;
  eVxFrameClone clone = eQvC_Reference_ForceCPU;
  if (gpu > 0)
    clone = eQvC_Reference_ForceGPU;
  else if (gpu != 0 && GpuPipelineIsOn())
    clone = eQvC_Reference;

  // No attribute or an unknown name: ARGB32; "default": the frame's own format (0).
  eQvCC fourcc = eQvCC_ARGB32;
  if (XMLParse::PropsAttrHas(params, u"pixel_format")) {
    XMLParse::XMLHeld<CoXMLNode> node(params);
    fourcc = PropsPixelFormatGet(node.get());
    if (fourcc == 0 && _wcsicmp(XMLParse::PropsStrGetBuf(params, u"pixel_format", u""), u"default") != 0)
      fourcc = eQvCC_ARGB32;
  }

  const INT field = XMLParse::PropsIntGet(params, u"field", 0);
  if (field > 0) {
    VX_AV_PROPS props{};
    FrameInfoGet(&props, frame);
    const VX_VID_PROPS& vid = props.vidProps;
    const bool pictured = vid.eVideoFormat != 0 || (vid.nWidth > 0 && vid.nHeight != 0 && vid.fccType != 0);
    if (VidPropsFieldOrder(&vid) != 0 && vid.eVideoFormat != eVxVF_Disabled && pictured) {
      CComPtr<IQvFrame> fieldFrame;
      HRESULT hr = frame->QvCut(field, nullptr, &fieldFrame);
      if (FAILED(hr)) return hr;
      if (!fieldFrame) return E_UNEXPECTED;  // no field to hand out
      if (fourcc != 0 && SameClass(fourcc) != SameClass(vid.fccType))
        return m_pfnClone(fieldFrame, out, clone, fourcc);
      return fieldFrame->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(out));
    }
  }
  return m_pfnClone(frame, out, clone, fourcc);
}
