// The module Corvane.Writer.x64: its exports, the writer made by its class identifier through the
// manifest with its interfaces, the module lock a writer holds, the registration script, and the
// configuration file next to the module that a released writer saves.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "WriterTest.h"
#include "support/ModuleEntry.h"

namespace {
using namespace writer_test;

constexpr char16_t kModule[] = u"Corvane.Writer.x64.dll";

class WriterModuleTest : public WriterTest {};

CComPtr<IVxObject> NewWriter() {
  CComPtr<IVxObject> writer;
  EXPECT_HR(S_OK, writer.CoCreateInstance(CLSID_VxWriter));
  return writer;
}

TEST_F(WriterModuleTest, ExportsTheEntryPointsAndTheVersionRecordOnly) {
  std::string out;
  const auto file = corvane::test::ProgramDir() / "libs" / "Corvane.Writer.x64.so";
  ASSERT_TRUE(corvane::test::RunCommand("nm -D --defined-only '" + file.string() + "' | awk '{print $3}' | sort", &out));
  EXPECT_EQ("CorvaneVersionRecord\nDllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n", out);
}

TEST_F(WriterModuleTest, AnswersItsSeventeenInterfacesAndNothingElse) {
  CComPtr<IVxObject> writer = NewWriter();
  ASSERT_TRUE(writer);
  const IID* ids[] = {&IID_IVxObject,   &IID_IVxProps,    &IID_IVxReceiver,
                      &IID_IVxSenders,  &IID_IVxFormat,   &IID_IVxReceiver_I,
                      &IID_IVxPlugins,  &IID_IVxPlugin,   &IID_IVxWriter,
                      &IID_IVzAdivod,   &IID_IConnectionPointContainer, &IID_IVxPersist,
                      &IID_IVxScheduler, &IID_IMarshal,   &IID_IQvProps,
                      &IID_IQvFormat,   &IID_IProvideClassInfo};
  for (const IID* id : ids) {
    CComPtr<IUnknown> part;
    EXPECT_HR(S_OK, writer->QueryInterface(*id, reinterpret_cast<void**>(&part.p)));
    EXPECT_TRUE(part);
  }
  CComPtr<IUnknown> identity, props, qvProps;
  ASSERT_HR(S_OK, writer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
  EXPECT_EQ(static_cast<IUnknown*>(writer.p), identity.p) << "IVxObject is the identity";
  ASSERT_HR(S_OK, writer->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props.p)));
  ASSERT_HR(S_OK, writer->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&qvProps.p)));
  EXPECT_EQ(props.p, qvProps.p) << "IQvProps is the IVxProps part";

  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_HR(E_NOINTERFACE, writer->QueryInterface(IID_IVxDevice, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_HR(E_POINTER, writer->QueryInterface(IID_IVxProps, nullptr));

  // The module's writer hands a destination to the encoder module's object.
  CComQIPtr<IVxWriter> destination(writer);
  EXPECT_HR(S_OK, destination->WriterNameSet(CComBSTR(u"x.mp4"), nullptr));
  CComBSTR name;
  ASSERT_HR(S_OK, destination->WriterNameGet(&name));
  EXPECT_EQ(u"x.mp4", std::u16string(name.m_str));
}

TEST_F(WriterModuleTest, AWriterHoldsTheModule) {
  CComPtr<IVxObject> writer = NewWriter();
  ASSERT_TRUE(writer);
  HMODULE module = LoadLibraryW(kModule);
  ASSERT_TRUE(module);
  auto* canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_TRUE(canUnload);
  EXPECT_HR(S_FALSE, canUnload());
  writer.Release();
  EXPECT_HR(S_OK, canUnload());
  FreeLibrary(module);
}

std::set<std::u16string> WriterKeys() {
  std::set<std::u16string> out;
  for (LPCWSTR key : {u"Tessaly.VxWriter.1", u"Tessaly.VxWriter", u"CLSID\\{C691860F-9C67-4D10-A275-2061E94F3B39}"})
    corvane::test::RegistryDump(HKEY_CLASSES_ROOT, key, out);
  return out;
}

TEST_F(WriterModuleTest, RegistrationWritesTheScriptAndUnregistrationRemovesTheClassKey) {
  HMODULE module = LoadLibraryW(kModule);
  ASSERT_TRUE(module);
  auto* reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  auto* unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  char16_t path[4096] = {};
  GetModuleFileNameW(module, path, 4096);
  ASSERT_HR(S_OK, reg());
  const std::u16string clsid = u"{C691860F-9C67-4D10-A275-2061E94F3B39}", name = u"Corvane VxWriter Class";
  const std::u16string key = u"CLSID\\" + clsid;
  const std::set<std::u16string> progIds = {
      u"Tessaly.VxWriter.1/",       u"Tessaly.VxWriter.1|@=" + name,
      u"Tessaly.VxWriter.1\\CLSID/", u"Tessaly.VxWriter.1\\CLSID|@=" + clsid,
      u"Tessaly.VxWriter/",         u"Tessaly.VxWriter|@=" + name,
      u"Tessaly.VxWriter\\CLSID/",  u"Tessaly.VxWriter\\CLSID|@=" + clsid,
      u"Tessaly.VxWriter\\CurVer/", u"Tessaly.VxWriter\\CurVer|@=Tessaly.VxWriter.1",
  };
  std::set<std::u16string> expected = progIds;
  for (const std::u16string& entry : {
           key + u"/", key + u"|@=" + name, key + u"\\ProgID/", key + u"\\ProgID|@=Tessaly.VxWriter.1",
           key + u"\\VersionIndependentProgID/", key + u"\\VersionIndependentProgID|@=Tessaly.VxWriter",
           key + u"\\InprocServer32/", key + u"\\InprocServer32|@=" + std::u16string(path),
           key + u"\\InprocServer32|ThreadingModel=Neutral", key + u"\\TypeLib/",
           key + u"\\TypeLib|@={92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}"})
    expected.insert(entry);
  EXPECT_EQ(expected, WriterKeys());
  ASSERT_HR(S_OK, unreg());
  EXPECT_EQ(progIds, WriterKeys()) << "only the class key's subtree goes";
  FreeLibrary(module);
}

// The default configuration file lies next to the module; a released writer saves it (UTF-16 with
// "config.unicode") without the option schemes.
TEST_F(WriterModuleTest, ReleaseSavesTheConfigurationNextToTheModule) {
  const auto file = corvane::test::ProgramDir() / "libs" / "user_config.xml";
  std::filesystem::remove(file);
  RegistryDword(u"config.save", 1);
  RegistryDword(u"config.unicode", 1);
  NewWriter().Release();
  ASSERT_TRUE(std::filesystem::exists(file));
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(file);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_TRUE((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '<' && bytes[1] == '\0')) << "UTF-16 text";
  std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  EXPECT_NE(std::u16string::npos, text.find(u"<config")) << std::string(bytes.begin(), bytes.end());
  EXPECT_NE(std::u16string::npos, text.find(u"rtmp_h264"));
  EXPECT_EQ(std::u16string::npos, text.find(u"attributes_info"));
}

}  // namespace
