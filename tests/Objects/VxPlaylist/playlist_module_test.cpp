// The playlist module through the test program's manifest and its entry points: the one class it
// serves, its class factory under concurrent first requests, its registry keys, and the module-wide
// clean-up when the last object goes.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/TESSALYLib.h"
#include "support/Support.h"

namespace {

constexpr char16_t kModule[] = u"Corvane.Playlist.x64.dll";
// The path is relative to HKEY_CLASSES_ROOT, the way RegistryDump lists keys, so it can serve as
// the prefix of the expected entries below.
constexpr char16_t kPlaylistKey[] = u"CLSID\\{34CE4E54-20ED-4811-A3A2-80738A171F20}";

// The module, loaded for the test's scope.
class ModuleRef {
 public:
  // A failed load leaves a null handle, which Entry turns into a null function and Call into
  // E_FAIL, so the test reports a failure instead of crashing.
  ModuleRef() : module_(LoadLibraryW(kModule)) {}
  ~ModuleRef() {
    if (module_) FreeLibrary(module_);
  }
  // A copy would free the same handle twice.
  ModuleRef(const ModuleRef&) = delete;
  ModuleRef& operator=(const ModuleRef&) = delete;
  template <class F>
  F* Entry(const char* name) const {
    // GetProcAddress gives an untyped address, so the caller's F must match the entry's real
    // signature; nothing checks it.
    return module_ ? reinterpret_cast<F*>(GetProcAddress(module_, name)) : nullptr;
  }
  HRESULT Call(const char* name) const {
    auto* fn = Entry<HRESULT()>(name);
    return fn ? fn() : E_FAIL;
  }
  HRESULT ClassObject(REFCLSID clsid, IClassFactory** factory) const {
    auto* fn = Entry<HRESULT(REFCLSID, REFIID, LPVOID*)>("DllGetClassObject");
    return fn ? fn(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory)) : E_FAIL;
  }
  std::u16string Path() const {
    char16_t path[4096] = {};
    GetModuleFileNameW(module_, path, 4096);
    return path;
  }

 private:
  HMODULE module_;
};

CComPtr<IVxObject> NewPlaylist() {
  CComPtr<IVxObject> playlist;
  EXPECT_HR(S_OK, playlist.CoCreateInstance(CLSID_VxPlaylist));
  return playlist;
}

// Makes the module's copy of the core take its frame factory reference.
void TouchFrameFactory(IUnknown* playlist) {
  CComQIPtr<IVxProps> props(playlist);
  // A fatal assertion in a helper leaves only the helper; the calling test goes on and fails at
  // its next count check.
  ASSERT_TRUE(props);
  CComBSTR value;
  // Neither the result nor the value is checked, as only the effect on the factory's reference
  // count matters to the caller.
  props->PropsGet(CComBSTR(u"runtime::factory.version"), &value);
}

class PlaylistModuleTest : public corvane::test::PrivateEnvTest {};

TEST_F(PlaylistModuleTest, ServesOnlyThePlaylistClass) {
  CComPtr<IVxObject> playlist = NewPlaylist();
  ASSERT_TRUE(playlist);
  ModuleRef module;
  CComPtr<IClassFactory> factory;
  EXPECT_HR(S_OK, module.ClassObject(CLSID_VxPlaylist, &factory));
  CComPtr<IClassFactory> file;
  // The out pointer must be null after the refusal, since the smart pointer would release whatever
  // was left in it.
  EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, module.ClassObject(CLSID_VxFile, &file));
  EXPECT_EQ(nullptr, file.p);
}

TEST_F(PlaylistModuleTest, ConcurrentFirstRequestsShareOneFactory) {
  // COM may keep the library loaded after an earlier test's last object. This call lets it go, and
  // GetModuleHandleW then checks that without taking a reference of its own.
  CoFreeUnusedLibraries();
  ASSERT_EQ(nullptr, GetModuleHandleW(kModule)) << "the module is loaded afresh, its factory not made yet";
  ModuleRef module;
  constexpr int kThreads = 8;
  // Each thread writes only its own slot and the vector is not resized while they run, so no lock
  // is needed.
  std::vector<IClassFactory*> got(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // A spin barrier: each thread counts itself in and yields until all eight have arrived, so
      // that the requests reach the module as close together as possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      module.ClassObject(CLSID_VxPlaylist, &got[i]);
    });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(nullptr, got[0]);
  // With the first slot known to be non-null, equality also catches a request that failed and left
  // its slot null.
  for (IClassFactory* factory : got) EXPECT_EQ(got[0], factory);
  // Every successful request handed out its own reference. They are given back here, before the
  // ModuleRef goes out of scope and may unload the factory's code.
  for (IClassFactory* factory : got)
    if (factory) factory->Release();
}

// A snapshot in which a key reads "path/" and a value "path|name=data", with @ for the default
// value. Being a set, it compares without regard to the order of the dump.
std::set<std::u16string> ClassesRoot() {
  std::set<std::u16string> out;
  corvane::test::RegistryDump(HKEY_CLASSES_ROOT, u"", out);
  return out;
}

TEST_F(PlaylistModuleTest, RegistrationWritesThePlaylistScriptAndUnregistrationRemovesItsClassKey) {
  ModuleRef module;
  // Entries already present are added to both expected sets, so only what registration itself
  // changes can make a difference.
  const std::set<std::u16string> before = ClassesRoot();
  ASSERT_HR(S_OK, module.Call("DllRegisterServer"));
  const std::u16string clsid = u"{34CE4E54-20ED-4811-A3A2-80738A171F20}";
  const std::u16string name = u"Corvane VxPlaylist Class", key = kPlaylistKey;
  // These entries are kept apart from the class key's because they outlive unregistration: they
  // are expected after both calls, the CLSID parent key included.
  const std::set<std::u16string> progIdKeys = {
      u"Tessaly.VxPlaylist.1/",
      u"Tessaly.VxPlaylist.1|@=" + name,
      u"Tessaly.VxPlaylist.1\\CLSID/",
      u"Tessaly.VxPlaylist.1\\CLSID|@=" + clsid,
      u"Tessaly.VxPlaylist/",
      u"Tessaly.VxPlaylist|@=" + name,
      u"Tessaly.VxPlaylist\\CLSID/",
      u"Tessaly.VxPlaylist\\CLSID|@=" + clsid,
      u"Tessaly.VxPlaylist\\CurVer/",
      u"Tessaly.VxPlaylist\\CurVer|@=Tessaly.VxPlaylist.1",
      u"CLSID/",
  };
  std::set<std::u16string> expected = progIdKeys;
  expected.insert(before.begin(), before.end());
  for (const std::u16string& entry : {
           key + u"/",
           key + u"|@=" + name,
           key + u"\\ProgID/",
           key + u"\\ProgID|@=Tessaly.VxPlaylist.1",
           key + u"\\VersionIndependentProgID/",
           key + u"\\VersionIndependentProgID|@=Tessaly.VxPlaylist",
           key + u"\\InprocServer32/",
           key + u"\\InprocServer32|@=" + module.Path(),
           key + u"\\InprocServer32|ThreadingModel=Neutral",
           key + u"\\TypeLib/",
           key + u"\\TypeLib|@={92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}",
       })
    expected.insert(entry);
  // Whole sets are compared, so a surplus key fails the test just as a missing one does.
  EXPECT_EQ(expected, ClassesRoot()) << "exactly the playlist's keys, none of the file class";

  ASSERT_HR(S_OK, module.Call("DllUnregisterServer"));
  expected = progIdKeys;
  expected.insert(before.begin(), before.end());
  EXPECT_EQ(expected, ClassesRoot()) << "only the class key's subtree goes";
  EXPECT_HR(S_OK, module.Call("DllUnregisterServer")) << "nothing left to remove is fine";
}

TEST_F(PlaylistModuleTest, TheLastObjectGivesTheFrameFactoryBackAndTheNextTakesItAgain) {
  CComPtr<IUnknown> factory;
  ASSERT_HR(S_OK, factory.CoCreateInstance(CLSID_QvFactory));
  // The baseline, taken before a playlist exists. Later counts are compared with it and not with a
  // fixed number.
  const unsigned long alone = corvane::test::RefCount(factory);

  CComPtr<IVxObject> playlist = NewPlaylist();
  ASSERT_TRUE(playlist);
  // This reference keeps the library loaded after the playlist is released, so its entry points
  // can still be called. It does not count as a use: DllCanUnloadNow answers for objects and
  // locks.
  ModuleRef module;
  EXPECT_HR(S_FALSE, module.Call("DllCanUnloadNow"));
  TouchFrameFactory(playlist);
  EXPECT_GT(corvane::test::RefCount(factory), alone) << "the module holds the factory while it is in use";

  playlist.Release();
  EXPECT_HR(S_OK, module.Call("DllCanUnloadNow"));
  EXPECT_EQ(alone, corvane::test::RefCount(factory)) << "closed and released with the last object";

  // The second round shows that the clean-up leaves the module usable and can itself run again.
  playlist = NewPlaylist();
  TouchFrameFactory(playlist);
  EXPECT_GT(corvane::test::RefCount(factory), alone) << "made anew for the next playlist";
  EXPECT_HR(S_FALSE, module.Call("DllCanUnloadNow"));
  playlist.Release();
  EXPECT_HR(S_OK, module.Call("DllCanUnloadNow"));
}

// The threads of the process that carry no name of the platform's own workers (the pool and the
// timer service name theirs): the main thread, the test's and the module's workers.
int UnnamedThreads() {
  int count = 0;
  // Linux lists each thread of the process as a directory here, with the thread's name in its comm
  // file.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // rfind with position 0 is a prefix test: it gives 0 only if the name starts with "corvane-".
    // A thread that ends before its file is read gives an empty name and is counted, which the
    // polling below evens out.
    if (name.rfind("corvane-", 0) != 0) ++count;
  }
  return count;
}

// The count once it settled at `expected` (a stopped thread leaves the table a moment after its
// stop returned), or the count after five seconds.
int UnnamedThreadsSettled(int expected) {
  int count = UnnamedThreads();
  for (int i = 0; i < 500 && count != expected; ++i) {
    Sleep(10);
    count = UnnamedThreads();
  }
  // After a timeout the last count is returned as it is, so the caller's comparison shows the
  // actual number.
  return count;
}

TEST_F(PlaylistModuleTest, TheFirstLockStartsTheProcessorCacheWorkerAndTheLastStopsIt) {
  ModuleRef module;
  // The baseline is valid only while nothing holds the module; otherwise the worker would already
  // be part of it.
  ASSERT_HR(S_OK, module.Call("DllCanUnloadNow")) << "no lock held yet";
  const int unlocked = UnnamedThreads();
  // The class object holds the module while it lives.
  CComPtr<IClassFactory> factory;
  ASSERT_HR(S_OK, module.ClassObject(CLSID_VxPlaylist, &factory));
  EXPECT_EQ(unlocked + 1, UnnamedThreads()) << "the worker runs";
  // The class object's hold and this lock make two; the unlock below brings them back to one, so
  // the worker must survive it.
  ASSERT_HR(S_OK, factory->LockServer(TRUE));
  EXPECT_EQ(unlocked + 1, UnnamedThreads()) << "one worker for any number of locks";
  ASSERT_HR(S_OK, factory->LockServer(FALSE));
  EXPECT_EQ(unlocked + 1, UnnamedThreads());
  // The last hold goes here, and with it the worker.
  factory.Release();
  EXPECT_HR(S_OK, module.Call("DllCanUnloadNow"));
  EXPECT_EQ(unlocked, UnnamedThreadsSettled(unlocked)) << "stopped with the last unlock";
  // The next first lock starts it again.
  ASSERT_HR(S_OK, module.ClassObject(CLSID_VxPlaylist, &factory));
  EXPECT_EQ(unlocked + 1, UnnamedThreads());
  factory.Release();
  EXPECT_EQ(unlocked, UnnamedThreadsSettled(unlocked));
}

}  // namespace
