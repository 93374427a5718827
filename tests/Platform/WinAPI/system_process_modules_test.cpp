// The process-status view of the loaded modules: the list, ".so" files answering as ".dll"
// names, and each module's address range.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/Support.h"
#include "windows.h"
#include "win/processmodules.h"

namespace {

// Asks twice: a null list of size 0 yields the bytes needed, which sizes the vector, and the
// second call fills it. The count is in bytes, hence the division by sizeof(HMODULE). Both counts
// must agree, so no module may be loaded or unloaded between the calls.
std::vector<HMODULE> Modules() {
  DWORD needed = 0;
  EXPECT_TRUE(EnumProcessModules(GetCurrentProcess(), nullptr, 0, &needed));
  std::vector<HMODULE> modules(needed / sizeof(HMODULE));
  DWORD again = 0;
  EXPECT_TRUE(EnumProcessModules(GetCurrentProcess(), modules.data(), needed, &again));
  EXPECT_EQ(needed, again);
  return modules;
}

// Builds the string from the returned length, so a call that returns 0 gives an empty string.
std::u16string BaseName(HMODULE module) {
  char16_t name[MAX_PATH] = {};
  const DWORD n = GetModuleBaseNameW(GetCurrentProcess(), module, name, MAX_PATH);
  return std::u16string(name, n);
}

TEST(ProcessModules, LoadedModulesAnswerByTheirDllNamesAndRanges) {
  HMODULE platform = GetModuleHandleW(u"libCorvanePlatform.dll");
  ASSERT_NE(nullptr, platform);
  const std::vector<HMODULE> modules = Modules();
  ASSERT_GE(modules.size(), 3u);
  EXPECT_EQ(GetModuleHandleW(nullptr), modules[0]) << "the executable first";
  EXPECT_NE(modules.end(), std::find(modules.begin(), modules.end(), platform));

  EXPECT_EQ(u"libCorvanePlatform.dll", BaseName(platform));
  // A null module stands for the executable, whose name comes back without an extension.
  EXPECT_EQ(u"test_Platform_WinAPI", BaseName(nullptr));

  // A function of a module lies inside the module's range, and outside another's.
  const auto* function = reinterpret_cast<const char*>(&EnumProcessModules);
  MODULEINFO info{}, executable{};
  ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), platform, &info, sizeof info));
  ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), nullptr, &executable, sizeof executable));
  const auto* base = static_cast<const char*>(info.lpBaseOfDll);
  // The range is half open: base + SizeOfImage is the first address past the module.
  EXPECT_TRUE(function >= base && function < base + info.SizeOfImage);
  const auto* exeBase = static_cast<const char*>(executable.lpBaseOfDll);
  EXPECT_FALSE(function >= exeBase && function < exeBase + executable.SizeOfImage);
  const auto* local = reinterpret_cast<const char*>(&Modules);
  EXPECT_TRUE(local >= exeBase && local < exeBase + executable.SizeOfImage);
}

TEST(ProcessModules, RefusedCalls) {
  HMODULE one[1] = {};
  DWORD needed = 0;
  // Too small a list: what fits, and the bytes all need.
  EXPECT_TRUE(EnumProcessModules(GetCurrentProcess(), one, sizeof one, &needed));
  // There is room for one handle, yet the call succeeds and still reports the size of the whole
  // list, so a caller must compare the two to notice a short list.
  EXPECT_GT(needed, sizeof one);
  EXPECT_EQ(GetModuleHandleW(nullptr), one[0]);
  const HANDLE other = reinterpret_cast<HANDLE>(0x1234);
  MODULEINFO info{};
  struct Case {
    const char* name;
    // Held as a callable so that the call runs inside the loop, right after the error is cleared;
    // run while the table is built, the calls would overwrite one another's last error.
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"list of another process", [&] { return EnumProcessModules(other, one, sizeof one, &needed); }, ERROR_ACCESS_DENIED},
      {"no needed count", [&] { return EnumProcessModules(GetCurrentProcess(), one, sizeof one, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"record too small",
       [&] { return GetModuleInformation(GetCurrentProcess(), nullptr, &info, sizeof info - 1); },
       ERROR_INSUFFICIENT_BUFFER},
      {"record of another process",
       [&] { return GetModuleInformation(other, nullptr, &info, sizeof info); }, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // Two cases expect ERROR_ACCESS_DENIED, so a code left by an earlier call must not be able to
    // satisfy a later one.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(c.error, GetLastError()) << c.name;
  }
  // A name cut short: a terminated prefix, nSize and ERROR_INSUFFICIENT_BUFFER.
  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(4u, GetModuleBaseNameW(GetCurrentProcess(), nullptr, small, 4));
  // The array starts without a terminator, so this comparison also shows that the call wrote one:
  // three characters and the zero fill the four places. The returned 4 is therefore the buffer
  // size and not the length of the text.
  EXPECT_EQ(std::u16string(u"tes"), std::u16string(small));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(0u, GetModuleBaseNameW(other, nullptr, small, 4));
}

}  // namespace
