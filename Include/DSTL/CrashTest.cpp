// Deliberate crashes for testing the crash handling of a deployment.
#include "DSTL/CrashTest.h"

#include <cstring>
#include <thread>

#ifdef CORVANE_CRASH_TEST

namespace {

void CrashRead() {
  int* volatile address = nullptr;
  const int value = *address;
  (void)value;
}

void CrashWrite() {
  int* volatile address = nullptr;
  *address = 1;
}

}  // namespace

HRESULT CrashTest_Start(LPCSTR test) {
  if (!test) return E_INVALIDARG;
  void (*run)() = nullptr;
  if (std::strcmp(test, "read") == 0)
    run = CrashRead;
  else if (std::strcmp(test, "write") == 0)
    run = CrashWrite;
  else
    return E_INVALIDARG;
  try {
    std::thread(run).detach();
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

bool CrashTest_Available() { return true; }

#else

HRESULT CrashTest_Start(LPCSTR) { return S_FALSE; }

bool CrashTest_Available() { return false; }

#endif
