// Where the live source's property and format calls are served: its own tree for its own keys,
// otherwise the active device object, which a name may also address as "device::..." or, for the
// whole tree, "device". The ASIO receiver's creation lives here too.
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "CoQvLive.h"
#include "QvLiveRouting.h"

namespace {
constexpr char kSource[] = "Objects\\VxLive\\QvLiveRouting";
constexpr char16_t kAsioModule[] = u"dev_asio.dll";

// Names that always stay with the live source (prefixes, any case).
constexpr LPCWSTR kLocalKeys[] = {u"vxserver_pid", u"stat",         u"stat_ex",
                                  u"object_name",  u"input.buffers", u"ext_audio.",
                                  u"ltc.",         u"scaling_quality", u"scaling_deinterlace_first",
                                  u"no_signal.",   u"device.update_count", u"device_class",
                                  u"dll-",         u"_process",     u"external_audio",
                                  u"frame_props_set"};

// A call that names a node as a whole (counting, enumeration, information, removal).
bool WholeNode(INT access) { return access != eVxPA_Get && access != eVxPA_Set; }
}  // namespace

// ---- the object holder ----

void CQvObjectHolder::Set(IUnknown* object) {
  CComPtr<IUnknown> old;
  AcquireSRWLockExclusive(&m_lock);
  old.Attach(m_cpObject.Detach());
  m_cpObject = object;
  ReleaseSRWLockExclusive(&m_lock);
}

HRESULT CQvObjectHolder::Take(CComPtr<IUnknown>& object) {
  AcquireSRWLockShared(&m_lock);
  object = m_cpObject;
  ReleaseSRWLockShared(&m_lock);
  return object ? S_OK : E_UNEXPECTED;
}

bool CQvObjectHolder::IsSet() {
  AcquireSRWLockShared(&m_lock);
  const bool set = m_cpObject != nullptr;
  ReleaseSRWLockShared(&m_lock);
  return set;
}

HRESULT QvPropsOf(IUnknown* object, bool frameLevel, CVxPropsTarget& target) {
  if (!VX_CHECK_TEXT_AT(kSource, object != nullptr, "pp != 0")) return E_UNEXPECTED;
  CComPtr<IVxProps> props;
  const HRESULT hr = frameLevel ? object->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&props.p))
                                : object->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props.p));
  if (FAILED(hr) || !props) return FAILED(hr) ? hr : E_NOINTERFACE;
  target.m_pProps = props;
  return S_OK;
}

HRESULT QvHolderPropsOf(CQvObjectHolder& holder, bool frameLevel, CVxPropsTarget& target) {
  CComPtr<IUnknown> object;
  if (const HRESULT hr = holder.Take(object); FAILED(hr)) return hr;
  return QvPropsOf(object, frameLevel, target);
}

HRESULT QvLiveObjectPropsTarget(CQvObjectHolder& main, CQvObjectHolder& mask, CQvObjectHolder& preview, BSTR name,
                                INT access, bool frameLevel, CVxPropsTarget& target) {
  if (!name) return S_FALSE;
  const bool whole = WholeNode(access);
  LPCWSTR rest = nullptr;
  if (preview.IsSet()) {
    if (_wcsicmp(name, u"preview") == 0) {
      if (!target.KeySet(u"")) return E_OUTOFMEMORY;
      return QvHolderPropsOf(preview, frameLevel, target);
    }
    if (StrStartsWithI(name, u"preview::", &rest)) {
      if (!target.KeySet(rest)) return E_OUTOFMEMORY;
      return QvHolderPropsOf(preview, frameLevel, target);
    }
  }
  if (!*name) return S_FALSE;
  // The main source removes "device::" itself.
  if (main.IsSet() && ((whole && _wcsicmp(name, u"device") == 0) || StrHasPrefixI(name, u"device::")))
    return QvHolderPropsOf(main, frameLevel, target);
  if (mask.IsSet()) {
    if (whole && _wcsicmp(name, u"mask_device") == 0) {
      if (!target.KeySet(u"")) return E_OUTOFMEMORY;
      return QvHolderPropsOf(mask, frameLevel, target);
    }
    if (StrStartsWithI(name, u"mask_device::", &rest)) {
      if (!target.KeySet(rest)) return E_OUTOFMEMORY;
      return QvHolderPropsOf(mask, frameLevel, target);
    }
  }
  return S_FALSE;
}

// ---- the live source ----

HRESULT CCoQvLive::_PropsTarget(BSTR name, INT access, bool frameLevel, CVxPropsTarget& target, bool* alsoLocal) {
  if (!name) return S_FALSE;
  for (LPCWSTR key : kLocalKeys)
    if (StrHasPrefixI(name, key)) return S_FALSE;
  // The virtual capture source is the source's own: it is registered under the active device's
  // name from the source's tree, so its settings never go to the device.
  if (StrHasPrefixI(name, u"virtual_source::")) return S_FALSE;
  LPCWSTR rest = nullptr;
  if (StrStartsWithI(name, u"qvlive::", &rest)) return target.KeySet(rest) ? S_OK : E_OUTOFMEMORY;
  CComPtr<IQvDevice> device;
  {
    CRWSynchroLock lock(m_lockList, false);
    device = CurrentDeviceGet();
  }
  if (device && *name) {
    if (WholeNode(access) && _wcsicmp(name, u"device") == 0) {
      if (!target.KeySet(u"")) return E_OUTOFMEMORY;
      return QvPropsOf(device, frameLevel, target);
    }
    if (StrStartsWithI(name, u"device::", &rest)) {
      if (!target.KeySet(rest)) return E_OUTOFMEMORY;
      return QvPropsOf(device, frameLevel, target);
    }
  }
  // Any other name: the device's (and, for a removal, the own tree's too).
  if (alsoLocal) *alsoLocal = true;
  if (!device) return E_NOINTERFACE;
  return QvPropsOf(device, frameLevel, target);
}

STDMETHODIMP CCoQvLive::PropsRemove(BSTR _bsPropName) {
  if (!_bsPropName || !*_bsPropName) return E_INVALIDARG;
  if (PropsRuntimeKeyIsLocked(_bsPropName)) return E_ACCESSDENIED;
  BSTR local = _bsPropName;
  CComBSTR kept;
  // The device's object-level properties, then its frame-level ones.
  for (const bool frameLevel : {false, true}) {
    CVxPropsTarget target;
    bool alsoLocal = false;
    const HRESULT routed = _PropsTarget(_bsPropName, eVxPA_Remove, frameLevel, target, &alsoLocal);
    if (routed == S_OK && !target.m_pProps) {  // the own tree under a shortened name
      kept = target.Key(_bsPropName);
      local = kept.m_str;
      break;
    }
    if (routed != S_OK) {
      // Not the device's: a runtime name is the frame factory's alone.
      if (!PropsRuntimeTarget(_bsPropName, !frameLevel, target)) break;
      alsoLocal = false;
    }
    const HRESULT removed = target.m_pProps->PropsRemove(target.Key(_bsPropName));
    if (!alsoLocal) return Forwarded(removed);
  }
  return RemoveLocal(local);
}

bool CCoQvLive::FormatForward_I(eVxFormatType type, bool, CComPtr<IVxFormat>& target) {
  return _FormatTarget(type, target) == S_OK;
}

HRESULT CCoQvLive::_FormatTarget(eVxFormatType type, CComPtr<IVxFormat>& target) {
  if (type != eQvT_Input) return 1;
  CComPtr<IQvDevice> device;
  {
    CRWSynchroLock lock(m_lockList, false);
    device = CurrentDeviceGet();
  }
  if (!device) return E_NOINTERFACE;
  if (SUCCEEDED(device->QueryInterface(IID_IVxFormat, reinterpret_cast<void**>(&target.p))) && target) return S_OK;
  CComPtr<IQvFormat> qv;
  if (SUCCEEDED(device->QueryInterface(IID_IQvFormat, reinterpret_cast<void**>(&qv.p))) && qv) {
    target = qv;
    return S_OK;
  }
  return E_NOINTERFACE;
}

bool CCoQvLive::FormatInputVideoList_I(std::vector<VX_VID_PROPS>& list) {
  CVxFormatCore::VideoCandidates(list);
  return true;
}

bool CCoQvLive::FormatInputAudioList_I(std::vector<VX_AUD_PROPS>& list) {
  CVxFormatCore::AudioCandidates(list);
  return true;
}

HRESULT CCoQvLive::_Obj_Create(REFCLSID clsid, IQvDevice** out) {
  return CreateObjectDirectOrSystem(kAsioModule, clsid, out, "CCoQvLive::_Obj_Create");
}
