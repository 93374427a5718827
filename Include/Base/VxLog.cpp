#include "Base/VxLog.h"

#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <unistd.h>

#include "Base/VxModuleUtils.h"
#include "Base/VxStrUtil.h"
#include "Base/VxSynchro.h"
#include "WinAPI/SysReport.h"

#include "P7_Client.h"
// The entry points are called through our own pointer types: they must stay those of the module.
static_assert(std::is_same_v<PFN_P7_Set_Crash_Handler, fnP7_Set_Crash_Handler>);
static_assert(std::is_same_v<PFN_P7_Client_Get_Shared, fnP7_Client_Get_Shared>);
static_assert(std::is_same_v<PFN_P7_Client_Create, fnP7_Client_Create>);
static_assert(std::is_same_v<PFN_P7_Client_Share, fnP7_Client_Share>);
static_assert(std::is_same_v<PFN_P7_Trace_Get_Shared, fnP7_Trace_Get_Shared>);
static_assert(std::is_same_v<PFN_P7_Trace_Create, fnP7_Trace_Create>);
static_assert(std::is_same_v<PFN_P7_Trace_Share, fnP7_Trace_Share>);
static_assert(std::is_same_v<PFN_P7_Trace_Register_Thread, fnP7_Trace_Register_Thread>);
static_assert(std::is_same_v<PFN_P7_Trace_Register_Module, fnP7_Trace_Register_Module>);
static_assert(std::is_same_v<PFN_P7_Trace_Add, fnP7_Trace_Add>);
static_assert(std::is_same_v<PFN_P7_Trace_Unregister_Thread, fnP7_Trace_Unregister_Thread>);
static_assert(std::is_same_v<PFN_P7_Trace_Release, fnP7_Trace_Release>);
static_assert(std::is_same_v<PFN_P7_Client_Release, fnP7_Client_Release>);

namespace {

constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Corvane\\Quorvel\\QvFactory\\ZrLog";
constexpr const char16_t* kTraceModuleName = u"Corvane.ZrLog.x64.dll";

std::atomic<DWORD> g_monitorPeriodMs{5000};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; }

// Case-insensitive (ASCII) substring test.
bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (corvane::win::AsciiCaseCompare(text.substr(i, part.size()), part) == 0) return true;
  return false;
}

std::u16string_view ViewOf(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// The server process runs an executable whose name contains "vxserver"; its process name holds it.
bool IsServerProcess(const char16_t* processName) { return ContainsNoCase(ViewOf(processName), u"vxserver"); }

// The text after the last folder separator.
std::u16string FileNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string ModulePath(HMODULE module) {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::u16string();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The trace module lies beside the frame factory's server; else it is looked up by name.
HMODULE LoadTraceModule() {
  const std::u16string server = RuntimeModulePathGet();
  // The folder is the text before the last separator (the whole value when there is none).
  const size_t slash = server.find_last_of(u"\\/");
  const std::u16string folder = PathFolderGet(server.c_str());
  HMODULE module = nullptr;
  if (!folder.empty()) {
    const char16_t separator = slash == std::u16string::npos ? u'\\' : server[slash];
    module = LoadLibraryW((folder + separator + kTraceModuleName).c_str());
  }
  if (!module) module = LoadLibraryW(kTraceModuleName);
  return module;
}

template <class Pfn>
void LookUp(HMODULE module, const char* name, Pfn* out) {
  *out = reinterpret_cast<Pfn>(GetProcAddress(module, name));
}

// Releases and closes the per-process opening mutex on every way out.
class OpeningMutex {
 public:
  explicit OpeningMutex(const char16_t* name) : m_h(CreateMutexW(nullptr, FALSE, name)) {
    if (!m_h) return;
    const DWORD wait = WaitForSingleObject(m_h, INFINITE);
    m_owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  }
  ~OpeningMutex() {
    if (!m_h) return;
    if (m_owned) ReleaseMutex(m_h);
    CloseHandle(m_h);
  }
  OpeningMutex(const OpeningMutex&) = delete;
  OpeningMutex& operator=(const OpeningMutex&) = delete;

 private:
  HANDLE m_h;
  bool m_owned = false;
};

std::u16string Hyphens78() { return std::u16string(78, u'-'); }

}  // namespace

// ---- settings and names ----

CComBSTR LogSettingGet(const char16_t* key) {
  std::u16string buffer(4095, u'\0');
  for (;;) {
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    const LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, key, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
    if (r == ERROR_SUCCESS) return CComBSTR(buffer.c_str());
    if (r == ERROR_MORE_DATA) {
      const size_t asked = bytes / sizeof(char16_t) + 1;
      buffer.resize(asked > buffer.size() ? asked : buffer.size() * 2);
      continue;
    }
    if (r == ERROR_UNSUPPORTED_TYPE) {
      DWORD number = 0;
      DWORD size = sizeof(number);
      if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, key, RRF_RT_REG_DWORD, nullptr, &number, &size) !=
          ERROR_SUCCESS)
        return CComBSTR(u"");
      CComBSTR text;
      BstrFormat(text, u"%d", static_cast<INT>(number));
      return text;
    }
    return CComBSTR(u"");
  }
}

INT LogSettingNumber(const char16_t* text, INT defaultValue) {
  if (!text || !*text) return defaultValue;
  char16_t* end = nullptr;
  double value = wcstod(text, &end);
  if (end && *end == u'%') value /= 100;
  // Truncated toward zero; out-of-range values are clamped rather than left undefined.
  if (!(value < 2147483647.0)) return value != value ? 0 : 2147483647;
  if (!(value > -2147483648.0)) return -2147483647 - 1;
  return static_cast<INT>(value);
}

bool LogModulesMatch(const char16_t* moduleName, const char16_t* modules) {
  const std::u16string_view list = ViewOf(modules);
  if (list.empty()) return false;
  if (ContainsNoCase(list, u"all")) return true;
  const std::u16string_view name = ViewOf(moduleName);
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(u',', start);
    std::u16string_view entry = list.substr(start, comma == std::u16string_view::npos ? list.npos : comma - start);
    while (!entry.empty() && IsBlank(entry.front())) entry.remove_prefix(1);
    while (!entry.empty() && IsBlank(entry.back())) entry.remove_suffix(1);
    if (!entry.empty() && ContainsNoCase(name, entry)) return true;
    if (comma == std::u16string_view::npos) return false;
    start = comma + 1;
  }
}

void LogNamesMake(const char16_t* modulePath, const char16_t* executablePath, LONGLONG pid, LONGLONG parentPid,
                  CComBSTR& moduleName, CComBSTR& processName) {
  const std::u16string module = FileNameOf(std::u16string(ViewOf(modulePath)));
  std::u16string executable = FileNameOf(std::u16string(ViewOf(executablePath)));
  for (char16_t& c : executable)
    if (c == u' ') c = u'_';
  if (IsServerProcess(executable.c_str())) {
    if (parentPid > 0) BstrFormat(processName, u"%I64d_%ws", parentPid, executable.c_str());
    else BstrFormat(processName, u"%ws", executable.c_str());
    BstrFormat(moduleName, u"%ws", module.c_str());
  } else {
    BstrFormat(moduleName, u"%I64d_%ws", pid, module.c_str());
    BstrFormat(processName, u"%ws", executable.c_str());
  }
}

void LogNamesGet(CComBSTR& moduleName, CComBSTR& processName) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&LogNamesGet), &self);
  // The kernel keeps the parent of every process; 0 would mean none.
  LogNamesMake(ModulePath(self).c_str(), ModulePath(nullptr).c_str(), GetCurrentProcessId(), getppid(), moduleName,
               processName);
}

CComBSTR LogClientArgs(INT pool, INT verbosity, const char16_t* path, const char16_t* fileName,
                       const char16_t* roll, const char16_t* files) {
  char16_t dir[512] = u"", name[512] = u"", rollArg[512] = u"", filesArg[512] = u"";
  if (path && *path) _snwprintf_s(dir, 512, _TRUNCATE, u" /P7.Dir=%ws", path);
  _snwprintf_s(name, 512, _TRUNCATE, u" /P7.FileName=%ws", fileName ? fileName : u"");
  _snwprintf_s(rollArg, 512, _TRUNCATE, u" /P7.Roll=%ws", roll && *roll ? roll : u"100mb");
  _snwprintf_s(filesArg, 512, _TRUNCATE, u" /P7.Files=%ws", files && *files ? files : u"10");
  char16_t args[1024];
  _snwprintf_s(args, 1024, _TRUNCATE, u"/P7.Pool=%d /P7.Trc.Verb=%d%ws%ws%ws%ws%ws", pool, verbosity, dir, name,
               rollArg, filesArg,
               u" /P7.Sink=FileTxt /P7.Format=\"[%tm] %mn %ti %lv {%fs:%fl::%fn}: %ms\"");
  return CComBSTR(args);
}

void VxLogSetMonitorPeriod(DWORD milliseconds) { g_monitorPeriodMs.store(milliseconds); }

// ---- the client ----

void VxLog_P7_ST::Start() {
  m_hTraceModule = LoadTraceModule();
  if (m_hTraceModule) {
    LookUp(m_hTraceModule, "P7_Set_Crash_Handler", &m_pfnSetCrashHandler);
    LookUp(m_hTraceModule, "P7_Client_Get_Shared", &m_pfnClientGetShared);
    LookUp(m_hTraceModule, "P7_Client_Create", &m_pfnClientCreate);
    LookUp(m_hTraceModule, "P7_Client_Share", &m_pfnClientShare);
    LookUp(m_hTraceModule, "P7_Trace_Get_Shared", &m_pfnTraceGetShared);
    LookUp(m_hTraceModule, "P7_Trace_Create", &m_pfnTraceCreate);
    LookUp(m_hTraceModule, "P7_Trace_Share", &m_pfnTraceShare);
    LookUp(m_hTraceModule, "P7_Trace_Register_Thread", &m_pfnTraceRegisterThread);
    LookUp(m_hTraceModule, "P7_Trace_Register_Module", &m_pfnTraceRegisterModule);
    LookUp(m_hTraceModule, "P7_Trace_Add", &m_pfnTraceAdd);
    LookUp(m_hTraceModule, "P7_Trace_Unregister_Thread", &m_pfnTraceUnregisterThread);
    LookUp(m_hTraceModule, "P7_Trace_Release", &m_pfnTraceRelease);
    LookUp(m_hTraceModule, "P7_Client_Release", &m_pfnClientRelease);
  }
  try {
    LogNamesGet(m_bstrModule, m_bstrProcess);
  } catch (...) {
    // Without memory for the names the module still runs; its lines carry empty names.
  }
  Init();
  if (IsLoaded()) {
    try {
      m_monitor = std::make_unique<VxLog_P7_Impl::StopableThread>(
          [this](VxLog_P7_Impl::StopableThread& thread) { (*this)(thread); });
    } catch (...) {
      // Without a monitor the log stays as it was opened; settings changes are not followed.
    }
  }
}

bool VxLog_P7_ST::IsLoaded() const {
  return m_hTraceModule && m_pfnSetCrashHandler && m_pfnClientGetShared && m_pfnClientCreate && m_pfnClientShare &&
         m_pfnTraceGetShared && m_pfnTraceCreate && m_pfnTraceShare && m_pfnTraceRegisterThread &&
         m_pfnTraceRegisterModule && m_pfnTraceAdd && m_pfnTraceUnregisterThread && m_pfnTraceRelease &&
         m_pfnClientRelease;
}

HRESULT VxLog_P7_ST::Init(bool unlessHeld) {
  if (!IsLoaded()) return 1;
  try {
    if (!LogModulesMatch(m_bstrModule, LogSettingGet(u"log.modules"))) return 1;
    const INT verbosity = LogSettingNumber(LogSettingGet(u"log.verbosity"), 0);
    CComBSTR path = LogSettingGet(u"log.path");
    const CComBSTR roll = LogSettingGet(u"log.roll");
    const CComBSTR files = LogSettingGet(u"log.files");
    const INT pool = LogSettingNumber(LogSettingGet(u"log.pool"), 16384);
    if (path.Length() > 0 && path.m_str[0] != u'"' && path.m_str[path.Length() - 1] != u'"') {
      CComBSTR quoted;
      BstrFormat(quoted, u"\"%ws\"", path.m_str);
      path = quoted;
    }

    const DWORD pid = GetCurrentProcessId();
    CComBSTR mutexName;
    BstrFormat(mutexName, u"_vxlogp7_lock_rdrTVaf14_%u", pid);
    OpeningMutex opening(mutexName);

    if (StrIsTrue(LogSettingGet(u"log.process_crash"))) m_pfnSetCrashHandler();

    CComBSTR fileName;
    if (IsServerProcess(m_bstrProcess)) {
      if (StrIsTrue(LogSettingGet(u"log.split_vxserver_logs")))
        BstrFormat(fileName, u"%ws_%u_%ws", m_bstrProcess.m_str, pid, m_bstrModule.m_str);
      else
        BstrFormat(fileName, u"%ws_%u", m_bstrProcess.m_str, pid);
    } else {
      if (StrIsTrue(LogSettingGet(u"log.split_app_logs")))
        BstrFormat(fileName, u"%ws", m_bstrModule.m_str);
      else
        BstrFormat(fileName, u"%u_%ws", pid, m_bstrProcess.m_str);
    }
    CComBSTR sharedName;
    BstrFormat(sharedName, u"TraceCH_%ws", fileName.m_str);

    void* client = m_pfnClientGetShared(sharedName);
    if (!client) {
      const CComBSTR args = LogClientArgs(pool, verbosity, path, fileName, roll, files);
      client = m_pfnClientCreate(args);
      if (!client) return E_FAIL;
      m_pfnClientShare(client, sharedName);
    }
    void* channel = m_pfnTraceGetShared(sharedName);
    if (!channel) {
      channel = m_pfnTraceCreate(client, sharedName, nullptr);
      if (!channel) {
        m_pfnClientRelease(client);
        return E_FAIL;
      }
      m_pfnTraceShare(channel, sharedName);
    }
    m_pfnTraceRegisterThread(channel, m_bstrProcess, 0);
    void* module = nullptr;
    if (!m_pfnTraceRegisterModule(channel, m_bstrModule, &module) || !module) {
      m_pfnTraceUnregisterThread(channel, 0);
      m_pfnTraceRelease(channel);
      m_pfnClientRelease(client);
      return E_FAIL;
    }

    VX_LOG_OPEN* open = new (std::nothrow) VX_LOG_OPEN{module, channel, client};
    if (!open) {
      m_pfnTraceUnregisterThread(channel, 0);
      m_pfnTraceRelease(channel);
      m_pfnClientRelease(client);
      return E_OUTOFMEMORY;
    }
    // The report goes first, before other threads can see the log open: it is the first line of
    // this module's log, whatever other threads write at the same moment.
    std::u16string report;
    try {
      report = SysInfoReport(m_bstrModule);
    } catch (...) {
      report = u"Log is open, cut here " + Hyphens78();  // no memory for the whole report
    }
    m_pfnTraceAdd(channel, 0, eVxLL_Info, module, static_cast<WORD>(__LINE__), "Include\\Base\\VxLog",
                  "VxLog_P7_ST::Init", u"%ws", report.c_str());

    // Only a closed log is opened: when meanwhile the log was opened, or a holder of the monitor put
    // its own sink in place, that one stays and this one is given back.
    AcquireSRWLockExclusive(&m_lock);
    const bool publish = !m_pOpen && !(unlessHeld && m_nMonitorHold.load() > 0);
    if (publish) m_pOpen = open;
    ReleaseSRWLockExclusive(&m_lock);
    if (!publish) {
      m_pfnTraceUnregisterThread(channel, 0);
      m_pfnTraceRelease(channel);
      m_pfnClientRelease(client);
      delete open;
    }
    return 0;
  } catch (HRESULT hr) {
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void VxLog_P7_ST::Close(bool unlessHeld) {
  AcquireSRWLockExclusive(&m_lock);
  VX_LOG_OPEN* open = unlessHeld && m_nMonitorHold.load() > 0 ? nullptr : m_pOpen;
  if (open) m_pOpen = nullptr;
  ReleaseSRWLockExclusive(&m_lock);
  if (!open) return;
  const std::u16string closing = u"Log is close. Cut here " + Hyphens78();
  m_pfnTraceAdd(open->hChannel, 0, eVxLL_Info, open->hModule, 0, "", "", u"%ws", closing.c_str());
  m_pfnTraceUnregisterThread(open->hChannel, 0);
  m_pfnTraceRelease(open->hChannel);
  m_pfnClientRelease(open->hClient);
  delete open;
}

void VxLog_P7_ST::operator()(VxLog_P7_Impl::StopableThread& thread) {
  // One monitor per module that logs, for as long as the module is loaded: named, so that it is
  // told apart from the threads of the objects.
  SetThreadDescription(GetCurrentThread(), u"corvane-log");
  while (WaitForSingleObject(thread.hStop, g_monitorPeriodMs.load()) == WAIT_TIMEOUT) {
    if (m_nMonitorHold.load() > 0) continue;
    bool listed = false;
    try {
      listed = LogModulesMatch(m_bstrModule, LogSettingGet(u"log.modules"));
    } catch (...) {
      continue;  // no memory for the setting: look again at the next poll
    }
    AcquireSRWLockShared(&m_lock);
    const bool open = m_pOpen != nullptr;
    ReleaseSRWLockShared(&m_lock);
    // A holder may put its sink in place after the look above: Init and Close look again under
    // the lock, so the holder's sink is never closed or replaced.
    if (listed && !open) Init(true);
    else if (!listed && open) Close(true);
  }
  // Asked to stop (at unload): the log is closed here, on a thread whose state is whole, rather
  // than on a thread that is exiting the process after its thread-local objects were destroyed.
  if (WaitForSingleObject(thread.hStop, 0) == WAIT_OBJECT_0) Close(true);
}

VxLog_P7_Impl::StopableThread::StopableThread(std::function<void(StopableThread&)> body)
    : hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!hStop) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  try {
    std::lock_guard<std::mutex> starting(m_startLock);
    thread = std::thread([this, body = std::move(body)] {
      { std::lock_guard<std::mutex> started(m_startLock); }
      body(*this);
    });
  } catch (const std::system_error&) {
    CloseHandle(hStop);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

VxLog_P7_Impl::StopableThread::~StopableThread() {
  if (hStop) CloseHandle(hStop);
}

void VxLog_P7_Impl::StopableThread::StopAndJoin() {
  SetEvent(hStop);
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) thread.detach();  // asked from its own body
  else thread.join();
}

void VxLog_P7_ST::Shutdown() {
  if (m_monitor) {
    m_monitor->StopAndJoin();
    m_monitor.reset();
  }
  Close();
  // Trace calls read the entry points under the shared lock: clear them under the exclusive one.
  AcquireSRWLockExclusive(&m_lock);
  m_pfnSetCrashHandler = nullptr;
  m_pfnClientGetShared = nullptr;
  m_pfnClientCreate = nullptr;
  m_pfnClientShare = nullptr;
  m_pfnTraceGetShared = nullptr;
  m_pfnTraceCreate = nullptr;
  m_pfnTraceShare = nullptr;
  m_pfnTraceRegisterThread = nullptr;
  m_pfnTraceRegisterModule = nullptr;
  m_pfnTraceAdd = nullptr;
  m_pfnTraceUnregisterThread = nullptr;
  m_pfnTraceRelease = nullptr;
  m_pfnClientRelease = nullptr;
  HMODULE module = m_hTraceModule;
  m_hTraceModule = nullptr;
  // The names serve only an open log (which cannot open again): given back with the rest.
  m_bstrModule.Empty();
  m_bstrProcess.Empty();
  ReleaseSRWLockExclusive(&m_lock);
  if (module) FreeLibrary(module);
}

namespace VxLog_P7 {

namespace {
// Destroyed when the module is unloaded (or the program exits): ends the client's work there.
struct ShutdownAtUnload {
  VxLog_P7_ST* log;
  ~ShutdownAtUnload() { log->Shutdown(); }
};
}  // namespace

std::atomic<bool> g_started{false};
thread_local bool t_starting = false;

VxLog_P7_ST& Instance() {
  // Lives as long as the module and is never destroyed: trace calls may come from threads that
  // outlive static destructors; after the shutdown they find the log closed. It lies in the
  // module's own storage, which goes with the module.
  alignas(VxLog_P7_ST) static unsigned char storage[sizeof(VxLog_P7_ST)];
  static VxLog_P7_ST* const instance = new (storage) VxLog_P7_ST;
  if (!g_started.load(std::memory_order_acquire)) {
    // A line written by the start itself (the opening report, say) finds the client as it is so
    // far, rather than waiting for a start that waits for it.
    if (t_starting) return *instance;
    t_starting = true;
    static const bool started = (instance->Start(), true);
    static ShutdownAtUnload shutdown{instance};
    t_starting = false;
    g_started.store(started, std::memory_order_release);
  }
  return *instance;
}

}  // namespace VxLog_P7

bool VxLogIsOpen() {
  VxLog_P7_ST& log = VxLog_P7::Instance();
  if (!TryAcquireSRWLockShared(&log.m_lock)) return false;
  const bool open = log.m_pOpen && log.m_pfnTraceAdd;
  ReleaseSRWLockShared(&log.m_lock);
  return open;
}

int _ASSERT_IMPL::__AssertEx(bool condition, const char* source, int line, const char* expression) {
  if (condition) return 1;
  // Read first: creating the client on first use would change the thread's last error.
  const DWORD error = GetLastError();
  VxLog_P7_ST& log = VxLog_P7::Instance();
  if (!TryAcquireSRWLockShared(&log.m_lock)) return 3;
  CRWSynchroLiteRW::ReadUnlockGuard guard(&log.m_lock);
  if (!log.m_pOpen || !log.m_pfnTraceAdd) return 3;
  char16_t text[kLastErrorTextSize];
  LastErrorText(text, error);
  log.m_pfnTraceAdd(log.m_pOpen->hChannel, 0, eVxLL_Error, log.m_pOpen->hModule, static_cast<WORD>(line), source,
                    "_ASSERT_IMPL::__AssertEx", u"###Err###\n%hs(%i): ASSERT( \"%hs\" )\n%s\n", source, line,
                    expression, text);
  return 0;
}
