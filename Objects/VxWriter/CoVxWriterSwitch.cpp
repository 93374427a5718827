// File switching of a running recording: a request (a new destination while recording, or the
// thread pool's work item) prepares the next file in the provider's standby slot and marks where
// the switch happens; the switch itself runs in frame order (the queue thread at its marker, or
// the next frame in direct mode, or at once at a file's split point). Following files take the
// destination name with a four-digit counter.
#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "Base/VxUrlMask.h"
#include "Base/VxWriteTargets.h"
#include "CoVxWriter.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

using XMLParse::XMLName;

namespace {
constexpr char kSource[] = "Objects\\VxWriter\\CoVxWriterSwitch";
constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);  // ERROR_BUSY

// A network address: the text before the first ":" is followed by "//".
bool IsNetworkAddress(LPCWSTR name) {
  if (!name) return false;
  const std::u16string text(name);
  const size_t colon = text.find(u':');
  return colon != std::u16string::npos && text.compare(colon + 1, 2, u"//") == 0;
}

// The provider refuses to prepare or switch: it has no standby slot or a switch still runs.
bool IsRefusal(HRESULT hr) { return hr == E_NOTIMPL || hr == kBusy; }

std::u16string Text(LPCWSTR s) { return s ? s : u""; }
}  // namespace

CComBSTR CCoVxWriter::NextFileName(LPCWSTR base) {
  std::u16string stem = Text(base);
  std::u16string extension;
  for (size_t i = stem.size(); i-- > 1;) {
    const char16_t c = stem[i];
    if (c == u'/' || c == u'\\' || c == u':') break;
    if (c == u'.') {
      extension = stem.substr(i + 1);
      stem.resize(i);
      break;
    }
  }
  ++m_nFileCounter;
  WCHAR number[32] = {};
  _snwprintf_s(number, 32, _TRUNCATE, u"_%04d", static_cast<int>(m_nFileCounter));
  stem += number;
  if (!extension.empty()) stem += u"." + extension;
  return CComBSTR(stem.c_str());
}

std::u16string CCoVxWriter::NextFileRefusal(LPCWSTR name) const {
  std::unique_lock bounds(m_csBounds);
  const bool refuseLinks = m_bRefuseLinks;
  const bool bound = !m_writeRootsText.empty();
  const std::vector<std::u16string> roots = m_writeRoots;
  bounds.unlock();
  if (bound) {
    if (const std::filesystem::path outside = WriteTargetOutsideFile(Text(name), roots); !outside.empty())
      return u"the next file " + outside.u16string() + u" lies outside the write roots";
  }
  if (refuseLinks) {
    if (const std::u16string linked = WriteTargetLinkedFile(Text(name)); !linked.empty())
      return u"the next file " + linked + u" is a symbolic link";
  }
  return {};
}

bool CCoVxWriter::PartRefused(LPCWSTR next) {
  const std::u16string refusal = NextFileRefusal(next);
  if (refusal.empty()) return false;
  VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxWriter::SwitchToFile", u"###Err### (%ws) %ws: the recording ends",
              MaskUrl(Text(DestinationNameGet()).c_str()).c_str(), refusal.c_str());
  ProviderSwitchDone();
  RecordingFail(E_ACCESSDENIED);
  return true;
}

HRESULT CCoVxWriter::SwitchToFile(BSTR name, BSTR props, bool request) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::SwitchToFile", u"SwitchToFile(%ws, %ws, %d)",
              MaskUrl(Text(name).c_str()).c_str(), MaskUrlsInLine(Text(props).c_str()).c_str(), request ? 1 : 0);
  VxWriterProvider* provider = CurrentProvider();
  if (!provider) {
    ProviderSwitchDone();
    return E_UNEXPECTED;
  }
  CoXMLNode* root = m_pXMLProps.Peek();
  const bool external = XMLParse::PropsBoolGet(root, u"external_process", FALSE) != 0;
  const bool sync = XMLParse::PropsBoolGet(root, u"writer.sync_switch", FALSE) != 0;
  if (request) {
    // ---- request: the next name, the properties, the preparation and the switch point ----
    CComBSTR next;
    const CComBSTR destination = DestinationNameGet();
    const bool renamed = name && *name && Text(name) != Text(destination);
    if (renamed) {
      next = name;
    } else if (IsNetworkAddress(destination)) {
      next = destination;
    } else {
      next = NextFileName(destination);
    }
    // A refused name never becomes the destination: the stop names the file that was written.
    if (PartRefused(next)) return E_ACCESSDENIED;
    if (renamed) {
      m_nFileCounter = 0;
      DestinationNameSet(name);
    }
    XMLParse::PropsStringSet(root, u"writer.sync_switch.name", next, true, false);
    if (props && *props) {
      CComBSTR line;
      if (SUCCEEDED(BackendPropsGet(props, line))) {
        m_bsDestProps = line;
        XMLParse::PropsStringSet(root, u"stat::writer_config", line.m_str ? line.m_str : u"", true, false);
      }
    }
    HRESULT hr = S_FALSE;
    if (!sync) {
      hr = provider->InitNext(m_cpSource, next, m_bsDestProps, external);
      if (IsRefusal(hr)) {
        XMLParse::PropsRemove(root, u"writer.sync_switch.name");
        ProviderSwitchDone();
        return hr;
      }
    }
    if (IsNoBuffer()) {
      m_bSwitchOnNext.store(true);
    } else {
      std::lock_guard queue(m_csQueue);
      m_deqFrames.push_back(QueuedFrame{});
      m_worker.WakeThread();
    }
    return hr;
  }
  // ---- perform: switch to the standby slot ----
  CComBSTR next;
  XMLParse::PropsGetStr(root, u"writer.sync_switch.name", next);
  XMLParse::PropsRemove(root, u"writer.sync_switch.name");
  // A network address is kept at every switch, as a request keeps it.
  const CComBSTR destination = DestinationNameGet();
  const bool sameName = provider->PreparedName().Length() || IsNetworkAddress(destination);
  if (!next.Length()) next = sameName ? destination : NextFileName(destination);
  if (PartRefused(next)) return E_ACCESSDENIED;
  std::lock_guard events(m_csSwitchEvents);
  // The file this switch ends keeps its own copy until its close (which may come on this thread,
  // from within the switch); a refused switch leaves a previous one's copy as it was.
  XMLNodePtr previous = m_statSwitched;
  m_statSwitched = StatsLastCopy();
  HRESULT hr = S_OK;
  {
    CRWSynchroLock providers(&m_lockProviders, true);
    hr = provider->SwitchNext(m_cpSource, next, m_bsDestProps, external, sync);
  }
  if (FAILED(hr)) {
    // The recording goes on in the current file, and a later switch may be tried again.
    m_statSwitched = previous;
    ProviderSwitchDone();
    return hr;
  }
  static constexpr LPCWSTR kCopied[] = {u"rate_control", u"qvcodecs.enabled", u"qvcodecs.gpu_frame_encoding", nullptr};
  CComPtr<IVxObject_I> backend = ActiveBackendGet();
  XMLNodePtr tree = m_pXMLProps;  // the copy takes the reference it is given
  XMLCopyVxProps(tree, backend, kCopied, nullptr, false);
  if (m_multi.State() == eMultyChannelsState::Ready) {
    XMLNodePtr info = m_multi.Structure_Get();
    if (!info.IsEmpty()) XMLCopyVxProps(info, backend, nullptr, u"multiple-senders-info::", true);
  }
  m_statLast.Peek()->AttrRemove();
  const INT pid = static_cast<INT>(provider->ActivePid());
  m_statLast.Peek()->AttrIntSet(XMLName(u"server_pid"), pid, true);
  m_statTotal.Peek()->AttrIntSet(XMLName(u"server_pid"), pid, true);
  m_statTotal.Peek()->AttrStringSet(XMLName(u"path"), next, true);
  FileCorrectorsReset();
  EventRaise(u"switch", next);
  VxStat::StatSet(m_statTotal.Peek(), u"switch_count", 1);
  return hr;
}

void CCoVxWriter::SplitPointReached() {
  const INT limit = XMLParse::PropsIntGet(m_pXMLProps.Peek(), u"max_switch_count", 0);
  if (limit > 0 && XMLParse::PropsIntGet(m_statTotal.Peek(), u"switch_count", 0) + 1 >= limit) {
    StateSet(eVxS_Stopped);
    StatsClosedCopy();
    EventRaise(u"max-switch", u"");
    SelfCloseQueue();
    return;
  }
  VxWriterProvider* provider = CurrentProvider();
  if (provider && !provider->IsSwitchable()) {
    // Its switch would be refused every frame: the file goes on past max_duration.
    if (!m_bSplitRefusedLogged)
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxWriter::SplitPointReached",
                  u"(%ws) the provider %ws cannot switch files: max_duration is not applied",
                  MaskUrl(Text(DestinationNameGet()).c_str()).c_str(), provider->Name());
    m_bSplitRefusedLogged = true;
    return;
  }
  if (!SwitchingTake()) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WCHAR text[64] = {};
  DateTimeToStr(&now, text);
  m_statLast.Peek()->AttrStringSet(XMLName(u"switching"), text, true);
  SwitchToFile(nullptr, nullptr, false);
}

void CCoVxWriter::OnFileClose(LPCWSTR file) {
  std::lock_guard events(m_csSwitchEvents);
  // A switch's close comes before any other of the provider (its stop waits for the switch), so a
  // copy a switch left is this file's; else the stop's (or the failure's) copy is.
  XMLNodePtr closed = m_statSwitched.IsEmpty() ? m_statClosed : m_statSwitched;
  m_statSwitched = XMLNodePtr();
  EventRaise(u"file-close", file);
  if (closed.IsEmpty()) return;
  closed.Peek()->AttrStringSet(XMLName(u"file"), file ? file : u"", true);
  CComBSTR line;
  static_cast<IVxAttributes*>(closed.Peek())->AttributesSave(&line);
  EventRaise(u"file-close-info", line);
}
