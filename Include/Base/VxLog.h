// The module's log client: trace lines and assertion reports go through the maker's trace module
// when a log is open, and are dropped otherwise. A trace call never waits: it tries the shared side
// of the client's lock and skips the line when that fails or no log is open.
#pragma once
#include "objbase.h"

// The trace module's entry that writes one line (the trace module formats the message).
using PFN_P7_Trace_Add = BOOL (*)(void* hChannel, WORD wTrace_ID, int eLevel, void* hModule, WORD wLine,
                                  const char* pFile, const char* pFunction, const char16_t* pFormat, ...);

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

class VxLog_P7_ST {
 public:
  VX_LOG_OPEN* m_pOpen = nullptr;  // null while the log is closed
  SRWLOCK m_lock = SRWLOCK_INIT;   // guards m_pOpen
  PFN_P7_Trace_Add m_pfnTraceAdd = nullptr;

  bool IsLoaded() const { return m_pfnTraceAdd != nullptr; }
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

struct _ASSERT_IMPL {
  // 1 when the condition holds; otherwise writes one "###Err###" line at level 4 and returns 0, or
  // returns 3 when the log is closed or busy. The caller always goes on.
  static int __AssertEx(bool condition, const char* source, int line, const char* expression);
};

#define VX_ASSERT_AT(source, expr) _ASSERT_IMPL::__AssertEx(static_cast<bool>(expr), (source), __LINE__, #expr)
