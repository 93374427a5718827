// One component object held either in the caller's process or inside the out-of-process host
// program, so that a crash or hang of the object cannot take the caller down. The host is started
// with the class identifier and the caller's process id and announces itself through the named
// event "VxServer::<class id>::<pid>"; it is asked to quit through "VxServer::<pid>" and ended when
// it does not. Objects are not reached across processes in this system: a host that announced
// itself yields no object, and Create then makes the object in process.
#pragma once
#include <string>

#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

class CComExternal {
 public:
  CComExternal();
  ~CComExternal();
  CComExternal(const CComExternal&) = delete;
  CComExternal& operator=(const CComExternal&) = delete;

  // In the host program when `external` (falling back to the caller's process when that fails),
  // else in process.
  HRESULT Create(REFCLSID clsid, bool external);
  // Starts the host for `clsid` and waits up to `limitMs` for its announcement: 0x800705B4 when it
  // did not answer in time, 0x8007042B when it ended first, E_FAIL when no object was found, the
  // system error when it could not be started.
  HRESULT CreateExternal(REFCLSID clsid, DWORD limitMs);
  HRESULT CreateInProcess(REFCLSID clsid);
  // Holds `object`'s IVxFile instead; E_NOINTERFACE when nothing is held afterwards.
  HRESULT Attach(IUnknown* object);
  // Releases the object and ends a host process (asked to quit, terminated after `limitMs`): the
  // id of the host process ended, else 0.
  DWORD Destroy(DWORD limitMs);

  CComPtr<IVxFile> ObjectGet();
  bool IsEmpty();
  bool IsHeld() { return !IsEmpty(); }
  // The id of the running host process (0 when none).
  DWORD HostPid();

 private:
  void DestroyExtern_I(DWORD limitMs);
  void Prepare(IVxFile* object);

  CRITICAL_SECTION m_lock;
  SRWLOCK m_objectLock = SRWLOCK_INIT;
  CComPtr<IVxFile> m_pObject;
  PROCESS_INFORMATION m_process{};
  std::u16string m_hostPath;
};
