#include "Base/VxLog.h"

#include <string>

namespace VxLog_P7 {
VxLog_P7_ST& Instance() {
  // Lives as long as the module: trace calls may come from threads that outlive static destructors.
  static VxLog_P7_ST* instance = new VxLog_P7_ST;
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
  VxLog_P7_ST& log = VxLog_P7::Instance();
  if (!TryAcquireSRWLockShared(&log.m_lock)) return 3;
  if (!log.m_pOpen || !log.m_pfnTraceAdd) {
    ReleaseSRWLockShared(&log.m_lock);
    return 3;
  }
  const DWORD error = GetLastError();
  char16_t text[1024];
  swprintf_s(text, 1024, u"%s=0x%08X (%i)\n", u"GetLastError()", error, static_cast<int>(error));
  // Trailing blanks and line ends are cut.
  size_t n = wcslen(text);
  while (n > 0 && text[n - 1] <= 32) text[--n] = 0;
  log.m_pfnTraceAdd(log.m_pOpen->hChannel, 0, eVxLL_Error, log.m_pOpen->hModule, static_cast<WORD>(line), source,
                    "_ASSERT_IMPL::__AssertEx", u"###Err###\n%hs(%i): ASSERT( \"%hs\" )\n%s\n", source, line,
                    expression, text);
  ReleaseSRWLockShared(&log.m_lock);
  return 0;
}
