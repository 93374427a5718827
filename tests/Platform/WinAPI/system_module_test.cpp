/*
 * Checks module loading, lookup by name and address, export lookup, file names and version
 * records, using small libraries built along with the test program. Windows names such as X.dll
 * stand for .so files, and the fixture and helpers translate paths and fetch typed exports. Loaded
 * modules are counted and shared by the whole process, so a reference left behind would break
 * later checks that a module is gone; successful loads are therefore paired with FreeLibrary. The
 * shutdown mark is observed in a child process, because it changes only while a process ends.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/module.h"
#include "win/time.h"
#include "win/utf.h"
#include "win/versionrecord.h"

namespace fs = std::filesystem;
using corvane::test::U16Eq;
using corvane::win::ToUtf16;
using corvane::win::ToUtf8;

namespace {

// The test modules (see CMakeLists.txt): Alpha and a buddy in libs/, the caller and another buddy
// in bin/systest-caller/, SysTestUnresolved in bin/.
constexpr const char16_t* kAlpha = u"Corvane.SysTest.Alpha.x64.dll";
fs::path Bin() { return corvane::test::ProgramDir(); }

// Produces the backslash form, so the tests also cover turning such a path back into one the
// system can open.
std::u16string Win(const fs::path& p) {
  std::u16string s = ToUtf16(p.string());
  for (char16_t& c : s)
    if (c == u'/') c = u'\\';
  return s;
}

// The cast is unchecked, so F must match the export's real signature. A missing export stays null,
// which callers test before calling.
template <class F>
F Proc(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

// A null module stands for the executable. If the call fails, n is 0 and the result is empty.
std::string FileOf(HMODULE module) {
  char16_t buf[4096];
  const DWORD n = GetModuleFileNameW(module, buf, 4096);
  return ToUtf8(std::u16string_view(buf, n));
}

// Two libraries share the name SysTestBuddy; each reports the folder it was built for, which shows
// which of them a load has picked.
std::string BuddyWhere(HMODULE buddy) {
  auto where = Proc<const char* (*)()>(buddy, "SysTestBuddyWhere");
  return where ? where() : "(no SysTestBuddyWhere)";
}

// Restores the current folder.
class ModuleTest : public ::testing::Test {
 protected:
  // The current folder belongs to the whole process, so a test that changes it would otherwise
  // affect every relative path after it.
  void SetUp() override { cwd_ = fs::current_path(); }
  void TearDown() override { fs::current_path(cwd_); }
  fs::path cwd_;
};

// Exists for its address, which lies inside the executable and is looked up in a later test.
int LocalFunction() { return 1; }

}  // namespace

// C linkage keeps the name unmangled for GetProcAddress, and the function stays outside the
// unnamed namespace because it needs external linkage to be exported.
extern "C" int SystemModuleTestExport() { return 2; }

// The child below reports the shutdown mark while it runs and once more from its finalisers,
// which the C library runs after every exit handler, as it runs a module's at exit.
namespace {
// Stays false in the ordinary test process, which contains the same finaliser and must not print
// the extra line.
bool g_reportAtEnd = false;
[[gnu::destructor]] void ReportShutdownAtEnd() {
  if (!g_reportAtEnd) return;
  const char* text = RtlDllShutdownInProgress() ? "ending 1\n" : "ending 0\n";
  // Writes straight to descriptor 1 from constant text, so nothing depends on stream objects or
  // buffers that may already be gone this late.
  [[maybe_unused]] const ssize_t written = ::write(1, text, std::char_traits<char>::length(text));
}
}  // namespace

CORVANE_CHILD_MAIN(reportShutdownMark) {
  // The exit code 2 sets a failed load apart from a normal end, for which the parent expects 0.
  if (!LoadLibraryW(u"Corvane.SysTest.Alpha.x64.dll")) return 2;
  corvane::test::ChildSend(RtlDllShutdownInProgress() ? "running 1" : "running 0");
  // Set after the first report, so the finaliser's line can only come second.
  g_reportAtEnd = true;
  return 0;
}

TEST(ModuleShutdownMark, IsSetOnlyOnceTheProcessEnds) {
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("reportShutdownMark"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("running 0", line);
  // This line is written after the child's main function has returned, so reading it also proves
  // that the finaliser ran.
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("ending 1", line);
  EXPECT_EQ(0, child.Wait());
}

TEST_F(ModuleTest, ABareNameLoadsFromLibsInAnyLetterCaseAndGivesItsOwnExports) {
  const HMODULE h = LoadLibraryW(u"corvane.systest.ALPHA.X64.DLL");
  ASSERT_NE(nullptr, h) << GetLastError();
  EXPECT_EQ((Bin() / "libs" / "Corvane.SysTest.Alpha.x64.so").string(), FileOf(h));  // the real name
  auto answer = Proc<int (*)()>(h, "SysTestAnswer");
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(42, answer());
  // Finding a loaded module works with the .dll and the .so ending and in any letter case, and it
  // adds no reference.
  EXPECT_EQ(h, GetModuleHandleW(kAlpha));
  EXPECT_EQ(h, GetModuleHandleW(u"CORVANE.SYSTEST.ALPHA.X64.SO"));
  EXPECT_EQ(h, LoadLibraryA("Corvane.SysTest.Alpha.x64.dll"));
  EXPECT_EQ(nullptr, LoadLibraryA("Corvane.SysTest.Alpha.x64"));  // ".x64" counts as an extension: none is added
  // These lookups must fail even though LoadLibraryW is visible in the process: a search that went
  // on into a module's dependencies would find it.
  for (const char* name : {"SysTestHidden",         // not exported
                           "LoadLibraryW",          // what it imports is not its own
                           "CorvaneNoSuchThing", reinterpret_cast<const char*>(uintptr_t{1})}) {  // no ordinals
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(h, name));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
  }
  // A null module is the executable, which exports its own functions only.
  EXPECT_EQ(reinterpret_cast<FARPROC>(&SystemModuleTestExport), GetProcAddress(nullptr, "SystemModuleTestExport"));
  // malloc can be reached from the executable through the C library, but the executable does not
  // export it itself.
  EXPECT_EQ(nullptr, GetProcAddress(GetModuleHandleW(nullptr), "malloc"));

  // Every load is counted; the module goes with the last FreeLibrary.
  EXPECT_EQ(h, LoadLibraryW(Win(Bin() / "libs" / "Corvane.SysTest.Alpha.x64.so").c_str()));
  // Three loads have succeeded by now: the first one, the narrow-character one and the one by full
  // path. Two releases therefore leave the module loaded, and the third unloads it.
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(h, GetModuleHandleW(kAlpha));
  EXPECT_TRUE(FreeLibrary(h));
  SetLastError(0);
  EXPECT_EQ(nullptr, GetModuleHandleW(kAlpha));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

TEST_F(ModuleTest, BareNamesAreSearchedInTheCallersFolderFirst) {
  const HMODULE caller = LoadLibraryW(Win(Bin() / "systest-caller" / "SysTestCaller.dll").c_str());
  ASSERT_NE(nullptr, caller) << GetLastError();
  // The load has to be made by code inside the caller library, because the search begins in the
  // folder of the module that makes the call.
  auto load = Proc<HMODULE (*)(LPCWSTR)>(caller, "SysTestCallerLoad");
  ASSERT_NE(nullptr, load);
  const HMODULE nearCaller = load(u"SYSTESTBUDDY");  // no extension: ".so" is added
  ASSERT_NE(nullptr, nearCaller);
  EXPECT_EQ("caller", BuddyWhere(nearCaller));
  EXPECT_EQ((Bin() / "systest-caller" / "SysTestBuddy.so").string(), FileOf(nearCaller));
  // While a module of that name is loaded, the name gives it to every caller, as on Windows.
  const HMODULE same = LoadLibraryW(u"SysTestBuddy.dll");
  EXPECT_EQ(nearCaller, same);
  FreeLibrary(same);
  FreeLibrary(nearCaller);
  // Both references must be gone here; with the module still loaded, the next load would return it
  // without searching any folder.
  ASSERT_EQ(nullptr, GetModuleHandleW(u"SysTestBuddy.dll"));

  // From the executable (in bin/, which has none), the name is found in libs/.
  const HMODULE inLibs = LoadLibraryW(u"SysTestBuddy.dll");
  ASSERT_NE(nullptr, inLibs);
  EXPECT_EQ("libs", BuddyWhere(inLibs));
  FreeLibrary(inLibs);
  FreeLibrary(caller);

  // A relative name with a folder is taken from the current folder.
  fs::current_path(Bin());
  // Also spells the file name in a different letter case, so matching regardless of case is
  // covered for paths with a folder too.
  const HMODULE relative = LoadLibraryW(u"systest-caller\\sysTestBuddy.dll");
  ASSERT_NE(nullptr, relative) << GetLastError();
  EXPECT_EQ("caller", BuddyWhere(relative));
  FreeLibrary(relative);
}

TEST_F(ModuleTest, LoadFailuresCarryWindowsErrors) {
  const fs::path dir = corvane::test::MakeTempDir("mod");
  // junk.so exists but holds plain text. The row asking for JUNK.DLL must still find it, despite
  // case and ending, and then report a bad format instead of a missing module.
  std::ofstream(dir / "junk.so") << "not a library";
  struct Case {
    std::u16string name;
    DWORD error;
  } cases[] = {
      {u"NoSuchModule.dll", ERROR_MOD_NOT_FOUND},
      {Win(dir / "NoSuchModule.dll"), ERROR_MOD_NOT_FOUND},
      {Win(dir / "JUNK.DLL"), ERROR_BAD_EXE_FORMAT},
      {Win(Bin() / "test_Platform_WinAPI."), ERROR_BAD_EXE_FORMAT},  // a trailing '.': no ".so" added
      {u"SysTestUnresolved.dll", ERROR_PROC_NOT_FOUND},  // found beside the executable; an import is missing
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryW(c.name.c_str())) << ToUtf8(c.name);
    EXPECT_EQ(c.error, GetLastError()) << ToUtf8(c.name);
  }
  EXPECT_EQ(nullptr, LoadLibraryW(nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

  // `loads` says whether the combination is accepted. Refused rows must give
  // ERROR_INVALID_PARAMETER although the module itself could be loaded.
  struct Flags {
    HANDLE file;
    DWORD flags;
    bool loads;
  } flags[] = {
      {nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, true},
      {nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, true},
      {nullptr, LOAD_WITH_ALTERED_SEARCH_PATH, true},
      {nullptr, LOAD_LIBRARY_AS_DATAFILE, true},
      {nullptr, LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, false},  // contradictory
      {nullptr, 0x1 /* DONT_RESOLVE_DLL_REFERENCES */, false},
      {reinterpret_cast<HANDLE>(uintptr_t{4}), 0, false},  // hFile must be null
  };
  for (const auto& f : flags) {
    SetLastError(0);
    const HMODULE h = LoadLibraryExW(kAlpha, f.file, f.flags);
    EXPECT_EQ(f.loads, h != nullptr) << f.flags;
    if (h) {
      // Releases the module so that the next row starts from an unloaded state and has to do a
      // real load.
      FreeLibrary(h);
    } else {
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << f.flags;
    }
  }
}

TEST_F(ModuleTest, AnAddressGivesItsModuleWithOrWithoutAReference) {
  const HMODULE exe = GetModuleHandleW(nullptr);
  ASSERT_NE(nullptr, exe);
  HMODULE m = nullptr;
  constexpr DWORD kFromAddress = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  constexpr DWORD kUnchanged = GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  // With the unchanged-count flag the handle carries no reference, so no FreeLibrary belongs to
  // it.
  ASSERT_TRUE(GetModuleHandleExW(kFromAddress | kUnchanged, reinterpret_cast<LPCWSTR>(&LocalFunction), &m));
  EXPECT_EQ(exe, m);
  // GetTickCount is implemented in the platform library, so its address must lead there and not to
  // the executable that calls it.
  ASSERT_TRUE(GetModuleHandleExW(kFromAddress | kUnchanged, reinterpret_cast<LPCWSTR>(&GetTickCount), &m));
  EXPECT_EQ((Bin() / "libCorvanePlatform.so").string(), FileOf(m));
  ASSERT_TRUE(GetModuleHandleExW(kUnchanged, nullptr, &m));
  EXPECT_EQ(exe, m);

  const HMODULE h = LoadLibraryW(kAlpha);
  ASSERT_NE(nullptr, h);
  auto moduleOf = Proc<HMODULE (*)()>(h, "SysTestModuleOf");
  ASSERT_NE(nullptr, moduleOf);
  EXPECT_EQ(h, moduleOf());  // the module finds itself from an address inside it
  HMODULE counted = nullptr;
  // Without the unchanged-count flag the lookup takes a reference. Together with the load and the
  // lookup by name that makes three, which the FreeLibrary calls below give back one by one.
  ASSERT_TRUE(GetModuleHandleExW(kFromAddress, reinterpret_cast<LPCWSTR>(moduleOf), &counted));
  EXPECT_EQ(h, counted);
  HMODULE byName = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(0, u"corvane.systest.alpha.x64.dll", &byName));
  EXPECT_EQ(h, byName);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_TRUE(FreeLibrary(byName));
  EXPECT_EQ(h, GetModuleHandleW(kAlpha));  // the reference taken from the address still holds it
  EXPECT_TRUE(FreeLibrary(counted));
  EXPECT_EQ(nullptr, GetModuleHandleW(kAlpha));

  struct Failure {
    DWORD flags;
    LPCWSTR name;
    DWORD error;
  } failures[] = {
      {kFromAddress, reinterpret_cast<LPCWSTR>(uintptr_t{16}), ERROR_MOD_NOT_FOUND},
      {0, u"NoSuchModule.dll", ERROR_MOD_NOT_FOUND},
      {GET_MODULE_HANDLE_EX_FLAG_PIN | kUnchanged, nullptr, ERROR_INVALID_PARAMETER},
      {0x100, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& f : failures) {
    // Starts from a valid handle so that the null expected afterwards shows that a failed call
    // clears the output.
    m = exe;
    SetLastError(0);
    EXPECT_FALSE(GetModuleHandleExW(f.flags, f.name, &m)) << f.flags;
    EXPECT_EQ(nullptr, m) << f.flags;
    EXPECT_EQ(f.error, GetLastError()) << f.flags;
  }
}

TEST(SystemModule, FileNamesOfTheExecutableTruncateAsWindowsDoes) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(exe, FileOf(nullptr));
  EXPECT_EQ(exe, FileOf(GetModuleHandleW(nullptr)));
  char16_t small[6];
  SetLastError(0);
  // Six characters of room hold five of the path and the terminator. The return value equals the
  // buffer size, which together with the error marks a cut name; the full path further down
  // returns its length without the terminator.
  EXPECT_EQ(6u, GetModuleFileNameW(nullptr, small, 6));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_THAT(small, U16Eq(ToUtf16(exe.substr(0, 5))));
  char narrow[6];
  SetLastError(0);
  EXPECT_EQ(6u, GetModuleFileNameA(nullptr, narrow, 6));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(exe.substr(0, 5), narrow);
  char whole[4096];
  EXPECT_EQ(exe.size(), GetModuleFileNameA(nullptr, whole, sizeof whole));
  EXPECT_EQ(exe, whole);
  EXPECT_EQ(0u, GetModuleFileNameW(nullptr, small, 0));

  // The mode applies to the whole process, so the old value is kept and put back, and the
  // restoring call must return the mode set here.
  const UINT before = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), GetErrorMode());
  EXPECT_EQ(static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), SetErrorMode(before));
  EXPECT_TRUE(DisableThreadLibraryCalls(GetModuleHandleW(nullptr)));
}

namespace {

// Looks up one text in a version block, with "(none)" standing for a missing key. The pointer
// received leads into the block, so the text is copied before returning.
std::u16string Text(const std::vector<BYTE>& block, const std::u16string& key) {
  LPVOID p = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), key.c_str(), &p, &len)) return u"(none)";
  const std::u16string text(static_cast<const char16_t*>(p));
  EXPECT_EQ(text.size() + 1, len) << ToUtf8(key);  // characters, with the terminator
  return text;
}

// Follows the usual two steps, size first and then data. An empty vector means the size query
// failed. The handle starts at 9 to show that the call sets it to 0.
std::vector<BYTE> VersionBlock(const std::u16string& file) {
  DWORD handle = 9;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  EXPECT_EQ(0u, handle);
  if (!size) return {};
  std::vector<BYTE> block(size);
  EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
  return block;
}

std::u16string Dotted(const uint16_t v[4]) {
  return ToUtf16(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                 std::to_string(v[3]));
}

const std::u16string kStrings = u"\\StringFileInfo\\040904B0\\";

}  // namespace

TEST(SystemVersion, AModulesRecordAnswersTheVersionQueries) {
  const std::u16string file = Win(Bin() / "libs" / kAlpha);  // the .dll name means the .so
  // The module must not be loaded yet, otherwise the check after reading the block could not show
  // that the query unloads what it loaded.
  ASSERT_EQ(nullptr, GetModuleHandleW(kAlpha));
  const std::vector<BYTE> block = VersionBlock(file);
  ASSERT_FALSE(block.empty()) << GetLastError();
  EXPECT_EQ(nullptr, GetModuleHandleW(kAlpha));  // loaded to be read, and unloaded

  const HMODULE h = LoadLibraryW(kAlpha);
  ASSERT_NE(nullptr, h);
  // The record lies inside the module's memory, so it may be used only until the FreeLibrary
  // further down.
  const auto* record = reinterpret_cast<const CORVANE_VERSION_RECORD*>(GetProcAddress(h, "CorvaneVersionRecord"));
  ASSERT_NE(nullptr, record);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &len));
  EXPECT_EQ(52u, len);
  EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
  // Two 16-bit parts share one 32-bit field with the more significant on top: version 1.2 becomes
  // 0x00010002.
  EXPECT_EQ(static_cast<DWORD>(record->fileVersion[0]) << 16 | record->fileVersion[1], fixed->dwFileVersionMS);
  EXPECT_EQ(static_cast<DWORD>(record->fileVersion[2]) << 16 | record->fileVersion[3], fixed->dwFileVersionLS);
  EXPECT_EQ(static_cast<DWORD>(record->productVersion[0]) << 16 | record->productVersion[1], fixed->dwProductVersionMS);
  EXPECT_EQ(record->fileFlags, fixed->dwFileFlags);
  EXPECT_EQ(VFT_DLL, fixed->dwFileType);
  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation), &len));
  EXPECT_EQ(4u, len);
  // The low half holds the language 0409 and the high half the code page 04B0, while the string
  // key writes the language first: 040904B0.
  EXPECT_EQ(0x04B00409u, *translation);  // US English, Unicode

  // Keys match in any letter case, and an unknown language, field or path gives "(none)".
  struct Case {
    std::u16string key, text;
  } cases[] = {
      {kStrings + u"FileVersion", Dotted(record->fileVersion)},
      {kStrings + u"ProductVersion", Dotted(record->productVersion)},
      {kStrings + u"FileDescription", u"System test module"},
      {kStrings + u"InternalName", u"Corvane.SysTest.Alpha.x64"},
      {kStrings + u"OriginalFilename", u"Corvane.SysTest.Alpha.x64.dll"},
      {kStrings + u"ProductName", u"Corvane"},
      {u"\\stringfileinfo\\040904b0\\internalname", u"Corvane.SysTest.Alpha.x64"},
      {u"\\StringFileInfo\\040704B0\\FileVersion", u"(none)"},  // another language
      {kStrings + u"CompanyName", u"(none)"},
      {u"\\Nothing", u"(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(c.text), ToUtf8(Text(block, c.key))) << ToUtf8(c.key);

  // While loaded, the loaded module is read and stays loaded; a bare name is searched for.
  EXPECT_EQ(block, VersionBlock(kAlpha));
  // The query used the module while this test held it and must not have released that reference.
  EXPECT_EQ(h, GetModuleHandleW(kAlpha));
  FreeLibrary(h);
  EXPECT_EQ(nullptr, GetModuleHandleW(kAlpha));

  // A short buffer gets what fits; what was cut off is not found.
  std::vector<BYTE> part(block.size() - 2);
  // The buffer is two bytes short, one UTF-16 character. The fixed part at the front is still
  // found, but ProductName is not, and the lookup must report that without reading past the end.
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(part.size()), part.data()));
  EXPECT_TRUE(VerQueryValueW(part.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &len));
  EXPECT_EQ(u"(none)", Text(part, kStrings + u"ProductName"));
}

TEST(SystemVersion, TheRunningProgramHasARecordAndOtherFilesHaveNone) {
  const std::u16string exe = ToUtf16(FileOf(nullptr));
  const std::vector<BYTE> block = VersionBlock(exe);
  ASSERT_FALSE(block.empty()) << GetLastError();
  EXPECT_EQ(u"test_Platform_WinAPI", Text(block, kStrings + u"InternalName"));
  EXPECT_EQ(u"test_Platform_WinAPI.exe", Text(block, kStrings + u"OriginalFilename"));
  EXPECT_EQ(u"test program", Text(block, kStrings + u"FileDescription"));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &len));
  // The executable's record is marked as an application, where the library's record above is
  // marked as a DLL.
  EXPECT_EQ(VFT_APP, fixed->dwFileType);

  const fs::path dir = corvane::test::MakeTempDir("ver");
  std::ofstream(dir / "notes.txt") << "text";
  // An existing file without a record, whether a library or plain text, must give a different
  // error from a file that is absent.
  struct Case {
    std::u16string file;
    DWORD error;
  } cases[] = {
      {Win(Bin() / "libCorvanePlatform.so"), ERROR_RESOURCE_TYPE_NOT_FOUND},  // loaded, without a record
      {Win(dir / "notes.txt"), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {Win(dir / "absent.dll"), ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    // The handle output is optional, so null is passed here, unlike in VersionBlock().
    EXPECT_EQ(0u, GetFileVersionInfoSizeW(c.file.c_str(), nullptr)) << ToUtf8(c.file);
    EXPECT_EQ(c.error, GetLastError()) << ToUtf8(c.file);
  }
}
