// CoGetClassObject/CoCreateInstance: where a class lives (activation contexts, the platform library's
// own classes, then the registry's class keys), the process-wide table of loaded component modules,
// and their unloading.
#include <climits>
#include <cstdlib>
#include <mutex>

#include "activation/Activation.h"
#include "atlcom.h"
#include "com/classserver.h"
#include "system/ModuleUtil.h"
#include "system/SystemUtil.h"
#include "win/utf.h"

using namespace corvane::com::act;

namespace {

struct LoadedModule {
  std::vector<std::u16string> names;  // the paths it was loaded by
  HMODULE handle;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;  // null: never unloaded
  int busy = 0;  // calls into the module in progress; it is not unloaded meanwhile
};

struct ModuleTable {
  std::mutex lock;
  std::vector<LoadedModule*> modules;
};

ModuleTable& Modules() {
  static auto* table = new ModuleTable;  // never destroyed: calls may come at exit
  return *table;
}

LoadedModule* Find(ModuleTable& t, std::u16string_view name) {
  for (LoadedModule* m : t.modules)
    for (const std::u16string& n : m->names)
      if (n == name) return m;
  return nullptr;
}

// The module of a path, loaded when needed, marked busy; the caller calls Done().
HRESULT Acquire(const std::u16string& path, LoadedModule** out) {
  ModuleTable& t = Modules();
  {
    std::lock_guard lock(t.lock);
    if (LoadedModule* m = Find(t, path)) {
      ++m->busy;
      *out = m;
      return S_OK;
    }
  }
  // Loaded outside the lock: the module's initialisers may create objects themselves.
  HMODULE h = LoadLibraryW(path.c_str());
  if (!h) {
    const DWORD e = GetLastError();
    return (e == ERROR_MOD_NOT_FOUND || e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == 0)
               ? CO_E_DLLNOTFOUND
               : HRESULT_FROM_WIN32(e);
  }
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(h, "DllGetClassObject"));
  if (!getClassObject) {
    FreeLibrary(h);
    return CO_E_ERRORINDLL;
  }
  auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(h, "DllCanUnloadNow"));
  bool extraReference = false;
  {
    std::lock_guard lock(t.lock);
    LoadedModule* m = nullptr;
    for (LoadedModule* known : t.modules)
      if (known->handle == h) m = known;
    if (m) {  // the same file under another name, or loaded by another thread meanwhile
      extraReference = true;
      if (!Find(t, path)) m->names.push_back(path);
    } else {
      m = new LoadedModule{{path}, h, getClassObject, canUnloadNow};
      t.modules.push_back(m);
    }
    ++m->busy;
    *out = m;
  }
  if (extraReference) FreeLibrary(h);  // the table holds one reference per module
  return S_OK;
}

struct SystemClass {
  CLSID clsid;
  LPFNGETCLASSOBJECT getClassObject;
};

struct SystemClassTable {
  std::mutex lock;
  std::vector<SystemClass> classes;
};

SystemClassTable& SystemClasses() {
  static auto* table = new SystemClassTable;  // never destroyed: registered at load, used at exit
  return *table;
}

LPFNGETCLASSOBJECT SystemClassFind(REFCLSID clsid) {
  SystemClassTable& t = SystemClasses();
  std::lock_guard lock(t.lock);
  for (const SystemClass& c : t.classes)
    if (IsEqualGUID(c.clsid, clsid)) return c.getClassObject;
  return nullptr;
}

// Where the registry or a manifest sends a class: the module path as written there.
bool ClassModuleText(REFCLSID clsid, std::u16string* path) {
  ClassEntry entry;
  if (FindClassInContexts(clsid, &entry)) {
    *path = corvane::win::ToUtf16(entry.modulePath);
    return true;
  }
  return ClassesRootText(u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32", path);
}

void Done(LoadedModule* m) {
  std::lock_guard lock(Modules().lock);
  --m->busy;
}

}  // namespace

HRESULT corvane::com::ClassServerPathGet(REFCLSID clsid, std::u16string* path) {
  if (!path) return E_POINTER;
  path->clear();
  std::u16string text;
  if (!ClassModuleText(clsid, &text)) return REGDB_E_CLASSNOTREG;
  // As LoadLibraryW from this library finds it: a bare name that a loaded module has, else the
  // file by the loader's search.
  namespace sys = corvane::win::sys;
  const std::string name = sys::ModuleFileName(corvane::win::PathToNative(text));
  std::string file;
  if (name.find('/') == std::string::npos) file = sys::LoadedModulePath(name);
  if (file.empty()) file = sys::LocateModuleFile(name, sys::FolderOfAddress(reinterpret_cast<const void*>(&Modules)));
  char resolved[PATH_MAX];
  if (file.empty() || !realpath(file.c_str(), resolved)) return CO_E_DLLNOTFOUND;
  *path = corvane::win::ToUtf16(resolved);
  return S_OK;
}

void corvane::com::SystemClassRegister(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject) {
  SystemClassTable& t = SystemClasses();
  std::lock_guard lock(t.lock);
  t.classes.push_back(SystemClass{clsid, getClassObject});
}

extern "C" {

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsContext, LPVOID serverInfo, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!(clsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  if (LPFNGETCLASSOBJECT system = SystemClassFind(rclsid)) return system(rclsid, riid, ppv);
  std::u16string path;
  ClassEntry entry;
  if (FindClassInContexts(rclsid, &entry))
    path = corvane::win::ToUtf16(entry.modulePath);
  else if (SUCCEEDED(::ATL::AtlModule().GetClassObject(rclsid, riid, ppv)))
    return S_OK;  // a class of the platform library itself (the DirectShow layer's filters)
  else if (!ClassesRootText(u"CLSID\\" + GuidText(rclsid) + u"\\InprocServer32", &path))
    return REGDB_E_CLASSNOTREG;
  LoadedModule* module = nullptr;
  if (const HRESULT hr = Acquire(path, &module); FAILED(hr)) return hr;
  const HRESULT hr = module->getClassObject(rclsid, riid, ppv);
  Done(module);
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved) {
  std::vector<HMODULE> unload;
  {
    ModuleTable& t = Modules();
    std::lock_guard lock(t.lock);
    std::erase_if(t.modules, [&](LoadedModule* m) {
      if (m->busy || !m->canUnloadNow || m->canUnloadNow() != S_OK) return false;
      unload.push_back(m->handle);
      delete m;
      return true;
    });
  }
  // Outside the lock: the modules' destructors run here.
  for (HMODULE h : unload) FreeLibrary(h);
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }

}  // extern "C"
