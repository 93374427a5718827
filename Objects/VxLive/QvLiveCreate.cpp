// The device object of a selected input: created in process, or shared by every live source that
// selects the same device name, and let go again.
//
// Without the out-of-process host every object lives in this process. The first live source that
// creates a sharable device enters it in the running object table under its registration name;
// the others attach it from there, and the last of them to let it go removes the entry.
#include <map>
#include <mutex>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "Base/VxROTHelpers.h"
#include "CoQvLive.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Objects\\VxLive\\QvLiveCreate";
constexpr char16_t kRegistrationPrefix[] = u"VxDevice_I:";

// The shared devices this process entered in the running object table, by registration name.
struct SharedDevice {
  DWORD cookie = 0;
  LONG users = 0;
};
std::mutex& SharedLock() {
  static auto* lock = new std::mutex;  // never destroyed: sources may go at exit
  return *lock;
}
std::map<std::u16string, SharedDevice>& SharedDevices() {
  static auto* devices = new std::map<std::u16string, SharedDevice>;
  return *devices;
}

LPCWSTR Text(const CComBSTR& text) { return text.m_str ? text.m_str : u""; }

// The device's client list: this process (`add`) or its removal.
void ExternalClient(IUnknown* device, bool add) {
  const DWORD pid = GetCurrentProcessId();
  if (CComQIPtr<IQvSource_I> source(device); source) {
    add ? source->External_AddRef(pid) : source->External_Release(pid);
  } else if (CComQIPtr<IVxSource_I> vx(device); vx) {
    add ? vx->External_AddRef(pid) : vx->External_Release(pid);
  }
}

// Holds the creation mutex for one creation, waiting at most `limitMs` for it.
class CreateMutexHold {
 public:
  CreateMutexHold(HANDLE mutex, DWORD limitMs) : m_hMutex(mutex) {
    if (!m_hMutex) return;
    const DWORD wait = WaitForSingleObject(m_hMutex, limitMs);
    m_bHeld = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    if (!m_bHeld) m_hr = wait == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : HRESULT_FROM_WIN32(GetLastError());
  }
  ~CreateMutexHold() {
    if (m_bHeld) ReleaseMutex(m_hMutex);
  }
  CreateMutexHold(const CreateMutexHold&) = delete;
  CreateMutexHold& operator=(const CreateMutexHold&) = delete;
  HRESULT Result() const { return m_hr; }

 private:
  HANDLE m_hMutex;
  bool m_bHeld = false;
  HRESULT m_hr = S_OK;
};
}  // namespace

std::u16string CCoQvLive::_SharedDeviceName(LPCWSTR name) {
  std::u16string shared = kRegistrationPrefix;
  shared += name ? name : u"";
  for (char16_t& c : shared)
    if (c == u' ') c = u'_';
  return shared;
}

std::u16string CCoQvLive::SharedNameGet() {
  CRWSynchroLock lock(m_lockList, false);
  return Text(m_actDevice.bsShared);
}

HRESULT CCoQvLive::_CreateDevice(const DEVICE_INFO* row, LPCWSTR name, BOOL* existing) {
  if (!VX_CHECK_TEXT_AT(kSource, existing && row, "_pbExisting && _pDevInfo")) return E_POINTER;
  if (!VX_CHECK_TEXT_AT(kSource, !IsEqualGUID(row->clsid, GUID_NULL),
                        "_pDevInfo->gClassID != __uuidof(struct GUID_NULL)"))
    return E_INVALIDARG;
  *existing = FALSE;
  const std::u16string clsid = GuidText(row->clsid);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_CreateDevice", u"(%ws, %ws, %ws) - START", clsid.c_str(),
              Text(row->bsNick), name ? name : u"");
  CActCtxActivator activator;
  activator.Activate();
  const DEVICE_INFO info = *row;  // the row may be the active record, which the release clears
  _ReleaseDevice();

  HRESULT hr = S_OK;
  if (name) {
    hr = CreateShared(info, name, existing);
    if (FAILED(hr)) return hr;
  }
  if (m_actDevice.qpDeviceObj.IsEmpty() && FAILED(hr = CreateInProcess(info))) return hr;

  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_CreateDevice", u"CCoQvLive::_CreateDevice(%ws, %ws) - XMLCopyVxProps\n",
              clsid.c_str(), name ? name : u"");
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  DeviceSettingsCopy(device);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_CreateDevice",
              u"CCoQvLive::_CreateDevice(%ws, %ws) - XMLCopyVxProps(2)\n", clsid.c_str(), name ? name : u"");
  m_actDevice.info = info;
  ActiveNameSet(name);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_CreateDevice", u"CCoQvLive::_CreateDevice(%ws, %ws) - DONE\n",
              clsid.c_str(), name ? name : u"");
  return hr;
}

// The named device: attached when a live source shares it, else created (and entered in the
// running object table when it may be shared), all under the creation mutex.
HRESULT CCoQvLive::CreateShared(const DEVICE_INFO& row, LPCWSTR name, BOOL* existing) {
  const bool sharing = BoolSetting(u"device_sharing", true) && row.bSharable;
  const std::u16string shared = _SharedDeviceName(name);
  CreateMutexHold hold(m_hCreateMutex.Get(), m_dwCreateWaitMs);
  if (FAILED(hold.Result())) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_CreateDevice",
                u"CCoQvLive::_CreateDevice(%ws) - _QvLive_CreateDev_Mutex_ not free in %d ms hr=%08X", name,
                static_cast<INT>(m_dwCreateWaitMs), hold.Result());
    return hold.Result();
  }
  if (sharing) {
    std::lock_guard guard(SharedLock());
    CComPtr<IUnknown> running;
    if (SUCCEEDED(ROTHelpers::GetObjectW(shared.c_str(), &running.p)) && running) {
      m_actDevice.qpDeviceObj.Attach(running);
      VX_ASSERT_TEXT_AT(kSource, !m_actDevice.qpDeviceObj.IsEmpty(), "m_actDevice.qpDeviceObj");
      if (m_actDevice.qpDeviceObj.IsEmpty()) return E_NOINTERFACE;
      ExternalClient(running, true);
      ++SharedDevices()[shared].users;
      m_actDevice.bsShared = shared.c_str();
      *existing = TRUE;
      return S_OK;
    }
  }
  if (!sharing && !row.bExternal && !BoolSetting(u"external_process", false)) {
    XMLParse::PropsRemove(m_pXMLProps, u"vxserver_pid");
    return CreateInProcess(row);
  }
  m_actDevice.qpDeviceObj.DirectNameSet(Text(row.bsLoadName));
  const HRESULT hr = m_actDevice.qpDeviceObj.CreateExternal(row.clsid, 5000);
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "SUCCEEDED(hr)");
  if (FAILED(hr)) return hr;
  if (const DWORD host = m_actDevice.qpDeviceObj.HostPid()) {
    const INT pid = static_cast<INT>(host);
    XMLParse::PropsIntSet(m_pXMLProps, u"vxserver_pid", &pid, true, false);
    return hr;
  }
  XMLParse::PropsRemove(m_pXMLProps, u"vxserver_pid");
  if (sharing) {
    // No host holds it: this process's table does, for the other live sources.
    std::lock_guard guard(SharedLock());
    DWORD cookie = 0;
    CComPtr<IQvDevice> device = CurrentDeviceGet();
    if (SUCCEEDED(ROTHelpers::RegisterObject(shared.c_str(), device, &cookie, 0))) {
      SharedDevices()[shared] = SharedDevice{cookie, 1};
      m_actDevice.bsShared = shared.c_str();
    }
  }
  return hr;
}

HRESULT CCoQvLive::CreateInProcess(const DEVICE_INFO& row) {
  m_actDevice.qpDeviceObj.DirectNameSet(Text(row.bsLoadName));
  HRESULT hr = m_actDevice.qpDeviceObj.CreateLocal(row.clsid);
  if (SUCCEEDED(hr) && m_actDevice.qpDeviceObj.IsEmpty()) hr = E_NOINTERFACE;
  return hr;
}

void CCoQvLive::_ReleaseDevice() {
  // The no-signal picture and frozen frame belong to the device that goes.
  m_noVideo.Reset();
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  const bool shared = m_actDevice.bsShared.Length() > 0;
  bool last = !shared;
  if (shared) {
    std::lock_guard guard(SharedLock());
    auto found = SharedDevices().find(Text(m_actDevice.bsShared));
    if (found == SharedDevices().end() || --found->second.users <= 0) {
      if (found != SharedDevices().end()) {
        if (found->second.cookie) ROTHelpers::RevokeObject(found->second.cookie);
        SharedDevices().erase(found);
      }
      last = true;
    }
  }
  if (device) {
    if (LONGLONG reader = m_actDevice.llReaderID) {
      CComPtr<IVxFrame> frame;
      CPullImpl::ReaderCommand(device, &reader, &frame, 0, eFGT_Remove);
      if (CComQIPtr<IQvSource_I> source(device); source)
        source->Source_ReaderRemove(m_actDevice.llReaderID);
      else if (CComQIPtr<IVxSource_I> vx(device); vx)
        vx->Source_ReaderRemove(m_actDevice.llReaderID);
    }
    if (shared) ExternalClient(device, false);
    // A shared device stays open for the sources that still use it; a linked object is another
    // owner's and is never closed from here.
    if (last && lstrcmpW(Text(m_actDevice.info.bsNick), u"TsLink") != 0)
      if (CComQIPtr<IQvObject> object(device); object) object->QvClose();
  }
  device.Release();
  m_actDevice.qpDeviceObj.Close();
  m_actDevice.info = DEVICE_INFO();
  m_actDevice.llReaderID = 0;
  m_actDevice.nIndex = -1;
  m_actDevice.bsShared.Empty();
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_ReleaseDevice", u"CoQvLive::_ReleaseDevice(%ws) Thread:%04X DONE\n",
              Text(m_actDevice.bsName), static_cast<DWORD>(m_thread.ThreadId()));
  ActiveNameSet(nullptr);
}
