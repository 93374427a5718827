// The live source's object: its declared keys, creation on its own or on an adopted tree, the
// component life-cycle, the guarded pull interfaces, its virtual capture source and the forwarding
// of callback calls to the current device object.
#include "CoQvLive.h"

#include "Base/VxLog.h"
#include "Classes/VxVirtualSources.h"
#include "Devices/VxPropsDefaults.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Objects\\VxLive\\CoQvLive";
constexpr char16_t kCreateMutexName[] = u"_QvLive_CreateDev_Mutex_";

using namespace VxDefaults;
// The keys a live source declares, in declaration order.
constexpr Default kLiveDefaults[] = {
    E(u"object_name"),
    B(u"register_object", true),
    E(u"crop"),
    E(u"mirror"),
    E(u"rotate"),
    I(u"input.buffers", 0),
    B(u"device_sharing", true),
    B(u"external_process", false),
    B(u"force_conversion", false),
    B(u"bmd.h264recorder", false),
    E(u"ext_audio.insert_to_channels"),
    B(u"ext_audio.enabled", true),
    B(u"ext_audio.show_all_loopback", false),
    I(u"ext_audio.audio_only_msec", 15),
    T(u"ext_audio.wasapi_buffer_msec", u"auto"),
    T(u"ext_audio.wasapi_period_msec", u"auto"),
    B(u"ltc.enabled", false),
    B(u"ltc.sync", false),
    E(u"ltc.audio_device"),
    T(u"scaling_quality", u"auto"),
    T(u"scaling_deinterlace_first", u"false"),
    E(u"extra_devices.clsids"),
    B(u"directshow.supported", true),
    B(u"webcapture.enabled", true),
    B(u"no_signal.send_for_audio_only", false),
    B(u"no_signal.enabled", true),
    E(u"no_signal.picture"),
    I(u"no_signal.max_wait_msec", 160),
    B(u"no_signal.force_animation", false),
    B(u"device.update_count", false),
    B(u"device.start_at_deviceset", true),
    B(u"stat::attributes_info::inherit", false),
    B(u"audio.lufs", false),
    E(u"audio.lufs_state"),
    E(u"audio.lufs_channels"),
    B(u"audio.gain_normalization", false),
    D(u"gain_normalization.target_i", -23.0),
    D(u"gain_normalization.gating", -100.0),
    T(u"gain_normalization.loudness_type", u"rms"),
    B(u"bmd.new_api", true),
    B(u"format.set_default_pixelformat", false),
    B(u"stabilize_fps", false),
};

// The root of the tree `node` belongs to.
XMLNodePtr TreeRoot(CoXMLNode* node) {
  XMLNodePtr root(node);
  for (XMLNodePtr parent; root.Peek()->ParentGet(parent) && !parent.IsEmpty(); parent = XMLNodePtr()) root = parent;
  return root;
}

XMLNodePtr ChildNode(const XMLNodePtr& node, LPCWSTR name) {
  XMLNodePtr child;
  if (node.IsEmpty() || !node.Peek()->NodeGetByPath(child, name, true)) return XMLNodePtr();
  return child;
}
}  // namespace

CCoQvLive::CCoQvLive() : IQvExternalImpl<CCoQvLive>("CCoQvLive") {
  // The construction of a live source: its tree, its statistics node and its declared keys.
  m_pDeviceProps = m_pXMLProps;
  m_pStatNode = ChildNode(m_pXMLProps, u"stat");
  DeclareAll(m_pXMLProps.Peek(), kLiveDefaults);
  m_hEvent.Assign(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  m_hTimer.Assign(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  m_hCreateMutex.Assign(CreateMutexW(nullptr, FALSE, kCreateMutexName));
  InitializeCriticalSection(&m_csLinks);
  InitializeCriticalSection(&m_csQueue);
  m_rateTimer = new VxRateTimer;
}

CCoQvLive::~CCoQvLive() {
  m_actDevice.qpDeviceObj.Close();
  m_mapDevices.RemoveAll();
  DeleteCriticalSection(&m_csQueue);
  DeleteCriticalSection(&m_csLinks);
}

HRESULT CCoQvLive::FinalConstruct() {
  if (!m_hEvent.IsValid() || !m_hTimer.IsValid() || !m_hCreateMutex.IsValid()) return HRESULT_FROM_WIN32(GetLastError());
  if (const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p); FAILED(hr)) return hr;
  CComPtr<VxPLinksEnum> links;
  if (const HRESULT hr = VxPLinksEnum::Create(GetControllingUnknown(), &links.p); FAILED(hr)) return hr;
  XMLParse::PropsStringSet(links->PropsGet(), u"senders.enum_only_sources", u"true", true, false);
  {
    CAutoCS lock(&m_csLinks);
    m_cpLinks = links;
  }
  EventsOpen();
  return S_OK;
}

void CCoQvLive::FinalRelease() {
  DeviceClose();
  _QvPacker_Close();
  ExtAudioDeleteAll();
  m_cpMarshaler.Release();
  CComPtr<VxPLinksEnum> links;
  {
    CAutoCS lock(&m_csLinks);
    links.Attach(m_cpLinks.Detach());
  }
  links.Release();
  StopEvents();
}

CComPtr<VxPLinksEnum> CCoQvLive::LinksGet() {
  CAutoCS lock(&m_csLinks);
  return m_cpLinks;
}

// IQvSource_I, IVxSource_I and IVxSource: offered to other objects only while "register_object"
// reads 2 or more.
HRESULT WINAPI CCoQvLive::GuardedSourceQuery(void* pv, REFIID iid, void** ppv, DWORD_PTR) {
  auto* self = static_cast<CCoQvLive*>(pv);
  *ppv = nullptr;
  if (XMLParse::PropsIntGet(self->m_pXMLProps, u"register_object", 0) < 2) return E_NOINTERFACE;
  IUnknown* face = nullptr;
  if (IsEqualIID(iid, IID_IQvSource_I))
    face = static_cast<IQvSource_I*>(self);
  else if (IsEqualIID(iid, IID_IVxSource_I))
    face = static_cast<IVxSource_I*>(self);
  else
    face = static_cast<IVxSource*>(static_cast<IVxSource_I*>(self));
  face->AddRef();
  *ppv = face;
  return S_OK;
}

HRESULT CCoQvLive::CreateSource(IQvDevice** out, CoXMLNode* props) {
  if (!VX_CHECK_TEXT_AT(kSource, out != nullptr, "_ppItem != 0")) return E_POINTER;
  *out = nullptr;
  CComObject<CCoQvLive>* made = nullptr;
  HRESULT hr = CComObject<CCoQvLive>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  if (!made) return E_OUTOFMEMORY;
  CComPtr<IUnknown> held(made->GetUnknown());
  if (props) made->AdoptProps(props);
  if (FAILED(hr = made->FillDevices())) return hr;
  return held->QueryInterface(IID_IQvDevice, reinterpret_cast<void**>(out));
}

HRESULT CCoQvLive::AdoptProps(CoXMLNode* props) {
  if (!VX_CHECK_TEXT_AT(kSource, props != nullptr, "_pProps")) return E_POINTER;
  // A source made by the live object reads its keys from the live object's tree as it is: what
  // that tree lacks reads each reader's own default.
  XMLNodePtr tree(props);
  PropsTreeSet(tree);
  m_pDeviceProps = tree;
  m_pStatNode = ChildNode(TreeRoot(props), u"stat_in");
  return S_OK;
}

// ---- the current device ----

CComPtr<IQvDevice> CCoQvLive::CurrentDeviceGet() {
  if (m_actDevice.qpDeviceObj.IsEmpty()) return CComPtr<IQvDevice>();
  return m_actDevice.qpDeviceObj.ObjectGet();
}

// ---- the virtual capture source ----

HRESULT CCoQvLive::OnSetMProps(BSTR name, BSTR) { return _UpdateVirtualSource(name); }

HRESULT CCoQvLive::_UpdateVirtualSource(BSTR name) {
  if (!name || _wcsicmp(name, u"virtual_source::enabled") != 0) return S_OK;
  XMLNodePtr node = _GetXMLNode(u"virtual_source");
  if (!node.IsEmpty() && XMLParse::PropsBoolGet(node, u"enabled", 0)) {
    CComBSTR device;
    {
      CRWSynchroLock lock(m_lockList, false);
      device = m_actDevice.bsName;
    }
    VirtualSourceStart(node, device.m_str ? device.m_str : u"");
  } else {
    CComBSTR objectName;
    XMLParse::PropsGetStr(m_pXMLProps, u"object_name", objectName);
    VirtualSourceCreateRun(m_pXMLProps, objectName.m_str, 0, nullptr, nullptr);
  }
  return S_OK;
}

// Registers the virtual capture source under the shared name of `device`, with the node's settings.
void CCoQvLive::VirtualSourceStart(const XMLNodePtr& node, LPCWSTR device) {
  CComBSTR objectName, settings;
  XMLParse::PropsGetStr(m_pXMLProps, u"object_name", objectName);
  static_cast<IVxNode*>(node.Peek())->AttributesSave(&settings);
  const std::u16string shared = _SharedDeviceName(device);
  const HRESULT hr = VirtualSourceCreateRun(m_pXMLProps, objectName.m_str, 1, shared.c_str(), settings.m_str);
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "SUCCEEDED(ObjectVirtualSourceCreate())");
}

// ---- callback calls, made again on the current device ----

STDMETHODIMP CCoQvLive::OnEvent(LONGLONG _llUser, BSTR _bsChannel, BSTR _bsEvent, BSTR _bsParam, IUnknown* _pObject) {
  CRWSynchroLock lock(m_lockList, false);
  CComQIPtr<IVxCallback> callback(CurrentDeviceGet());
  return callback ? callback->OnEvent(_llUser, _bsChannel, _bsEvent, _bsParam, _pObject) : E_NOINTERFACE;
}

STDMETHODIMP CCoQvLive::OnFrame(LONGLONG _llUser, BSTR _bsName, IUnknown* _pFrame) {
  CRWSynchroLock lock(m_lockList, false);
  CComQIPtr<IVxCallback> callback(CurrentDeviceGet());
  return callback ? callback->OnFrame(_llUser, _bsName, _pFrame) : E_NOINTERFACE;
}
