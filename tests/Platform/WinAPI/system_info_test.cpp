/*
 * Checks the system, version, name, command-line and environment calls, mostly by asking Linux the
 * same question through sched_getaffinity, sysconf, uname, getpwuid, /proc or getenv and comparing
 * the answers. The command line is tested in a child process that sends its own back to the
 * parent, because quoting can only be seen from the started side. The environment tests change
 * variables of the whole process, so their fixture removes them after each test.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/sysinfo.h"
#include "win/utf.h"

using corvane::test::U16Eq;
using corvane::win::ToUtf16;
using corvane::win::ToUtf8;

TEST(SystemInfo, ProcessorsPagesAndAddressesAreThoseOfX64) {
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, si.wProcessorArchitecture);
  EXPECT_EQ(static_cast<DWORD>(PROCESSOR_AMD_X8664), si.dwProcessorType);
  EXPECT_EQ(4096u, si.dwPageSize);
  EXPECT_EQ(65536u, si.dwAllocationGranularity);
  EXPECT_EQ(reinterpret_cast<LPVOID>(uintptr_t{0x10000}), si.lpMinimumApplicationAddress);
  EXPECT_EQ(reinterpret_cast<LPVOID>(uintptr_t{0x7FFFFFFEFFFF}), si.lpMaximumApplicationAddress);
  // The expected count is that of the processors this process may run on, which can be fewer than
  // the machine has, for example under taskset.
  cpu_set_t set;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof set, &set));
  EXPECT_EQ(static_cast<DWORD>(CPU_COUNT(&set)), si.dwNumberOfProcessors);
  EXPECT_EQ(si.dwNumberOfProcessors, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  EXPECT_EQ(si.dwNumberOfProcessors, GetActiveProcessorCount(0));
  // The mask holds 64 bits, so with more processors its bit count could not match the number.
  if (si.dwNumberOfProcessors <= 64) {
    EXPECT_EQ(si.dwNumberOfProcessors, static_cast<DWORD>(__builtin_popcountll(si.dwActiveProcessorMask)));
  }
  SYSTEM_INFO native{};
  GetNativeSystemInfo(&native);
  EXPECT_EQ(si.dwNumberOfProcessors, native.dwNumberOfProcessors);
  // All processors are in group 0; asking for group 1 gives 0 together with an error.
  EXPECT_EQ(0u, GetActiveProcessorCount(1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(SystemInfo, MemoryStatusDescribesPhysicalSwapAndAddressSpace) {
  MEMORYSTATUSEX ms{};
  // The length field tells the call which structure it was given, so a value one byte short must
  // be refused before anything else is tested.
  ms.dwLength = sizeof ms - 1;
  EXPECT_FALSE(GlobalMemoryStatusEx(&ms));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  ms.dwLength = sizeof ms;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ms));
  const uint64_t pages = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(pages / (1 << 20), ms.ullTotalPhys / (1 << 20));  // the same memory, in MiB
  EXPECT_GT(ms.ullAvailPhys, 0u);
  EXPECT_LE(ms.ullAvailPhys, ms.ullTotalPhys);
  EXPECT_LE(ms.dwMemoryLoad, 100u);
  EXPECT_GE(ms.ullTotalPageFile, ms.ullTotalPhys);  // physical memory plus swap
  EXPECT_LE(ms.ullAvailPageFile, ms.ullTotalPageFile);
  // 2^47 bytes are the 128 TiB of user address space on x64. The program occupies some of it but
  // far less than half, which bounds the available amount from both sides.
  EXPECT_EQ(uint64_t{1} << 47, ms.ullTotalVirtual);
  EXPECT_LT(ms.ullAvailVirtual, ms.ullTotalVirtual);
  EXPECT_GT(ms.ullAvailVirtual, ms.ullTotalVirtual / 2);
}

TEST(SystemInfo, TheVersionIsTheKernelsAndTheTextsNameTheSystem) {
  utsname u{};
  ASSERT_EQ(0, uname(&u));
  unsigned major = 0, minor = 0, build = 0;
  // A release such as "6.1.0-13-amd64" gives 6, 1 and 0. If the text holds fewer numbers, the rest
  // keep their initial 0.
  std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);

  RTL_OSVERSIONINFOW rtl{};
  rtl.dwOSVersionInfoSize = sizeof rtl;
  ASSERT_EQ(STATUS_SUCCESS, RtlGetVersion(&rtl));
  EXPECT_EQ(major, rtl.dwMajorVersion);
  EXPECT_EQ(minor, rtl.dwMinorVersion);
  EXPECT_EQ(build, rtl.dwBuildNumber);
  EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), rtl.dwPlatformId);
  // The extended structure begins with the same members as the basic one, so it is passed through
  // a cast and recognised by its size field.
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(major, ex.dwMajorVersion);
  EXPECT_EQ(VER_NT_WORKSTATION, ex.wProductType);
  OSVERSIONINFOW wrong{};
  // 100 is the size of neither structure. RtlGetVersion returns its failure as a status, while
  // GetVersionExW returns false and sets the last error.
  wrong.dwOSVersionInfoSize = 100;
  EXPECT_EQ(STATUS_INVALID_PARAMETER, RtlGetVersion(&wrong));
  EXPECT_FALSE(GetVersionExW(&wrong));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());

  const std::string os = ToUtf8(corvane::win::OsVersionText());
  EXPECT_NE(std::string::npos, os.find(std::string("Linux ") + u.release + " " + u.machine)) << os;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (line.rfind("PRETTY_NAME=\"", 0) == 0) {
      // Skips the 13 characters of PRETTY_NAME=" and drops the closing quote: a 20-character line
      // for "Debian" gives substr(13, 6). The text must begin with that name and ", ". Without the
      // file the loop does not run and nothing is compared.
      EXPECT_EQ(0u, os.find(line.substr(13, line.size() - 14) + ", ")) << os;
    }
  }
  EXPECT_FALSE(corvane::win::CpuNameText().empty());
}

TEST(SystemInfo, ComputerAndUserNames) {
  utsname u{};
  ASSERT_EQ(0, uname(&u));
  std::string host(u.nodename);
  // Takes the part before the first dot, cut to the NetBIOS limit. Without a dot find() returns
  // npos and min() picks the limit, so "my-host.example" becomes "my-host" and, after the next
  // line, "MY-HOST".
  host = host.substr(0, std::min<size_t>(host.find('.'), MAX_COMPUTERNAME_LENGTH));
  // toupper() is undefined for negative values, hence the detour through unsigned char.
  for (char& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char16_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_THAT(name, U16Eq(ToUtf16(host)));
  // On success the size excludes the terminator, although the capacity passed in includes it; on
  // failure below it is the size needed, terminator included. GetUserNameW counts the terminator
  // in both cases.
  EXPECT_EQ(host.size(), size);
  size = static_cast<DWORD>(host.size());  // no room for the terminator
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BUFFER_OVERFLOW), GetLastError());
  EXPECT_EQ(host.size() + 1, size);

  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(nullptr, pw);
  // Copied into a string because getpwuid() returns static storage that a later lookup may
  // overwrite.
  const std::string user = pw->pw_name;
  char16_t buf[UNLEN + 1];
  DWORD length = UNLEN + 1;
  ASSERT_TRUE(GetUserNameW(buf, &length));
  EXPECT_THAT(buf, U16Eq(ToUtf16(user)));
  EXPECT_EQ(user.size() + 1, length);  // with the terminator
  length = 1;
  EXPECT_FALSE(GetUserNameW(buf, &length));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(user.size() + 1, length);
}

// Entry point of the child started by the next test; it sends the command line as UTF-8 for the
// parent to read as one line.
CORVANE_CHILD_MAIN(printCommandLine) {
  corvane::test::ChildSend(ToUtf8(GetCommandLineW()));
  return 0;
}

TEST(SystemInfo, TheCommandLineQuotesArgumentsByWindowsRules) {
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("printCommandLine", {"plain", "with space", "say \"hi\"", "trail\\", "back\\\\\"q", "", "a\\b"}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ(0, child.Wait());
  const std::string expected =
      " --corvane-child printCommandLine plain \"with space\" \"say \\\"hi\\\"\" trail\\ \"back\\\\\\\\\\\"q\" \"\" a\\b";
  ASSERT_GE(line.size(), expected.size());
  // Only the tail is compared, since the program path in front differs from one build folder to
  // the next.
  EXPECT_EQ(expected, line.substr(line.size() - expected.size()));
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_LE(line.find(self), 1u) << line;  // the program first (quoted if it has a space)
}

namespace {

// Keeps the variables a test sets from leaking into the next one.
class EnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"CORVANE_TEST_VAR", "CORVANE_TEST_EMPTY", "CORVANE_TEST_OTHER"}) unsetenv(name);
  }
  // An empty string comes back both for an empty variable and for a missing one; callers tell them
  // apart by the last error, which is still that of the call here.
  static std::u16string Get(const char16_t* name, DWORD* result = nullptr) {
    char16_t buf[256] = {u'?'};
    const DWORD n = GetEnvironmentVariableW(name, buf, 256);
    if (result) *result = n;
    return n ? std::u16string(buf, n) : std::u16string();
  }
  static std::u16string Expand(const char16_t* text) {
    // The first call only asks for the size, terminator included, so even an empty text needs one
    // character. The second call gets exactly that much room and must report the same number.
    const DWORD need = ExpandEnvironmentStringsW(text, nullptr, 0);
    std::vector<char16_t> buf(need);
    EXPECT_EQ(need, ExpandEnvironmentStringsW(text, buf.data(), need));
    return buf.data();
  }
};

}  // namespace

TEST_F(EnvironmentTest, VariablesAreSetReadAndRemovedWithoutRegardToCase) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"CORVANE_TEST_VAR", u"Gr\u00fc\u00dfe"));
  // The literal is split because a hex escape takes every hex digit that follows, and "\x9Fe"
  // would be read as a single escape.
  EXPECT_STREQ("Gr\xC3\xBC\xC3\x9F" "e", std::getenv("CORVANE_TEST_VAR"));  // UTF-8 for the C library
  EXPECT_EQ(u"Gr\u00fc\u00dfe", Get(u"CORVANE_TEST_VAR"));
  EXPECT_EQ(u"Gr\u00fc\u00dfe", Get(u"corvane_test_Var"));
  // getenv() does tell upper from lower case, so finding the new value under the first spelling
  // shows that no second variable was created.
  ASSERT_TRUE(SetEnvironmentVariableW(u"Corvane_Test_Var", u"second"));  // the existing name is kept
  EXPECT_STREQ("second", std::getenv("CORVANE_TEST_VAR"));

  char16_t tiny[3];
  // "second" has six characters, plus one for the terminator.
  EXPECT_EQ(7u, GetEnvironmentVariableW(u"CORVANE_TEST_VAR", tiny, 3));  // the size needed
  EXPECT_EQ(7u, GetEnvironmentVariableW(u"CORVANE_TEST_VAR", nullptr, 0));

  ASSERT_TRUE(SetEnvironmentVariableW(u"CORVANE_TEST_EMPTY", u""));
  // A result of 0 is ambiguous, so the call has to clear this marker for an empty variable; for a
  // missing one it reports ERROR_ENVVAR_NOT_FOUND instead.
  SetLastError(1);
  DWORD n = 9;
  EXPECT_EQ(u"", Get(u"CORVANE_TEST_EMPTY", &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());  // set, but empty

  // A null value removes the variable, whereas the empty string above sets it to nothing.
  ASSERT_TRUE(SetEnvironmentVariableW(u"corvane_test_var", nullptr));
  EXPECT_EQ(nullptr, std::getenv("CORVANE_TEST_VAR"));
  EXPECT_EQ(u"", Get(u"CORVANE_TEST_VAR", &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError());
  // '=' separates name and value in the environment block, so a name containing it is refused, as
  // is an empty name.
  EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(SetEnvironmentVariableW(u"", u"x"));
}

TEST_F(EnvironmentTest, ExpansionReplacesKnownNamesAndLeavesOthers) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"CORVANE_TEST_VAR", u"value"));
  ASSERT_TRUE(SetEnvironmentVariableW(u"CORVANE_TEST_OTHER", u"%CORVANE_TEST_VAR%"));
  // Names match in any letter case. Unknown names, a lone percent sign and "%%" come through
  // unchanged, percent signs included.
  struct Case {
    const char16_t* text;
    const char16_t* expanded;
  } cases[] = {
      {u"%CORVANE_TEST_VAR%", u"value"},
      {u"a%corvane_test_var%b%CORVANE_TEST_VAR%", u"avalueb" u"value"},
      {u"%CORVANE_NOT_SET%", u"%CORVANE_NOT_SET%"},
      {u"x%CORVANE_TEST_VAR", u"x%CORVANE_TEST_VAR"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"%CORVANE_TEST_OTHER%", u"%CORVANE_TEST_VAR%"},  // one pass only
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.expanded), Expand(c.text)) << ToUtf8(c.text);
  char16_t tiny[4] = {u'k', 0};
  EXPECT_EQ(6u, ExpandEnvironmentStringsW(u"%CORVANE_TEST_VAR%", tiny, 4));  // too small: the size, nothing written
  EXPECT_EQ(u'k', tiny[0]);
}
