/*
 * Builds a writer object, holds it together while it lives and takes it apart again.
 * FinalConstruct sets up the WM and encoder back-ends on threads of their own and the RTMP one on
 * the calling thread, then joins them and appends the resulting providers in a fixed order,
 * because a provider's position in the list is the index that its merged formats carry. The
 * configuration node is shared: the encoder's catalog fills it first, the other catalogs are
 * merged in, and the configuration file and persistence later read and change the same tree.
 * FinalRelease saves that tree, closes the recording and stops the queue thread before it destroys
 * the providers.
 */
#include "CoVxWriter.h"

#include <mutex>
#include <thread>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "CoVxStreamWM_I.h"
#include "CoVxStream_I.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "VxWriterCatalog.h"
#include "VxWriterDefaults.h"
#include "VxWriterParams.h"
#include "XML/XMLProps.h"

using XMLParse::XMLName;

namespace {
constexpr char kSource[] = "Objects\\VxWriter\\CoVxWriter";
// The Win32 code 1067 (0x42B) in HRESULT form. The cast is needed because the literal does not fit
// a signed 32-bit HRESULT.
constexpr HRESULT kHostEnded = static_cast<HRESULT>(0x8007042B);  // ERROR_PROCESS_ABORTED
constexpr DWORD kWorkerStopMs = 5000;

// Keeps the low 32 bits of a pointer for the "%08X" trace lines: 0x00007FF612345678 is logged as
// 12345678. It serves as a label and cannot be turned back into a pointer on 64-bit builds.
UINT Low32(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// The lock and the slot are function-local statics, so they are constructed on first use and
// BackendMakersSet also works during static initialisation of another module.
std::mutex& MakersLock() {
  static std::mutex lock;
  return lock;
}
CCoVxWriter::BackendMakers& MakersSlot() {
  static CCoVxWriter::BackendMakers makers;
  return makers;
}

// Runs `work` on a thread of its own in the multithreaded apartment.
template <class Fn>
std::thread MtaThread(Fn work) {
  return std::thread([work = std::move(work)]() mutable {
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    work();
    // Only a successful CoInitializeEx is balanced; S_FALSE counts as success and needs its
    // CoUninitialize too. The work itself runs even when the initialisation failed.
    if (SUCCEEDED(co)) CoUninitialize();
  });
}

// The format list of a provider over given objects, parsed into a node "formats".
XMLNodePtr ProviderFormats(VxWriterProvider* provider) {
  const CComBSTR list = provider->SupportedList();
  return CatalogParse(list, u"formats");
}

// Keys the props whose names ask for a back-end object's process id.
enum class PidKey { None, Active, Standby };
// Compares without regard to case, with or without the "object::" prefix; a null key gives None,
// which sends PropsGet to the generic routing.
PidKey PidKeyOf(LPCWSTR key) {
  if (!key) return PidKey::None;
  for (LPCWSTR name : {u"vxserver_pid", u"object::vxserver_pid"})
    if (_wcsicmp(key, name) == 0) return PidKey::Active;
  for (LPCWSTR name : {u"vxserver_pid.previous", u"object::vxserver_pid.previous"})
    if (_wcsicmp(key, name) == 0) return PidKey::Standby;
  return PidKey::None;
}

}  // namespace

HRESULT NamedEventCreateUnique(CComBSTR& base, HANDLE* handle) {
  // The bound keeps the last ++n at 2147483647, so the counter cannot overflow, and the longest
  // suffix, "__2147483646", has 12 characters and fits the buffer of 16.
  for (LONG n = 0; n <= 2147483646; ++n) {
    WCHAR number[16] = {};
    _snwprintf_s(number, 16, _TRUNCATE, u"__%d", static_cast<int>(n));
    CComBSTR name(base);
    if (FAILED(name.Append(number))) return E_OUTOFMEMORY;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
    if (!event) return HRESULT_FROM_WIN32(GetLastError());
    // CreateEventW also succeeds for a name that is in use and then returns a handle to the
    // existing event. That handle must be closed and the next number tried, or two owners would
    // share one event.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(event);
      continue;
    }
    // `base` is replaced only once the event exists, so a failed call leaves the caller's name as
    // it was. With base "__thread_ID__12" and suffix 0 already taken, the result is
    // "__thread_ID__12__1".
    base.Attach(name.Detach());
    if (handle)
      *handle = event;
    else
      CloseHandle(event);
    return S_OK;
  }
  return E_FAIL;
}

void CCoVxWriter::BackendMakersSet(BackendMakers makers) {
  std::lock_guard guard(MakersLock());
  MakersSlot() = std::move(makers);
}

CCoVxWriter::CCoVxWriter()
    : m_convert("CCoVxWriter", [this](LPCWSTR key, CComBSTR& value) { return TextSettingFound(key, value); }) {
  // The defaults are declared here so that they are in place before FinalConstruct loads the
  // registry settings and reads single properties.
  WriterDefaultsDeclare(m_pXMLProps.Peek());
  m_statClosed = XMLParse::XMLNodeNew(u"stat");
  m_tcOutput.eTCFlags = eVxTCF_Invalid;
  // Manual-reset and initially signalled, since the frame queue starts out empty and has space.
  m_hSpaceEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Channel 0 has its state from the start.
  m_channels.push_back(std::make_unique<WriterChannelState>());
}

CCoVxWriter::~CCoVxWriter() {
  // The stop event is created in FinalConstruct, so it is still null when construction failed
  // before that step.
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  if (m_hSpaceEvent) CloseHandle(m_hSpaceEvent);
}

// ---- the back-ends ----

CCoVxWriter::ProviderPtr CCoVxWriter::FfmpegProviderMake(bool external) {
  auto provider = std::make_unique<VxWriterProvider>(this, CLSID_VxWriterFFM, u"FFMWriter");
  HRESULT hr = provider->ObjectCreate(external);
  // A host that started and yielded no object (objects do not cross processes here) is treated
  // as one that ended: without the retry a machine with a host would lose the encoder module.
  if (external && (hr == kHostEnded || hr == E_FAIL)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxWriter::StartFfmpegInit",
                u"Failed create external process, maybe due to bug inside 'MFXInit', fallback to 'external_process=false'");
    // The second result replaces the first and alone decides whether a provider is returned. Other
    // failures of the external start are not retried.
    hr = provider->ObjectCreate(false);
  }
  if (FAILED(hr)) return nullptr;
  return provider;
}

CCoVxWriter::ProviderPtr CCoVxWriter::RtmpProviderMake() {
  CComPtr<IUnknown> output;
  if (FAILED(CCoVxStreamRTMP_I::Create(&output.p)) || !output) return nullptr;
  auto provider = std::make_unique<VxWriterProvider>(this, output, nullptr, u"RTMP");
  // An output that reports no formats gives no provider, so it takes up no index in the provider
  // list.
  if (FAILED(provider->SupportedListSync(output)) || !provider->SupportedList().Length()) return nullptr;
  return provider;
}

CCoVxWriter::ProviderPtr CCoVxWriter::WmProviderMake() {
  CComPtr<IUnknown> first, second;
  if (FAILED(CCoVxStreamWM_I::Create(&first.p)) || FAILED(CCoVxStreamWM_I::Create(&second.p))) return nullptr;
  auto provider = std::make_unique<VxWriterProvider>(this, first, second, u"WM");
  if (FAILED(provider->SupportedListSync(first)) || !provider->SupportedList().Length()) return nullptr;
  return provider;
}

void CCoVxWriter::ProviderAppend(ProviderPtr provider, bool merge, bool noBuffer) {
  if (!provider) return;
  // The raw pointer is taken first because `provider` is null after the move; the list owns the
  // object from then on.
  VxWriterProvider* added = provider.get();
  m_arrProvidersPtr.push_back(std::move(provider));
  if (!merge) return;
  XMLNodePtr formats = ProviderFormats(added);
  // The index is the position just filled, and a back-end that is absent leaves no gap. With the
  // encoder present RTMP gets 1 and WM 2; without it they get 0 and 1.
  CatalogFormatsMerge(m_config.Peek(), formats.Peek(), static_cast<int>(m_arrProvidersPtr.size()) - 1, noBuffer);
}

void CCoVxWriter::StatNodesSetup() {
  XMLNodePtr stat;
  m_pXMLProps.Peek()->NodeGetByPath(stat, u"stat", true);
  m_pXMLProps.Peek()->NodeGetByPath(m_statTotal, u"stat::total", true);
  m_pXMLProps.Peek()->NodeGetByPath(m_statLast, u"stat::last", true);
  for (XMLNodePtr* node : {&m_statTotal, &m_statLast}) {
    if (node->IsEmpty()) continue;
    node->Peek()->AttrIntSet(XMLName(u"breaks"), 0, true);
    node->Peek()->AttrIntSet(XMLName(u"frames_dropped"), 0, true);
  }
}

HRESULT CCoVxWriter::StopEventCreate() {
  WCHAR base[64] = {};
  // The name is built from the id of the thread that runs FinalConstruct, the same thread that
  // StopEventPublish later writes to "__thread_ID__".
  _snwprintf_s(base, 64, _TRUNCATE, u"__thread_ID__%u", static_cast<unsigned>(GetCurrentThreadId()));
  m_bsStopEventName = base;
  return NamedEventCreateUnique(m_bsStopEventName, &m_hStopEvent);
}

void CCoVxWriter::StopEventPublish() {
  WCHAR thread[16] = {};
  _snwprintf_s(thread, 16, _TRUNCATE, u"%u", static_cast<unsigned>(GetCurrentThreadId()));
  m_pXMLProps.Peek()->AttrStringSet(XMLName(u"__writer_stop_event_name__"), m_bsStopEventName, true);
  m_pXMLProps.Peek()->AttrStringSet(XMLName(u"__thread_ID__"), thread, true);
}

CCoVxWriter::ProviderPtr CCoVxWriter::FfmpegSetUp(const BackendMakers& makers, bool external,
                                                  const XMLNodePtr& config) {
  ProviderPtr provider = makers.ffmpeg ? makers.ffmpeg(this, external) : FfmpegProviderMake(external);
  // The catalog's top-level elements ("formats", "video_codecs", "audio_codecs") become children
  // of the configuration root, which the clean-up then rearranges.
  const CComBSTR list = provider ? provider->SupportedList() : CComBSTR();
  // Parsing happens only with a non-empty list and a valid node, and the clean-up only after a
  // successful parse. A failed parse still returns the provider.
  if (list.Length() && !config.IsEmpty() && SUCCEEDED(config.Peek()->ParseElement(list, nullptr, true)))
    CatalogCleanUp(config.Peek());
  return provider;
}

HRESULT CCoVxWriter::FinalConstruct() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::FinalConstruct", u"(%08X)", Low32(this));
  HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
  if (FAILED(hr)) return hr;
  BackendMakers makers;
  {
    // The makers are copied under the lock, so a later BackendMakersSet does not affect a
    // construction already under way, and the lock is not held while the back-ends are built.
    std::lock_guard guard(MakersLock());
    makers = MakersSlot();
  }
  ProviderPtr wm, ffmpeg;
  // Starts before the registry settings are loaded; WmProviderMake reads none of them. A
  // replacement maker also runs on this thread, at the same time as the steps below.
  std::thread wmThread = MtaThread([&] { wm = makers.wm ? makers.wm(this) : WmProviderMake(); });
  VzAdivod::LoadFromRegistry(m_pXMLProps, kRegistryKey, VzAdivod::eLM_Attributes);
  CComBSTR name;
  XMLParse::PropsGetStr(m_pXMLProps.Peek(), u"object_name", name);
  ObjectNameSet(name);
  XMLNodePtr config;
  m_pXMLProps.Peek()->NodeGetByPath(config, u"config", true);
  // Read after the registry load, so that a stored "external_process" takes effect, and before the
  // encoder thread starts, which receives it as a copy.
  const bool external = XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"external_process", FALSE) != 0;
  std::thread ffmpegThread = MtaThread([&] { ffmpeg = FfmpegSetUp(makers, external, config); });
  ProviderPtr rtmp = makers.rtmp ? makers.rtmp(this) : RtmpProviderMake();
  StatNodesSetup();
  hr = StopEventCreate();
  // Both threads write to locals of this function through references, so they are joined before
  // any return. Destroying a std::thread that is still joinable would also end the process.
  ffmpegThread.join();
  wmThread.join();
  if (FAILED(hr)) return hr;
  m_arrProvidersPtr.reserve(3);
  // Not merged here, because FfmpegSetUp has already parsed this catalog into `config`.
  ProviderAppend(std::move(ffmpeg), false, false);
  // Must come before the next two appends, which merge their formats into m_config.
  m_config = config;
  AdivodNodeSet(config);
  ProviderAppend(std::move(rtmp), true, true);
  ProviderAppend(std::move(wm), true, false);
  // Loaded after the catalogs are merged, so the file's values are applied to the complete format
  // tree.
  if (XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"config.load", FALSE)) ConfigLoad_I();
  StopEventPublish();
  m_worker.StartThread(this);
  OutputTimecodeReset();
  return m_arrProvidersPtr.empty() ? E_FAIL : S_OK;
}

void CCoVxWriter::FinalRelease() {
  // Saving is on by default while loading is off, but without a "config.path" ConfigSave_I writes
  // nothing. A failed save does not hold up the release.
  if (XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"config.save", TRUE)) ConfigSave_I();
  ObjectClose();
  // The queue thread hands frames to the providers' back-ends, so it is stopped before they are
  // destroyed.
  m_worker.StopThread(kWorkerStopMs, true);
  for (ProviderPtr& provider : m_arrProvidersPtr)
    if (provider) provider->Destroy();
  m_arrProvidersPtr.clear();
  SchedulerClose_I();
  m_convert.Release();
  m_cpMarshaler.Release();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::FinalRelease", u"(%08X)", Low32(this));
}

// ---- providers ----

VxWriterProvider* CCoVxWriter::CurrentProvider() {
  // The index starts at 0, so the first provider is current until a destination chooses another. A
  // negative index or one past the end gives null.
  const INT index = m_nCurrentProvider.load();
  return index >= 0 ? ProviderGet(static_cast<size_t>(index)) : nullptr;
}

bool CCoVxWriter::SwitchingTake() {
  // Of several callers at once only one changes the flag from false to true and gets true; it
  // stays taken until it is reset, as ProviderSwitchDone does.
  bool expected = false;
  return m_bSwitching.compare_exchange_strong(expected, true);
}

void CCoVxWriter::ProviderFileClosed(LPCWSTR destination) { OnFileClose(destination); }

void CCoVxWriter::ProviderSwitchDone() {
  m_bSwitching.store(false);
  static constexpr LPCWSTR kSwitching[] = {u"switching", nullptr};
  if (!m_statLast.IsEmpty()) m_statLast.Peek()->AttrRemove(kSwitching);
}

STDMETHODIMP CCoVxWriter::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  const PidKey key = PidKeyOf(_bsPropName);
  VxWriterProvider* provider = key == PidKey::None ? nullptr : CurrentProvider();
  // Without a current provider even the process id keys go through the generic routing, which then
  // decides the result.
  if (!provider) return Props::PropsGet(_bsPropName, _pbsPropValue);
  if (!_pbsPropValue) return E_POINTER;
  const DWORD pid = key == PidKey::Active ? provider->ActivePid() : provider->StandbyPid();
  WCHAR text[16] = {};
  _snwprintf_s(text, 16, _TRUNCATE, u"%u", static_cast<unsigned>(pid));
  *_pbsPropValue = SysAllocString(text);
  return *_pbsPropValue ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCoVxWriter::BackendPropsGet(LPCWSTR props, CComBSTR& out) {
  if (m_config.IsEmpty()) return E_UNEXPECTED;
  const std::u16string line = BackendParamsBuild(m_config.Peek(), m_pXMLProps.Peek(), props);
  out = line.c_str();
  // An empty line still gives a non-null string, so null here means that the allocation failed.
  return out.m_str ? S_OK : E_OUTOFMEMORY;
}

// ---- frames ----

HRESULT CCoVxWriter::FormatConvertToArray(IUnknown* frame, std::vector<CComPtr<IUnknown>>& out, bool force) {
  VX_VID_PROPS wanted{};
  using Formats = IVxFormatImpl<CCoVxWriter, IVxFormat>;
  VX_AV_PROPS target{};
  // Only the video format is asked for, so the audio part of `target` stays zero. When no format
  // is set, Convert gets a null request.
  const bool requested = SUCCEEDED(Formats::FormatVideoGet(eVxFT_Convert, &wanted, nullptr, nullptr));
  target.vidProps = wanted;
  CVxFormatConvert::FrameList converted;
  const HRESULT hr = m_convert.Convert(frame, requested ? &target : nullptr, target, converted, 1.0, force);
  // S_FALSE means that no conversion was needed: the input frame is appended with its own
  // reference, and the caller can tell this case by the result.
  if (hr == S_FALSE) {
    out.emplace_back(frame);
    return hr;
  }
  for (CComPtr<IUnknown>& made : converted) out.push_back(made);
  return hr;
}

// ---- the configuration file ----

CComBSTR CCoVxWriter::ConfigFilePath_I() {
  CComBSTR path;
  XMLParse::PropsGetStr(m_pXMLProps.Peek(), u"config.path", path);
  if (!path.Length()) return CComBSTR();
  WCHAR module[4096] = {};
  ModulePathGet(module, 4096);
  return ConfigPathResolve(path, module);
}

HRESULT CCoVxWriter::ConfigLoad_I() {
  const CComBSTR path = ConfigFilePath_I();
  if (!path.Length() || m_config.IsEmpty()) return S_FALSE;
  // The file is read into a separate node, so a load that fails leaves the live configuration
  // untouched.
  XMLNodePtr loaded = XMLParse::XMLNodeNew(u"config");
  if (loaded.IsEmpty()) return E_OUTOFMEMORY;
  const HRESULT hr = XMLNodeLoadFromFile(loaded.Peek(), path);
  if (FAILED(hr)) return hr;
  WriterConfigMerge(loaded.Peek(), m_config.Peek());
  return S_OK;
}

HRESULT CCoVxWriter::ConfigSave_I() {
  const CComBSTR path = ConfigFilePath_I();
  if (!path.Length() || m_config.IsEmpty()) return S_FALSE;
  XMLNodePtr file = XMLParse::XMLNodeNew(u"config");
  if (file.IsEmpty()) return E_OUTOFMEMORY;
  HRESULT hr = WriterConfigCopy(m_config.Peek(), file.Peek());
  if (FAILED(hr)) return hr;
  const bool utf16 = XMLParse::PropsIntGet(m_pXMLProps.Peek(), u"config.unicode", 0) != 0;
  return file.Peek()->NodeSaveFile(path, utf16, nullptr);
}

bool CCoVxWriter::IsNoBuffer() {
  return WriterIsNoBuffer(m_multi.InUse(), m_bFormatNoBuffer, m_pXMLProps.Peek());
}

bool CCoVxWriter::SrtBuffersCheck(LPCWSTR destination) {
  VxWriterProvider* provider = CurrentProvider();
  // With no provider the back-end is null, and the rule is still evaluated from the properties and
  // the destination.
  CComPtr<IVxObject_I> backend = provider ? provider->ActiveGet() : nullptr;
  return WriterSrtBuffersApply(m_pXMLProps.Peek(), destination, backend);
}

// ---- persistence: the configuration tree and nothing else ----

HRESULT CCoVxWriter::PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR, const XMLNodePtr&) {
  if (m_config.IsEmpty()) return E_UNEXPECTED;
  return WriterConfigCopy(m_config.Peek(), config.Peek());
}

HRESULT CCoVxWriter::PersistLoadDocument_I(const XMLNodePtr& root, LPCWSTR, const XMLNodePtr&) {
  if (m_config.IsEmpty()) return E_UNEXPECTED;
  // Merges into the existing tree, as ConfigLoad_I does, instead of replacing the node, which the
  // property tree and the Adivod part were also given.
  WriterConfigMerge(root.Peek(), m_config.Peek());
  return S_OK;
}
