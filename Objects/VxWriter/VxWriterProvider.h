// One encoding back-end of the writer: up to two back-end objects of one kind, the active one that
// receives frames and a standby one prepared for the next destination, so that a recording moves
// to its next file without a gap. A provider either creates its objects by class identifier (the
// encoder module, in process or in the out-of-process host) or is given them at construction (the
// internal stream outputs). After a switch its own thread closes the object that was active and
// tells the owner.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Helpers/VxComExternal.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

// What a provider tells the object that owns it.
class IVxWriterProviderOwner {
 public:
  // The back-end object that wrote to `destination` has closed it.
  virtual void ProviderFileClosed(LPCWSTR destination) = 0;
  // The switch thread has finished: the switch-in-progress state is to be cleared.
  virtual void ProviderSwitchDone() = 0;

 protected:
  ~IVxWriterProviderOwner() = default;
};

class VxWriterProvider {
 public:
  static constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);  // ERROR_BUSY
  static constexpr DWORD kHostWaitMs = 5000;
  // How long a creation in the host program waits for it (kHostWaitMs; tests shorten it).
  static void HostWaitSet(DWORD ms);

  // A provider over given objects: `first` in slot 0, `second` (or none: not switchable) in slot 1.
  VxWriterProvider(IVxWriterProviderOwner* owner, IUnknown* first, IUnknown* second, LPCWSTR name);
  // A provider that creates its objects of class `clsid`; its slots start empty.
  VxWriterProvider(IVxWriterProviderOwner* owner, REFCLSID clsid, LPCWSTR name);
  ~VxWriterProvider();
  VxWriterProvider(const VxWriterProvider&) = delete;
  VxWriterProvider& operator=(const VxWriterProvider&) = delete;

  // Creates the active object (in the host program with `external`) and reads or hands back its
  // catalog. Without a class id: S_OK when the active slot holds an object, else E_UNEXPECTED.
  HRESULT ObjectCreate(bool external);
  // E_NOTIMPL for a provider without a standby object; kBusy while a switch closes the old object
  // and, but on the switch thread itself, while it raises the file-close events after.
  HRESULT SwitchCheck();
  // Prepares the standby object for `name` with the parameter text `props`; S_FALSE when it is
  // already prepared for the same two texts.
  HRESULT InitNext(IVxSender_I* sender, LPCWSTR name, LPCWSTR props, bool external);
  // Makes the prepared standby object the active one (preparing it first when nothing is
  // prepared); the switch thread then closes the old one. `closeNow` closes the active object
  // before anything else.
  HRESULT SwitchNext(IVxSender_I* sender, LPCWSTR name, LPCWSTR props, bool external, bool closeNow);
  // Waits for a switch thread that still runs.
  void SwitchWait() { SwitchThreadWait(); }
  // Starts the active object on the source's sender; E_UNEXPECTED without one.
  HRESULT Init(IVxSender_I* sender);
  // Waits for the switch thread and closes both objects; a class-id provider whose objects live
  // in the host gets a fresh active object. With `name` the active object (slot 0 again) is
  // configured for it, so that the next start writes there.
  void Stop(LPCWSTR name, LPCWSTR props);
  // Stop, and a class-id provider's objects destroyed.
  void Destroy();
  // Hands the kept catalog to an object that accepts it, else reads the object's catalog.
  HRESULT SupportedListSync(IUnknown* object);

  LPCWSTR Name() const { return m_name.c_str(); }
  // The name the standby object was prepared for; empty when nothing is prepared.
  CComBSTR PreparedName() const { return m_bsPreparedName; }
  bool IsSwitchable() const { return m_bSwitchable; }
  // The back-end's format catalog as read from its first object (empty when none was read).
  CComBSTR SupportedList() const { return m_bsSupportedList; }
  // The active (counter mod 2) and standby objects; null when a slot is empty.
  CComPtr<IVxObject_I> ActiveGet() { return SlotObject(ActiveIndex()); }
  CComPtr<IVxObject_I> StandbyGet() { return SlotObject(StandbyIndex()); }
  // The host process id of the active and the standby object, 0 in process.
  DWORD ActivePid() { return m_slots[ActiveIndex()].HostPid(); }
  DWORD StandbyPid() { return m_slots[StandbyIndex()].HostPid(); }

 private:
  int ActiveIndex() const { return m_nCounter % 2; }
  int StandbyIndex() const { return (m_nCounter + 1) % 2; }
  bool HasClassId() const { return !IsEqualGUID(m_clsid, GUID_NULL); }
  CComPtr<IVxObject_I> SlotObject(int slot);
  HRESULT SlotCreate(int slot, bool external);
  static DWORD HostWait();
  void SlotDestroy(int slot) { m_slots[slot].Destroy(kHostWaitMs); }
  void PreparedClear();
  // The last switch thread as the calling thread sees it (Caller: a client called from its
  // events); under m_csThread.
  enum class SwitchThread { None, Running, Ended, Caller };
  SwitchThread SwitchThreadState() const;
  // Waits until the last switch thread has ended and closes its handle; on that thread itself only
  // the handle is closed.
  void SwitchThreadWait();
  // Starts the switch thread; false when none could be started.
  bool SwitchThreadStart();
  static DWORD WINAPI SwitchThreadProc(LPVOID self);
  void SwitchThreadRun();

  IVxWriterProviderOwner* const m_pOwner;
  const CLSID m_clsid;
  const std::u16string m_name;
  CComExternal<IVxObject_I> m_slots[2];
  int m_nCounter = 0;
  bool m_bSwitchable = true;
  bool m_bExternal = false;
  CComBSTR m_bsPreparedName;
  CComBSTR m_bsPreparedProps;
  // The last switch thread's handle, closed with its last holder. Read, dropped and replaced under
  // m_csThread, since a client's SwitchCheck runs beside the switch or the stop that replaces it;
  // a waiter holds a copy and waits outside the lock, which the switch thread's own events take.
  mutable std::mutex m_csThread;
  std::shared_ptr<void> m_thread;
  // From the start of a switch until the old object is closed: the file-close events come after,
  // so that a client that names the next file from them is not refused as busy.
  std::atomic<bool> m_bSwitchWorking{false};
  CComBSTR m_bsSupportedList;
};

// The object's destination (IVxWriter::WriterNameGet); empty when it has none or no IVxWriter.
CComBSTR VxWriterDestinationGet(IUnknown* object);
