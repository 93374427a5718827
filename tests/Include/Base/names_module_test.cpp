// Creating an object from a named module file without its registration: the name is resolved
// against this module's folder, a missing file is looked for by its name's ending and with the
// maker's prefix, and a module found once is used again without touching the disk.
#include <filesystem>
#include <string>

#include "Base/VxModule.h"
#include "TestComModule.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

namespace fs = std::filesystem;
using corvane::win::ToUtf16;

constexpr HRESULT kNoFile = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kNoProc = static_cast<HRESULT>(0x8007007F);

fs::path LibsDir() { return corvane::test::ProgramDir() / "libs"; }

// The test module's classes answer only their own interface, so a call that reaches the class
// factory and asks it for IVxFile ends in E_NOINTERFACE; an unknown class in CLASS_E_CLASSNOTAVAILABLE.
HRESULT Create(const std::u16string& name, REFCLSID clsid = CLSID_TestComPlain) {
  IVxFile* file = reinterpret_cast<IVxFile*>(1);
  const HRESULT hr = CreateObjectFromModule(name.c_str(), clsid, &file);
  EXPECT_EQ(nullptr, file);
  return hr;
}

bool IsLoaded(const fs::path& file) { return GetModuleHandleW(ToUtf16(file.string()).c_str()) != nullptr; }

// Each test asks for names of its own: loaded modules stay cached for the process.
std::string Unique(const char* stem) {
  static int n = 0;
  return std::string(stem) + std::to_string(++n) + "_" + std::to_string(GetCurrentProcessId());
}

TEST(CreateObjectFromModule, ABareNameIsResolvedAgainstThisModulesFolderNotTheCurrentOne) {
  // The current folder holds a module of the requested name; this module's folder does not.
  const fs::path cwd = corvane::test::MakeTempDir("cwd");
  const std::string stem = Unique("NamesCwd");
  fs::copy_file(LibsDir() / "Corvane.TestCom.x64.so", cwd / (stem + ".so"));
  const fs::path saved = fs::current_path();
  fs::current_path(cwd);
  EXPECT_HR(kNoFile, Create(ToUtf16(stem + ".dll")));
  fs::current_path(saved);

  // A name relative to this module's folder.
  EXPECT_HR(E_NOINTERFACE, Create(u"libs/Corvane.TestCom.x64.dll"));
  const CLSID unknown = corvane::com::GuidFromText("6B1E0CFD-2D7A-4E8B-9C3F-7A0D5E1B2C01");
  EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, Create(u"libs/Corvane.TestCom.x64.dll", unknown));
}

TEST(CreateObjectFromModule, FindsAFileWhoseNameEndsWithTheNameAndCachesIt) {
  const fs::path dir = corvane::test::MakeTempDir("ends");
  const std::string stem = Unique("NamesEnds");
  const fs::path file = dir / ("Corvane." + stem + ".x64.so");
  const std::u16string asked = ToUtf16((dir / (stem + ".x64.dll")).string());
  // Nothing there yet: the failure is not remembered.
  EXPECT_HR(kNoFile, Create(asked));
  fs::copy_file(LibsDir() / "Corvane.TestCom.x64.so", file);
  EXPECT_HR(E_NOINTERFACE, Create(asked));
  EXPECT_TRUE(IsLoaded(file));

  // The file is gone, and the name is asked in other letters: only the cache can serve it.
  fs::remove(file);
  std::u16string upper = asked;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  const size_t cut = asked.size() - (stem.size() + 8);  // the folder keeps its spelling
  upper.replace(0, cut, asked.substr(0, cut));
  EXPECT_HR(E_NOINTERFACE, Create(upper));
}

TEST(CreateObjectFromModule, AModuleWithoutTheClassExportFailsAndStaysCached) {
  const fs::path dir = corvane::test::MakeTempDir("noproc");
  const std::string stem = Unique("NamesNoProc");
  const fs::path file = dir / (stem + ".so");
  fs::copy_file(LibsDir() / "Corvane.ZrLog.x64.so", file);
  const std::u16string asked = ToUtf16((dir / (stem + ".dll")).string());
  EXPECT_HR(kNoProc, Create(asked));
  fs::remove(file);
  EXPECT_HR(kNoProc, Create(asked));
}

TEST(CreateObjectFromModule, ANameOfThisModuleUsesItsOwnHandle) {
  // The executable cannot be loaded as a library; its own handle is asked for the export (which a
  // test program does not have).
  char16_t own[1040] = {};
  ASSERT_NE(nullptr, ModulePathGet(own, 1040));
  EXPECT_HR(kNoProc, Create(own));
  EXPECT_HR(kNoFile, Create(u"Corvane.NamesNoSuchModule.dll"));
  IVxFile* file = nullptr;
  EXPECT_HR(E_POINTER, CreateObjectFromModule(u"x.dll", CLSID_TestComPlain, nullptr));
  EXPECT_HR(E_INVALIDARG, CreateObjectFromModule(u"", CLSID_TestComPlain, &file));
}

}  // namespace
