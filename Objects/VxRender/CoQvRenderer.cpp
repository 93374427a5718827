// The frame-level renderer's object: construction, its own keys, the routing of keys between its
// own tree and the active device, the property hooks, events and the format forwarding.
#include "CoQvRenderer.h"

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSettings.h"
#include "Devices/VxPropsDefaults.h"
#include "Base/VxFrameHelpers.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Objects\\VxRender\\CoQvRenderer";

using namespace VxDefaults;
// The keys a stand-alone renderer declares in its own tree.
constexpr Default kOwnDefaults[] = {
    T(u"object_name", u"QvRenderer"),
    B(u"register_object", true),
    E(u"extra_devices.clsids"),
    B(u"experimental.external_process", false),
    B(u"bmd.new_api", true),
    B(u"object.hook_quit", true),
    B(u"stat::attributes_info::inherit", false),
};

// Keys that stay in the renderer's own tree, by prefix.
constexpr LPCWSTR kOwnPrefixes[] = {u"object_name",  u"nw_renderer",     u"out_name",         u"audio_channels",
                                    u"audio_gain",   u"external_audio",  u"events.use_window"};
constexpr char16_t kSelfPrefix[] = u"qvrenderer::";
constexpr char16_t kExternalAudioPrefix[] = u"external_audio::";
}  // namespace

CCoQvRenderer::CCoQvRenderer()
    : m_convert(
          "CCoQvRenderer", [this](LPCWSTR key, CComBSTR& value) { return SettingRead(key, value); },
          [this](REFCLSID clsid, IQvConverter** out) {
            // m_fnConverter is looked at on every call, so a maker given to ConverterMakeSet after
            // construction still takes effect. Without one the call goes to ConverterCreate.
            return m_fnConverter ? m_fnConverter(clsid, out) : ConverterCreate(out, clsid);
          }) {
  // The defaults go into the tree the object is born with. CreateForTree replaces that tree when
  // the caller has one, so they serve a renderer made without a tree.
  DeclareAll(m_pXMLProps.Peek(), kOwnDefaults);
}

// Repeats the drops of FinalRelease. Reset, Release and clear do nothing on members that are
// already empty, so running both is harmless.
CCoQvRenderer::~CCoQvRenderer() {
  ExitHandlerDrop();
  {
    std::lock_guard<std::mutex> lock(m_lockPlayAudio);
    m_upPlayAudio.reset();
  }
  AcquireSRWLockExclusive(&m_lockActive);
  m_cpActiveDevice.Release();
  ReleaseSRWLockExclusive(&m_lockActive);
  m_arrDevices.clear();
}

HRESULT CCoQvRenderer::FinalConstruct() {
  // The marshaler is aggregated on this object's controlling unknown and answers IID_IMarshal
  // through the interface map. A failure here fails the creation of the object.
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
}

void CCoQvRenderer::FinalRelease() {
  ExitHandlerDrop();  // no close from the process's end while the renderer goes
  // The union is swapped out under the lock and stopped outside it, so PlayStop does not run with
  // m_lockPlayAudio held. A caller that took its own shared_ptr earlier keeps the union alive
  // until it lets go.
  std::shared_ptr<PlayAudioUnion> play;
  {
    std::lock_guard<std::mutex> lock(m_lockPlayAudio);
    play.swap(m_upPlayAudio);
  }
  if (play) play->PlayStop(true);
  play.reset();
  // The active reference goes before the list, because dropping the last holder of a DEV_INFO
  // closes its device object.
  _SetActiveDevice(nullptr, u"FinalRelease");
  {
    CRWSynchroLock lock(m_lockDevices, true);
    m_arrDevices.clear();
  }
  m_cpMarshaler.Release();
}

HRESULT CCoQvRenderer::CreateForTree(const XMLNodePtr& tree, IQvDevice** out, DeviceCreate create,
                                     DirectCreate direct) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CCoQvRenderer>* made = nullptr;
  HRESULT hr = CComObject<CCoQvRenderer>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance hands out an object with no reference counted. This pointer takes the first
  // one, so the early return below destroys the renderer, and Detach later passes that same
  // reference to the caller.
  CComPtr<IQvDevice> renderer(made);
  made->m_fnCreate = std::move(create);
  made->m_fnDirect = std::move(direct);
  // The tree has to be in place before FillDevices, so that the list is built with the caller's
  // settings.
  if (!tree.IsEmpty()) made->PropsTreeSet(tree);
  if (FAILED(hr = made->FillDevices())) return hr;
  *out = renderer.Detach();
  return S_OK;
}

// ---- settings ----

bool CCoQvRenderer::SettingRead(LPCWSTR key, CComBSTR& value) {
  if (std::u16string_view(key) == u"gpu_pipeline") return ObjectPropStrGet(value, nullptr, key) != nullptr;
  return TextSettingFound(key, value);
}

// ---- routing ----

HRESULT CCoQvRenderer::_GetPropsTarget(BSTR key, CVxPropsTarget& target) {
  if (!key) return S_FALSE;
  // The test is by prefix, not by whole key: "audio_gain" also keeps a key such as
  // "audio_gain_left" in the renderer's own tree. A null key has already been sent there.
  for (LPCWSTR prefix : kOwnPrefixes)
    if (StrHasPrefixI(key, prefix)) return S_FALSE;
  if (std::u16string_view(key) == u"qvrenderer") return target.KeySet(u"") ? S_OK : E_OUTOFMEMORY;
  // The prefix is cut off and the rest is served from the own tree: "qvrenderer::object.hook_quit"
  // becomes "object.hook_quit". This comes before the device lookup, so such keys work with no
  // active device.
  if (LPCWSTR rest = nullptr; StrStartsWithI(key, kSelfPrefix, &rest)) return target.KeySet(rest) ? S_OK : E_OUTOFMEMORY;
  CComPtr<IQvDevice> device = ActiveDeviceGet();
  if (!device) return E_NOINTERFACE;
  CComPtr<IQvProps> qv;
  // IQvProps is preferred; IVxProps is the fallback for a device that has no IQvProps.
  if (SUCCEEDED(device->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&qv.p))) && qv) {
    target.m_pProps = qv;
    return S_OK;
  }
  CComPtr<IVxProps> vx;
  if (SUCCEEDED(device->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&vx.p))) && vx) {
    target.m_pProps = vx;
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP CCoQvRenderer::PropsSet(BSTR _bsPropName, BSTR _bsPropValue) {
  // Keys with the "::" separator go to the external audio and never reach the template. A plain
  // "external_audio" does, and _GetPropsTarget keeps it in the own tree.
  if (LPCWSTR rest = nullptr; StrStartsWithI(_bsPropName, kExternalAudioPrefix, &rest))
    return ExternalAudioPropSet(rest, _bsPropValue);
  // There is no return here: the text is taken for stamping and the key then goes through the
  // template like others.
  if (_bsPropName && std::u16string_view(_bsPropName) == u"start_timecode") StartTimecodeSet(_bsPropValue);
  return Props::PropsSet(_bsPropName, _bsPropValue);
}

STDMETHODIMP CCoQvRenderer::PropsGet(BSTR _bsPropName, BSTR* _pbsPropValue) {
  // The null test comes first because _wcsicmp needs a valid string.
  if (_bsPropName && (_wcsicmp(_bsPropName, u"vxserver_pid") == 0 || _wcsicmp(_bsPropName, u"object::vxserver_pid") == 0))
    return PropsGetProcessId(_pbsPropValue);
  if (LPCWSTR rest = nullptr; StrStartsWithI(_bsPropName, kExternalAudioPrefix, &rest))
    return ExternalAudioPropGet(rest, _pbsPropValue);
  return Props::PropsGet(_bsPropName, _pbsPropValue);
}

// The process that runs the device: the active device's "_process_pid_", else the frame factory's.
HRESULT CCoQvRenderer::PropsGetProcessId(BSTR* value) {
  CComBSTR key(u"_process_pid_");
  CComPtr<IQvDevice> device = ActiveDeviceGet();
  if (!device) {
    IQvFactory* factory = QvFactory_Get();
    CComPtr<IQvProps> props;
    if (!factory || FAILED(factory->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&props.p))) || !props)
      return E_POINTER;
    return props->PropsGet(key, value);
  }
  return ObjectPropsGet(device, key, value);
}

// ---- events of the active device ----

STDMETHODIMP CCoQvRenderer::OnEvent(LONGLONG, BSTR _bsChannel, BSTR _bsEvent, BSTR _bsParam, IUnknown* _pObject) {
  return Events_OnEvent(_bsChannel, _bsEvent, _bsParam, _pObject, BoolSetting(u"on_event.sync", false));
}

STDMETHODIMP CCoQvRenderer::OnFrame(LONGLONG, BSTR _bsName, IUnknown* _pFrame) {
  CComPtr<IUnknown> frame;
  // The query only tests that the object is a frame; the pointer that came in is what gets passed
  // on. Null or another kind of object gives S_FALSE.
  if (!_pFrame || FAILED(_pFrame->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(&frame.p))) || !frame)
    return S_FALSE;
  return Callback_OnFrame(_bsName, _pFrame, BoolSetting(u"on_frame.sync", false), BoolSetting(u"on_frame.data", false));
}

// ---- formats ----

bool CCoQvRenderer::FormatForward_I(eVxFormatType, bool, CComPtr<IVxFormat>& target) {
  CComPtr<IQvDevice> device;
  {
    // The shared lock waits for an operation that holds the list exclusively. It covers just the
    // fetch: `device` carries its own reference, so the queries below run unlocked.
    CRWSynchroLock lock(m_lockDevices, false);
    device = ActiveDeviceGet();
  }
  if (!device) return false;
  CComPtr<IVxFormat> format;
  if (SUCCEEDED(device->QueryInterface(IID_IVxFormat, reinterpret_cast<void**>(&format.p))) && format) {
    target = format;
    return true;
  }
  CComPtr<IQvFormat> qv;
  if (SUCCEEDED(device->QueryInterface(IID_IQvFormat, reinterpret_cast<void**>(&qv.p))) && qv) {
    target = qv;
    return true;
  }
  return false;
}
