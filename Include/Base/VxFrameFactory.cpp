#include "Base/VxFrameFactory.h"

#include <atomic>

#include "Base/VxModule.h"
#include "windows.h"

namespace {
std::atomic<IQvFactory_I*> g_internal{nullptr};

CRITICAL_SECTION& InternalLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
  }();
  return *lock;
}
}  // namespace

IQvFactory_I* QvFactoryInternalGet() {
  if (IQvFactory_I* internal = g_internal.load(std::memory_order_acquire)) return internal;
  EnterCriticalSection(&InternalLock());
  IQvFactory_I* internal = g_internal.load(std::memory_order_relaxed);
  if (!internal) {
    if (IQvFactory* factory = QvFactory_Get()) {
      void* found = nullptr;
      if (SUCCEEDED(factory->QueryInterface(IID_IQvFactory_I, &found)) && found) {
        internal = static_cast<IQvFactory_I*>(found);
        g_internal.store(internal, std::memory_order_release);
      }
    }
  }
  LeaveCriticalSection(&InternalLock());
  return internal;
}

HRESULT FrameCreateSized(INT size, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQvFactory_I* internal = QvFactoryInternalGet();
  if (!internal) return E_UNEXPECTED;
  return internal->FrameCreate_I(size, 0, 0, out);
}
