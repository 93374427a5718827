#include "CoVxFileSink_I.h"

#include <cstdio>

#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "VxFileSources.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Objects\\VxFile\\CoVxFileSink_I";
constexpr LONGLONG kMaxJump = 1000000;  // 0.1 s before the time line is re-anchored
constexpr LONG kDupPause = 0x30;
constexpr HRESULT kHrNoFactory = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED

LPCWSTR Str(const CComBSTR& s) { return s.m_str ? s.m_str : u""; }

CComBSTR AttributesLine(const XMLNodePtr& node) {
  CComBSTR line;
  if (!node.IsEmpty()) static_cast<IVxAttributes*>(node.Peek())->AttributesSave(&line);
  return line;
}
}  // namespace

CCoVxFileSink_I::CCoVxFileSink_I() : m_pXMLObject(m_pXMLProps) {
  InitializeCriticalSection(&m_csTime);
  PackerDirectSet();
}

HRESULT CCoVxFileSink_I::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
}

void CCoVxFileSink_I::FinalRelease() {
  Close();
  ReceiverClearMap();
  m_cpMarshaler.Release();
  DeleteCriticalSection(&m_csTime);
}

void CCoVxFileSink_I::TreeShare(const XMLNodePtr& props) {
  PropsTreeSet(props);
  m_pXMLObject = props;
}

void CCoVxFileSink_I::OwnerSet(IUnknown* owner) {
  CComPtr<IUnknown> identity;
  if (owner) owner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  m_pOwner = identity.p;
}

bool CCoVxFileSink_I::IsConnected() {
  CRWSynchroLock lock(m_lockObject, false);
  return m_bConnected;
}

CComBSTR CCoVxFileSink_I::ChannelIDGet() {
  CRWSynchroLock lock(m_lockObject, false);
  return m_cbsChannelID;
}

// ---- connection ----

HRESULT CCoVxFileSink_I::ConnectToSender() {
  DisconnectSender();
  VX_ASSERT_TEXT_AT(kSource, !m_qpSender && !m_cbsChannelID.Length(), "!m_qpSender && !m_cbsChannelID");
  CComBSTR name;
  if (!ParseSenderRef(m_bsFile, &name)) return E_INVALIDARG;
  const XMLNodePtr root = _GetXMLNode(nullptr);
  if (XMLNodePtr file = _GetXMLNode(u"file"); !file.IsEmpty() && file.Peek() != root.Peek())
    file.Peek()->AttributesCopyTo(root.Peek(), eVxUT_Update);
  const BYTE pull = XMLParse::PropsBoolGet(root, u"rate_control", 0) ? 0 : 1;
  XMLParse::PropsBoolSet(root, u"pull_mode", &pull, true, false);
  VX_TRACE_AT(kSource, 0, "CCoVxFileSink_I::ConnectToSender", u"FileSink_I(m_pXMLObject) %ws", Str(AttributesLine(m_pXMLObject)));
  CComPtr<IUnknown> sender;
  HRESULT hr = SendersGet_(name, &sender);
  if (FAILED(hr)) return hr;
  if (CComQIPtr<IVxProps> props(sender); props) {
    CComBSTR duration;
    if (SUCCEEDED(props->PropsGet(CComBSTR(u"duration"), &duration)) && duration.Length())
      XMLParse::PropsStringSet(root, u"duration", duration, true, false);
  }
  CComBSTR line = AttributesLine(root);
  hr = ReceiverChannelAdd_(sender, &m_cbsChannelID, line);
  if (FAILED(hr)) return hr;
  m_qpSender = CComQIPtr<IVxSender_I>(sender);
  m_bConnected = true;
  return S_OK;
}

void CCoVxFileSink_I::DisconnectSender() {
  if (m_cbsChannelID.Length()) {
    ReceiverChannelRemove_I(m_cbsChannelID, false);
    m_cbsChannelID.Empty();
  }
  Packer_Close();
  m_qpSender.Release();
  m_pull.Pull_Stop();
  m_bConnected = false;
}

// ---- IVxObject_I ----

STDMETHODIMP CCoVxFileSink_I::Init(IUnknown* _pReceiver) {
  CRWSynchroLock lock(m_lockObject, true);
  VX_TRACE_AT(kSource, 0, "CCoVxFileSink_I::Init", u"CCoVxFileSink_I::Init(%ws) START", Str(m_bsFile));
  if (_pReceiver && !CComQIPtr<IVxReceiver_I>(_pReceiver)) return E_NOINTERFACE;
  {
    CAutoCS time(&m_csTime);
    ResetTime(0);
  }
  if (!m_bConnected) {
    const HRESULT hr = ConnectToSender();
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, 4, "CCoVxFileSink_I::Init", u"ConnectToSender(%ws) FAILED hr=%08X", Str(m_bsFile), hr);
      return hr;
    }
  }
  Packer_Init(nullptr);
  PackerSet(1, nullptr, nullptr, m_bsFile);
  if (_pReceiver) SetInterface(_pReceiver, 0);
  return S_OK;
}

STDMETHODIMP CCoVxFileSink_I::SetInterface(IUnknown* _pReceiver, INT _bKeepOldOpen) {
  CRWSynchroLock lock(m_lockObject, true);
  if (CComQIPtr<IVxReceiver_I>(_pReceiver)) {
    if (!m_bConnected) {
      const HRESULT hr = ConnectToSender();
      VX_ASSERT_HR_AT(kSource, hr);
      if (FAILED(hr)) return hr;
    }
    return Packer_SetInterface(_pReceiver, _bKeepOldOpen);
  }
  const HRESULT hr = Packer_SetInterface(_pReceiver, _bKeepOldOpen);
  if (m_bConnected) DisconnectSender();
  return hr;
}

STDMETHODIMP CCoVxFileSink_I::Close() {
  CRWSynchroLock lock(m_lockObject, true);
  Packer_MediaFlush(nullptr, nullptr, 1);
  m_pull.Pull_Stop();
  Packer_MediaFlush(nullptr, nullptr, 1);
  Packer_Close();
  DisconnectSender();
  return S_OK;
}

STDMETHODIMP CCoVxFileSink_I::AVPropsGet(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) {
  CComPtr<IVxSender_I> sender;
  {
    CRWSynchroLock lock(m_lockObject, false);
    sender = m_qpSender;
  }
  return sender ? sender->SenderFormatGet(_pVidProps, _pAudProps) : Packer_AVPropsGet(_pVidProps, _pAudProps);
}

// ---- IVxFile ----

STDMETHODIMP CCoVxFileSink_I::FileNameSet(BSTR _bsPath, BSTR _bsParam) {
  CRWSynchroLock lock(m_lockObject, true);
  VX_TRACE_AT(kSource, 0, "CCoVxFileSink_I::FileNameSet", u"CCoVxFileSink_I::FileNameSet(%ws, %ws) Current:%ws",
              _bsPath ? _bsPath : u"", _bsParam ? _bsParam : u"", Str(m_bsFile));
  if (!ParseSenderRef(_bsPath, nullptr)) return E_INVALIDARG;
  if (_bsParam && *_bsParam) {
    XMLNodePtr root = _GetXMLNode(nullptr);
    if (!root.IsEmpty()) static_cast<IVxAttributes*>(root.Peek())->AttributesMultipleSet(_bsParam, eVxUT_Update);
  }
  m_bsFile = _bsPath;
  return S_OK;
}

STDMETHODIMP CCoVxFileSink_I::FileNameGet(BSTR* _pbsPath) {
  if (!_pbsPath) return E_POINTER;
  CRWSynchroLock lock(m_lockObject, false);
  *_pbsPath = m_bsFile.Copy();
  return S_OK;
}

STDMETHODIMP CCoVxFileSink_I::FileInOutGet(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) {
  CRWSynchroLock lock(m_lockObject, false);
  const XMLNodePtr root = _GetXMLNode(nullptr);
  if (_pdblIn) *_pdblIn = XMLParse::PropsDoubleGet(root, u"in", 0);
  if (_pdblOut) *_pdblOut = XMLParse::PropsDoubleGet(root, u"out", 0);
  if (_pdblDuration) *_pdblDuration = XMLParse::PropsDoubleGet(root, u"duration", 3600);
  return S_OK;
}

STDMETHODIMP CCoVxFileSink_I::FilePosSet(DOUBLE _dblPos, DOUBLE) {
  {
    CAutoCS time(&m_csTime);
    ResetTime(VxRound(_dblPos * 1e7));
  }
  CComBSTR file;
  FileNameGet(&file);
  VX_TRACE_AT(kSource, 0, "CCoVxFileSink_I::FilePosSet", u"CCoVxFileSink_I::FilePosSet(%.03f) - Src:%ws\n", _dblPos, Str(file));
  return S_OK;
}

STDMETHODIMP CCoVxFileSink_I::FileFrameGet(DOUBLE, DOUBLE, IVxFrame** _ppFrame) {
  CRWSynchroLock lock(m_lockObject, false);
  CComQIPtr<IVxObject> object(m_qpSender);
  if (!object) return E_NOINTERFACE;
  return object->ObjectFrameGet(_ppFrame, nullptr);
}

// ---- frames ----

void CCoVxFileSink_I::MakeLocalStat(bool local) {
  XMLNodePtr stat = StatNodeGet(u"stat");
  if (stat.IsEmpty()) return;
  if (local) {
    XMLParse::PropsRemove(stat, u"ts_source.make_local");
    return;
  }
  m_makeLocal.OnTime();
  VxAverageStat s{};
  m_makeLocal.StatGet(&s);
  WCHAR text[96];
  _snwprintf_s(text, 96, _TRUNCATE, u"%.3f ms (min:%.3f max:%.3f)", s.dblMean / 1e4, s.dblMin / 1e4, s.dblMax / 1e4);
  XMLParse::PropsStringSet(stat, u"ts_source.make_local", text, true, false);
}

HRESULT CCoVxFileSink_I::OnReceiveAV(BSTR, IVxFrame_I* frame) {
  if (!VX_CHECK_TEXT_AT(kSource, frame, "_pFrame")) return E_POINTER;
  WCHAR desc[512] = u"";
  if (VxLogIsOpen()) FrameDescToStr(frame, desc);
  VX_TRACE_AT(kSource, 0, "CCoVxFileSink_I::OnReceiveAV", u"[%ws]", desc);
  const XMLNodePtr root = _GetXMLNode(nullptr);
  const INT audioTrack = XMLParse::PropsIntGet(root, u"audio_track", 0);
  const INT videoTrack = XMLParse::PropsIntGet(root, u"video_track", 0);
  LONG flags = eQvC_Obj | eQvC_Data;
  if (videoTrack >= 0) flags |= eQvC_VideoRef;
  if (audioTrack >= 0) flags |= eQvC_Audio;

  m_makeLocal.Lap();
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return kHrNoFactory;
  CComPtr<IUnknown> made;
  HRESULT hr = factory->QvFrameClone(frame, &made, eVxFrameClone(flags), eQvCC(0));
  if (FAILED(hr)) return hr;
  CComQIPtr<IVxFrame_I> clone(made);
  if (!clone) return E_NOINTERFACE;
  MakeLocalStat(FrameIsLocal(frame));

  VX_TIME in{};
  VX_AV_PROPS props{};
  clone->FrameAllGet_I(&in, &props, nullptr, nullptr, nullptr, nullptr);
  const bool pullMode = XMLParse::PropsBoolGet(root, u"pull_mode", 0) != 0;
  VX_TIME out = in;
  {
    CAutoCS time(&m_csTime);
    if (pullMode && Packer_StateGet(nullptr, nullptr) != S_OK) {
      VX_TRACE_AT(kSource, 0, "CCoVxFileSink_I::OnReceiveAV", u"CCoVxFileSink_I::OnReceiveAV(%ws) NO RECEIVERS (PULL) [%ws]\n",
                  Str(m_bsFile), desc);
      return S_OK;
    }
    LONG kind = 0;
    LONGLONG end = 0;
    out.rtStartTime = CalcTime(&props.vidProps, &in, &end, kMaxJump, &kind);
    out.rtEndTime = end;
    LONG f = in.eFFlags & ~eQvF_Last;
    if (kind == 1) f = (f | eQvF_Break) & ~kDupPause;
    const LONGLONG d = VxRound(XMLParse::PropsDoubleGet(root, u"duration", 3600.0) * 1e7);
    WCHAR t1[64], t2[64], t3[64];
    if (out.rtEndTime > d) {
      VX_TRACE_AT(kSource, 0, "CCoVxFileSink_I::OnReceiveAV", u"CCoVxFileSink_I::OnReceiveAV(%ws) EOS Len:%ws [%ws]\n",
                  RefTimeToStr(out.rtStartTime, t1), RefTimeToStr(d, t2), desc);
      f |= eQvF_Last_Pause;
    } else if (2 * out.rtEndTime - out.rtStartTime > d) {
      VX_TRACE_AT(kSource, 0, "CCoVxFileSink_I::OnReceiveAV", u"CCoVxFileSink_I::OnReceiveAV(%ws) LAST FRAME Len:%ws [%ws]\n",
                  RefTimeToStr(out.rtStartTime, t1), RefTimeToStr(d, t2), desc);
      f |= eQvF_Last;
    }
    out.eFFlags = eVxFrameFlags(f);
    VX_TRACE_AT(kSource, 0, "CCoVxFileSink_I::OnReceiveAV", u"CCoVxFileSink_I::OnReceiveAV(%ws->%ws) Len:%ws [%ws]\n",
                RefTimeToStr(in.rtStartTime, t1), RefTimeToStr(out.rtStartTime, t2), RefTimeToStr(d, t3), desc);
  }
  if (pullMode) {
    const bool live = XMLParse::PropsBoolGet(root, u"pull_mode.live_flag", 1) != 0;
    out.eFFlags = eVxFrameFlags(live ? (out.eFFlags | eQvF_Live) : (out.eFFlags & ~eQvF_Live));
  }
  clone->FrameAVPropsSet(&props);
  clone->FrameTimeSet(&out);
  SideDataDataSet(clone, u"SRMT", 0, -1);
  if (CComQIPtr<IQvSideData> side(clone); side) side->QvStrSet(CComBSTR(u"SRMT_START_TIME"), nullptr);
  CComBSTR file;
  {
    CRWSynchroLock lock(m_lockObject, false);
    file = m_bsFile;
  }
  return Packer_MediaReceive(file, Identity(), clone);
}

HRESULT CCoVxFileSink_I::PackerFlush() {
  CComBSTR file;
  FileNameGet(&file);
  return Packer_MediaFlush(file, Identity(), 0);
}

HRESULT CCoVxFileSink_I::PackerEOS() {
  CComBSTR file;
  FileNameGet(&file);
  return Packer_MediaEnd(file, Identity(), 0);
}

bool CCoVxFileSink_I::PullDropIsBreak_I() { return XMLParse::PropsBoolGet(_GetXMLNode(nullptr), u"drop_is_break", 1) != 0; }

HRESULT CCoVxFileSink_I::PullSourceFind_I(LPCWSTR name, IUnknown** source) {
  return SendersGet_(CComBSTR(name), source);
}

HRESULT CreateVxFileSink_I(IVxObject_I** out, const XMLNodePtr& props, IUnknown* owner) {
  const HRESULT hr = CreateInnerSource<CCoVxFileSink_I>(out, props, kSource);
  if (FAILED(hr) || !owner) return hr;
  CComQIPtr<IVxFile> file(*out);
  static_cast<CCoVxFileSink_I*>(file.p)->OwnerSet(owner);
  return hr;
}

HRESULT CreateVxFileSinkAggregated(IUnknown* outer, IUnknown** inner, const XMLNodePtr& props) {
  if (!inner) return E_POINTER;
  *inner = nullptr;
  CComAggObject<CCoVxFileSink_I>* made = nullptr;
  const HRESULT hr = CComAggObject<CCoVxFileSink_I>::CreateInstance(outer, &made);
  if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  made->AddRef();
  *inner = made;
  if (VX_CHECK_TEXT_AT(kSource, !props.IsEmpty(), "_pXMLProps")) made->m_contained.TreeShare(props);
  return S_OK;
}
