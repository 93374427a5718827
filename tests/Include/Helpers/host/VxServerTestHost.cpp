// A stand-in for the out-of-process host program in tests: it never serves an object (never
// announces itself). By VXSERVER_TEST_HOST: "exit" ends at once; "quit" ends once its quit event
// "VxServer::<pid>" exists (the caller creates it to ask the host to end; the layer shows another
// process's event by its name only, so the host looks for the name); otherwise it ignores the
// quit event and stays until it is ended.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "windows.h"

namespace {
bool QuitAsked() {
  WCHAR name[64] = {};
  _snwprintf_s(name, 64, _TRUNCATE, u"VxServer::%08X", static_cast<UINT>(GetCurrentProcessId()));
  HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, name);
  if (!quit) return false;
  CloseHandle(quit);
  return true;
}
}  // namespace

int main() {
  const char* mode = std::getenv("VXSERVER_TEST_HOST");
  if (mode && std::strcmp(mode, "exit") == 0) return 3;
  const bool obey = mode && std::strcmp(mode, "quit") == 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (obey && QuitAsked()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}
