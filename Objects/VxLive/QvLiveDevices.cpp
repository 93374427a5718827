// The live source's device list: the table of device families, the optional rows and their
// switches, the filter, the creation of each row's device object for listing and the enumeration
// of the listed inputs.

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "Base/VxSettings.h"
#include "Base/VxStrUtil.h"
#include "CoQvLive.h"
#include "XML/XMLProps.h"
#include "TypeLib/TESSALYLib.h"

namespace {
constexpr char kSource[] = "Objects\\VxLive\\QvLiveDevices";
using ::corvane::com::GuidFromText;

constexpr CLSID kBmd2 = GuidFromText("3CE67C12-045D-4BC3-B858-51DCC43B8A3B");
constexpr CLSID kBmd = GuidFromText("604BE365-B73E-4FCF-88EA-45FE1A2A0A0F");
constexpr CLSID kAja = GuidFromText("23FACFC8-45A2-4AF6-97E8-C075056A55E8");
constexpr CLSID kStreamLabs = GuidFromText("C631082E-DBE4-48E0-AA89-672C5B10CCDE");
constexpr CLSID kDeltacast = CLSID_QvCaptureDC;
constexpr CLSID kBlueFish = CLSID_QvCaptureBF;
constexpr CLSID kDekTec = CLSID_QvCaptureDT;
constexpr CLSID kMagewell = CLSID_QvCaptureMW;
constexpr CLSID kWebPage = GuidFromText("70E3F3BF-00E1-4DC2-BE5D-8FF15C877C9C");
constexpr CLSID kNdi = GuidFromText("A896A5FB-126E-4D11-98F0-13EBC6BE2023");
constexpr CLSID kYuan = CLSID_QvCaptureYN;

constexpr CLSID kBmdH264 = GuidFromText("604BE376-B73E-4FCF-88EA-45FE1A2A0A0F");
constexpr CLSID kWebRtc = GuidFromText("B9E821B7-D77D-4B28-B13E-62C0235F8C5C");
constexpr CLSID kScreenCapture = GuidFromText("B8E10465-DDD9-42EC-9F3A-8B5D2954F48F");
constexpr CLSID kWindowsCapture = GuidFromText("8D658696-2CE5-4F57-AE93-95FA733650EF");
constexpr CLSID kDirectShow = GuidFromText("03AC4D14-7C4C-410C-8429-FC58BDB54FFE");

// The keys every device object receives from the source's tree, when the tree has them.
constexpr LPCWSTR kCopiedKeys[] = {
    u"disconnect-type", u"audio.correct-time", u"audio.max-duration", u"video.correct-fps",
    u"video.correct-time", u"video.ignore-time", u"bmd.locked_video", u"deltacast.locked_video",
    u"streamlabs.locked_video", u"streamlabs.hw_time", u"audio.delay", u"graph.force_clock", u"vanc.lines",
    u"vanc.capture", u"vanc.lines_cc", u"vanc.capture_cc", u"vanc.capture_anc", u"bmd.10bit", u"bmd.no_copy",
    u"bmd.autodetect_format", u"bmd.max_allocated_frames", u"timecode_format", u"bmd.hw_time", u"drop_frame_tc",
    u"timecode.drop_frame", u"aja.full_close", u"aja.ip_config", u"capture_cc", u"capture_hanc", u"capture_vanc",
    u"multiformat", u"aja.lock_device", u"brightness", u"contrast", u"hue", u"saturation_u", u"saturation_v",
    u"sharpness", u"thread.priority", u"capture_ts_file", u"device.update_count", u"ndi_on_program",
    u"ndi_on_preview", u"ndi_group", u"ndi_bandwidth", u"mjpg.qvdecoder", u"output.buffers",
    u"v_sources.video_in", u"directshow.use_filter_name", u"directshow.show_blackmagic", u"directshow.show_none",
    u"directshow.default_audio", u"packer.thread_priority", u"packer.buffer_max", u"packer.buffer_min",
    u"ndi_locator.run_always", u"ndi_locator.enabled", u"ndi_video_timeout", u"ndi_fake_video", u"ndi_bandwidth",
    u"ndi_audio_thread", u"ndi_hwaccel", u"ndi_reference_level", u"ndi_audio_16bit", u"ip_config",
    u"no_signal.enabled", u"genlock.pipe_name", nullptr};

// DirectShow inputs of families that have a device module of their own.
constexpr LPCWSTR kOwnModuleFamilies[] = {u"StreamLabs",          u"BlueFish444",           u"DeltaCast",
                                          u"Magewell",            u"Pro Capture Quad SDI",  u"Pro Capture Quad HDMI",
                                          u"Pro Capture AIO",     u"Pro Capture Dual",      u"Pro Capture DVI"};

// Always entry 0 of an external audio list; the capture devices follow from index 1.
constexpr char16_t kNoExternalAudio[] = u"<No External Audio>";
constexpr char16_t kLinkScheme[] = u"ts://";
constexpr INT kExtAudioFlowAll = 3;
constexpr INT kExtAudioFlow = 17;

// Relies on the external audio types having consecutive values, because the callers subtract
// eQvDT_ExtAudio to get the slot in m_arrExtAudio.
bool ExtAudioType(eQvDeviceType type) { return type >= eQvDT_ExtAudio && type <= eQvDT_ExtAudio_16; }

// A null nick matches nothing.
bool NickIs(LPCWSTR nick, LPCWSTR name) { return nick && _wcsicmp(nick, name) == 0; }

// A property of a device object read as a boolean (false when absent): IQvProps first.
bool ObjectBool(IUnknown* object, LPCWSTR key) {
  CComBSTR name(key), value;
  // Only S_OK counts, so another success code is read as false too.
  return ObjectPropsGet(object, name, &value) == S_OK && StrIsTrue(value.m_str);
}
}  // namespace

// The order matters: _AddModuleDevices skips a name that is already listed, so when two families
// report the same input, the earlier row keeps it. The BMD class and its module name must switch
// together.
std::vector<CCoQvLive::DeviceRow> CCoQvLive::DeviceTable(bool newBmdApi) {
  return {
      {newBmdApi ? kBmd2 : kBmd, newBmdApi ? u"dev_bmd.dll" : u"dev_ds.dll", u"BMD"},
      {kAja, u"dev_aja.dll", u"AJA"},
      {kStreamLabs, u"dev_sl.dll", u"StreamLabs"},
      {kDeltacast, u"dev_dc.dll", u"DELTACAST"},
      {kBlueFish, u"dev_bf.dll", u"BlueFish"},
      {kDekTec, u"dev_dt.dll", u"DeckTek"},
      {kMagewell, u"dev_mw.dll", u"Magewell"},
      {kWebPage, u"dev_html.dll", u"CEF"},
      {kNdi, u"dev_ndi.dll", u"NDI"},
      {kYuan, u"dev_yn.dll", u"Yuan"},
  };
}

// Holds m_lockList for writing during the whole rebuild, so a reader under the lock never meets a
// half-filled list. Positions may change with each call, and an index taken earlier can then mean
// another input.
HRESULT CCoQvLive::FillDevices() {
  CRWSynchroLock lock(m_lockList, true);
  CActCtxActivator activator;
  activator.Activate();
  const std::vector<DeviceRow> table = DeviceTable(BoolSetting(u"bmd.new_api", true));
  m_mapDevices.RemoveAll();
  const std::u16string filter = TextSetting(u"devices.enabled");
  AddTableRows(table, filter);
  AddExtraRows(filter);
  AddExtraClasses(table);
  activator.Deactivate();
  return S_OK;
}

void CCoQvLive::AddTableRows(const std::vector<DeviceRow>& table, const std::u16string& filter) {
  for (const DeviceRow& row : table) {
    // An absent "webcapture.enabled" keeps the web-page row.
    if (_wcsicmp(row.loadName, u"dev_html.dll") == 0 && HasSetting(u"webcapture.enabled") &&
        !BoolSetting(u"webcapture.enabled", true))
      continue;
    // The nick is looked for inside the filter text, without regard to case. The filter "BMD,NDI"
    // keeps those two rows and drops AJA, while "BMD_H264" also keeps the BMD row because it
    // contains "BMD". An empty filter keeps every row.
    if (!filter.empty() && row.nick && *row.nick && !StrContainsNoCase(filter, row.nick)) continue;
    // CreateShared reads this mark: an input that is not sharable is neither looked up nor entered
    // in the running object table, so each live source gets an object of its own.
    const bool sharable = !NickIs(row.nick, u"CEF") && !NickIs(row.nick, u"NDI");
    AddDeviceToList(row.clsid, row.loadName, 1, sharable, row.nick);
  }
}

void CCoQvLive::AddExtraRows(const std::u16string& filter) {
  const auto wanted = [&filter](LPCWSTR nick) { return filter.empty() || StrContainsNoCase(filter, nick); };
  // This row needs both its switch and the filter, while the WebRTC row below has no switch and
  // follows the filter alone.
  if (BoolSetting(u"bmd.h264recorder", true) && wanted(u"BMD_H264"))
    AddDeviceToList(kBmdH264, u"dev_ds.dll", 1, true, u"BMD_H264");
  if (wanted(u"WebRTC")) AddDeviceToList(kWebRtc, u"Corvane.WebRTC.dll", 1, false, u"WebRTC");
  // The screen-capture and DirectShow rows follow their switches, whatever the filter says.
  if (BoolSetting(u"screencapture.supported", true) || StrContainsNoCase(filter, u"screencap")) {
    // A filter that contains "screencap" adds both rows even with the switch off, but no filter
    // can remove them while it is on. The two classes share one nick, and a name both of them
    // report is listed once, from the first.
    AddDeviceToList(kScreenCapture, u"dev_scr.dll", 1, false, u"screencap");
    AddDeviceToList(kWindowsCapture, u"dev_windows.dll", 1, false, u"screencap");
  }
  if (BoolSetting(u"directshow.supported", true) || (!filter.empty() && StrContainsNoCase(filter, u"dshow")))
    AddDeviceToList(kDirectShow, u"dev_ds.dll", 0, true, u"dshow");
}

// Runs after the built-in rows, so an extra class cannot take over an input name they have already
// listed. These rows carry no load name.
void CCoQvLive::AddExtraClasses(const std::vector<DeviceRow>& table) {
  for (const CLSID& clsid : ExtraDeviceClasses(TextSetting(u"extra_devices.clsids"), table))
    if (ExtraDeviceClassAllowed(clsid, kSource, "CCoQvLive::FillDevices")) AddDeviceToList(clsid, nullptr, 0, true, u"extra");
}

// Listing creates this one family outside the process, in line with InputExternal, which marks its
// inputs external without asking the object.
HRESULT CCoQvLive::DeviceObjectCreate(CComExternal<IQvDevice>& holder, REFCLSID clsid) {
  if (IsEqualGUID(clsid, kMagewell)) return holder.CreateExternal(clsid, 5000);
  return holder.CreateLocal(clsid);
}

// The device object made here serves only to list its inputs and is closed again; the list keeps
// what is needed to create it later. The fill steps ignore the result, so a family that cannot be
// created does not stop the others.
HRESULT CCoQvLive::AddDeviceToList(REFCLSID clsid, LPCWSTR loadName, BYTE flag, bool sharable, LPCWSTR nick) {
  CComExternal<IQvDevice> holder;
  holder.DirectNameSet(loadName ? loadName : u"");
  HRESULT hr = DeviceObjectCreate(holder, clsid);
  // Creation can succeed and still leave the holder without a device; this turns that case into a
  // failure before the object is used.
  if (SUCCEEDED(hr) && holder.IsEmpty()) hr = E_NOINTERFACE;
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::AddDeviceToList", u"cpDevice.CreateObject(%ws,%ws) FAILED hr=%08X",
                GuidText(clsid).c_str(), loadName ? loadName : u"", hr);
    return hr;
  }
  CComPtr<IQvDevice> device = holder.ObjectGet();
  // Must come before _AddModuleDevices, which reads this property back through InputExternal.
  if (holder.HostPid() != 0) ObjectPropsSet(device, CComBSTR(u"external_process"), CComBSTR(u"false"));
  _AddModuleDevices(device, clsid, loadName, flag, sharable, nick);
  // Dropped before the holder closes, so this function keeps no reference of its own past Close.
  device.Release();
  holder.Close();
  return hr;
}

// Used for listing as well as for the device that _CreateDevice opens, so both work with the same
// settings. Only the keys in kCopiedKeys are passed on.
void CCoQvLive::DeviceSettingsCopy(IUnknown* device) {
  if (!device) return;
  XMLNodePtr settings = m_pDeviceProps;
  XMLCopyVxProps(settings, device, kCopiedKeys, nullptr, false);
}

HRESULT CCoQvLive::_AddModuleDevices(IQvDevice* device, REFCLSID clsid, LPCWSTR loadName, BYTE flag, bool sharable,
                                     LPCWSTR nick) {
  if (!VX_CHECK_TEXT_AT(kSource, device != nullptr, "_pDevice")) return S_OK;
  // The settings go in first, so the object has them before it is asked for its inputs.
  DeviceSettingsCopy(device);
  LONG count = 0;
  // A device that fails to count or has no inputs adds nothing, and that is not reported as an
  // error.
  if (FAILED(device->DeviceGetCount(eQvDT_Video, &count)) || count < 1) return S_OK;
  for (LONG index = 0; index < count; ++index) {
    CComBSTR name;
    LONG busy = 0;
    // The name becomes the key of the list, so an input without one is skipped and the loop goes
    // on.
    if (FAILED(device->DeviceGetByIndex(eQvDT_Video, index, &name, &busy)) || !name.m_str) continue;
    if (!InputKept(clsid, name) || ListHas(name)) continue;
    DEVICE_INFO info;
    info.bsLoadName = loadName ? loadName : u"";
    info.clsid = clsid;
    // This is the device's own index, not the position in the list. If input 1 of inputs 0 to 2 is
    // dropped, the neighbouring rows hold 0 and 2.
    info.nIndex = index;
    info.nFlag = flag;
    info.nBusy = busy > 0 ? 1 : 0;
    info.bSharable = sharable ? 1 : 0;
    info.bExternal = InputExternal(device, clsid) ? 1 : 0;
    info.bsNick = nick ? nick : u"";
    m_mapDevices.Add(name, info);
  }
  return S_OK;
}

bool CCoQvLive::InputExternal(IQvDevice* device, REFCLSID clsid) {
  if (IsEqualGUID(clsid, kMagewell)) return true;
  // Either property is enough to mark the input external.
  return ObjectBool(device, u"external_process") || ObjectBool(device, u"capture.external_process");
}

// DirectShow inputs of families with a module of their own are dropped unless
// "directshow.supported" is 2 or more.
bool CCoQvLive::InputKept(REFCLSID clsid, BSTR name) {
  if (!IsEqualGUID(clsid, kDirectShow)) return true;
  BYTE found = 0;
  // Read as a number because 2 means more than "on". With 1, or with no setting at all, an input
  // called "BlueFish444 Input 1" is dropped; with 2 it stays.
  const INT supported = XMLParse::PropsIntGet(m_pXMLProps, u"directshow.supported", 0, &found);
  if (found && supported >= 2) return true;
  for (LPCWSTR family : kOwnModuleFamilies)
    if (StrContainsNoCase(name, family)) return false;
  return true;
}

// Compares whole names with case, across all families. The caller must hold m_lockList, as
// FillDevices does during the rebuild.
bool CCoQvLive::ListHas(BSTR name) const {
  for (int i = 0; i < m_mapDevices.GetSize(); ++i)
    if (lstrcmpW(m_mapDevices.GetKeyAt(i).m_str, name) == 0) return true;
  return false;
}

bool CCoQvLive::DeviceInfoGet(LONG index, DEVICE_INFO& info) {
  CRWSynchroLock lock(m_lockList, false);
  if (index < 0 || index >= m_mapDevices.GetSize()) return false;
  // Copied under the lock, so the caller's record stays valid when the list is rebuilt.
  info = m_mapDevices.GetValueAt(index);
  return true;
}

void CCoQvLive::ActiveDeviceGet(DEVICE_INFO* info, BSTR* name, LONGLONG* reader) {
  CRWSynchroLock lock(m_lockList, false);
  if (info) *info = m_actDevice.info;
  // The caller gets its own copy of the name and must free it.
  if (name) *name = m_actDevice.bsName.Copy();
  if (reader) *reader = m_actDevice.llReaderID;
}

STDMETHODIMP CCoQvLive::DeviceGetCount(eQvDeviceType _eType, LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  // Link senders have a list of their own, so this answer needs neither the refill nor the lock
  // below.
  if (_eType == eQvDT_TsLink) {
    CComPtr<VxPLinksEnum> links = LinksGet();
    return links ? links->SendersGetCount(_pnCount) : E_NOINTERFACE;
  }
  const bool update = BoolSetting(u"device.update_count", false);
  // Comes before the read lock is taken, because FillDevices takes the same lock for writing.
  if (update) FillDevices();
  CRWSynchroLock lock(m_lockList, false);
  if (_eType == eQvDT_Video) {
    *_pnCount = m_mapDevices.GetSize();
    return S_OK;
  }
  if (ExtAudioType(_eType)) {
    const INT slot = _eType - eQvDT_ExtAudio;
    if (update) {
      AcquireSRWLockExclusive(&m_lockExtAudio);
      // The old set is only moved out under the lock. This function's reference to it goes at the
      // end of the block, after the lock is released, and _ExtAudioPtrInit then works on an empty
      // slot.
      std::shared_ptr<AudioInserterUnion> old = std::move(m_arrExtAudio[static_cast<size_t>(slot)]);
      ReleaseSRWLockExclusive(&m_lockExtAudio);
    }
    const HRESULT made = _ExtAudioPtrInit(slot);
    // The local shared pointer keeps the set alive for the enumeration even if another thread
    // empties the slot meanwhile. The count adds one for the "no external audio" entry: three
    // capture devices give 4.
    std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot);
    if (!set) return FAILED(made) ? made : E_UNEXPECTED;
    *_pnCount = set->CaptureDevicesEnum(BoolSetting(u"ext_audio.show_all_loopback", false) ? kExtAudioFlowAll
                                                                                           : kExtAudioFlow) + 1;
    return S_OK;
  }
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  if (!device) return E_NOINTERFACE;
  return device->DeviceGetCount(_eType, _pnCount);
}

// Both outputs may be null, and a returned name belongs to the caller. An index counts only for
// the list as it stood when DeviceGetCount was called.
STDMETHODIMP CCoQvLive::DeviceGetByIndex(eQvDeviceType _eType, LONG _nIndex, BSTR* _pbsName, LONG* _pbBusy) {
  CRWSynchroLock lock(m_lockList, false);
  if (_eType == eQvDT_TsLink) {
    CComPtr<VxPLinksEnum> links = LinksGet();
    if (!links) return E_NOINTERFACE;
    CComBSTR sender;
    const HRESULT hr = links->SendersGetByIndex(_nIndex, &sender, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    std::u16string name = kLinkScheme;
    if (sender.m_str) name += sender.m_str;
    for (char16_t& c : name)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (_pbsName) *_pbsName = SysAllocString(name.c_str());
    if (_pbBusy) *_pbBusy = 0;
    return S_OK;
  }
  if (_eType == eQvDT_Video) {
    if (_nIndex < 0 || _nIndex >= m_mapDevices.GetSize()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    if (_pbsName) *_pbsName = m_mapDevices.GetKeyAt(_nIndex).Copy();
    if (_pbBusy) *_pbBusy = m_mapDevices.GetValueAt(_nIndex).nBusy;
    return S_OK;
  }
  if (ExtAudioType(_eType)) {
    const INT slot = _eType - eQvDT_ExtAudio;
    const HRESULT made = _ExtAudioPtrInit(slot);
    std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot);
    if (!set) return FAILED(made) ? made : E_UNEXPECTED;
    if (_pbBusy) *_pbBusy = 0;
    if (_nIndex == 0) {
      if (_pbsName) *_pbsName = SysAllocString(kNoExternalAudio);
      return S_OK;
    }
    if (_nIndex < 0) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    // Undoes the extra entry at the front: index 2 asks the set for its capture device 1.
    return set->CaptureDeviceGetByIndex(_nIndex - 1, _pbsName);
  }
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  if (!device) return E_NOINTERFACE;
  return device->DeviceGetByIndex(_eType, _nIndex, _pbsName, _pbBusy);
}

STDMETHODIMP CCoQvLive::DeviceShowProps(eQvDeviceType _eType, BSTR _bsPropsType, LONGLONG _llParentWnd) {
  CRWSynchroLock lock(m_lockList, false);
  // ERROR_EMPTY says that no device is open; E_NOINTERFACE below says that one is held but
  // CurrentDeviceGet returned nothing.
  if (m_actDevice.qpDeviceObj.IsEmpty()) return HRESULT_FROM_WIN32(ERROR_EMPTY);
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  return device ? device->DeviceShowProps(_eType, _bsPropsType, _llParentWnd) : E_NOINTERFACE;
}

STDMETHODIMP CCoQvLive::DeviceGetInternal(eQvDeviceType _eType, IUnknown** _ppObject) {
  // Cleared before the checks, so the early failures leave the caller a null pointer.
  if (_ppObject) *_ppObject = nullptr;
  CRWSynchroLock lock(m_lockList, false);
  if (m_actDevice.qpDeviceObj.IsEmpty()) return HRESULT_FROM_WIN32(ERROR_EMPTY);
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  return device ? device->DeviceGetInternal(_eType, _ppObject) : E_NOINTERFACE;
}

