// The module Corvane.MediaConverter.x64 and its class: exports, the interface map, the transition
// methods it does not offer, the free-threaded marshaler, aggregation, the module lock and the
// class factory, the registration script, and the property reads.
#include <set>
#include <string>
#include <thread>

#include "MediaConverterTestKit.h"
#include "com/marshal.h"
#include "com/refcounted.h"
#include "support/ModuleEntry.h"

namespace corvane::test::mediaconv {
namespace {

// Exercises the converter module from the outside, through its export list, COM activation, its
// class object and the registry. The tests of the object itself create it with NewConverter or
// CoCreateInstance, while the module lock and registration tests open the library through
// ModuleRef and call its exports by name. References are the state to watch: the lock test drops
// them one after another and asks DllCanUnloadNow in between, so the order of its releases is part
// of the test. The registration test changes HKEY_CLASSES_ROOT and compares it, through
// ConverterKeys, with a complete list of expected lines.
constexpr char16_t kModule[] = u"Corvane.MediaConverter.x64.dll";
constexpr char16_t kClsid[] = u"{97D818ED-FC04-4DE5-8D83-4ACBB703CBDA}";

class MediaConverterModuleTest : public PrivateEnvTest {};

TEST_F(MediaConverterModuleTest, ExportsTheEntryPointsAndTheVersionRecordOnly) {
  std::string out;
  const auto file = ProgramDir() / "libs" / "Corvane.MediaConverter.x64.so";
  // awk keeps the third column of the nm output, the symbol name, and sort makes the text
  // independent of the symbol table's order. The whole text is compared, so one extra export fails
  // the test just as a missing one does.
  ASSERT_TRUE(RunCommand("nm -D --defined-only '" + file.string() + "' | awk '{print $3}' | sort", &out));
  EXPECT_EQ("CorvaneVersionRecord\nDllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer\n", out);
}

TEST_F(MediaConverterModuleTest, AnswersItsInterfacesAndRefusesOthers) {
  CComPtr<IQvConverter> converter = NewConverter();
  ASSERT_TRUE(converter);
  const struct {
    const IID* id;
    HRESULT hr;
  } cases[] = {{&IID_IQvConverter, S_OK}, {&IID_IQvTransition, S_OK}, {&IID_IQvProps, S_OK},
               {&IID_IVxProps, S_OK},     {&IID_IMarshal, S_OK},      {&IID_IUnknown, S_OK},
               {&IID_IQvProcess, E_NOINTERFACE}, {&IID_IVxPlaylist, E_NOINTERFACE}};
  for (const auto& c : cases) {
    // The pointer starts as non-null junk, so a refused query has to write null itself. Starting
    // from null, the check below would pass even if the out parameter were left alone.
    void* part = reinterpret_cast<void*>(0x1);
    EXPECT_HR(c.hr, converter->QueryInterface(*c.id, &part));
    // A successful query hands over a reference, which is given back here. The cast holds for each
    // interface in the table because a COM interface begins with the methods of IUnknown.
    if (c.hr == S_OK)
      static_cast<IUnknown*>(part)->Release();
    else
      EXPECT_EQ(nullptr, part);
  }
  EXPECT_HR(E_POINTER, converter->QueryInterface(IID_IQvProps, nullptr));
  CComPtr<IUnknown> props, vxProps;
  // Both variables are typed IUnknown but receive the raw results of the two queries, so the
  // comparison is of interface addresses. That is stricter than COM identity, which only asks that
  // queries for IID_IUnknown agree.
  ASSERT_HR(S_OK, converter->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&props.p)));
  ASSERT_HR(S_OK, converter->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&vxProps.p)));
  EXPECT_EQ(props.p, vxProps.p) << "one pointer serves IQvProps and IVxProps";
  Set(converter, u"converter.buffers", u"2");
  EXPECT_EQ(u"2", Get(CComQIPtr<IVxProps>(converter), u"converter.buffers")) << "both read one tree";
}

TEST_F(MediaConverterModuleTest, TransitionMethodsAreNotImplementedAndLeaveTheOutFrame) {
  CComPtr<IQvConverter> converter = NewConverter();
  CComQIPtr<IQvTransition> transition(converter);
  ASSERT_TRUE(transition);
  CComPtr<IQvFrame> from = frames::MakeFrame(), to = frames::MakeFrame();
  // A plain copy of the pointer, without a reference. It starts at a known frame, so a method that
  // cleared or replaced its out parameter before failing would be noticed.
  IQvFrame* out = from;
  EXPECT_HR(E_NOTIMPL, transition->TransitionMake(CComBSTR(u"a"), from, to, 0.5, &out, CComBSTR(u"mix"), nullptr));
  EXPECT_EQ(static_cast<IQvFrame*>(from), out);
  // Null and zero arguments must still give E_NOTIMPL, not an argument error, so the answer may
  // not depend on what is passed.
  EXPECT_HR(E_NOTIMPL, transition->TransitionMake(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_HR(E_NOTIMPL, transition->TransitionReset(nullptr));
}

TEST_F(MediaConverterModuleTest, AnotherApartmentGetsTheObjectItself) {
  CComPtr<IQvConverter> converter = NewConverter();
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IQvConverter, converter, &stream.p));
  // A raw pointer takes the reference obtained on the other thread, so that it outlasts that
  // thread. The join comes before the first read, and the test releases the reference itself.
  IQvConverter* other = nullptr;
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // This call releases the stream whatever its result, so Detach gives up the smart pointer's
    // reference. Passing the pointer without Detach would release the stream twice.
    CoGetInterfaceAndReleaseStream(stream.Detach(), IID_IQvConverter, reinterpret_cast<void**>(&other));
    CoUninitialize();
  }).join();
  EXPECT_EQ(static_cast<IQvConverter*>(converter), other) << "the free-threaded marshaler hands out no proxy";
  if (other) other->Release();
}

// The object a converter is aggregated into: it hands out the inner object's interfaces.
class Outer final : public CRefCounted<Outer, IUnknown> {
 public:
  // The inner object's own IUnknown, the one pointer that does not delegate to the outer object.
  // Counts on the other inner interfaces go to the outer object, so this reference is what keeps
  // the inner object alive.
  CComPtr<IUnknown> m_inner;
};

TEST_F(MediaConverterModuleTest, AnAggregatedConverterAnswersForTheOuterObject) {
  CComPtr<Outer> outer;
  outer.Attach(new Outer);
  // Aggregated creation has to ask for IID_IUnknown, because the outer object needs the
  // non-delegating pointer. The same call with IID_IQvConverter is refused further down.
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_QvNvMediaConverter, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&outer->m_inner.p)));
  for (const IID* id : {&IID_IQvConverter, &IID_IQvProps}) {
    CComPtr<IUnknown> part, identity;
    ASSERT_HR(S_OK, outer->m_inner->QueryInterface(*id, reinterpret_cast<void**>(&part.p)));
    ASSERT_HR(S_OK, part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
    EXPECT_EQ(static_cast<IUnknown*>(outer.p), identity.p) << "the outer object's identity";
  }
  void* refused = nullptr;
  EXPECT_HR(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_QvNvMediaConverter, outer, CLSCTX_INPROC_SERVER,
                                                    IID_IQvConverter, &refused));
  // Released while the outer object still exists, so the inner object goes away before the object
  // it delegates to.
  outer->m_inner.Release();
}

TEST_F(MediaConverterModuleTest, ObjectsAndASecondFactoryReferenceHoldTheModule) {
  ModuleRef module(kModule);
  ASSERT_TRUE(module.Loaded());
  CComPtr<IClassFactory> factory;
  ASSERT_HR(S_OK, module.ClassObject(CLSID_QvNvMediaConverter, &factory.p));
  EXPECT_HR(S_FALSE, module.Call("DllCanUnloadNow")) << "the caller's reference is the second";
  CComPtr<IQvConverter> converter;
  ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_IQvConverter, reinterpret_cast<void**>(&converter.p)));
  // Once the factory reference is gone, the converter is the test's only remaining hold on the
  // module. The next S_FALSE therefore speaks for the object, and the S_OK after its release shows
  // that no count was left behind.
  factory.Release();
  EXPECT_HR(S_FALSE, module.Call("DllCanUnloadNow")) << "an object lives";
  converter.Release();
  EXPECT_HR(S_OK, module.Call("DllCanUnloadNow"));
  void* other = reinterpret_cast<void*>(0x1);
  EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, module.ClassObject(CLSID_VxMixer, IID_IClassFactory, &other));
  EXPECT_EQ(nullptr, other);
}

// Gathers what RegistryDump adds for the two ProgID keys and the class key. A set makes the
// comparison independent of the order of enumeration.
std::set<std::u16string> ConverterKeys() {
  std::set<std::u16string> out;
  for (const std::u16string& key : {std::u16string(u"Quorvel.QvNvMediaConverter.1"),
                                    std::u16string(u"Quorvel.QvNvMediaConverter"), u"CLSID\\" + std::u16string(kClsid)})
    RegistryDump(HKEY_CLASSES_ROOT, key, out);
  return out;
}

TEST_F(MediaConverterModuleTest, RegistrationWritesTheScriptAndUnregistrationRemovesItButTheClsidKey) {
  ModuleRef module(kModule);
  ASSERT_TRUE(module.Loaded());
  ASSERT_HR(S_OK, module.Call("DllRegisterServer"));
  const std::u16string clsid = kClsid, name = u"Corvane QvNvMediaConverter Class", key = u"CLSID\\" + clsid;
  const std::u16string v1 = u"Quorvel.QvNvMediaConverter.1", vi = u"Quorvel.QvNvMediaConverter";
  // A key appears as its path with a slash, a value as path, bar, name, equals sign and data, with
  // @ for the default value. The first key thus gives "Quorvel.QvNvMediaConverter.1/" and
  // "Quorvel.QvNvMediaConverter.1|@=Corvane QvNvMediaConverter Class". The sets must be equal, so
  // an additional value under these keys fails too.
  const std::set<std::u16string> expected = {
      v1 + u"/", v1 + u"|@=" + name, v1 + u"\\CLSID/", v1 + u"\\CLSID|@=" + clsid,
      vi + u"/", vi + u"|@=" + name, vi + u"\\CLSID/", vi + u"\\CLSID|@=" + clsid, vi + u"\\CurVer/",
      vi + u"\\CurVer|@=" + v1, key + u"/", key + u"|@=" + name, key + u"\\ProgID/", key + u"\\ProgID|@=" + v1,
      key + u"\\VersionIndependentProgID/", key + u"\\VersionIndependentProgID|@=" + vi, key + u"\\InprocServer32/",
      key + u"\\InprocServer32|@=" + module.Path(), key + u"\\InprocServer32|ThreadingModel=Neutral",
      key + u"\\TypeLib/", key + u"\\TypeLib|@={927771C8-EA18-45C7-B8C1-5B2CC1B531DE}"};
  EXPECT_EQ(expected, ConverterKeys());
  ASSERT_HR(S_OK, module.Call("DllUnregisterServer"));
  EXPECT_EQ(std::set<std::u16string>(), ConverterKeys()) << "the class key and both ProgID keys go";
  HKEY parent = nullptr;
  // The CLSID key is the parent of the other registered classes as well, so unregistering one
  // class may not take it along.
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &parent)) << "CLSID stays";
  if (parent) RegCloseKey(parent);
}

TEST_F(MediaConverterModuleTest, RuntimeKeysAreTheFrameFactorys) {
  CComPtr<IQvConverter> converter = NewConverter();
  // Behind the "runtime::" prefix the rest of the name is a key of the frame factory: what is set
  // here as "runtime::test.media_converter" is read there as "test.media_converter".
  Set(converter, u"runtime::test.media_converter", u"seen");
  CComQIPtr<IQvProps> factory(frames::Factory());
  ASSERT_TRUE(factory);
  CComBSTR value;
  EXPECT_HR(S_OK, factory->PropsGet(CComBSTR(u"test.media_converter"), &value));
  EXPECT_EQ(std::u16string(u"seen"), std::u16string(value.m_str ? value.m_str : u""));
  // The value lives in the factory and would not go away with the converter, so the test removes
  // it.
  factory->PropsRemove(CComBSTR(u"test.media_converter"));
}

}  // namespace
}  // namespace corvane::test::mediaconv
