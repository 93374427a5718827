// The module Corvane.Mixer.x64: its exports, the mixer made by its class identifier through the
// manifest with the interfaces of its map, the module lock a mixer holds, aggregated creation and
// the registration script.
#include <set>
#include <string>

#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "com/typeinfo.h"
#include "support/ModuleEntry.h"
#include "support/Support.h"

namespace {

constexpr char16_t kModule[] = u"Corvane.Mixer.x64.dll";
constexpr char16_t kClsid[] = u"{34CE4E64-20ED-4811-A3A2-80738A171F20}";

class MixerModuleTest : public corvane::test::PrivateEnvTest {};

// A failed creation is reported here but does not stop the calling test, which gets a null pointer
// back. Callers therefore check the result with ASSERT_TRUE before they use it.
CComPtr<IVxObject> NewMixer() {
  CComPtr<IVxObject> mixer;
  EXPECT_HR(S_OK, mixer.CoCreateInstance(CLSID_VxMixer));
  return mixer;
}

TEST_F(MixerModuleTest, ExportsTheEntryPointsAndTheVersionRecordOnly) {
  std::string out;
  const auto file = corvane::test::ProgramDir() / "libs" / "Corvane.Mixer.x64.so";
  // nm prints address, type and name, so the third column is the symbol. Sorting makes the order
  // independent of the link, and the expected text must stay alphabetical. The whole output is
  // compared, so one extra export fails the test as surely as a missing one.
  ASSERT_TRUE(corvane::test::RunCommand("nm -D --defined-only '" + file.string() + "' | awk '{print $3}' | sort", &out));
  EXPECT_EQ("CorvaneVersionRecord\nDllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n", out);
}

TEST_F(MixerModuleTest, AnswersTheInterfacesOfItsMap) {
  CComPtr<IVxObject> mixer = NewMixer();
  ASSERT_TRUE(mixer);
  const IID* ids[] = {&IID_IVxProps,       &IID_IVxPersist,    &IID_IVxObject,      &IID_IVxFormat,
                      &IID_IVxPlugins,     &IID_IVxAudio,      &IID_IVxFile,        &IID_IVxStreams,
                      &IID_IVxScenes,      &IID_IVxElements,   &IID_IVxObject_I,    &IID_IVxPacker_I,
                      &IID_IVxReceiver_I,  &IID_IVxSender_I,   &IID_IVxPlugins_I,   &IID_IVxContainer_I,
                      &IID_IVxAudio_I,     &IID_IVxSource,     &IID_IVxPreview,     &IID_IQvProps,
                      &IID_IQvFormat,      &IID_IProvideClassInfo, &IID_IConnectionPointContainer,
                      &IID_IMarshal};
  for (const IID* id : ids) {
    // Declared inside the loop so that each reference is dropped before the next query. Holding it
    // as IUnknown is enough for any of the interfaces, since COM interfaces all begin with the
    // IUnknown methods.
    CComPtr<IUnknown> part;
    EXPECT_HR(S_OK, mixer->QueryInterface(*id, reinterpret_cast<void**>(&part.p)));
    EXPECT_TRUE(part);
  }
  // All three are held as IUnknown so that the comparisons below see the raw pointers
  // QueryInterface returned, with no cast adjusting them.
  CComPtr<IUnknown> identity, props, qvProps;
  ASSERT_HR(S_OK, mixer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
  ASSERT_HR(S_OK, mixer->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props.p)));
  ASSERT_HR(S_OK, mixer->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&qvProps.p)));
  EXPECT_EQ(props.p, identity.p) << "the first entry, IVxProps, is the identity";
  EXPECT_EQ(props.p, qvProps.p) << "one pointer serves IQvProps and IVxProps";

  // Starts as a non-null dummy so that the null check proves QueryInterface cleared the output
  // itself. Starting from nullptr would pass even if it were left untouched.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_HR(E_NOINTERFACE, mixer->QueryInterface(IID_IVxPlaylist, &none));
  EXPECT_EQ(nullptr, none);

  CComQIPtr<IVxScenes> scenes(mixer);
  LONG count = 0;
  ASSERT_HR(S_OK, scenes->ScenesGetCount(&count));
  EXPECT_EQ(1, count) << "a new mixer holds an empty active scene";
}

TEST_F(MixerModuleTest, AMixerHoldsTheModule) {
  CComPtr<IVxObject> mixer = NewMixer();
  ASSERT_TRUE(mixer);
  corvane::test::ModuleRef module(kModule);
  ASSERT_TRUE(module.Loaded());
  EXPECT_HR(S_FALSE, module.Call("DllCanUnloadNow"));
  // Release on the smart pointer also nulls it, so its destructor does not release again. The S_OK
  // below needs this to be the last reference: another live object from the module would keep the
  // answer at S_FALSE.
  mixer.Release();
  EXPECT_HR(S_OK, module.Call("DllCanUnloadNow"));
}

// The object a mixer is aggregated into: it hands out the inner object's interfaces.
class Outer final : public CRefCounted<Outer, IUnknown> {
 public:
  // The mixer's own, non-delegating IUnknown, and the reference that keeps the mixer alive. The
  // test queries it directly to reach the inner interfaces.
  CComPtr<IUnknown> m_inner;
};

TEST_F(MixerModuleTest, AnAggregatedMixerAnswersForTheOuterObject) {
  CComPtr<Outer> outer;
  // Attach adds no reference; it takes over the one the new object starts with.
  outer.Attach(new Outer);
  // COM requires IID_IUnknown when an outer object is passed, since only that request yields the
  // non-delegating pointer.
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VxMixer, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&outer->m_inner.p)));
  CComPtr<IVxStreams> streams;
  ASSERT_HR(S_OK, outer->m_inner->QueryInterface(IID_IVxStreams, reinterpret_cast<void**>(&streams.p)));
  CComPtr<IUnknown> identity;
  // An interface of the aggregated mixer delegates IUnknown calls to the outer object, so this
  // query leads to outer and not to m_inner.
  ASSERT_HR(S_OK, streams->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
  EXPECT_EQ(static_cast<IUnknown*>(outer.p), identity.p) << "the outer object's identity";
  CComPtr<IMarshal> marshal;
  EXPECT_HR(S_OK, outer->m_inner->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal.p)))
      << "the free-threaded marshaler answers for the inner object";
  // Interfaces obtained from the inner object count their references on the outer one and do not
  // keep the mixer alive. They must go before m_inner, or their Release would run on a destroyed
  // object.
  marshal.Release();
  identity.Release();
  streams.Release();
  outer->m_inner.Release();
}

// Collects the three key trees the registration touches into one set, so order does not matter. An
// entry ending in "/" is a key and "key|name=value" is a value, with "@" for the default one. A
// missing key adds nothing, which the check after unregistration relies on.
std::set<std::u16string> MixerKeys() {
  std::set<std::u16string> out;
  for (const std::u16string& key : {std::u16string(u"Tessaly.VxMixer.1"), std::u16string(u"Tessaly.VxMixer"),
                                    u"CLSID\\" + std::u16string(kClsid)})
    corvane::test::RegistryDump(HKEY_CLASSES_ROOT, key, out);
  return out;
}

TEST_F(MixerModuleTest, RegistrationWritesTheScriptAndUnregistrationRemovesTheClassKey) {
  corvane::test::ModuleRef module(kModule);
  ASSERT_TRUE(module.Loaded());
  ASSERT_HR(S_OK, module.Call("DllRegisterServer"));
  const std::u16string clsid = kClsid, name = u"Corvane VxMixer Class", key = u"CLSID\\" + clsid;
  // Kept apart from the class key's entries because it is used twice: as part of the state after
  // registration and as the entire state after unregistration.
  const std::set<std::u16string> progIds = {
      u"Tessaly.VxMixer.1/",        u"Tessaly.VxMixer.1|@=" + name,
      u"Tessaly.VxMixer.1\\CLSID/", u"Tessaly.VxMixer.1\\CLSID|@=" + clsid,
      u"Tessaly.VxMixer/",          u"Tessaly.VxMixer|@=" + name,
      u"Tessaly.VxMixer\\CLSID/",   u"Tessaly.VxMixer\\CLSID|@=" + clsid,
      u"Tessaly.VxMixer\\CurVer/",  u"Tessaly.VxMixer\\CurVer|@=Tessaly.VxMixer.1",
  };
  // These 10 entries plus the 11 below for the class key make 21 after registration;
  // unregistration must leave exactly the first 10.
  std::set<std::u16string> expected = progIds;
  for (const std::u16string& entry : {
           key + u"/", key + u"|@=" + name, key + u"\\ProgID/", key + u"\\ProgID|@=Tessaly.VxMixer.1",
           key + u"\\VersionIndependentProgID/", key + u"\\VersionIndependentProgID|@=Tessaly.VxMixer",
           key + u"\\InprocServer32/", key + u"\\InprocServer32|@=" + module.Path(),
           key + u"\\InprocServer32|ThreadingModel=Neutral", key + u"\\TypeLib/",
           key + u"\\TypeLib|@={92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}"})
    expected.insert(entry);
  // Set equality also catches surplus keys or values, so a change to the registration script needs
  // a matching change in these lists.
  EXPECT_EQ(expected, MixerKeys());
  ASSERT_HR(S_OK, module.Call("DllUnregisterServer"));
  EXPECT_EQ(progIds, MixerKeys()) << "only the class key's subtree goes";
}

}  // namespace
