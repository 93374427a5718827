// The writer's destination choice: a destination and a property line pick the output format, the
// provider that serves it and the back-end object configured for it; while recording, the same
// call switches the recording to the new destination. Also the pause (WriterSkip) and the start
// run from the thread pool.
#include <thread>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxUrlMask.h"
#include "CoVxWriter.h"
#include "VxWriterConfig.h"
#include "VxWriterDestination.h"
#include "VxWriterParams.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

using XMLParse::XMLName;

namespace {
constexpr char kSource[] = "Objects\\VxWriter\\CoVxWriterName";
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);  // ERROR_EMPTY: no provider
constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);   // ERROR_BUSY

// The destination and the property line as trace lines show them: addresses without secrets.
struct Shown {
  Shown(LPCWSTR name, LPCWSTR props) : name(MaskUrl(name ? name : u"")), props(MaskUrlsInLine(props ? props : u"")) {}
  std::u16string name, props;
};

// Folds ASCII A to Z only, for example "SRT" to "srt"; any other character stays as it is, so
// comparisons do not depend on the locale.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

// Both counted references keep the writer and its source alive until the pool thread has run the
// start and deleted the item.
struct AsyncStartItem {
  CComPtr<CComObject<CCoVxWriter>> writer;
  CComPtr<IUnknown> source;
};
}  // namespace

// Resolves in a fixed order: property line, format, provider, then the hand-over to the active
// back-end. Each step uses the result of the one before it, so the provider must be in place
// before NameHandOver asks for the back-end object.
STDMETHODIMP CCoVxWriter::WriterNameSet(BSTR _bsName, BSTR _bsProps) {
  CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"WriterNameSet"));
  const Shown shown(_bsName, _bsProps);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::WriterNameSet", u"VxWriter::WriterNameSet(%ws, %ws) CUR Prov:%d\n",
              shown.name.c_str(), shown.props.c_str(), static_cast<int>(m_nCurrentProvider.load()));
  if (m_arrProvidersPtr.empty()) return kEmpty;
  // With a source attached and the state at Stopped or above, the call becomes a file switch; the
  // format and provider selection below is not run.
  if (StateRead() >= eVxS_Stopped && m_cpSource) return NameSwitch(_bsName, _bsProps);
  CComBSTR line;
  HRESULT hr = BackendPropsGet(_bsProps, line);
  if (FAILED(hr)) return hr;
  // A true result means the selected format in m_config has changed, so the line built before it
  // is out of date and is built again.
  if (AddressFormatSelect(_bsName, _bsProps, line)) {
    hr = BackendPropsGet(_bsProps, line);
    if (FAILED(hr)) return hr;
  }
  const std::u16string format = FormatOf(_bsName, _bsProps, line);
  XMLNodePtr node = FormatNodeFind(format);
  // A format without a node in the configuration leaves the current provider in place; the
  // hand-over below still runs.
  if (!node.IsEmpty()) ProviderChoose(node.Peek(), _bsName, _bsProps);
  return NameHandOver(_bsName, line);
}

bool CCoVxWriter::AddressFormatSelect(BSTR name, BSTR props, const CComBSTR& line) {
  CComBSTR format, protocol;
  if (m_config.IsEmpty() || WriterLineValueGet(props, u"format", format)) return false;
  const std::u16string scheme = WriterSchemeOf(name);
  if (scheme.empty() || !WriterLineValueGet(line, u"protocol", protocol) || Lower(protocol.m_str ? protocol.m_str : u"") == Lower(scheme))
    return false;
  XMLNodePtr streaming = WriterConfig::FormatOptionOfProtocol(m_config.Peek(), scheme.c_str());
  CComBSTR choice;
  if (!streaming.IsEmpty()) streaming.Peek()->AttrTextGet(XMLName(u"name"), choice);
  // Detection from the name is the fallback when the configuration has no format option for the
  // scheme, or has one without a name.
  if (!choice.Length()) choice = WriterFormatDetect(name).c_str();
  XMLNodePtr option;
  if (!choice.Length() || FAILED(WriterConfig::Select(m_config.Peek(), u"format", choice, option))) return false;
  const Shown shown(name, props);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::WriterNameSet",
              u"VxWriter::WriterNameSet(%ws, %ws) - FORMAT FOR THE ADDRESS:%ws (protocol %ws)\n", shown.name.c_str(),
              shown.props.c_str(), choice.m_str, protocol.m_str ? protocol.m_str : u"");
  return true;
}

// A format key in the line wins even when its value is empty: the empty text is returned, no
// detection runs, and FormatNodeFind then finds nothing. Detection from the name serves lines
// without the key.
std::u16string CCoVxWriter::FormatOf(BSTR name, BSTR props, const CComBSTR& line) {
  CComBSTR given;
  const bool found = WriterLineValueGet(line, u"format", given);
  const Shown shown(name, props);
  if (found) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::WriterNameSet", u"VxWriter::WriterNameSet(%ws, %ws) - FORMAT:%ws\n",
                shown.name.c_str(), shown.props.c_str(), given.m_str ? given.m_str : u"");
    return given.m_str ? given.m_str : u"";
  }
  const std::u16string detected = WriterFormatDetect(name);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::WriterNameSet",
              u"VxWriter::WriterNameSet(%ws, %ws) - AUTO DETECT FORMAT:%ws\n", shown.name.c_str(), shown.props.c_str(),
              detected.c_str());
  return detected;
}

// Looks through the children of the "format" node for an id equal to the format without regard to
// case; the first match wins. An empty node tells the caller to keep the provider.
XMLNodePtr CCoVxWriter::FormatNodeFind(const std::u16string& format) {
  if (format.empty() || m_config.IsEmpty()) return XMLNodePtr();
  XMLNodePtr type;
  if (!m_config.Peek()->NodeGetByPath(type, u"format", false) || type.IsEmpty()) return XMLNodePtr();
  const std::u16string wanted = Lower(format);
  const int count = XMLParse::ChildCountExcept(type.Peek(), nullptr);
  for (int i = 0; i < count; ++i) {
    XMLNodePtr node = XMLParse::ChildGetExcept(type.Peek(), i, nullptr);
    CComBSTR id;
    if (!node.IsEmpty() && node.Peek()->AttrTextGet(XMLName(u"id"), id) && id.m_str && Lower(id.m_str) == wanted)
      return node;
  }
  return XMLNodePtr();
}

// Makes the format's provider the active one, replacing the old back-end object. The provider
// array must not be empty, which WriterNameSet checks first; otherwise the upper bound of the
// clamp would be -1.
void CCoVxWriter::ProviderChoose(CoXMLNode* format, BSTR name, BSTR props) {
  const Shown shown(name, props);
  const INT requested = XMLParse::PropsIntGet(format, u"provider", 0);
  const INT current = m_nCurrentProvider.load();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::WriterNameSet", u"VxWriter::WriterNameSet(%ws, %ws) - PROVIDER:%d->%d\n",
              shown.name.c_str(), shown.props.c_str(), static_cast<int>(current), static_cast<int>(requested));
  const INT last = static_cast<INT>(m_arrProvidersPtr.size()) - 1;
  // With three providers a request of 7 becomes 2 and a request of -1 becomes 0; a format without
  // the key asks for 0.
  const INT chosen = std::clamp(requested, 0, last);
  if (chosen == current) return;
  const bool external = XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"external_process", FALSE) != 0;
  {
    // Held exclusively over destroy, index change and creation, so ActiveBackendGet, which takes
    // the lock shared, cannot read a provider halfway through the change.
    CRWSynchroLock providers(&m_lockProviders, true);
    if (VxWriterProvider* old = CurrentProvider()) old->Destroy();
    m_nCurrentProvider.store(chosen);
    // A failed creation leaves the active slot empty: the hand-over answers E_NOINTERFACE.
    CurrentProvider()->ObjectCreate(external);
  }
  m_bFormatNoBuffer = XMLParse::PropsBoolGet(format, u"no_buffer", FALSE) != 0;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::WriterNameSet", u"VxWriter::WriterNameSet(%ws, %ws) - PROVIDER SET:%d\n",
              shown.name.c_str(), shown.props.c_str(), static_cast<int>(chosen));
}

// Without a back-end object nothing is stored. Otherwise the name, the line and the restarted file
// counter are set before the back-end is called with the same values.
HRESULT CCoVxWriter::NameHandOver(BSTR name, const CComBSTR& line) {
  CComQIPtr<IVxWriter> backend(ActiveBackendGet());
  if (!backend) return E_NOINTERFACE;
  DestinationNameSet(name);
  m_bsDestProps = line;
  m_nFileCounter = 0;
  XMLParse::PropsStringSet(m_pXMLProps.Peek(), u"stat::writer_config", line.m_str ? line.m_str : u"", true, false);
  return backend->WriterNameSet(name, line);
}

// Switches a running recording to the new destination. A provider that cannot switch answers busy
// at once; one that is not ready yet does so too, unless "switching.wait" is on, which tries again
// every millisecond.
HRESULT CCoVxWriter::NameSwitch(BSTR name, BSTR props) {
  const bool wait = XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"switching.wait", FALSE) != 0;
  for (;;) {
    VxWriterProvider* provider = CurrentProvider();
    if (!provider || !provider->IsSwitchable()) return kBusy;
    // The order matters: the switch is claimed only once the provider is ready, so an unready
    // provider does not leave a claim behind.
    if (provider->SwitchCheck() == S_OK && SwitchingTake()) {
      SYSTEMTIME now{};
      GetLocalTime(&now);
      WCHAR text[64] = {};
      DateTimeToStr(&now, text, 64);
      if (!m_statLast.IsEmpty()) m_statLast.Peek()->AttrStringSet(XMLName(u"switching"), text, true);
      const HRESULT hr = SwitchToFile(name, props, true);
      return FAILED(hr) ? hr : S_OK;
    }
    if (!wait) return kBusy;
    Sleep(1);
  }
}

STDMETHODIMP CCoVxWriter::WriterNameGet(BSTR* _pbsName) {
  CRWSynchroLock lock(&m_lockObject, false, const_cast<char16_t*>(u"WriterNameGet"));
  if (m_arrProvidersPtr.empty()) return kEmpty;
  CComQIPtr<IVxWriter> backend(ActiveBackendGet());
  if (!backend) return E_NOINTERFACE;
  return backend->WriterNameGet(_pbsName);
}

// The copy is made under its own small lock, so the frame path can read the name without taking
// m_lockObject, which WriterNameSet holds for its whole run.
CComBSTR CCoVxWriter::DestinationNameGet() const {
  std::lock_guard lock(m_csDestName);
  return m_bsDestName;
}

void CCoVxWriter::DestinationNameSet(LPCWSTR name) {
  std::lock_guard lock(m_csDestName);
  m_bsDestName = name ? name : u"";
}

// Starts a pause. State and counter change under m_csStart, the lock under which PauseSkip and
// ObjectStart_I read the counter. The counter holds 100 ns units: above 0 is the time left to
// skip, 0 means paused until the next start, and -1 means no skip.
STDMETHODIMP CCoVxWriter::WriterSkip(DOUBLE _dblSkipTime) {
  std::lock_guard start(m_csStart);
  __atomic_store_n(&m_eState, static_cast<LONG>(eVxS_Paused), __ATOMIC_SEQ_CST);
  m_llSkip = WriterSkipUnits(_dblSkipTime);
  return S_OK;
}

LONGLONG CCoVxWriter::SkipCounterGet() {
  std::lock_guard start(m_csStart);
  return m_llSkip;
}

// The returned pointer takes its reference before the shared lock is released, so the object
// outlives a provider change that follows.
CComPtr<IVxObject_I> CCoVxWriter::ActiveBackendGet() {
  CRWSynchroLock providers(&m_lockProviders, false);
  VxWriterProvider* provider = CurrentProvider();
  return provider ? provider->ActiveGet() : nullptr;
}

// ---- the start from the thread pool ----

HRESULT CCoVxWriter::AsyncStartQueue(IUnknown* source) {
  auto* item = new (std::nothrow) AsyncStartItem{static_cast<CComObject<CCoVxWriter>*>(this), source};
  if (!item) return E_OUTOFMEMORY;
  if (QueueUserWorkItem(&CCoVxWriter::AsyncStartProc, item, WT_EXECUTEDEFAULT)) return S_OK;
  // The error is read before the delete, which could overwrite it. An error code of 0 would turn
  // into S_OK, hence E_FAIL below.
  const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
  delete item;
  return FAILED(hr) ? hr : E_FAIL;
}

DWORD WINAPI CCoVxWriter::AsyncStartProc(LPVOID item) {
  if (!item) return 0;
  auto* start = static_cast<AsyncStartItem*>(item);
  start->writer->ObjectStart_I(start->source);
  delete start;
  return 0;
}
