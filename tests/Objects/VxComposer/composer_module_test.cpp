// The module Corvane.Composer.x64: its exports, the composer made by its class identifier through
// the manifest with the interfaces of its map, the one cached class factory, the module lock a
// composer holds, aggregated creation and the registration script.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "com/typeinfo.h"
#include "support/ModuleEntry.h"
#include "support/Support.h"

namespace {

constexpr char16_t kModule[] = u"Corvane.Composer.x64.dll";
// The class identifier as registry text. It has to stay equal to CLSID_VxComposer and to the
// identifier spelled out in the manifest test.
constexpr char16_t kClsid[] = u"{34CE4E64-30ED-4811-A3A2-80738A171F20}";

// Composers made by the module keep their last scene in the test's folder.
class ComposerModuleTest : public corvane::test::PrivateEnvTest {
 protected:
  // The base class sets up first, since the path below is in the folder it provides. Composers
  // save their scenes at close by default, so without this value the tests would write to a path
  // they share.
  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    const std::u16string path = (Dir() / "last-scene-gpu.xml").u16string();
    // The size is in bytes and includes the terminating null, as REG_SZ asks: a path of 10
    // characters gives (10 + 1) * 2 = 22.
    RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Corvane\\Tessaly\\VxComposer", u"last_scene.path", REG_SZ,
                    path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
  }
};

// ASSERT macros cannot be used in a function that returns a value, so a failure is only recorded
// here and an empty pointer returned. Callers check the pointer before they use it.
CComPtr<IVxObject> NewComposer() {
  CComPtr<IVxObject> composer;
  EXPECT_HR(S_OK, composer.CoCreateInstance(CLSID_VxComposer));
  return composer;
}

TEST_F(ComposerModuleTest, ExportsTheEntryPointsAndTheVersionRecordOnly) {
  std::string out;
  const auto file = corvane::test::ProgramDir() / "libs" / "Corvane.Composer.x64.so";
  // nm lists the defined dynamic symbols, awk keeps the name column and sort fixes the order. The
  // whole output is compared, so one additional export fails the test as a missing one does.
  ASSERT_TRUE(corvane::test::RunCommand("nm -D --defined-only '" + file.string() + "' | awk '{print $3}' | sort", &out));
  EXPECT_EQ("CorvaneVersionRecord\nDllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n", out);
}

TEST_F(ComposerModuleTest, TheManifestGivesTheClassTheFreeThreadingModel) {
  std::ifstream in(corvane::test::ProgramDir() / "test_Objects_VxComposer.manifest");
  std::stringstream text;
  text << in.rdbuf();
  // Searched for as exact text, so the order and spacing of the attributes count. A manifest that
  // cannot be opened reads as empty and fails as well.
  const std::string line = "comClass clsid=\"{34CE4E64-30ED-4811-A3A2-80738A171F20}\" threadingModel=\"Free\"";
  EXPECT_NE(std::string::npos, text.str().find(line)) << text.str();
}

TEST_F(ComposerModuleTest, AnswersTheInterfacesOfItsMap) {
  CComPtr<IVxObject> composer = NewComposer();
  ASSERT_TRUE(composer);
  const IID* ids[] = {&IID_IVxProps,      &IID_IVxStreams,    &IID_IVxContainer_I, &IID_IVxScenes,     &IID_IVxElements,   &IID_IVxPersist,
                      &IID_IPersistStream, &IID_IVxObject,     &IID_IConnectionPointContainer,
                      &IID_IVxFormat,     &IID_IVxPlugins,    &IID_IVxPlugins_I,  &IID_IVxAudio,
                      &IID_IVxAudio_I,    &IID_IVxFile,       &IID_IVxPreview,    &IID_IVxSender_I,
                      &IID_IVxSource,     &IID_IVxReceiver_I, &IID_IVxPacker_I,   &IID_IVxObject_I,
                      &IID_IQvProps,      &IID_IQvFormat,     &IID_IProvideClassInfo, &IID_IMarshal};
  for (const IID* id : ids) {
    // A new pointer for each interface, so every reference is released before the next query.
    CComPtr<IUnknown> part;
    EXPECT_HR(S_OK, composer->QueryInterface(*id, reinterpret_cast<void**>(&part.p)));
    EXPECT_TRUE(part);
  }
  CComPtr<IUnknown> identity, props;
  ASSERT_HR(S_OK, composer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
  ASSERT_HR(S_OK, composer->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props.p)));
  // COM identifies an object by its IUnknown pointer, so raw addresses are compared. They are
  // equal only while IVxProps stays at the head of the interface map; moving another entry there
  // breaks this.
  EXPECT_EQ(props.p, identity.p) << "the first entry, IVxProps, is the identity";

  CComQIPtr<IProvideClassInfo> info(composer);
  CComPtr<ITypeInfo> type;
  ASSERT_HR(S_OK, info->GetClassInfo(&type.p));
  CComBSTR name;
  // MEMBERID_NIL asks for the documentation of the type itself, which gives the class name, and
  // not for that of a member.
  ASSERT_HR(S_OK, type->GetDocumentation(MEMBERID_NIL, &name.m_str, nullptr, nullptr, nullptr));
  EXPECT_EQ(u"VxComposer", std::u16string(name.m_str));
}

TEST_F(ComposerModuleTest, OneCachedFactoryAndUnknownClassesAreNotAvailable) {
  corvane::test::ModuleRef module(kModule);
  ASSERT_TRUE(module.Loaded());
  CComPtr<IClassFactory> first, second;
  ASSERT_HR(S_OK, module.ClassObject(CLSID_VxComposer, &first.p));
  ASSERT_HR(S_OK, module.ClassObject(CLSID_VxComposer, &second.p));
  // Both pointers are held at the same time, so equal addresses mean one object and not a reused
  // allocation.
  EXPECT_EQ(first.p, second.p);
  CComPtr<IClassFactory> none;
  // VxMixer is a class this module does not serve. The error must also leave the output pointer
  // empty.
  EXPECT_HR(static_cast<HRESULT>(0x80040111), module.ClassObject(CLSID_VxMixer, &none.p));
  EXPECT_FALSE(none);
}

TEST_F(ComposerModuleTest, AComposerOrALockedFactoryHoldsTheModule) {
  corvane::test::ModuleRef module(kModule);
  ASSERT_TRUE(module.Loaded());
  CComPtr<IVxObject> composer = NewComposer();
  ASSERT_TRUE(composer);
  // S_FALSE means that the module is still in use, S_OK that it may be unloaded.
  EXPECT_HR(S_FALSE, module.Call("DllCanUnloadNow"));
  composer.Release();
  EXPECT_HR(S_OK, module.Call("DllCanUnloadNow"));

  CComPtr<IClassFactory> factory;
  ASSERT_HR(S_OK, module.ClassObject(CLSID_VxComposer, &factory.p));
  // LockServer counts on the module and not on the reference, so the lock stays after the factory
  // is released below.
  ASSERT_HR(S_OK, factory->LockServer(TRUE));
  factory.Release();
  EXPECT_HR(S_FALSE, module.Call("DllCanUnloadNow")) << "the lock outlives the reference";
  // The factory is fetched again just to undo the lock. Each LockServer(TRUE) needs its
  // LockServer(FALSE), or the module could not be unloaded any more.
  ASSERT_HR(S_OK, module.ClassObject(CLSID_VxComposer, &factory.p));
  ASSERT_HR(S_OK, factory->LockServer(FALSE));
  factory.Release();
  EXPECT_HR(S_OK, module.Call("DllCanUnloadNow"));
}

// The object a composer is aggregated into: it hands out the inner object's interfaces.
class Outer final : public CRefCounted<Outer, IUnknown> {
 public:
  // The composer's own IUnknown, the one that does not delegate. It controls the lifetime of the
  // composer; interfaces obtained through it count their references on the outer object.
  CComPtr<IUnknown> m_inner;
};

TEST_F(ComposerModuleTest, AnAggregatedComposerAnswersForTheOuterObject) {
  CComPtr<Outer> outer;
  outer.Attach(new Outer);
  // COM allows only IID_IUnknown to be asked for when an object is created into an outer one,
  // since the outer object needs the inner one's own IUnknown.
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VxComposer, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&outer->m_inner.p)));
  CComPtr<IVxFile> file;
  ASSERT_HR(S_OK, outer->m_inner->QueryInterface(IID_IVxFile, reinterpret_cast<void**>(&file.p)));
  CComPtr<IUnknown> identity;
  // The query goes through a composer interface, which must pass it on to the outer object. Were
  // it answered by the composer itself, the outer object would appear to have two identities.
  ASSERT_HR(S_OK, file->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
  EXPECT_EQ(static_cast<IUnknown*>(outer.p), identity.p) << "the outer object's identity";
  // The order matters: `file` points into the composer, so it has to be released before the inner
  // pointer, whose release lets the composer go.
  identity.Release();
  file.Release();
  outer->m_inner.Release();
}

// All that registration writes for the class, as a set of lines: "key/" for a key and
// "key|name=value" for a value, with "@" as the name of the default value.
std::set<std::u16string> ComposerKeys() {
  std::set<std::u16string> out;
  for (const std::u16string& key : {std::u16string(u"Tessaly.VxComposer.1"), std::u16string(u"Tessaly.VxComposer"),
                                    u"CLSID\\" + std::u16string(kClsid)})
    corvane::test::RegistryDump(HKEY_CLASSES_ROOT, key, out);
  return out;
}

TEST_F(ComposerModuleTest, RegisteringTwiceLeavesOneKeySetAndUnregisteringKeepsTheClsidKey) {
  corvane::test::ModuleRef module(kModule);
  ASSERT_TRUE(module.Loaded());
  ASSERT_HR(S_OK, module.Call("DllRegisterServer"));
  // The second call runs over keys that already exist. It has to succeed and leave the same set,
  // with nothing added.
  ASSERT_HR(S_OK, module.Call("DllRegisterServer"));
  const std::u16string clsid = kClsid, name = u"Corvane VxComposer Class", key = u"CLSID\\" + clsid;
  const std::set<std::u16string> expected = {
      u"Tessaly.VxComposer.1/",
      u"Tessaly.VxComposer.1|@=" + name,
      u"Tessaly.VxComposer.1\\CLSID/",
      u"Tessaly.VxComposer.1\\CLSID|@=" + clsid,
      u"Tessaly.VxComposer/",
      u"Tessaly.VxComposer|@=" + name,
      u"Tessaly.VxComposer\\CLSID/",
      u"Tessaly.VxComposer\\CLSID|@=" + clsid,
      u"Tessaly.VxComposer\\CurVer/",
      u"Tessaly.VxComposer\\CurVer|@=Tessaly.VxComposer.1",
      key + u"/",
      key + u"|@=" + name,
      key + u"\\ProgID/",
      key + u"\\ProgID|@=Tessaly.VxComposer.1",
      key + u"\\VersionIndependentProgID/",
      key + u"\\VersionIndependentProgID|@=Tessaly.VxComposer",
      key + u"\\InprocServer32/",
      key + u"\\InprocServer32|@=" + module.Path(),
      key + u"\\InprocServer32|ThreadingModel=Free",
      key + u"\\TypeLib/",
      key + u"\\TypeLib|@={92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}",
  };
  // The whole set is compared, so a new registry value in the registration script needs its line
  // above.
  EXPECT_EQ(expected, ComposerKeys());
  HKEY typeLib = nullptr;
  // The type library lies outside the keys that ComposerKeys collects, so it is looked up
  // separately.
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, u"TypeLib\\{92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}", 0,
                                         KEY_READ, &typeLib))
      << "the type library is registered";
  if (typeLib) RegCloseKey(typeLib);

  ASSERT_HR(S_OK, module.Call("DllUnregisterServer"));
  EXPECT_TRUE(ComposerKeys().empty()) << "the ProgID keys and the class key go";
  HKEY clsidKey = nullptr;
  // CLSID is the parent of every registered class. Unregistering may remove only this class's key
  // below it, or other classes would lose their registration.
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsidKey)) << "CLSID stays";
  if (clsidKey) RegCloseKey(clsidKey);
}

}  // namespace
