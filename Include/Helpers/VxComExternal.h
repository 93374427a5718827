// One component object held either in the caller's process or inside the out-of-process host
// program, so that a crash or hang of the object cannot take the caller down. The host is started
// with the class identifier and the caller's process id and announces itself through the named
// event "VxServer::<class id>::<pid>"; it is asked to quit through "VxServer::<pid>" and ended when
// it does not. Objects are not reached across processes in this system: a host that announced
// itself yields no object, and Create then makes the object in process.
//
// CComExternal<I> holds the object through its interface I (IVxFile for the file object's decoders,
// IQvDevice for the renderer's and the live source's device modules). With a short load name set
// (DirectNameSet), the in-process creation asks that module's class factory first.
#pragma once
#include <functional>
#include <string>

#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

// The creation from a module by its short load name, as CreateObjectDirect does it.
using DirectObjectCreate = std::function<HRESULT(LPCWSTR name, REFCLSID clsid, REFIID riid, void** out)>;

// Creates `clsid` from the module of the short load name (CreateObjectDirect, or `direct` when one
// is given) and, when that gives no object, by the component system (all class contexts), after
// the warning "CreateObjectDirect(%ws, DLL:%ws) FAILED hr=%08X - Try CoCreateInstance()" written
// for `function`. The result of the last attempt.
HRESULT CreateObjectDirectOrSystem(LPCWSTR name, REFCLSID clsid, REFIID riid, void** out, const char* function,
                                   const DirectObjectCreate& direct = {});
template <class I>
HRESULT CreateObjectDirectOrSystem(LPCWSTR name, REFCLSID clsid, I** out, const char* function,
                                   const DirectObjectCreate& direct = {}) {
  return CreateObjectDirectOrSystem(name, clsid, __uuidof(I), reinterpret_cast<void**>(out), function, direct);
}

class CComExternalCore {
 public:
  static constexpr size_t kMaxDirectName = 2048;

  ~CComExternalCore();
  CComExternalCore(const CComExternalCore&) = delete;
  CComExternalCore& operator=(const CComExternalCore&) = delete;

  // In the host program when `external` (falling back to the caller's process when that fails),
  // else in process (CreateLocal).
  HRESULT Create(REFCLSID clsid, bool external);
  // Starts the host for `clsid` and waits up to `limitMs` for its announcement: 0x800705B4 when it
  // did not answer in time, 0x8007042B when it ended first, E_FAIL when no object was found, the
  // system error when it could not be started. Without a known host path: in process.
  HRESULT CreateExternal(REFCLSID clsid, DWORD limitMs = 5000);
  // In process, inside the host program's activation context: from the module of the short load
  // name when one is set (CreateObjectDirect), else (or when that fails or gives nothing) by
  // component creation of `clsid`.
  HRESULT CreateLocal(REFCLSID clsid);
  HRESULT CreateInProcess(REFCLSID clsid) { return CreateLocal(clsid); }
  // Holds `object`'s interface instead; E_NOINTERFACE when nothing is held afterwards.
  HRESULT Attach(IUnknown* object);
  // Releases the object and ends a host process (asked to quit, terminated after `limitMs`): the
  // id of the host process ended, else 0.
  DWORD Destroy(DWORD limitMs);
  void Close() { Destroy(5000); }

  // The short load name of the module that makes the object (cut at kMaxDirectName characters).
  void DirectNameSet(LPCWSTR name);
  std::u16string DirectNameGet();

  bool IsEmpty();
  bool IsHeld() { return !IsEmpty(); }
  // The id of the running host process (0 when none).
  DWORD HostPid();

  // Ends the host process of `process`: asks it to quit ("VxServer::<pid>"), waits up to `limitMs`
  // and terminates it when it is still running; its handles are closed and the record emptied.
  // S_OK when it ended by itself, E_ABORT when it was terminated, S_FALSE (nothing done) for a
  // missing record or a process id of 0.
  static HRESULT DestroyExtern_I(PROCESS_INFORMATION* process, DWORD limitMs);

 protected:
  explicit CComExternalCore(REFIID iid);
  // The held interface pointer (as its IUnknown base), with a reference; asserts when empty.
  CComPtr<IUnknown> Held();

 private:
  // Ends the host process of m_process (see DestroyExtern_I) and forgets it.
  void HostEnd_I(DWORD limitMs);
  void Prepare(IUnknown* object);

  const IID m_iid;
  CRITICAL_SECTION m_lock;
  SRWLOCK m_objectLock = SRWLOCK_INIT;
  CComPtr<IUnknown> m_pObject;  // the object's I, held through its IUnknown base
  PROCESS_INFORMATION m_process{};
  std::u16string m_hostPath;
  std::u16string m_szDLLDirectName;
};

template <class I>
class CComExternal : public CComExternalCore {
 public:
  CComExternal() : CComExternalCore(__uuidof(I)) {}

  CComPtr<I> ObjectGet() {
    CComPtr<IUnknown> held = Held();
    return CComPtr<I>(static_cast<I*>(held.p));
  }
};
