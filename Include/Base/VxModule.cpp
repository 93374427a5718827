#include "Base/VxModule.h"

#include <atomic>
#include <map>
#include <mutex>

#include "Base/VxPaths.h"

namespace {
constexpr DWORD kOwnPathChars = 1040;
const char kModuleAnchor = 0;  // an address inside this module

// The frame factory slot and its lock; both live until the process ends.
std::atomic<IQvFactory*> g_factory{nullptr};  // read without the lock once set
std::atomic<IVxFrames_I*> g_frames{nullptr};  // the factory's frames interface, kept once asked for

// The lock is never deleted; it lies in the module's own storage, so that an unloaded module
// leaves no block of it behind.
CRITICAL_SECTION& FactoryLock() {
  static CRITICAL_SECTION lock;
  static const bool ready = (InitializeCriticalSection(&lock), true);
  (void)ready;
  return lock;
}

struct LoadedModule {
  HMODULE handle = nullptr;
  CComBSTR path;
};

// Loaded modules by lower-case name; never freed.
struct ModuleCache {
  CRITICAL_SECTION lock;
  std::map<std::u16string, LoadedModule> modules;
  ModuleCache() { InitializeCriticalSection(&lock); }
};

ModuleCache& Cache() {
  static ModuleCache* cache = new ModuleCache;
  return *cache;
}

std::u16string Lower(LPCWSTR text) {
  std::u16string out(text);
  if (!out.empty()) CharLowerW(out.data());
  return out;
}

// `path` resolved against the folder of `own` when it is relative.
CComBSTR Resolve(LPCWSTR path, LPCWSTR own) {
  CComBSTR out;
  if (PathIsAbsolute(path) || !PathCombineURL(own, path, out)) out = path;
  return out;
}

// The full file name of a loaded module (the shared object the system loaded).
CComBSTR LoadedFileName(HMODULE module, LPCWSTR fallback) {
  char16_t path[kOwnPathChars] = {};
  const DWORD length = GetModuleFileNameW(module, path, kOwnPathChars);
  return CComBSTR(length > 0 && length < kOwnPathChars ? path : fallback);
}

HMODULE LoadCandidate(LPCWSTR path) {
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  if (!module && GetLastError() == ERROR_INVALID_PARAMETER) module = LoadLibraryW(path);
  return module;
}

// Module files are shared objects here: a mask naming ".dll" files lists the ".so" files.
void ListModuleFiles(CComBSTR mask, std::vector<CComBSTR>& files) {
  LPWSTR ext = PathFindExt(static_cast<BSTR>(mask));
  if (ext && _wcsicmp(ext, u".dll") == 0) {
    std::u16string text(static_cast<LPCWSTR>(mask), ext - static_cast<LPCWSTR>(mask));
    text += u".so";
    mask = text.c_str();
  }
  PathListFiles(mask, files);
}

// How a module missing under its own name is looked for in its folder.
enum class ModuleSearch {
  kVersioned,  // "<name>*.<ext>", then "Corvane.<name>*.<ext>" (a version before the extension)
  kEndsWith,   // "*<name>" (any file whose name ends with it), then "Corvane.<name>"
  kExact,      // no pattern: a bare name is also looked for where LoadLibraryW looks
};

// The search masks of `name` for `search`, first and second.
CComBSTR FirstMask(LPCWSTR name, ModuleSearch search) {
  CComBSTR pattern(name);
  if (search == ModuleSearch::kVersioned) return PathInsertWildcard(pattern);
  const std::u16string text(name);
  const size_t file = static_cast<size_t>(PathFindFileNameW2(name) - name);
  pattern = (text.substr(0, file) + u"*" + text.substr(file)).c_str();
  return pattern;
}
CComBSTR SecondMask(LPCWSTR name, const CComBSTR& first, ModuleSearch search) {
  CComBSTR pattern(search == ModuleSearch::kVersioned ? static_cast<LPCWSTR>(first) : name);
  return PathInsertMakerPrefix(pattern);
}

// Loads `name` (resolved against own's folder), else the first loadable file of the search's first
// mask, else of its second one.
HMODULE LoadByName(LPCWSTR name, LPCWSTR own, HMODULE ownHandle, ModuleSearch search, CComBSTR& loadedPath) {
  CComBSTR candidate = Resolve(name, own);
  if (lstrcmpiW(candidate, own) == 0) {
    loadedPath = own;
    return ownHandle;
  }
  if (HMODULE module = LoadCandidate(candidate)) {
    loadedPath = LoadedFileName(module, candidate);
    return module;
  }
  if (search == ModuleSearch::kExact) {
    if (PathFindFileNameW2(name) != name) return nullptr;
    HMODULE module = LoadLibraryW(name);
    if (module) loadedPath = LoadedFileName(module, name);
    return module;
  }
  const CComBSTR first = FirstMask(name, search);
  std::vector<CComBSTR> files;
  ListModuleFiles(Resolve(first, own), files);
  if (files.empty()) ListModuleFiles(Resolve(SecondMask(name, first, search), own), files);
  for (const CComBSTR& file : files) {
    if (HMODULE module = LoadCandidate(file)) {
      loadedPath = LoadedFileName(module, file);
      return module;
    }
  }
  return nullptr;
}

// The module cached under the lower-case `name`, or the one loaded now (and cached). Lookup, search
// and load run under the cache's lock, so a module is never loaded twice. A failed load is not
// remembered. 0x80070002 when no module loads.
HRESULT ModuleCachedLoad(LPCWSTR name, LPCWSTR extraPath, ModuleSearch search, HMODULE* module, BSTR* pathOut) {
  ModuleCache& cache = Cache();
  const std::u16string key = Lower(name);
  *module = nullptr;
  EnterCriticalSection(&cache.lock);
  auto found = cache.modules.find(key);
  if (found != cache.modules.end()) {
    *module = found->second.handle;
    if (pathOut) *pathOut = found->second.path.Copy();
    LeaveCriticalSection(&cache.lock);
    return S_OK;
  }
  char16_t own[kOwnPathChars] = {};
  HMODULE ownHandle = nullptr;
  ModulePathGet(own, kOwnPathChars, &ownHandle);

  const UINT savedMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  CComBSTR loadedPath;
  // File names are matched case-sensitively here, so the name is searched as given, not its key.
  HMODULE loaded = LoadByName(name, own, ownHandle, search, loadedPath);
  if (!loaded && extraPath && *extraPath) {
    std::u16string inFolder(extraPath);
    inFolder += u"\\";
    inFolder += name;
    loaded = LoadByName(Resolve(inFolder.c_str(), own), own, ownHandle, search, loadedPath);
  }
  SetErrorMode(savedMode);
  if (!loaded) {
    LeaveCriticalSection(&cache.lock);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  LoadedModule& entry = cache.modules[key];
  entry.handle = loaded;
  entry.path = loadedPath;
  if (pathOut) *pathOut = loadedPath.Copy();
  LeaveCriticalSection(&cache.lock);
  *module = loaded;
  return S_OK;
}

// An instance of `clsid` (no outer object) from the module's class factory, asked for `riid`.
HRESULT ModuleClassCreate(HMODULE module, REFCLSID clsid, REFIID riid, void** out) {
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (!getClassObject) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  CComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(nullptr, riid, out);
}
}  // namespace

void CActCtxActivator::Release(HANDLE& hActCtx, ULONG_PTR& ulCookie) {
  if (ulCookie) DeactivateActCtx(0, ulCookie);
  ulCookie = 0;
  if (hActCtx) ReleaseActCtx(hActCtx);
  hActCtx = nullptr;
}

HRESULT CActCtxActivator::Activate() {
  if (m_hActCtx) return S_FALSE;
  char16_t source[kOwnPathChars + 16] = {};
  const DWORD length = GetModuleFileNameW(nullptr, source, kOwnPathChars);
  if (length == 0 || length >= kOwnPathChars) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  wcscat_s(source, kOwnPathChars + 16, u".manifest");
  if (GetFileAttributesW(source) == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

  ACTCTXW context{};
  context.cbSize = sizeof(context);
  context.lpSource = source;
  HANDLE handle = CreateActCtxW(&context);
  if (handle == INVALID_HANDLE_VALUE || !handle) return E_INVALIDARG;
  m_hActCtx = handle;
  if (!ActivateActCtx(m_hActCtx, &m_ulCookie)) {
    m_ulCookie = 0;
    Release(m_hActCtx, m_ulCookie);
  }
  return S_OK;
}

HMODULE ModuleHandleGet() {
  // Kept once found: the handle stays while the module is loaded, and this static goes with it.
  static std::atomic<HMODULE> found{nullptr};
  HMODULE module = found.load(std::memory_order_acquire);
  if (module) return module;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module);
  if (module) found.store(module, std::memory_order_release);
  return module;
}

LPWSTR ModulePathGet(LPWSTR buffer, DWORD size, HMODULE* handle) {
  const HMODULE module = ModuleHandleGet();
  if (buffer && size) GetModuleFileNameW(module, buffer, size);
  if (handle) *handle = module;
  return buffer;
}

CComBSTR ModulePathResolve(LPCWSTR path) {
  CComBSTR out;
  if (!path || !*path) return out;
  if (PathIsAbsolute(path)) return CComBSTR(path);
  char16_t own[kOwnPathChars] = {};
  ModulePathGet(own, kOwnPathChars);
  // The first "..\\" takes off the file name: the join below starts from the module's folder.
  LPCWSTR rest = path;
  if (rest[0] == u'.' && rest[1] == u'.' && (rest[2] == u'\\' || rest[2] == u'/')) rest += 3;
  if (!PathCombineURL(own, rest, out) || !PathIsAbsolute(out)) out.Empty();
  return out;
}

HRESULT ModuleObjectCreate(LPCWSTR name, REFCLSID clsid, void** out, LPCWSTR extraPath, BSTR* pathOut,
                           REFIID riid) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (pathOut) *pathOut = nullptr;
  if (!name || !*name) return E_INVALIDARG;
  HMODULE module = nullptr;
  const HRESULT hr = ModuleCachedLoad(name, extraPath, ModuleSearch::kVersioned, &module, pathOut);
  if (FAILED(hr)) return hr;
  return ModuleClassCreate(module, clsid, riid, out);
}

HRESULT CreateObjectFromModule(LPCWSTR name, REFCLSID clsid, IVxFile** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!name || !*name) return E_INVALIDARG;
  HMODULE module = nullptr;
  const HRESULT hr = ModuleCachedLoad(name, nullptr, ModuleSearch::kEndsWith, &module, nullptr);
  if (FAILED(hr)) return hr;
  return ModuleClassCreate(module, clsid, IID_IVxFile, reinterpret_cast<void**>(out));
}

HRESULT CreateObjectDirect(LPCWSTR name, REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!name || !*name) return E_INVALIDARG;
  HMODULE module = nullptr;
  const HRESULT hr = ModuleCachedLoad(name, nullptr, ModuleSearch::kExact, &module, nullptr);
  if (FAILED(hr)) return hr;
  return ModuleClassCreate(module, clsid, riid, out);
}

HRESULT QvFactoryCreateFromRuntime(REFCLSID clsid) {
  void* factory = nullptr;
  const HRESULT hr = ModuleObjectCreate(u"Corvane.Runtime.dll", clsid, &factory);
  if (SUCCEEDED(hr)) g_factory = static_cast<IQvFactory*>(factory);
  return hr;
}

IQvFactory* QvFactory_Get() {
  if (IQvFactory* factory = g_factory) return factory;
  EnterCriticalSection(&FactoryLock());
  if (!g_factory) {
    CActCtxActivator activator;
    activator.Activate();
    void* factory = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_QvFactory, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                   IID_IQvFactory, &factory)) &&
        factory)
      g_factory = static_cast<IQvFactory*>(factory);
    else
      QvFactoryCreateFromRuntime(CLSID_QvFactory);
    activator.Deactivate();
  }
  IQvFactory* factory = g_factory;
  LeaveCriticalSection(&FactoryLock());
  return factory;
}

IVxFrames_I* FactoryFramesGet() {
  if (IVxFrames_I* frames = g_frames) return frames;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return nullptr;
  EnterCriticalSection(&FactoryLock());
  if (!g_frames) {
    void* frames = nullptr;
    if (SUCCEEDED(factory->QueryInterface(IID_IVxFrames_I, &frames))) g_frames = static_cast<IVxFrames_I*>(frames);
  }
  IVxFrames_I* frames = g_frames;
  LeaveCriticalSection(&FactoryLock());
  return frames;
}

void FactoryFramesRelease() {
  EnterCriticalSection(&FactoryLock());
  if (IVxFrames_I* frames = g_frames.exchange(nullptr)) frames->Release();
  LeaveCriticalSection(&FactoryLock());
}

void QvFactory_Shutdown() {
  EnterCriticalSection(&FactoryLock());
  if (IVxFrames_I* frames = g_frames.exchange(nullptr)) frames->Release();
  if (IQvFactory* factory = g_factory.exchange(nullptr)) {
    CComPtr<IQvObject> object;
    if (SUCCEEDED(factory->QueryInterface(IID_IQvObject, reinterpret_cast<void**>(&object))) && object)
      object->QvClose();
    object.Release();
    factory->Release();
  }
  LeaveCriticalSection(&FactoryLock());
}

HRESULT FactoryPropsGetBSTR(LPCWSTR name, BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return S_FALSE;
  CComQIPtr<IQvProps> props(factory);
  if (!props) return S_FALSE;
  CComBSTR key(name);
  const HRESULT hr = props->PropsGet(key, value);
  if (FAILED(hr) || !*value) {
    SysFreeString(*value);
    *value = nullptr;
    return S_FALSE;
  }
  return S_OK;
}

HRESULT FrameCreateFromMem(VX_AV_PROPS* props, LONG audioSamples, LONGLONG audio, IUnknown** out, LPCWSTR options) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  CComPtr<IUnknown> made;
  HRESULT hr = factory->QvFrameCreateFromMem(props, 0, audioSamples, audio, &made, CComBSTR(options));
  if (FAILED(hr)) return hr;
  if (!made) return E_UNEXPECTED;
  return made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}

HRESULT FrameCreateFromFile(LPCWSTR name, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  CComBSTR file(name);
  CComPtr<IUnknown> frame;
  const HRESULT hr = factory->QvFrameCreateFromFile(file, &frame, nullptr);
  if (!frame) return FAILED(hr) ? hr : E_UNEXPECTED;
  return frame->QueryInterface(riid, out);
}

HRESULT FactoryPacketAlloc(VX_STREAM_INFO* streamInfo, VX_PACKET_INFO* packetInfo, IQvPacket** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_NOINTERFACE;
  CComQIPtr<IQvBuffersAllocator> allocator(factory);
  if (!allocator) return E_NOINTERFACE;
  CComPtr<IQvPacket> packet;
  HRESULT hr = allocator->QvBufferAllocPacket(streamInfo, packetInfo, &packet);
  if (FAILED(hr)) return hr;
  if (!packet) return E_UNEXPECTED;
  return packet->QueryInterface(IID_IQvPacket, reinterpret_cast<void**>(out));
}

HRESULT ConverterCreate(IQvConverter** out, REFCLSID clsid) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQvConverter, reinterpret_cast<void**>(out));
}
