// The DekTec module's shell: its entry points and version record, its cached class factories, its
// per-user registration, its unloading, and its classes made through the manifest and by load name.
#include <filesystem>
#include <vector>

#include "DTModuleTest.h"
#include "TypeLib/TESSALYLib.h"
#include "objbase.h"
#include "win/utf.h"

namespace {

using namespace dtmodule_test;
using corvane::test::ProgramDir;
using corvane::test::RunCommand;
using corvane::test::U16Eq;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadFn = HRESULT (*)();
using InstallFn = HRESULT (*)(BOOL, LPCWSTR);

// The card is configured before the module is loaded, and the module is released before the base
// class tears down. TearDown tests the handle because it also runs when SetUp stopped at a failed
// assertion.
class DTModuleShell : public DTModuleTest {
 protected:
  void SetUp() override {
    DTModuleTest::SetUp();
    Configure(CardConfig("manual", ""));
    module = LoadLibraryW(u"dev_dt.dll");
    ASSERT_NE(nullptr, module);
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
    DTModuleTest::TearDown();
  }
  template <class F>
  F Entry(const char* name) {
    // The compiler cannot check the cast, so F must match the exported function exactly. An
    // unknown name gives null, which the callers test before use.
    return reinterpret_cast<F>(GetProcAddress(module, name));
  }
  HMODULE module = nullptr;
};

TEST_F(DTModuleShell, ExportsTheFiveEntryPointsAndTheVersionRecordOnly) {
  std::string out;
  const auto file = ProgramDir() / "libs" / "Corvane.Device.DT.x64.so";
  // Imported symbols are left out, and the third column of nm is the symbol name. Sorting makes
  // the result independent of link order, so any additional export changes the text and fails the
  // comparison.
  ASSERT_TRUE(RunCommand("nm -D --defined-only '" + file.string() + "' | awk '{print $3}' | sort", &out));
  EXPECT_EQ(
      "CorvaneVersionRecord\nDllCanUnloadNow\nDllGetClassObject\nDllInstall\nDllRegisterServer\nDllUnregisterServer\n",
      out);

  // The version is asked for under the .dll name, although the file that nm read above ends in
  // .so.
  const std::u16string path = corvane::win::ToUtf16((ProgramDir() / "libs" / "Corvane.Device.DT.x64.dll").string());
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_NE(0u, size);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  LPVOID text = nullptr;
  UINT len = 0;
  // The text returned points into block, so block must stay alive until the comparison. 040904B0
  // is the key for US English in Unicode.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\FileVersion", &text, &len));
  EXPECT_THAT(static_cast<const char16_t*>(text), U16Eq(u"2.11.0.14442"));
}

TEST_F(DTModuleShell, ServesOneCachedFactoryPerClassAndNoneForOthers) {
  auto getClassObject = Entry<GetClassObjectFn>("DllGetClassObject");
  ASSERT_NE(nullptr, getClassObject);
  for (const CLSID* clsid : {&CLSID_QvRenderDT, &CLSID_QvCaptureDT}) {
    // Both pointers are held at once, so equal addresses mean one shared factory and not a new one
    // placed where a released one had been.
    CComPtr<IClassFactory> a, b;
    ASSERT_HR(S_OK, getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&a.p)));
    ASSERT_HR(S_OK, getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&b.p)));
    EXPECT_EQ(a.p, b.p);
  }
  // The pointer starts out non-null so that the check below proves the refused call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, getClassObject(CLSID_VxPlaylist, IID_IClassFactory, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_HR(E_POINTER, getClassObject(CLSID_QvRenderDT, IID_IClassFactory, nullptr));
}

// The scope word is accepted in either case: the installation passes it with a capital letter and
// the removal without.
TEST_F(DTModuleShell, InstallsPerUserWithoutProgIdAndRemovesAgain) {
  auto install = Entry<InstallFn>("DllInstall");
  ASSERT_NE(nullptr, install);
  ASSERT_HR(S_OK, install(TRUE, u"User"));
  const struct {
    const CLSID* clsid;
    const char16_t* text;
    const char16_t* typeLib;
  } classes[] = {
      {&CLSID_QvRenderDT, u"QvRenderDT Class", u"{BD3B08B3-F4B3-424F-96B6-5D756F3D24BE}"},
      {&CLSID_QvCaptureDT, u"QvCaptureDT Class", u"{60600373-B45E-4BB8-B2C3-875E9AC0899A}"},
  };
  for (const auto& c : classes) {
    // A GUID in braces takes 38 characters and a terminator, so 40 are enough.
    char16_t id[40];
    StringFromGUID2(*c.clsid, id, 40);
    const std::u16string key = std::u16string(u"Software\\Classes\\CLSID\\") + id;
    SCOPED_TRACE(corvane::test::Narrow(key));
    EXPECT_THAT(RegText(HKEY_CURRENT_USER, key, nullptr).c_str(), U16Eq(c.text));
    const std::u16string server = RegText(HKEY_CURRENT_USER, key + u"\\InprocServer32", nullptr);
    // Only part of the path is compared, because the folder depends on where the program was
    // built.
    EXPECT_NE(std::u16string::npos, server.find(u"Corvane.Device.DT.x64")) << corvane::test::Narrow(server);
    EXPECT_THAT(RegText(HKEY_CURRENT_USER, key + u"\\InprocServer32", u"ThreadingModel").c_str(), U16Eq(u"Neutral"));
    EXPECT_THAT(RegText(HKEY_CURRENT_USER, key + u"\\TypeLib", nullptr).c_str(), U16Eq(c.typeLib));
    EXPECT_THAT(RegText(HKEY_CURRENT_USER, key + u"\\Version", nullptr).c_str(), U16Eq(u"1.0"));
    HKEY progId = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, (key + u"\\ProgID").c_str(), 0, KEY_READ, &progId));
  }
  ASSERT_HR(S_OK, install(FALSE, u"user"));
  // A registry key cannot exist without its parent, so finding the class key gone covers the
  // subkeys checked above as well.
  for (const auto& c : classes) {
    char16_t id[40];
    StringFromGUID2(*c.clsid, id, 40);
    HKEY gone = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, (std::u16string(u"Software\\Classes\\CLSID\\") + id).c_str(),
                                           0, KEY_READ, &gone));
  }
}

TEST_F(DTModuleShell, MakesItsClassesByLoadNameAndThroughTheManifestAndStaysWhileTheyLive) {
  auto getClassObject = Entry<GetClassObjectFn>("DllGetClassObject");
  auto canUnload = Entry<CanUnloadFn>("DllCanUnloadNow");
  ASSERT_TRUE(getClassObject && canUnload);
  for (const CLSID* clsid : {&CLSID_QvRenderDT, &CLSID_QvCaptureDT}) {
    CComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory.p)));
    CComPtr<IQvDevice> direct, made;
    ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_IQvDevice, reinterpret_cast<void**>(&direct.p)));
    // The factory is released first, so the S_FALSE below is owed to the two devices and not to a
    // factory reference held here.
    factory.Release();
    ASSERT_HR(S_OK, CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice, reinterpret_cast<void**>(&made.p)));
    LONG count = 0;
    EXPECT_HR(S_OK, made->DeviceGetCount(eQvDT_Video, &count));
    EXPECT_EQ(1, count);
    EXPECT_HR(S_FALSE, canUnload());
    // Both devices must go before the final check, which expects the module to be unloadable once
    // no object is left.
    direct.Release();
    made.Release();
  }
  EXPECT_HR(S_OK, canUnload());
}

TEST_F(DTModuleShell, AClassWithoutItsKindOfChannelIsNotMade) {
  const std::string outputOnly = "{\"clock\":\"manual\",\"cards\":[{\"serial\":5,\"type\":2154,\"channels\":[{\"index\":0,"
                                 "\"port\":1,\"out\":true}]}]}";
  const std::string inputOnly = "{\"clock\":\"manual\",\"cards\":[{\"serial\":5,\"type\":2154,\"channels\":[{\"index\":0,"
                                "\"port\":1,\"in\":true}]}]}";
  // Each class needs a channel in its own direction: with an output alone the capture class cannot
  // be made, and with an input alone the render class cannot.
  const struct {
    std::string config;
    const CLSID* missing;
  } cases[] = {{outputOnly, &CLSID_QvCaptureDT}, {inputOnly, &CLSID_QvRenderDT}, {"", &CLSID_QvRenderDT}, {"", &CLSID_QvCaptureDT}};
  for (const auto& c : cases) {
    // The new configuration replaces the one from SetUp while the module stays loaded, so the
    // channels have to be looked up when the object is made and not when the module is loaded.
    Configure(c.config);
    CComPtr<IQvDevice> device;
    EXPECT_HR(static_cast<HRESULT>(0x80040275), CoCreateInstance(*c.missing, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice,
                                                                  reinterpret_cast<void**>(&device.p)));
    EXPECT_EQ(nullptr, device.p);
  }
}

}  // namespace
