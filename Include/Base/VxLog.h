// The module's log client: trace lines and assertion reports go through the maker's trace module
// Corvane.ZrLog.x64 when a log is open, and are dropped otherwise. A trace call never waits: it tries
// the shared side of the client's lock and skips the line when that fails or no log is open.
// Logging is off until the current user's setting "log.modules" (registry key
// "SOFTWARE\Corvane\Quorvel\QvFactory\ZrLog") lists the module; a monitor thread re-reads it every
// 5 seconds and opens or closes the log while the process runs.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "atlbase.h"
#include "objbase.h"

// The trace module's entry points, looked up by name (they match the trace module's C interface).
using PFN_P7_Set_Crash_Handler = void (*)();
using PFN_P7_Client_Get_Shared = void* (*)(const char16_t* pName);
using PFN_P7_Client_Create = void* (*)(const char16_t* pArgs);
using PFN_P7_Client_Share = BOOL (*)(void* hClient, const char16_t* pName);
using PFN_P7_Trace_Get_Shared = void* (*)(const char16_t* pName);
struct stTrace_Conf;  // channel options of the trace module (none are used)
using PFN_P7_Trace_Create = void* (*)(void* hClient, const char16_t* pName, const stTrace_Conf* pConf);
using PFN_P7_Trace_Share = BOOL (*)(void* hChannel, const char16_t* pName);
using PFN_P7_Trace_Register_Thread = BOOL (*)(void* hChannel, const char16_t* pName, DWORD dwThreadId);
using PFN_P7_Trace_Register_Module = BOOL (*)(void* hChannel, const char16_t* pName, void** phModule);
// Writes one line (the trace module formats the message).
using PFN_P7_Trace_Add = BOOL (*)(void* hChannel, WORD wTrace_ID, int eLevel, void* hModule, WORD wLine,
                                  const char* pFile, const char* pFunction, const char16_t* pFormat, ...);
using PFN_P7_Trace_Unregister_Thread = BOOL (*)(void* hChannel, DWORD dwThreadId);
using PFN_P7_Trace_Release = ULONG (*)(void* hChannel);
using PFN_P7_Client_Release = ULONG (*)(void* hClient);

// Levels of the trace module.
enum eVxLogLevel : int {
  eVxLL_Trace = 0,
  eVxLL_Debug = 1,
  eVxLL_Info = 2,
  eVxLL_Warning = 3,
  eVxLL_Error = 4,
  eVxLL_Critical = 5,
};

// The handles of an open log; replaced as a whole, never changed in place.
struct VX_LOG_OPEN {
  void* hModule;
  void* hChannel;
  void* hClient;
};

namespace VxLog_P7_Impl {
// A thread running a callable that receives this object, and the manual-reset event that asks it
// to stop. The owner sets the event and joins the thread before destroying the object (a thread
// still joinable then ends the process, as a std::thread does).
class StopableThread {
 public:
  // Creates the stop event (not signalled) and then starts the thread, so that the thread always
  // finds its event; std::system_error (resource_unavailable_try_again) when either cannot be had.
  explicit StopableThread(std::function<void(StopableThread&)> body);
  // Closes the event.
  ~StopableThread();
  StopableThread(const StopableThread&) = delete;
  StopableThread& operator=(const StopableThread&) = delete;

  // Sets the stop event and waits for the thread to end (not from the thread itself).
  void StopAndJoin();

  HANDLE hStop = nullptr;
  std::thread thread;

 private:
  // Held by the constructor until `thread` is assigned: a body that stops itself at once must find
  // its own thread in the member.
  std::mutex m_startLock;
};
}  // namespace VxLog_P7_Impl

class VxLog_P7_ST {
 public:
  VX_LOG_OPEN* m_pOpen = nullptr;  // null while the log is closed
  SRWLOCK m_lock = SRWLOCK_INIT;   // guards m_pOpen (and the entry points while they are cleared)

  PFN_P7_Set_Crash_Handler m_pfnSetCrashHandler = nullptr;
  PFN_P7_Client_Get_Shared m_pfnClientGetShared = nullptr;
  PFN_P7_Client_Create m_pfnClientCreate = nullptr;
  PFN_P7_Client_Share m_pfnClientShare = nullptr;
  PFN_P7_Trace_Get_Shared m_pfnTraceGetShared = nullptr;
  PFN_P7_Trace_Create m_pfnTraceCreate = nullptr;
  PFN_P7_Trace_Share m_pfnTraceShare = nullptr;
  PFN_P7_Trace_Register_Thread m_pfnTraceRegisterThread = nullptr;
  PFN_P7_Trace_Register_Module m_pfnTraceRegisterModule = nullptr;
  PFN_P7_Trace_Add m_pfnTraceAdd = nullptr;
  PFN_P7_Trace_Unregister_Thread m_pfnTraceUnregisterThread = nullptr;
  PFN_P7_Trace_Release m_pfnTraceRelease = nullptr;
  PFN_P7_Client_Release m_pfnClientRelease = nullptr;

  CComBSTR m_bstrModule;   // module name of the lines (LogNamesGet)
  CComBSTR m_bstrProcess;  // name the opening thread is registered under

  std::unique_ptr<VxLog_P7_Impl::StopableThread> m_monitor;  // while the trace module is usable
  HMODULE m_hTraceModule = nullptr;

  // While above 0 the monitor thread leaves the log as it is: a test that puts its own sink in
  // place of the open log holds it.
  std::atomic<LONG> m_nMonitorHold{0};

  VxLog_P7_ST() = default;
  VxLog_P7_ST(const VxLog_P7_ST&) = delete;
  VxLog_P7_ST& operator=(const VxLog_P7_ST&) = delete;

  // The first use: loads the trace module, computes the names, opens the log when the module is
  // listed and starts the monitor thread when the trace module is usable.
  void Start();
  // 0 when the log is open; 1 when the trace module or an entry point is missing or "log.modules"
  // does not list the module; E_FAIL when the trace module gives no client, channel or module handle.
  // With `unlessHeld` (the monitor's open), only while no one holds the monitor. An open log, or a
  // holder's sink, is never replaced: this open is then given back.
  HRESULT Init(bool unlessHeld = false);
  // Closes the log (with its closing line) when it is open; with `unlessHeld` (the monitor's close)
  // only while no one holds the monitor, which is checked under the lock that a holder's sink is
  // put in place under.
  void Close(bool unlessHeld = false);
  // The trace module is loaded and all thirteen entry points were found.
  bool IsLoaded() const;
  // The monitor thread's body: polls "log.modules" until the stop event is set.
  void operator()(VxLog_P7_Impl::StopableThread& thread);
  // At module unload: stops the monitor, closes the log and unloads the trace module.
  void Shutdown();
};

namespace VxLog_P7 {
// The module's log client, created on first use; never null.
VxLog_P7_ST& Instance();
}  // namespace VxLog_P7

// Writes one trace line of `source` (the source module's name, such as "Include\\Base\\VxHelpers")
// when a log is open. The format is wide and in the system's printf dialect.
#define VX_TRACE_AT(source, level, function, format, ...)                                              \
  do {                                                                                                 \
    VxLog_P7_ST& vxLog_ = VxLog_P7::Instance();                                                        \
    if (TryAcquireSRWLockShared(&vxLog_.m_lock)) {                                                     \
      if (vxLog_.m_pOpen && vxLog_.m_pfnTraceAdd)                                                      \
        vxLog_.m_pfnTraceAdd(vxLog_.m_pOpen->hChannel, 0, (level), vxLog_.m_pOpen->hModule,            \
                             static_cast<WORD>(__LINE__), (source), (function), (format), ##__VA_ARGS__); \
      ReleaseSRWLockShared(&vxLog_.m_lock);                                                            \
    }                                                                                                  \
  } while (0)

// True when a trace line would be written now (to skip building texts for dropped lines).
bool VxLogIsOpen();

// The text of one setting of "SOFTWARE\Corvane\Quorvel\QvFactory\ZrLog" (current user): a string
// as stored, a 32-bit number as decimal text, anything else (or nothing) as the empty text.
CComBSTR LogSettingGet(const char16_t* key);
// A setting read as a number: the leading floating-point number of the text (blanks skipped),
// divided by 100 when "%" follows it, truncated; `defaultValue` for an empty text.
INT LogSettingNumber(const char16_t* text, INT defaultValue);
// Whether a "log.modules" text lists the module: "all" anywhere (any case) lists every module;
// otherwise any comma-separated entry, trimmed, that the module name contains (any case).
bool LogModulesMatch(const char16_t* moduleName, const char16_t* modules);
// The module name and the process name of the log client. With M the file name of the module and
// E that of the executable with every blank made "_": in a server process (E contains "vxserver",
// any case) the module name is M and the process name the parent's id, "_" and E (just E when
// there is no parent, `parentPid` <= 0); in any other process they are the process id, "_" and M,
// and E.
void LogNamesGet(CComBSTR& moduleName, CComBSTR& processName);
void LogNamesMake(const char16_t* modulePath, const char16_t* executablePath, LONGLONG pid, LONGLONG parentPid,
                  CComBSTR& moduleName, CComBSTR& processName);
// The argument text of the trace client: pool, verbosity, folder (quoted or empty), file name,
// roll and file count (empty for their defaults), and the fixed sink and line format.
CComBSTR LogClientArgs(INT pool, INT verbosity, const char16_t* path, const char16_t* fileName,
                       const char16_t* roll, const char16_t* files);
// The monitor thread's poll period in milliseconds (5000); tests shorten it before first use.
void VxLogSetMonitorPeriod(DWORD milliseconds);

struct _ASSERT_IMPL {
  // 1 when the condition holds; otherwise writes one "###Err###" line at level 4 and returns 0, or
  // returns 3 when the log is closed or busy. The caller always goes on.
  static int __AssertEx(bool condition, const char* source, int line, const char* expression);
};

// An assertion whose log line shows `text` as its expression. With a fixed text it names the checks
// as the Windows macros spell them out, whatever the variable's name.
#define VX_ASSERT_TEXT_AT(source, expr, text) _ASSERT_IMPL::__AssertEx(static_cast<bool>(expr), (source), __LINE__, (text))
#define VX_ASSERT_AT(source, expr) VX_ASSERT_TEXT_AT(source, expr, #expr)

// The result succeeded: "(((HRESULT)(hr)) >= 0)".
#define VX_ASSERT_HR_AT(source, hr) VX_ASSERT_TEXT_AT(source, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)")
// The result is S_OK: "hr == ((HRESULT)0L)".
#define VX_ASSERT_OK_AT(source, hr) VX_ASSERT_TEXT_AT(source, (hr) == S_OK, "hr == ((HRESULT)0L)")

// Asserts `expr` (logging a failure) and yields whether it held, whether or not a log is open: the
// form for a check that is followed by its own return (__AssertEx gives 1 only when it held).
#define VX_CHECK_AT(source, expr) (VX_ASSERT_TEXT_AT(source, expr, #expr) == 1)
// VX_CHECK_AT with a fixed text in the log line.
#define VX_CHECK_TEXT_AT(source, expr, text) (VX_ASSERT_TEXT_AT(source, expr, text) == 1)
