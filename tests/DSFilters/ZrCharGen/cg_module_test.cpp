// The character generator module through its entry points: what it exports, the class objects it
// hands out (the proxy/stub's first), its registry keys and when it may be unloaded.
#include <set>
#include <sstream>
#include <string>

#include "Base/VxModule.h"
#include "TypeLib/TESSALYLib.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "atlbase.h"
#include "com/psfactory.h"
#include "support/ModuleEntry.h"
#include "support/Support.h"

namespace {

constexpr char16_t kModule[] = u"Corvane.Plugin.CG.x64.dll";

class CharGenModuleTest : public corvane::test::PrivateEnvTest {};

// The list is compared as a whole, so an extra exported symbol fails the test just as a missing
// one does.
TEST_F(CharGenModuleTest, ExportsTheEntryPointsAndTheVersionRecordOnly) {
  corvane::test::ModuleRef module(kModule);
  ASSERT_TRUE(module.Loaded());
  std::string out;
  // nm prints address, type and name for each defined dynamic symbol. awk keeps the name, and
  // sorting makes the result independent of the order in the file.
  ASSERT_TRUE(corvane::test::RunCommand(
      "nm -D --defined-only '" + corvane::test::Narrow(module.Path()) + "' | awk '{print $3}' | sort", &out));
  EXPECT_EQ("CorvaneVersionRecord\nDllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n", out);
}

TEST_F(CharGenModuleTest, ClassObjectsComeFromTheProxyStubFirstThenTheClassTable) {
  corvane::test::ModuleRef module(kModule);
  CComPtr<IPSFactoryBuffer> ps;
  // The interface's own id serves as the class id here: the proxy/stub factory is registered under
  // it, as the registration test below also expects.
  ASSERT_HR(S_OK, module.ClassObject(IID_IZrProperties, IID_IPSFactoryBuffer, reinterpret_cast<void**>(&ps.p)));
  // A value that is not null, so the null check below shows that the failing call cleared its
  // output.
  void* proxy = reinterpret_cast<void*>(1);
  EXPECT_HR(E_POINTER, ps->CreateProxy(nullptr, IID_IZrProperties, nullptr, &proxy)) << "no place for the proxy";
  EXPECT_EQ(nullptr, proxy);

  // The smart pointers start out null, which ClassObject and the last check of this test rely on.
  CComPtr<IClassFactory> generator, page, other;
  ASSERT_HR(S_OK, module.ClassObject(CLSID_CoZrCharGen, &generator));
  CComPtr<IZrCharGen> object;
  // Asks for a plain object, with no outer one. The factory has to do more than exist: it must
  // deliver a generator with its main interface.
  EXPECT_HR(S_OK, generator->CreateInstance(nullptr, IID_IZrCharGen, reinterpret_cast<void**>(&object.p)));
  EXPECT_TRUE(object);
  EXPECT_HR(S_OK, module.ClassObject(CLSID_ZrCharGenPage, &page));
  // A class that is not in this module's table. The request must fail with the code COM defines
  // for that and leave the pointer null.
  EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, module.ClassObject(CLSID_VxPlaylist, &other));
  EXPECT_EQ(nullptr, other.p);
}

TEST_F(CharGenModuleTest, CannotUnloadWhileAGeneratorLivesAndTheLastGivesTheFrameFactoryBack) {
  // The test keeps its own reference to the frame factory, so its count can still be read after
  // the generator has let go.
  CComPtr<IUnknown> factory;
  ASSERT_HR(S_OK, factory.CoCreateInstance(CLSID_QvFactory));
  // Taken before a generator exists; the count must come back to exactly this number at the end.
  const unsigned long alone = corvane::test::RefCount(factory);
  corvane::test::ModuleRef module(kModule);
  CComPtr<IZrCharGen> generator;
  ASSERT_HR(S_OK, generator.CoCreateInstance(CLSID_CoZrCharGen));
  // S_FALSE is the answer for "still in use"; S_OK would let COM unload the code under a living
  // object.
  EXPECT_HR(S_FALSE, module.Call("DllCanUnloadNow"));
  EXPECT_GT(corvane::test::RefCount(factory), alone) << "the generator made sure of the frame factory";
  // Release through the smart pointer also sets it to null, so its destructor does not release a
  // second time.
  generator.Release();
  EXPECT_HR(S_OK, module.Call("DllCanUnloadNow"));
  EXPECT_EQ(alone, corvane::test::RefCount(factory)) << "given back with the last object";
}

// The test compares full listings of the classes branch: before registration, after it and after
// removal. That way it notices stray entries as well as missing ones.
TEST_F(CharGenModuleTest, RegistrationWritesBothClassesTheTypeLibraryAndTheInterfaceAndRemovesThem) {
  corvane::test::ModuleRef module(kModule);
  // Has to be taken before DllRegisterServer runs, as both later comparisons build on it.
  const std::set<std::u16string> before = corvane::test::ClassesRoot();
  ASSERT_HR(S_OK, module.Call("DllRegisterServer"));
  const std::u16string path = module.Path();
  const std::u16string cg = u"{0F56D2E7-033C-4A05-BCDA-DF58C9BBF06F}", page = u"{06D779D1-967F-4744-B62F-463F1B89AADE}";
  const std::u16string iid = u"{4D4C7A00-473F-4AD5-A5C2-428FE0C8E03E}", lib = u"{A792045E-B55C-473B-8C61-861E93A1D370}";
  const std::u16string cgName = u"Corvane Character Generator", pageName = u"ZrCharGenPage Class";
  // The folder is the path up to its last slash, without the slash; the type library's HELPDIR
  // value is expected to hold it.
  const std::u16string folder = path.substr(0, path.rfind(u'/'));
  // Starting from the earlier listing keeps entries that were there already from being reported as
  // unexpected.
  std::set<std::u16string> expected = before;
  // Notation of a listing: a key ends in "/", while a value is written as key, "|", name, "=" and
  // data, with "@" for the default value. A parent key has an entry of its own, so each level must
  // be listed.
  for (const std::u16string& entry : std::initializer_list<std::u16string>{
           u"CLSID/",
           u"Tessaly.CoZrCharGen.1/", u"Tessaly.CoZrCharGen.1|@=" + cgName, u"Tessaly.CoZrCharGen.1\\CLSID/",
           u"Tessaly.CoZrCharGen.1\\CLSID|@=" + cg, u"Tessaly.CoZrCharGen/", u"Tessaly.CoZrCharGen|@=" + cgName,
           u"Tessaly.CoZrCharGen\\CLSID/", u"Tessaly.CoZrCharGen\\CLSID|@=" + cg, u"Tessaly.CoZrCharGen\\CurVer/",
           u"Tessaly.CoZrCharGen\\CurVer|@=Tessaly.CoZrCharGen.1",
           u"CLSID\\" + cg + u"/", u"CLSID\\" + cg + u"|@=" + cgName, u"CLSID\\" + cg + u"\\ProgID/",
           u"CLSID\\" + cg + u"\\ProgID|@=Tessaly.CoZrCharGen.1", u"CLSID\\" + cg + u"\\VersionIndependentProgID/",
           u"CLSID\\" + cg + u"\\VersionIndependentProgID|@=Tessaly.CoZrCharGen", u"CLSID\\" + cg + u"\\InprocServer32/",
           u"CLSID\\" + cg + u"\\InprocServer32|@=" + path, u"CLSID\\" + cg + u"\\InprocServer32|ThreadingModel=Free",
           u"CLSID\\" + cg + u"\\TypeLib/", u"CLSID\\" + cg + u"\\TypeLib|@=" + lib,
           u"ZrCharGen.ZrCharGenPage.1/", u"ZrCharGen.ZrCharGenPage.1|@=" + pageName,
           u"ZrCharGen.ZrCharGenPage.1\\CLSID/", u"ZrCharGen.ZrCharGenPage.1\\CLSID|@=" + page,
           u"ZrCharGen.ZrCharGenPage/", u"ZrCharGen.ZrCharGenPage|@=" + pageName, u"ZrCharGen.ZrCharGenPage\\CLSID/",
           u"ZrCharGen.ZrCharGenPage\\CLSID|@=" + page, u"ZrCharGen.ZrCharGenPage\\CurVer/",
           u"ZrCharGen.ZrCharGenPage\\CurVer|@=ZrCharGen.ZrCharGenPage.1",
           u"CLSID\\" + page + u"/", u"CLSID\\" + page + u"|@=" + pageName, u"CLSID\\" + page + u"\\ProgID/",
           u"CLSID\\" + page + u"\\ProgID|@=ZrCharGen.ZrCharGenPage.1", u"CLSID\\" + page + u"\\VersionIndependentProgID/",
           u"CLSID\\" + page + u"\\VersionIndependentProgID|@=ZrCharGen.ZrCharGenPage",
           u"CLSID\\" + page + u"\\InprocServer32/", u"CLSID\\" + page + u"\\InprocServer32|@=" + path,
           u"CLSID\\" + page + u"\\InprocServer32|ThreadingModel=Apartment", u"CLSID\\" + page + u"\\Programmable/",
           u"CLSID\\" + page + u"\\Programmable|@=",
           u"TypeLib/", u"TypeLib\\" + lib + u"/", u"TypeLib\\" + lib + u"\\1.0/", u"TypeLib\\" + lib + u"\\1.0|@=ZRCHARGENLib",
           u"TypeLib\\" + lib + u"\\1.0\\0/", u"TypeLib\\" + lib + u"\\1.0\\0\\win64/",
           u"TypeLib\\" + lib + u"\\1.0\\0\\win64|@=" + path, u"TypeLib\\" + lib + u"\\1.0\\FLAGS/",
           u"TypeLib\\" + lib + u"\\1.0\\FLAGS|@=0", u"TypeLib\\" + lib + u"\\1.0\\HELPDIR/",
           u"TypeLib\\" + lib + u"\\1.0\\HELPDIR|@=" + folder,
           u"Interface/", u"Interface\\" + iid + u"/", u"Interface\\" + iid + u"|@=IZrProperties",
           u"Interface\\" + iid + u"\\ProxyStubClsid32/", u"Interface\\" + iid + u"\\ProxyStubClsid32|@=" + iid,
           u"Interface\\" + iid + u"\\NumMethods/", u"Interface\\" + iid + u"\\NumMethods|@=5",
           u"CLSID\\" + iid + u"/", u"CLSID\\" + iid + u"|@=PSFactoryBuffer", u"CLSID\\" + iid + u"\\InprocServer32/",
           u"CLSID\\" + iid + u"\\InprocServer32|@=" + path, u"CLSID\\" + iid + u"\\InprocServer32|ThreadingModel=Both",
       })
    expected.insert(entry);
  // The filter in the DirectShow and the maker's filter categories (its values are the filter
  // registry's; the filter tests read them back).
  const std::u16string categories[] = {u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}",
                                       u"CLSID\\{1D0D0809-3513-244F-4B3D-2A0A1D131B17}"};
  for (const std::u16string& category : categories) {
    // In both categories the filter's instance key is named by its class id, and the same id is
    // repeated in its CLSID value.
    const std::u16string instance = category + u"\\Instance\\" + cg;
    for (const std::u16string& entry : {category + u"/", category + u"\\Instance/", instance + u"/",
                                        instance + u"|CLSID=" + cg, instance + u"|FriendlyName=" + cgName})
      expected.insert(entry);
  }
  const std::set<std::u16string> registered = corvane::test::ClassesRoot();
  // Further values of the instance key are accepted as found. The prefix ends in "|", so it covers
  // the values of that key alone: a subkey would still be reported as unexpected. A search from
  // position 0 that answers 0 means "starts with".
  for (const std::u16string& entry : registered)
    for (const std::u16string& category : categories)
      if (entry.rfind(category + u"\\Instance\\" + cg + u"|", 0) == 0) expected.insert(entry);
  // Two one-way passes instead of one comparison of the sets, so a failure names the single entry
  // that is missing or too many.
  for (const std::u16string& entry : expected)
    EXPECT_TRUE(registered.count(entry)) << "missing " << corvane::test::Narrow(entry);
  for (const std::u16string& entry : registered)
    EXPECT_TRUE(expected.count(entry)) << "unexpected " << corvane::test::Narrow(entry);

  ASSERT_HR(S_OK, module.Call("DllUnregisterServer"));
  std::set<std::u16string> left = corvane::test::ClassesRoot();
  // A branch is dropped from the listing just when registration created it. If it was there
  // before, erasing it would make the final comparison fail.
  for (const char16_t* branch : {u"CLSID/", u"TypeLib/", u"Interface/"})
    if (!before.count(branch)) left.erase(branch);  // the branches themselves stay, as NoRemove keys
  for (const std::u16string& category : categories)  // so do the categories, only the filter goes
    for (const std::u16string& key : {category + u"/", category + u"\\Instance/"})
      if (!before.count(key)) left.erase(key);
  // Equality works both ways: nothing of the module may remain, and nothing that was there earlier
  // may have been taken along.
  EXPECT_EQ(before, left);
  EXPECT_HR(S_OK, module.Call("DllUnregisterServer")) << "nothing left to remove is fine";
}

}  // namespace
