// Message boxes without a desktop: the box is written to the error output as one line and answered
// with IDOK at once.
#include <cstdio>
#include <string>

#include "win/message.h"

extern "C" INT MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  // One write, so that lines of boxes on several threads do not interleave.
  const std::string line = std::string("[MessageBox] ") + (caption ? caption : "") + ": " + (text ? text : "") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return IDOK;
}
