// Message boxes without a desktop: the box is recorded (for tests, through win/uidriver.h), written
// to the error output as one line and answered with IDOK at once.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "win/dialog.h"
#include "win/uidriver.h"
#include "win/utf.h"

namespace {

std::mutex recordsLock;
std::vector<corvane::uidriver::MessageBoxRecord>& Records() {
  static auto* records = new std::vector<corvane::uidriver::MessageBoxRecord>;  // never destroyed
  return *records;
}

INT ShowBox(std::u16string caption, std::u16string text, UINT flags) {
  // One write, so that lines of boxes on several threads do not interleave.
  const std::string line =
      "[MessageBox] " + corvane::win::ToUtf8(caption) + ": " + corvane::win::ToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::lock_guard lock(recordsLock);
  // The record is for tests reading the latest boxes; a long-running process keeps only the last ones.
  if (Records().size() >= 1024) Records().erase(Records().begin());
  Records().push_back({std::move(caption), std::move(text), flags});
  return IDOK;
}

}  // namespace

namespace corvane::uidriver {

std::vector<MessageBoxRecord> MessageBoxes() {
  std::lock_guard lock(recordsLock);
  return Records();
}

void ClearMessageBoxes() {
  std::lock_guard lock(recordsLock);
  Records().clear();
}

}  // namespace corvane::uidriver

extern "C" INT MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT flags) {
  return ShowBox(corvane::win::ToUtf16(caption ? caption : ""), corvane::win::ToUtf16(text ? text : ""), flags);
}

extern "C" INT MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT flags) {
  return ShowBox(caption ? caption : u"", text ? text : u"", flags);
}
