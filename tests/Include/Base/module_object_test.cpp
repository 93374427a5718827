/*
 * Exercises loading a module by name and creating objects from it, resolving paths against the
 * running module, activating the program's manifest, and the frame and converter helpers built on
 * these. The tests use real files: a test module under "libs" beside the program, copies of it in
 * temporary folders, and a child process started from a copy of the program. Loaded modules stay
 * cached by name for the life of the process, so a name used once can affect later lookups.
 * Failures are checked by their exact code and by the output pointer being cleared.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Base/VxModule.h"
#include "TestComModule.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

namespace fs = std::filesystem;
using corvane::win::ToUtf16;
using corvane::win::ToUtf8;

// The HRESULT forms of the Win32 errors 2 (file not found) and 127 (procedure not found).
constexpr HRESULT kNoFile = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kNoProc = static_cast<HRESULT>(0x8007007F);

// The tests ask for this file with a backslash and the extension ".dll", so the loader has to
// translate both to find it.
fs::path TestModuleFile() { return corvane::test::ProgramDir() / "libs" / "Corvane.TestCom.x64.so"; }

// Creates the plain test class from `name` and returns its value (0 on failure), with the load path.
HRESULT CreatePlain(LPCWSTR name, LPCWSTR extra, std::string* path, LONG* value) {
  CComPtr<ITestComValue> object;
  CComBSTR loaded;
  // The outputs are filled in on failure too: a null load path becomes an empty string and a
  // missing object leaves the value 0.
  const HRESULT hr = ModuleObjectCreate(name, CLSID_TestComPlain, reinterpret_cast<void**>(&object), extra,
                                        &loaded, IID_ITestComValue);
  *path = loaded ? ToUtf8(static_cast<LPCWSTR>(loaded)) : std::string();
  *value = 0;
  if (object) object->GetValue(value);
  return hr;
}

TEST(ModuleObjectCreate, LoadsNamedModuleRelativeToThisModuleAndCachesItByLowerCaseName) {
  std::string path;
  LONG value = 0;
  ASSERT_HR(S_OK, CreatePlain(u"libs\\Corvane.TestCom.x64.dll", nullptr, &path, &value));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(fs::path(path), TestModuleFile());

  // No file has this letter case: only the cache can serve it.
  path.clear();
  // Depends on the call above having loaded the module under its proper name first.
  ASSERT_HR(S_OK, CreatePlain(u"LIBS\\corvane.TESTCOM.x64.DLL", nullptr, &path, &value));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(fs::path(path), TestModuleFile());
}

TEST(ModuleObjectCreate, FindsVersionedAndPrefixedFilesByPattern) {
  const fs::path dir = corvane::test::MakeTempDir("modules");
  const fs::path extra = corvane::test::MakeTempDir("extra");
  // Loaded names stay cached for the process: each run asks for names of its own.
  static int runs = 0;
  // In the first run the first case asks for "Corvane.TestVer1.dll" while only
  // "Corvane.TestVer1.x64.2.1.so" exists, so an exact name match cannot succeed.
  const std::string run = std::to_string(++runs);
  struct Case {
    const char* what;
    std::string name;   // asked for
    std::string extra;  // extra folder, or empty
    fs::path file;      // the only file present
  } cases[] = {
      {"version before the extension", (dir / ("Corvane.TestVer" + run + ".dll")).string(), "",
       dir / ("Corvane.TestVer" + run + ".x64.2.1.so")},
      {"maker prefix and version", (dir / ("TestPfx" + run + ".dll")).string(), "",
       dir / ("Corvane.TestPfx" + run + ".7.so")},
      {"in the extra folder only", "TestExtra" + run + ".dll", extra.string(), extra / ("TestExtra" + run + ".so")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each file is a full copy of the test module, so a successful load can also create the class
    // and answer with its value.
    fs::copy_file(TestModuleFile(), c.file);
    const std::u16string name = ToUtf16(c.name), folder = ToUtf16(c.extra);
    std::string path;
    LONG value = 0;
    ASSERT_HR(S_OK, CreatePlain(name.c_str(), c.extra.empty() ? nullptr : folder.c_str(), &path, &value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(fs::path(path), c.file);
  }
}

TEST(ModuleObjectCreate, Errors) {
  // Starts out non-null so that the check below proves the failed call cleared it.
  void* object = reinterpret_cast<void*>(1);
  BSTR path = nullptr;
  EXPECT_HR(kNoFile, ModuleObjectCreate(u"Corvane.NoSuchModule.dll", CLSID_TestComPlain, &object, nullptr, &path));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(path, nullptr);

  // A module without the class-object export: the platform library beside this program.
  EXPECT_HR(kNoProc, ModuleObjectCreate(u"libCorvanePlatform.so", CLSID_TestComPlain, &object));
  EXPECT_EQ(object, nullptr);

  const CLSID unknown = corvane::com::GuidFromText("6B1E0CFF-2D7A-4E8B-9C3F-7A0D5E1B2C01");
  EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, ModuleObjectCreate(u"libs\\Corvane.TestCom.x64.dll", unknown, &object));
  // The class exists but does not answer for the frame factory interface.
  EXPECT_HR(E_NOINTERFACE, ModuleObjectCreate(u"libs\\Corvane.TestCom.x64.dll", CLSID_TestComPlain, &object));
  EXPECT_EQ(object, nullptr);
}

TEST(ModuleHandle, IsTheModuleThisCodeIsLinkedInto) {
  // The core is linked statically into this test program.
  char16_t exe[1040] = {}, own[1040] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, 1040), 0u);
  HMODULE handle = nullptr;
  // The function returns the caller's buffer, and the handle is an optional third output.
  EXPECT_EQ(ModulePathGet(own, 1040, &handle), own);
  EXPECT_THAT(own, corvane::test::U16Eq(exe));
  EXPECT_EQ(handle, ModuleHandleGet());
  EXPECT_EQ(handle, GetModuleHandleW(nullptr));
  EXPECT_EQ(ModulePathGet(nullptr, 0, nullptr), nullptr);
}

TEST(ModulePathResolve, JoinsARelativePathToTheModuleFileTheFileNameCountingFirst) {
  char16_t own[1040] = {};
  ModulePathGet(own, 1040);
  const std::u16string file(own);
  const std::u16string folder = file.substr(0, file.rfind(u'/') + 1);
  // The search starts two characters from the end to step over the trailing slash: "/a/bin/" gives
  // "/a/".
  const std::u16string parent = folder.substr(0, folder.rfind(u'/', folder.size() - 2) + 1);
  const struct {
    std::u16string path;
    // Each ".." takes off one component of the module's full file path. The first removes only the
    // file name and the second the folder, so "../../Resources" lies beside the program's folder.
    // Absolute paths come back unchanged.
    std::u16string resolved;
  } cases[] = {
      {u"last.xml", folder + u"last.xml"},
      {u"..\\last.xml", folder + u"last.xml"},  // the file name is the first component taken off
      {u"../../Resources/last.xml", parent + u"Resources/last.xml"},
      {u"C:\\show\\last.xml", u"C:\\show\\last.xml"},
      {u"/srv/show/last.xml", u"/srv/show/last.xml"},
      {u"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\x", u""},  // above the root
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.path));
    // An empty result may be a null BSTR, which the comparison treats as empty text.
    const CComBSTR resolved = ModulePathResolve(c.path.c_str());
    EXPECT_EQ(c.resolved, std::u16string(resolved.m_str ? resolved.m_str : u""));
  }
}

TEST(CActCtxActivator, ActivatesThisProgramsManifest) {
  CActCtxActivator activator;
  ASSERT_HR(S_OK, activator.Activate());
  EXPECT_NE(activator.m_hActCtx, nullptr);
  EXPECT_NE(activator.m_ulCookie, 0u);
  // Activations are not counted: the second call only reports that the context is active, and the
  // single Deactivate below clears both fields.
  EXPECT_HR(S_FALSE, activator.Activate());
  // The manifest's classes are reachable while the context is active.
  CComPtr<ITestComValue> object;
  EXPECT_HR(S_OK, object.CoCreateInstance(CLSID_TestComPlain, nullptr, CLSCTX_INPROC_SERVER));
  activator.Deactivate();
  EXPECT_EQ(activator.m_hActCtx, nullptr);
  EXPECT_EQ(activator.m_ulCookie, 0u);
}

// Runs only in a copy of this program that has no manifest beside it.
TEST(CActCtxActivator, DISABLED_ChildWithoutManifest) {
  // The DISABLED_ prefix keeps this out of normal runs, where the manifest is present and
  // activation would succeed.
  CActCtxActivator activator;
  EXPECT_HR(kNoFile, activator.Activate());
  EXPECT_EQ(activator.m_hActCtx, nullptr);
  EXPECT_EQ(activator.m_ulCookie, 0u);
}

TEST(CActCtxActivator, MissingManifestActivatesNothing) {
  char16_t exe[1040] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, 1040), 0u);
  // The manifest is looked for beside the program, so a copy alone in a fresh folder has none.
  const fs::path copy = corvane::test::MakeTempDir("nomanifest") / "copy_of_test";
  fs::copy_file(ToUtf8(exe), copy);
  const fs::path log = copy.parent_path() / "child.log";
  // The copy leaves its shared libraries behind, so the child is pointed back to the original
  // folder for them.
  const std::string command = "LD_LIBRARY_PATH='" + corvane::test::ProgramDir().string() + "' '" + copy.string() +
                              "' --gtest_also_run_disabled_tests"
                              " --gtest_filter=CActCtxActivator.DISABLED_ChildWithoutManifest >'" +
                              log.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exit code is not enough, because a filter that matches no test also ends with 0.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(FrameFactory, HelpersReachTheRuntimeOfTheManifest) {
  // The runtime module is installed in bin/libs and named by the program's manifest.
  IQvFactory* factory = QvFactory_Get();
  ASSERT_NE(factory, nullptr);
  // Repeated calls hand out the same factory, and the test releases none of them.
  EXPECT_EQ(QvFactory_Get(), factory);
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_ARGB32;
  props.vidProps.nWidth = 16;
  props.vidProps.nHeight = 8;
  props.vidProps.dblRate = 25.0;
  IUnknown* frame = nullptr;
  ASSERT_HR(S_OK, FrameCreateFromMem(&props, 0, 0, &frame));
  ASSERT_NE(frame, nullptr);
  CComQIPtr<IQvFrame> qv(frame);
  EXPECT_TRUE(qv);
  // Gives up the creator's reference only; the query above holds one of its own until the end of
  // the test.
  frame->Release();
  EXPECT_HR(E_POINTER, FrameCreateFromMem(&props, 0, 0, nullptr));
}

TEST(ConverterCreate, ResultOfTheCreation) {
  IQvConverter* converter = reinterpret_cast<IQvConverter*>(1);
  // The class can be created but lacks the converter interface, so the call fails and must still
  // clear the pointer.
  EXPECT_HR(E_NOINTERFACE, ConverterCreate(&converter, CLSID_TestComPlain));
  EXPECT_EQ(converter, nullptr);
  const CLSID unknown = corvane::com::GuidFromText("6B1E0CFE-2D7A-4E8B-9C3F-7A0D5E1B2C01");
  // Creation goes through the registered classes here, so an unknown class gives a different code
  // from the one a loaded module returns.
  EXPECT_HR(REGDB_E_CLASSNOTREG, ConverterCreate(&converter, unknown));
  EXPECT_HR(E_POINTER, ConverterCreate(nullptr, unknown));
}

}  // namespace
