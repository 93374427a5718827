#include "CoVxFileDS_I.h"

#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxUrlMask.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Objects\\VxFile\\CoVxFileDS_I";
constexpr HRESULT kHrWrongState = static_cast<HRESULT>(0x80040227);  // VFW_E_WRONG_STATE
constexpr HRESULT kHrBusy = static_cast<HRESULT>(0x800700AA);       // the object lock is taken

using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

std::u16string Masked(const CComBSTR& s) { return MaskUrl(s.m_str ? s.m_str : u""); }

// The file name without its folder.
std::u16string BareName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Sets the attributes of a one-line attribute text on the node.
void AttributesApply(CoXMLNode* node, LPCWSTR text) {
  if (node && text && *text) static_cast<NodeImpl*>(node)->AttributesMultipleSet(text, nullptr, false, eVxUT_Update, true);
}

// Holds the reader side of a lock taken without waiting.
class TryReadLock {
 public:
  explicit TryReadLock(CRWSynchroLiteRW& lock) : m_lock(lock), m_bHeld(lock.ReadLock(false)) {}
  ~TryReadLock() { Unlock(); }
  TryReadLock(const TryReadLock&) = delete;
  TryReadLock& operator=(const TryReadLock&) = delete;
  bool Held() const { return m_bHeld; }
  void Unlock() {
    if (m_bHeld) m_lock.ReadUnlock();
    m_bHeld = false;
  }

 private:
  CRWSynchroLiteRW& m_lock;
  bool m_bHeld;
};
}  // namespace

CCoVxFileDS_I::CCoVxFileDS_I() {
  XMLParse::PropsStringSet(m_pXMLProps, u"Decode", u"Dshow", true, false);
  const BYTE yes = 1;
  XMLParse::PropsBoolSet(m_pXMLProps, u"register-graph", &yes, true, false);
  m_fileChain.SetChainProps(m_pXMLProps);
}

HRESULT CCoVxFileDS_I::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
}

void CCoVxFileDS_I::FinalRelease() {
  Close();
  m_cpMarshaler.Release();
}

LONGLONG CCoVxFileDS_I::SeekUnits(double seconds) {
  const LONGLONG units = VxSecondsToTime(seconds);
  return units < 0 ? 0 : units;
}

template <class I>
HRESULT CCoVxFileDS_I::GraphInterface(CComPtr<I>& out) {
  TryReadLock lock(m_lockObject);
  if (!lock.Held()) return kHrBusy;
  if (IGraphBuilder* graph = m_fileChain.GetGraph()) out = CComQIPtr<I>(graph);
  return out ? S_OK : kHrWrongState;
}

// ---- IVxFile ----

STDMETHODIMP CCoVxFileDS_I::FileNameSet(BSTR _bsPath, BSTR _bsParam) {
  CRWSynchroLock lock(m_lockObject, true);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFileDS_I::FileNameSet", u"CCoVxFileDS_I::FileNameSet(%ws, %ws) Current:%ws",
              MaskUrl(_bsPath ? _bsPath : u"").c_str(), MaskUrlsInLine(_bsParam ? _bsParam : u"").c_str(),
              Masked(m_bsFile).c_str());
  if (m_fileChain.GetGraph()) return kHrWrongState;
  if (_bsParam && *_bsParam) {
    const XMLNodePtr root = _GetXMLNode(nullptr);
    AttributesApply(root.Peek(), _bsParam);
    CComBSTR nested;
    XMLParse::PropsGetStr(root, u"parameters", nested);
    if (nested.Length()) {
      XMLNodePtr child;
      root.Peek()->NodeGetByPath(child, u"parameters", true);
      AttributesApply(child.Peek(), nested);
      XMLParse::NodeAttrRemove(root.Peek(), u"parameters");
    }
  }
  m_bsFile = _bsPath;
  return S_OK;
}

STDMETHODIMP CCoVxFileDS_I::FileNameGet(BSTR* _pbsPath) {
  if (!_pbsPath) return E_POINTER;
  TryReadLock lock(m_lockObject);
  if (!lock.Held()) return kHrBusy;
  *_pbsPath = m_bsFile.Copy();
  return S_OK;
}

void CCoVxFileDS_I::DurationRead(IMediaSeeking* seeking) {
  LONGLONG duration = 0;
  const HRESULT hr = seeking ? seeking->GetDuration(&duration) : kHrWrongState;
  if (SUCCEEDED(hr))
    m_dblDuration = static_cast<double>(duration) / 10000000.0;
  else
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFileDS_I::FileInOutGet",
                u"WARNING!!! CCoVxFile::FileInOutGet() - qpMediaSeeking->GetDuration() = 0x%08X File:%ws\n", hr,
                Masked(m_bsFile).c_str());
}

STDMETHODIMP CCoVxFileDS_I::FileInOutGet(DOUBLE*, DOUBLE*, DOUBLE* _pdblDuration) {
  if (!_pdblDuration) return S_OK;
  CComPtr<IMediaSeeking> seeking;
  if (HRESULT hr = GraphInterface(seeking); FAILED(hr)) return hr;
  DurationRead(seeking);
  *_pdblDuration = m_dblDuration;
  return S_OK;
}

STDMETHODIMP CCoVxFileDS_I::FilePosSet(DOUBLE _dblPos, DOUBLE) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFileDS_I::FilePosSet", u"CCoVxFile::FilePosSet(%.03f)\n", _dblPos);
  m_llPendingSeek.store(SeekUnits(_dblPos));
  m_seekThread.WakeThread();
  return S_OK;
}

HRESULT CCoVxFileDS_I::SeekTo(LONGLONG position) {
  CComPtr<IMediaSeeking> seeking;
  if (HRESULT hr = GraphInterface(seeking); FAILED(hr)) return hr;
  LONGLONG current = position, stop = position;
  const HRESULT hr =
      seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
  WCHAR time[64];
  RefTimeToStr(position, time, 64);
  const std::u16string file = BareName(Masked(m_bsFile));
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFileDS_I::FilePosSet_I",
                u"###Err### CCoVxFile::FilePosSet_I(%s) - qpMediaSeeking->SetPositions() = 0x%08X File:%ws\n", time, hr,
                file.c_str());
  else
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFileDS_I::FilePosSet_I",
                u"CCoVxFile::FilePosSet_I(%s) - qpMediaSeeking->SetPositions() = 0x%08X File:%ws\n", time, hr,
                file.c_str());
  return FAILED(hr) ? hr : S_OK;
}

void CCoVxFileDS_I::PendingSeekApply() {
  std::lock_guard guard(m_seekApply);
  const LONGLONG position = m_llPendingSeek.exchange(-1);
  if (position < 0) return;
  SeekTo(position);
  m_seekThread.WakeThread();  // a position stored during the seek is taken at once
}

DWORD CCoVxFileDS_I::RunThread() {
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_HR_AT(kSource, co);
  while (m_seekThread.IsRunning()) {
    WaitForSingleObject(m_seekThread.WakeEvent(), INFINITE);
    if (!m_seekThread.IsRunning()) break;
    m_lockObject.ReadLock(true);
    PendingSeekApply();
    m_lockObject.ReadUnlock();
  }
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}

STDMETHODIMP CCoVxFileDS_I::FilePlayStart() {
  CRWSynchroLock lock(m_lockObject, false);
  IGraphBuilder* graph = m_fileChain.GetGraph();
  if (!graph) return kHrWrongState;
  CComQIPtr<IMediaControl> control(graph);
  if (!control) return E_NOINTERFACE;
  OAFilterState state = State_Stopped;
  control->GetState(0, &state);
  if (state != State_Stopped) return S_FALSE;
  // A position asked for before the start is taken now, on the stopped graph: applied by the seek
  // thread after the run it would flush the first frames away while they are on their way out.
  PendingSeekApply();
  lock.Unlock();
  return control->Run();
}

STDMETHODIMP CCoVxFileDS_I::FilePlayStop(DOUBLE) {
  CRWSynchroLock lock(m_lockObject, false);
  IGraphBuilder* graph = m_fileChain.GetGraph();
  if (!graph) return kHrWrongState;
  CComQIPtr<IMediaControl> control(graph);
  if (!control) return E_NOINTERFACE;
  OAFilterState state = State_Stopped;
  control->GetState(0, &state);
  if (state == State_Stopped) return S_FALSE;
  lock.Unlock();
  MediaFlush(nullptr, nullptr, 1);
  Packer_Close();
  return control->Stop();
}

// ---- IVxObject_I ----

STDMETHODIMP CCoVxFileDS_I::Init(IUnknown* _pReceiver) {
  CRWSynchroLock lock(m_lockObject, true);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFileDS_I::Init", u"CCoVxFileDS_I::Init(%ws) START", Masked(m_bsFile).c_str());
  if (!m_bsFile.Length()) return kHrWrongState;
  if (m_fileChain.GetGraph()) return S_FALSE;
  m_fileChain.SetFileName(m_bsFile);
  HRESULT hr = m_fileChain.CreateChain(this);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFileDS_I::Init", u"CCoVxFileDS_I::Init(%ws) m_fileChain.CreateChain() FAILED hr = %08X",
                Masked(m_bsFile).c_str(), hr);
    return hr;
  }
  m_seekThread.StartThread(this);
  if (IVxSinkDS* sink = m_fileChain.Sink()) sink->SetProxy(static_cast<IVxFile*>(this), nullptr, FALSE);
  DurationRead(CComQIPtr<IMediaSeeking>(m_fileChain.GetGraph()));
  Packer_Init(_pReceiver);
  m_cpReceiver.Release();
  if (_pReceiver) _pReceiver->QueryInterface(IID_IVxReceiver_I, reinterpret_cast<void**>(&m_cpReceiver));
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFileDS_I::Init", u"CCoVxFileDS_I::Init(%ws) Len:%.3f", Masked(m_bsFile).c_str(),
              m_dblDuration);
  return S_OK;
}

void CCoVxFileDS_I::CloseAll() {
  {
    CRWSynchroLock lock(m_lockObject, true);
    MediaFlush(nullptr, nullptr, 1);
    Packer_Close();
    m_fileChain.Stop();
    m_fileChain.Close();
    m_cpReceiver.Release();
  }
  m_seekThread.StopThread();
}

STDMETHODIMP CCoVxFileDS_I::Close() {
  CloseAll();
  return S_OK;
}

// The sink tells of a paused graph with an end that names no stream, and a graph that is run from
// stopped passes through paused while its first samples arrive. This source pauses its graph only
// on the way to running or to stopped (a stop closes the packer side itself), so such an end would
// end a file that has only begun: only the ends of the streams, which name them, end the media.
STDMETHODIMP CCoVxFileDS_I::MediaEnd(BSTR _bsName, IUnknown* _pSender, INT _nFlag) {
  if (!_bsName || !*_bsName) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFileDS_I::MediaEnd", u"CCoVxFileDS_I::MediaEnd() - GRAPH PAUSED, NO END File:%ws\n",
                BareName(Masked(m_bsFile)).c_str());
    return S_OK;
  }
  return Packer_MediaEnd(_bsName, _pSender, _nFlag);
}

STDMETHODIMP CCoVxFileDS_I::AVPropsGet(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) {
  CRWSynchroLock lock(m_lockObject, false);
  if (!m_fileChain.Sink()) return kHrWrongState;
  return Packer_AVPropsGet(_pVidProps, _pAudProps);
}

HRESULT CreateVxFileDS_I(IVxObject_I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CCoVxFileDS_I>* made = nullptr;
  HRESULT hr = CComObject<CCoVxFileDS_I>::CreateInstance(&made);
  if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  CComPtr<IUnknown> hold(made->GetUnknown());
  return made->QueryInterface(IID_IVxObject_I, reinterpret_cast<void**>(out));
}
