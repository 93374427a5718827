// The frame-level renderer's device list: the table of playout classes, the filters that shape it,
// the creation of one module object per usable row and the global numbering of their outputs.
#include <cwctype>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "Base/VxStrUtil.h"
#include "CoQvRenderer.h"
#include "WinAPI/ProcessExitHandler.h"
#include "XML/XMLProps.h"
#include "TypeLib/TESSALYLib.h"

namespace {
constexpr char kSource[] = "Objects\\VxRender\\QvRendererDevices";

// DeviceTable uses either kBmd2 or kBmd, never both, depending on bmd.new_api.
constexpr CLSID kBmd2 = ::corvane::com::GuidFromText("27E96760-6C12-4EA0-81A6-66CFB9CC0EB0");
constexpr CLSID kBmd = ::corvane::com::GuidFromText("C08A798D-5CCF-4251-B22F-27AAA7ECABF3");
constexpr CLSID kAja = ::corvane::com::GuidFromText("298AEA80-B023-4B6E-B6F9-BB9E55911852");
constexpr CLSID kBlueFish = CLSID_QvRenderBF;
constexpr CLSID kDeltacast = CLSID_QvRendererDC;
constexpr CLSID kDekTec = CLSID_QvRenderDT;
constexpr CLSID kNdi = ::corvane::com::GuidFromText("7B1C4AB9-A967-4EC1-BBD2-C10806D32682");
constexpr CLSID kStreamLabs = ::corvane::com::GuidFromText("452E0371-E29E-4F2B-9810-9AD7A6C48102");
constexpr CLSID kYuan = CLSID_QvRenderYN;
// Not a row of DeviceTable; FillDevices adds it under a switch of its own.
constexpr CLSID kWebRtc = ::corvane::com::GuidFromText("B9E821B8-D77D-4B28-B13E-62C0235F8C5C");
}  // namespace

// The row order matters: devices are appended in this order, which sets the global output numbers
// and makes the first usable row the active device.
std::vector<CCoQvRenderer::DeviceRow> CCoQvRenderer::DeviceTable(bool newBmdApi) {
  return {
      {newBmdApi ? kBmd2 : kBmd, newBmdApi ? u"dev_bmd.dll" : u"dev_ds.dll", u"BMD"},
      {kAja, u"dev_aja.dll", u"AJA"},
      {kBlueFish, u"dev_bf.dll", u"BlueFish"},
      {kDeltacast, u"dev_dc.dll", u"DELTACAST"},
      {kDekTec, u"dev_dt.dll", u"DeckTek"},
      {kNdi, u"dev_ndi.dll", u"NDI"},
      {kStreamLabs, u"dev_sl.dll", u"StreamLabs"},
      {kYuan, u"dev_yn.dll", u"Yuan"},
  };
}

// The nick occurs in the text, or the text in the nick ("blue" lets "BlueFish" in).
bool CCoQvRenderer::RowEnabled(const DeviceRow& row, const std::u16string& enabled) const {
  // An empty filter lets every row in. The reverse test compares the whole filter text with the
  // nick, so a short form works only alone: "blue" admits BlueFish, but "blue,ndi" admits only
  // NDI, as neither text contains the other for BlueFish.
  return enabled.empty() || !row.nick || !*row.nick || StrContainsNoCase(enabled, row.nick) ||
         StrContainsNoCase(row.nick, enabled);
}

HRESULT CCoQvRenderer::FillDevices() {
  VX_ASSERT_TEXT_AT(kSource, !m_pXMLProps.IsEmpty(), "m_pXMLProps");
  if (BoolSetting(u"object.hook_quit", true)) ExitHandlerCreate();
  CActCtxActivator activator;
  // The activation context covers the creation of all device modules and is left again before an
  // active device is chosen.
  activator.Activate();

  const std::vector<DeviceRow> table = DeviceTable(BoolSetting(u"bmd.new_api", true));
  const std::u16string enabled = TextSetting(u"devices.enabled");
  // Results of _AddDevice are ignored, so a class that is not installed or has no outputs does not
  // keep the later ones out.
  for (const DeviceRow& row : table)
    if (RowEnabled(row, enabled)) _AddDevice(row.loadName, row.clsid);
  // The row filter does not shut this class out: with devices.enabled set to "ndi" it is still
  // added while webrtc.enabled is true. Naming WebRTC in the filter adds it even when that switch
  // is false.
  if (BoolSetting(u"webrtc.enabled", true) || (!enabled.empty() && StrContainsNoCase(enabled, u"WebRTC")))
    _AddDevice(u"Corvane.WebRTC.dll", kWebRtc);
  // Added last, so the extra classes do not shift the numbers of the outputs before them.
  AddExtraDevices(table);
  activator.Deactivate();

  std::shared_ptr<DEV_INFO> first;
  {
    CRWSynchroLock lock(m_lockDevices, false);
    // The entry is copied under the read lock and activated after it is released, so
    // _SetActiveDevice does not run with m_lockDevices held.
    if (!m_arrDevices.empty()) first = m_arrDevices.front();
  }
  if (first) _SetActiveDevice(first->cpDevice.ObjectGet(), u"FillDevices");
  _ExternalAudioInit();
  return S_OK;
}

void CCoQvRenderer::AddExtraDevices(const std::vector<DeviceRow>& table) {
  for (const CLSID& clsid : ExtraDeviceClasses(TextSetting(u"extra_devices.clsids"), table))
    if (ExtraDeviceClassAllowed(clsid, kSource, "CCoQvRenderer::FillDevices")) _AddDevice(u"", clsid, true);
}

HRESULT CCoQvRenderer::_AddDevice(LPCWSTR loadName, REFCLSID clsid, bool overwrite) {
  auto entry = std::make_shared<DEV_INFO>();
  // The load name has to be in place before the object is created.
  entry->cpDevice.DirectNameSet(loadName);
  const bool external = BoolSetting(u"experimental.external_process", false);
  HRESULT hr;
  if (m_fnCreate)
    hr = m_fnCreate(entry->cpDevice, clsid, external);
  else
    hr = entry->cpDevice.Create(clsid, external);  // the host's object cannot be reached: then in process
  if (FAILED(hr)) return hr;
  if (entry->cpDevice.IsEmpty()) return E_NOINTERFACE;
  CComPtr<IQvDevice> device = entry->cpDevice.ObjectGet();
  hr = device->DeviceGetCount(eQvDT_Video, &entry->nCount);
  if (FAILED(hr)) return hr;
  // An entry without outputs is not listed, and its object goes away with `entry`. Every listed
  // entry therefore has a count of at least 1.
  if (entry->nCount <= 0) return S_FALSE;
  XMLNodePtr root(m_pXMLProps);
  XMLCopyVxProps(root, device, nullptr, nullptr, false, !overwrite);
  // The write lock is taken only for the append; creating the module and copying its properties
  // can be slow and would block the readers.
  CRWSynchroLock lock(m_lockDevices, true);
  m_arrDevices.push_back(std::move(entry));
  return S_OK;
}

// Turns a global output number into an entry and that entry's own number. With counts 2 and 3,
// index 4 is past the first entry, becomes 2, and gives output 2 of the second. The caller must
// hold m_lockDevices; on false, `entry` and `own` are unchanged.
bool CCoQvRenderer::EntryForIndex(LONG index, std::shared_ptr<DEV_INFO>& entry, LONG& own) {
  if (index < 0) return false;
  for (const std::shared_ptr<DEV_INFO>& item : m_arrDevices) {
    if (index < item->nCount) {
      entry = item;
      own = index;
      return true;
    }
    index -= item->nCount;
  }
  return false;
}

STDMETHODIMP CCoQvRenderer::DeviceGetCount(eQvDeviceType, LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  CRWSynchroLock lock(m_lockDevices, false);
  LONG total = 0;
  // Adds up the video counts stored when the entries were made, whatever type is asked for, so the
  // total agrees with the numbering in EntryForIndex.
  for (const std::shared_ptr<DEV_INFO>& item : m_arrDevices) total += item->nCount;
  *_pnCount = total;
  return S_OK;
}

STDMETHODIMP CCoQvRenderer::DeviceGetByIndex(eQvDeviceType _eType, LONG _nIndex, BSTR* _pbsName, LONG* _pbBusy) {
  std::shared_ptr<DEV_INFO> entry;
  LONG own = 0;
  {
    CRWSynchroLock lock(m_lockDevices, false);
    // The lock covers the lookup alone. The shared pointer keeps the entry alive during the device
    // call that follows.
    if (!EntryForIndex(_nIndex, entry, own)) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  }
  CComPtr<IQvDevice> device = entry->cpDevice.ObjectGet();
  if (!device) return E_UNEXPECTED;
  return device->DeviceGetByIndex(_eType, own, _pbsName, _pbBusy);
}

// ---- process end ----

void CCoQvRenderer::OnProcessExit(void* owner) { static_cast<CCoQvRenderer*>(owner)->QvClose(); }

void CCoQvRenderer::ExitHandlerCreate() {
  ProcessExitHandler* handler = nullptr;
  // The handler is given a plain pointer to this object and calls QvClose through it, so it must
  // not outlive the object.
  if (FAILED(ProcessExitHandler::Create(&CCoQvRenderer::OnProcessExit, this, &handler)) || !handler) return;
  CComPtr<IUnknown> held;
  // Attach takes over the reference from Create without adding one.
  held.Attach(handler);
  std::lock_guard<std::mutex> lock(m_lockExit);
  m_cpExitHandler = held;
}

void CCoQvRenderer::ExitHandlerDrop() {
  CComPtr<IUnknown> held;
  {
    std::lock_guard<std::mutex> lock(m_lockExit);
    // The reference is moved out under the lock and released when `held` goes out of scope, with
    // m_lockExit already free, so nothing set off by the release can block on it. A second call
    // finds a null pointer and does nothing.
    held.Attach(m_cpExitHandler.Detach());
  }
}
