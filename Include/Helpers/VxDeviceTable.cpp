/*
 * Turns the class ids listed in a setting into extra device classes and decides which of them may
 * be created. ExtraDeviceClasses parses the list and drops what the table covers;
 * ExtraDeviceClassAllowed then compares the folder of a class's server with the resolved "libs"
 * folder, and refuses when either cannot be told.
 */
#include "Helpers/VxDeviceTable.h"

#include <climits>
#include <cstdlib>

#include "Base/VxLog.h"
#include "Base/VxStrUtil.h"
#include "com/automation.h"
#include "com/classserver.h"
#include "win/utf.h"

namespace {
// The program's own module folder ("libs" beside the executable) with every link resolved; empty
// when it cannot be told.
std::string ProgramLibsFolder() {
  WCHAR exe[4096] = {};
  const DWORD length = GetModuleFileNameW(nullptr, exe, 4096);
  // A length equal to the buffer size means that the path was cut off, so it is treated as
  // unknown.
  if (length == 0 || length >= 4096) return {};
  std::string folder = corvane::win::PathToNative(exe);
  folder.erase(folder.find_last_of('/') + 1);
  folder += "libs";
  char resolved[PATH_MAX];
  return realpath(folder.c_str(), resolved) ? std::string(resolved) : std::string();
}
}  // namespace

std::vector<CLSID> ExtraDeviceClasses(const std::u16string& list, const std::vector<VxDeviceRow>& table) {
  std::vector<CLSID> classes;
  for (const std::u16string& token : StrTokensAny(list, u" \t\r\n,;")) {
    CLSID clsid{};
    if (token.empty() || FAILED(CLSIDFromString(token.c_str(), &clsid))) continue;
    bool inTable = false;
    for (const VxDeviceRow& row : table) inTable = inTable || IsEqualGUID(row.clsid, clsid);
    if (!inTable) classes.push_back(clsid);
  }
  return classes;
}

bool ExtraDeviceClassAllowed(REFCLSID clsid, const char* source, const char* function) {
  std::u16string server;
  HRESULT hr = corvane::com::ClassServerPathGet(clsid, &server);
  if (SUCCEEDED(hr)) {
    const std::string libs = ProgramLibsFolder();
    const std::string path = corvane::win::PathToNative(server);
    const size_t slash = path.find_last_of('/');
    // The match is on the whole folder: with libs "/a/libs" (7 characters), "/a/libs/x.so" has its
    // last slash at 7 and passes, while "/a/libs/sub/x.so" has it at 11 and is refused.
    if (!libs.empty() && slash != std::string::npos && path.compare(0, slash, libs) == 0 && slash == libs.size())
      return true;
    hr = E_ACCESSDENIED;
  }
  VX_TRACE_AT(source, eVxLL_Error, function,
              u"extra_devices.clsids: %ws SKIPPED - its server is not a module of the program's libs folder hr=%08X",
              GuidText(clsid).c_str(), static_cast<DWORD>(hr));
  return false;
}
