// nvlogger: the framework logger's three entry points over the module's log client. Its lines land
// in the trace module's files in the usual format, and only while "log.modules" lists the module.
#include <cstdint>

#include "Base/VxLog.h"
#include "NvLogConfig.h"
#include "win/utf.h"
#include "windows.h"

#define NVLOGGER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The file of this module.
std::filesystem::path ModuleFile() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ModuleFile), &self))
    return {};
  char16_t path[4096];
  const DWORD n = GetModuleFileNameW(self, path, 4096);
  return n == 0 || n >= 4096 ? std::filesystem::path() : std::filesystem::path(corvane::win::ToUtf8(path));
}

// Read once, at the first question.
uint32_t ConfiguredLevel() {
  static const uint32_t level =
      corvane::nvlogger::ConfigLevelLoad(corvane::nvlogger::ConfigPath(ModuleFile()));
  return level;
}

// The framework's levels (2 error, 3 warning, 6 trace, 8 detailed trace) as the trace module's.
int TraceLevel(uint32_t level) {
  if (level <= 2) return eVxLL_Error;
  if (level <= 5) return eVxLL_Warning;
  if (level <= 7) return eVxLL_Info;
  return eVxLL_Trace;
}

}  // namespace

NVLOGGER_EXPORT bool NvLogger_IsFit(uint32_t level) { return level <= ConfiguredLevel() && VxLogIsOpen(); }

NVLOGGER_EXPORT void NvLogger_Trace(uint32_t level, const char16_t* text, int line, const char* file,
                                    const char* function) {
  VxLog_P7_ST& log = VxLog_P7::Instance();
  if (!TryAcquireSRWLockShared(&log.m_lock)) return;  // never waits, as every trace call
  if (log.m_pOpen && log.m_pfnTraceAdd)
    log.m_pfnTraceAdd(log.m_pOpen->hChannel, 0, TraceLevel(level), log.m_pOpen->hModule, static_cast<WORD>(line),
                      file ? file : "", function ? function : "", u"%ws", text ? text : u"");
  ReleaseSRWLockShared(&log.m_lock);
}

// The trace module writes each line as it comes: nothing is held back here.
NVLOGGER_EXPORT void NvLogger_Flush() {}
