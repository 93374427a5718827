// Creating classes by identifier and ProgID: the test program's generated manifest, the registry's
// class keys written by DllRegisterServer, aggregation, loader failures and module unloading.
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "TestComModule.h"
#include "atlbase.h"
#include "com/classserver.h"
#include "com/refcounted.h"
#include "objbase.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::ProgramDir;
using corvane::test::U16Eq;

// The tests find the module by this bare name, through GetModuleHandleW to see whether it is
// loaded and through LoadLibraryW to load it.
constexpr char16_t kModule[] = u"Corvane.TestCom.x64.dll";
// Must stay the text form of CLSID_TestComRegistered: the tests build registry paths from it and
// then create the class by that identifier.
constexpr char16_t kRegisteredText[] = u"{6B1E0C53-2D7A-4E8B-9C3F-7A0D5E1B2C01}";
// No manifest names this class. The braced literals in the registry tests spell the same
// identifier, so a change here has to be made there too.
CORVANE_CLASS_ID(Unknown, "6B1E0C5E-2D7A-4E8B-9C3F-7A0D5E1B2C01");

HRESULT CanUnloadNow() {
  // GetModuleHandleW adds no reference, so asking does not itself keep the module loaded. E_FAIL
  // stands for "not loaded" or "no such export" and cannot be mistaken for the module's own S_OK
  // or S_FALSE.
  HMODULE m = GetModuleHandleW(kModule);
  if (!m) return E_FAIL;
  auto fn = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(m, "DllCanUnloadNow"));
  return fn ? fn() : E_FAIL;
}

// The module is still needed: it says so, and CoFreeUnusedLibraries leaves it loaded.
void ExpectKept(const char* holder) {
  // Names the holder in the output of a failure, since one test calls this several times with
  // different things keeping the module alive.
  SCOPED_TRACE(holder);
  EXPECT_HR(S_FALSE, CanUnloadNow());
  CoFreeUnusedLibraries();
  EXPECT_NE(nullptr, GetModuleHandleW(kModule));
}

std::u16string ProgIdOf(REFCLSID clsid) {
  LPWSTR text = nullptr;
  // The caller owns the returned text, so it is copied before CoTaskMemFree. A failure becomes
  // "(none)", which a matcher can compare like any other ProgID.
  if (FAILED(ProgIDFromCLSID(clsid, &text))) return u"(none)";
  std::u16string s = text;
  CoTaskMemFree(text);
  return s;
}

// An outer object that aggregates the test module's aggregatable class.
class Outer final : public CRefCounted<Outer, IUnknown> {
 public:
  // Lives on the test's stack; what it does not answer itself, its inner object does.
  void FinalRelease() override {}
  // Passing unknown interfaces on to the inner object makes the two look like one object. Until
  // creation has filled in the inner pointer, the answer is E_NOINTERFACE.
  HRESULT QueryMore(REFIID iid, void** ppv) override { return inner ? inner->QueryInterface(iid, ppv) : E_NOINTERFACE; }

  // The inner object's own IUnknown, whose references count on the inner object and not on Outer.
  // It is a raw pointer released by hand, so that the test can check the count Release returns.
  IUnknown* inner = nullptr;
};

TEST(ComClasses, CreatesManifestClassesByIdentifierAndProgId) {
  CComPtr<ITestComValue> a, b;
  ASSERT_HR(S_OK, a.CoCreateInstance(CLSID_TestComPlain));
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_TestComPlain, nullptr, CLSCTX_INPROC_SERVER, IID_ITestComValue,
                                   reinterpret_cast<void**>(&b)));
  LONG value = 0;
  // A fresh plain object holds 1. Changing a to 10 must leave b at 1, which a shared instance
  // would not. Each test class starts with a value of its own (plain 1, aggregatable 2, registered
  // 3, reentrant 4), so the value also shows which class was created.
  ASSERT_HR(S_OK, a->SetValue(10));
  ASSERT_HR(S_OK, b->GetValue(&value));
  EXPECT_EQ(1, value) << "two objects";

  CComPtr<ITestComValue> c;
  ASSERT_HR(S_OK, c.CoCreateInstance(CLSID_TestComAggregatable, nullptr, CLSCTX_INPROC));
  ASSERT_HR(S_OK, c->GetValue(&value));
  EXPECT_EQ(2, value);

  // The second spelling differs only in case, so the lookup has to ignore case.
  const char16_t* const names[] = {kTestComPlainProgId, u"corvane.testcom.PLAIN"};
  for (const char16_t* name : names) {
    SCOPED_TRACE(corvane::test::Narrow(name));
    CLSID clsid = GUID_NULL;
    EXPECT_HR(S_OK, CLSIDFromProgID(name, &clsid));
    EXPECT_EQ(CLSID_TestComPlain, clsid);
    // Cleared again so that CLSIDFromString cannot pass on the result CLSIDFromProgID left behind.
    clsid = GUID_NULL;
    EXPECT_HR(S_OK, CLSIDFromString(name, &clsid));
    EXPECT_EQ(CLSID_TestComPlain, clsid);
  }
  EXPECT_THAT(ProgIdOf(CLSID_TestComPlain), U16Eq(kTestComPlainProgId));
  EXPECT_THAT(ProgIdOf(CLSID_TestComAggregatable), U16Eq(u"(none)"));
}

TEST(ComClasses, UnknownClassesAndOutOfProcessRequestsAreNotRegistered) {
  // The first case allows every context and fails on the class alone. The other two name a class
  // that exists but leave out the in-process context, and get the same error.
  const struct {
    const char* what;
    const CLSID* clsid;
    DWORD context;
  } cases[] = {
      {"unknown class", &CLSID_Unknown, CLSCTX_ALL},
      {"local server only", &CLSID_TestComPlain, CLSCTX_LOCAL_SERVER},
      {"out of process only", &CLSID_TestComPlain, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a non-null dummy, so the null check afterwards proves that the failing call
    // cleared the output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_HR(REGDB_E_CLASSNOTREG, CoCreateInstance(*c.clsid, nullptr, c.context, IID_IUnknown, &p));
    EXPECT_EQ(nullptr, p);
    p = reinterpret_cast<void*>(1);
    EXPECT_HR(REGDB_E_CLASSNOTREG, CoGetClassObject(*c.clsid, c.context, nullptr, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
  }
  CLSID clsid;
  EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromProgID(u"No.Such.Class", &clsid));
  // The variable was never initialised, so this holds only if the failing lookup wrote GUID_NULL.
  EXPECT_EQ(GUID_NULL, clsid);
  EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromProgID(u"", &clsid));
  EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromString(u"No.Such.Class", &clsid));
  LPWSTR text = reinterpret_cast<LPWSTR>(1);
  EXPECT_HR(REGDB_E_CLASSNOTREG, ProgIDFromCLSID(CLSID_Unknown, &text));
  EXPECT_EQ(nullptr, text);
  EXPECT_HR(E_INVALIDARG, ProgIDFromCLSID(CLSID_TestComPlain, nullptr));
  EXPECT_HR(E_INVALIDARG, CLSIDFromProgID(nullptr, &clsid));
  EXPECT_HR(E_INVALIDARG, CoCreateInstance(CLSID_TestComPlain, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr));
}

TEST(ComClasses, AggregationGoesThroughTheFactory) {
  Outer outer;
  // The outer object is passed as the controlling unknown, which obliges the caller to ask for
  // IUnknown. What comes back is the inner object's own IUnknown.
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_TestComAggregatable, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&outer.inner)));
  EXPECT_EQ(1u, outer.Refs()) << "the inner object does not hold its outer object";
  ITestComValue* value = nullptr;
  // Outer does not know this interface, so the query goes through QueryMore to the inner object.
  // The reference taken for the result lands on the outer object, raising its count from 1 to 2.
  ASSERT_HR(S_OK, outer.QueryInterface(IID_ITestComValue, reinterpret_cast<void**>(&value)));
  EXPECT_EQ(2u, outer.Refs()) << "the inner interface counts on the outer object";
  LONG v = 0;
  EXPECT_HR(S_OK, value->GetValue(&v));
  EXPECT_EQ(2, v);
  IUnknown* identity = nullptr;
  ASSERT_HR(S_OK, value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  // COM identity: asking any interface of the aggregate for IUnknown must give the outer object's
  // pointer, never the inner one's.
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
  identity->Release();
  value->Release();
  EXPECT_EQ(1u, outer.Refs());
  // This is the inner object's own count, so the only reference goes here and the inner object
  // ends, while the outer count stays at 1.
  EXPECT_EQ(0u, outer.inner->Release());

  // With an outer object only IUnknown may be asked for, and the plain class refuses aggregation.
  const struct {
    const CLSID* clsid;
    const IID* iid;
  } refused[] = {{&CLSID_TestComAggregatable, &IID_ITestComValue}, {&CLSID_TestComPlain, &IID_IUnknown}};
  for (const auto& r : refused) {
    void* p = nullptr;
    EXPECT_HR(CLASS_E_NOAGGREGATION, CoCreateInstance(*r.clsid, &outer, CLSCTX_INPROC_SERVER, *r.iid, &p));
    EXPECT_EQ(nullptr, p);
  }
  // Neither refused creation may leave a reference on the outer object behind.
  EXPECT_EQ(1u, outer.Refs());
}

TEST(ComClasses, ModuleUnloadsOnlyWhenNothingHoldsIt) {
  // Earlier tests may have left the module loaded but unused. Freeing first means that the check
  // below fails only if something still holds it.
  CoFreeUnusedLibraries();
  ASSERT_EQ(nullptr, GetModuleHandleW(kModule)) << "an earlier test left something of the module alive";

  IClassFactory* factory = nullptr;
  ASSERT_HR(S_OK, CoGetClassObject(CLSID_TestComPlain, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  ExpectKept("a held class factory");
  ITestComValue* object = nullptr;
  ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_ITestComValue, reinterpret_cast<void**>(&object)));
  // The holders are now removed one at a time: first the factory, then the object, until the lock
  // alone keeps the module loaded.
  ASSERT_HR(S_OK, factory->LockServer(TRUE));
  factory->Release();
  ExpectKept("an object and a server lock");
  object->Release();
  ExpectKept("a server lock");

  // The first factory is gone, so another is fetched to undo the lock. The lock belongs to the
  // module, not to the factory pointer that took it, and after LockServer(FALSE) only this factory
  // holds the module.
  ASSERT_HR(S_OK, CoGetClassObject(CLSID_TestComPlain, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  ASSERT_HR(S_OK, factory->LockServer(FALSE));
  ExpectKept("the class factory again");
  factory->Release();
  EXPECT_HR(S_OK, CanUnloadNow());
  CoFreeUnusedLibraries();
  EXPECT_EQ(nullptr, GetModuleHandleW(kModule));

  // The next creation loads it again.
  CComPtr<ITestComValue> again;
  ASSERT_HR(S_OK, again.CoCreateInstance(CLSID_TestComPlain));
  ExpectKept("an object of the reloaded module");
  again.Release();
  // An unload delay of 0 asks for unloading at once, so the check can follow directly.
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_EQ(nullptr, GetModuleHandleW(kModule));
}

TEST(ComClasses, ModuleStaysLoadedWhileItsDllGetClassObjectRuns) {
  CoFreeUnusedLibraries();
  ASSERT_EQ(nullptr, GetModuleHandleW(kModule));
  // The module's factory creation frees unused modules while none of its objects exists yet.
  CComPtr<ITestComValue> v;
  // During that call the module may have nothing to count, so the call in progress has to keep it
  // loaded. Unloading it there would pull the code away from under the running function.
  ASSERT_HR(S_OK, v.CoCreateInstance(CLSID_TestComReentrant));
  LONG value = 0;
  EXPECT_HR(S_OK, v->GetValue(&value));
  EXPECT_EQ(4, value);
  v.Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(nullptr, GetModuleHandleW(kModule));
}

// Four threads create and release 300 objects each while a fifth keeps unloading the module.
// Threads 0 and 2 expect the aggregatable class's 2, threads 1 and 3 the plain class's 1.
TEST(ComClasses, CreationAndUnloadingRaceSafely) {
  constexpr int kCreators = 4;
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::atomic<int> running{kCreators};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCreators; ++t)
    threads.emplace_back([&, t] {
      const CLSID& clsid = t % 2 ? CLSID_TestComPlain : CLSID_TestComAggregatable;
      const LONG expected = t % 2 ? 1 : 2;
      for (int r = 0; r < kRounds; ++r) {
        ITestComValue* v = nullptr;
        LONG value = 0;
        // The tests run left to right, so GetValue is called only after a successful creation. A
        // wrong value counts as a failure too.
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestComValue,
                                    reinterpret_cast<void**>(&v))) ||
            FAILED(v->GetValue(&value)) || value != expected)
          ++failures;
        if (v) v->Release();
      }
      --running;
    });
  threads.emplace_back([&] {
    // Stops once all creators are done; the limit on rounds bounds the loop in any case.
    for (int i = 0; i < 20000 && running > 0; ++i) {
      CoFreeUnusedLibraries();
      std::this_thread::yield();
    }
  });
  // The threads use the locals by reference, so all must be joined before the counters are read or
  // go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures);
  // The unloading thread may have stopped before the last object was released, so one more pass is
  // needed before checking.
  CoFreeUnusedLibraries();
  EXPECT_EQ(nullptr, GetModuleHandleW(kModule));
}

// ---- the registry's class keys ----

class ComClassKeys : public corvane::test::PrivateEnvTest {
 protected:
  // A default or named text value under HKEY_CLASSES_ROOT; "(missing)" when there is none.
  static std::u16string Text(const std::u16string& key, const char16_t* value = nullptr) {
    char16_t buffer[1024];
    // The size goes in and comes out in bytes, not characters. A value of another type or one too
    // long for the buffer also reads as "(missing)".
    DWORD bytes = sizeof buffer;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
      return u"(missing)";
    return buffer;
  }
  static void SetText(const std::u16string& key, const std::u16string& text) {
    // The size is in bytes and includes the terminator: three characters give (3 + 1) * 2 = 8. A
    // failing ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, text.c_str(),
                                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))));
  }
  // Calls one of the module's registration entry points.
  static HRESULT CallModule(const char* entry) {
    // Takes a reference of its own for the length of the call, so the entry point works whether or
    // not COM has loaded the module. The result is saved before FreeLibrary.
    HMODULE m = LoadLibraryW(kModule);
    if (!m) return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, entry));
    const HRESULT hr = fn ? fn() : E_FAIL;
    FreeLibrary(m);
    return hr;
  }
  static std::u16string ModulePath() {
    HMODULE m = LoadLibraryW(kModule);
    char16_t path[4096] = {};
    GetModuleFileNameW(m, path, 4096);
    FreeLibrary(m);
    return path;
  }
};

TEST_F(ComClassKeys, DllRegisterServerKeysFindAClassThatNoManifestNames) {
  CComPtr<ITestComValue> v;
  EXPECT_HR(REGDB_E_CLASSNOTREG, v.CoCreateInstance(CLSID_TestComRegistered));
  CLSID clsid;
  EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromProgID(kTestComRegisteredProgId, &clsid));

  ASSERT_HR(S_OK, CallModule("DllRegisterServer"));
  const std::u16string key = std::u16string(u"CLSID\\") + kRegisteredText;
  EXPECT_THAT(Text(key), U16Eq(kTestComRegisteredProgId));
  EXPECT_THAT(Text(key + u"\\InprocServer32"), U16Eq(ModulePath()));
  EXPECT_THAT(Text(key + u"\\InprocServer32", u"ThreadingModel"), U16Eq(u"Both"));
  EXPECT_THAT(Text(key + u"\\ProgID"), U16Eq(kTestComRegisteredProgId));
  EXPECT_THAT(Text(std::u16string(kTestComRegisteredProgId) + u"\\CLSID"), U16Eq(kRegisteredText));

  ASSERT_HR(S_OK, v.CoCreateInstance(CLSID_TestComRegistered));
  LONG value = 0;
  EXPECT_HR(S_OK, v->GetValue(&value));
  EXPECT_EQ(3, value);
  // Empties the pointer as well, so that v can be used for another creation after unregistering.
  v.Release();
  EXPECT_HR(S_OK, CLSIDFromProgID(kTestComRegisteredProgId, &clsid));
  EXPECT_EQ(CLSID_TestComRegistered, clsid);
  EXPECT_HR(S_OK, CLSIDFromString(kTestComRegisteredProgId, &clsid));
  EXPECT_EQ(CLSID_TestComRegistered, clsid);
  EXPECT_THAT(ProgIdOf(CLSID_TestComRegistered), U16Eq(kTestComRegisteredProgId));

  // Unregistering leaves a ProgID that another class has taken since.
  SetText(std::u16string(kTestComPlainProgId) + u"\\CLSID", u"{6B1E0C5E-2D7A-4E8B-9C3F-7A0D5E1B2C01}");
  ASSERT_HR(S_OK, CallModule("DllUnregisterServer"));
  EXPECT_THAT(Text(key + u"\\InprocServer32"), U16Eq(u"(missing)"));
  EXPECT_THAT(Text(std::u16string(kTestComRegisteredProgId) + u"\\CLSID"), U16Eq(u"(missing)"));
  EXPECT_THAT(Text(std::u16string(kTestComPlainProgId) + u"\\CLSID"),
              U16Eq(u"{6B1E0C5E-2D7A-4E8B-9C3F-7A0D5E1B2C01}"));
  EXPECT_HR(REGDB_E_CLASSNOTREG, v.CoCreateInstance(CLSID_TestComRegistered));
  EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromProgID(kTestComRegisteredProgId, &clsid));
  EXPECT_HR(S_OK, CallModule("DllUnregisterServer")) << "nothing left to remove is fine";
  CoFreeUnusedLibraries();
}

TEST_F(ComClassKeys, ModulesThatCannotServeGiveLoaderErrors) {
  const std::u16string bin = corvane::win::ToUtf16(ProgramDir().string());
  // Each case fails at a later or different point: no file to load, a library that loads but lacks
  // the export, and a file that exists but is no library.
  const struct {
    const char* what;
    std::u16string path;
    HRESULT expected;
  } cases[] = {
      {"missing module", u"/no-such-folder/Nothing.dll", CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", bin + u"/libCorvanePlatform.so", CO_E_ERRORINDLL},
      {"not a library", bin + u"/test_Platform_COM.manifest", HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The key is that of CLSID_Unknown and is overwritten in each round, so every creation has to
    // read the path afresh.
    SetText(u"CLSID\\{6B1E0C5E-2D7A-4E8B-9C3F-7A0D5E1B2C01}\\InprocServer32", c.path);
    void* p = nullptr;
    EXPECT_HR(c.expected, CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
    EXPECT_HR(c.expected, CoGetClassObject(CLSID_Unknown, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
  }
}

}  // namespace

// Where a class's module lies: the manifest's file and a registry key's path or bare name, each as
// the loader resolves it; nothing for a class nobody names or a file that is not there.
TEST_F(ComClassKeys, ClassServerPathGetResolvesTheFileAClassWouldLoadFrom) {
  // Both sides must be in canonical form to compare as text. canonical resolves links and throws
  // if the file does not exist.
  const std::filesystem::path module = std::filesystem::canonical(corvane::win::ToUtf8(ModulePath()));
  std::u16string path;
  ASSERT_HR(S_OK, corvane::com::ClassServerPathGet(CLSID_TestComPlain, &path));  // from the manifest
  EXPECT_EQ(module.string(), corvane::win::ToUtf8(path));
  EXPECT_HR(REGDB_E_CLASSNOTREG, corvane::com::ClassServerPathGet(CLSID_TestComRegistered, &path));
  // path still held the plain class's file from the call above, so this shows that a failing call
  // empties it.
  EXPECT_TRUE(path.empty());
  EXPECT_HR(E_POINTER, corvane::com::ClassServerPathGet(CLSID_TestComPlain, nullptr));

  const std::u16string key = std::u16string(u"CLSID\\") + kRegisteredText + u"\\InprocServer32";
  const struct {
    std::u16string server;
    HRESULT hr;
  } cases[] = {
      {ModulePath(), S_OK},
      {kModule, S_OK},  // a bare ".dll" name, found beside the program
      {u"Corvane.NoSuchModule.dll", CO_E_DLLNOTFOUND},
      {u"/no/such/folder/x.so", CO_E_DLLNOTFOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.server));
    SetText(key, c.server);
    // The first two cases expect the same file. Without clearing, the second could pass on the
    // path left by the first.
    path.clear();
    EXPECT_HR(c.hr, corvane::com::ClassServerPathGet(CLSID_TestComRegistered, &path));
    EXPECT_EQ(c.hr == S_OK ? module.string() : std::string(), corvane::win::ToUtf8(path));
  }
}
