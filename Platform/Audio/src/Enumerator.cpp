// The device enumerator (class MMDeviceEnumerator, served by the platform library), endpoint
// collections, endpoints and their read-only property stores.
#include <cstring>

#include "AudioInternal.h"
#include "com/automation.h"
#include "com/refcounted.h"

namespace corvane::audio {

namespace {

// Serves COM callers a view of the audio layer's endpoints, from class registration at load time
// down to one endpoint's name. The registered class object makes a factory, the factory makes an
// enumerator, and the enumerator filters or looks up endpoints and wraps them in device objects,
// singly or through a collection. A device passes its shared endpoint pointer on to its property
// store or to a new audio client, so presence and name are read from the endpoint at call time.
// Strings go out as task memory that the caller frees.
LPWSTR TaskCopy(const std::u16string& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (copy) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}


class PropertyStore final : public CRefCounted<PropertyStore, IPropertyStore> {
 public:
  explicit PropertyStore(EndpointPtr endpoint) : m_endpoint(std::move(endpoint)) {}

  STDMETHOD(GetCount)(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 2;
    return S_OK;
  }
  STDMETHOD(GetAt)(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    // Two keys are counted, so 0 and 1 are the valid indexes; index 2 gives E_INVALIDARG and
    // leaves the caller's key untouched.
    if (index > 1) return E_INVALIDARG;
    *key = index == 0 ? PKEY_Device_FriendlyName : PKEY_Device_DeviceDesc;
    return S_OK;
  }
  // The friendly name and the description are the endpoint's name; other keys are empty.
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    if (!pv) return E_POINTER;
    // The variant is made empty first, so an unknown key returns S_OK with VT_EMPTY and a failed
    // copy leaves nothing to free.
    PropVariantInit(pv);
    const bool named = IsEqualGUID(key.fmtid, PKEY_Device_FriendlyName.fmtid) &&
                       (key.pid == PKEY_Device_FriendlyName.pid || key.pid == PKEY_Device_DeviceDesc.pid);
    if (!named) return S_OK;
    pv->pwszVal = TaskCopy(m_endpoint->Name());
    if (!pv->pwszVal) return E_OUTOFMEMORY;
    // The type is set only once the string exists; PropVariantClear frees by type, so the two must
    // agree.
    pv->vt = VT_LPWSTR;
    return S_OK;
  }
  STDMETHOD(SetValue)(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
  STDMETHOD(Commit)() override { return STG_E_ACCESSDENIED; }

 private:
  EndpointPtr m_endpoint;
};

class Device final : public CRefCounted<Device, IMMDevice, IMMEndpoint> {
 public:
  explicit Device(EndpointPtr endpoint) : m_endpoint(std::move(endpoint)) {}

  STDMETHOD(Activate)(REFIID iid, DWORD, PROPVARIANT*, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT scripted = S_OK;
    // A scripted failure wins over the presence check; a scripted success code does not end the
    // call, and activation goes on as usual.
    if (m_endpoint->Scripted(Call::Activate, &scripted) && FAILED(scripted)) return scripted;
    if (!m_endpoint->Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (IsEqualIID(iid, IID_IAudioClient)) return AudioClientCreate(m_endpoint, iid, ppv);
    return E_NOINTERFACE;
  }
  STDMETHOD(OpenPropertyStore)(DWORD access, IPropertyStore** store) override {
    if (!store) return E_POINTER;
    *store = nullptr;
    if (access != STGM_READ) return E_ACCESSDENIED;
    return HandOut(PropertyStore::Make(m_endpoint), IID_IPropertyStore, reinterpret_cast<void**>(store));
  }
  STDMETHOD(GetId)(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = TaskCopy(m_endpoint->Id());
    return *id ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHOD(GetState)(DWORD* state) override {
    if (!state) return E_POINTER;
    *state = m_endpoint->Present() ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
    return S_OK;
  }
  STDMETHOD(GetDataFlow)(EDataFlow* flow) override {
    if (!flow) return E_POINTER;
    *flow = m_endpoint->Flow();
    return S_OK;
  }

 private:
  EndpointPtr m_endpoint;
};

HRESULT DeviceCreate(const EndpointPtr& endpoint, IMMDevice** out) {
  return HandOut(Device::Make(endpoint), IID_IMMDevice, reinterpret_cast<void**>(out));
}

// A fixed selection: the vector holds the endpoints chosen at enumeration, so the count stays the
// same when one of them later goes absent, while its device's GetState reports the change.
class Collection final : public CRefCounted<Collection, IMMDeviceCollection> {
 public:
  explicit Collection(std::vector<EndpointPtr> endpoints) : m_endpoints(std::move(endpoints)) {}

  STDMETHOD(GetCount)(UINT* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<UINT>(m_endpoints.size());
    return S_OK;
  }
  STDMETHOD(Item)(UINT index, IMMDevice** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    if (index >= m_endpoints.size()) return E_INVALIDARG;
    return DeviceCreate(m_endpoints[index], device);
  }

 private:
  std::vector<EndpointPtr> m_endpoints;
};

class Enumerator final : public CRefCounted<Enumerator, IMMDeviceEnumerator> {
 public:
  STDMETHOD(EnumAudioEndpoints)(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
    if (!devices) return E_POINTER;
    *devices = nullptr;
    // A mask of zero passes this check and yields an empty collection, as no state bit can match
    // it.
    if (flow < eRender || flow > eAll || (mask & ~DEVICE_STATEMASK_ALL) != 0) return E_INVALIDARG;
    std::vector<EndpointPtr> chosen;
    for (const EndpointPtr& e : EndpointsList()) {
      // Just two states are reported, so a mask of only DEVICE_STATE_DISABLED or
      // DEVICE_STATE_UNPLUGGED selects nothing.
      const DWORD state = e->Present() ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
      if ((flow == eAll || e->Flow() == flow) && (state & mask)) chosen.push_back(e);
    }
    return HandOut(Collection::Make(std::move(chosen)), IID_IMMDeviceCollection,
                   reinterpret_cast<void**>(devices));
  }
  STDMETHOD(GetDefaultAudioEndpoint)(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
    if (!endpoint) return E_POINTER;
    *endpoint = nullptr;
    // eAll is valid for enumeration but not here, since a default belongs to one direction. The
    // role is range-checked and then dropped: all three roles get the same endpoint.
    if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
    EndpointPtr e = EndpointDefault(flow);
    if (!e) return E_NOTFOUND;
    return DeviceCreate(e, endpoint);
  }
  STDMETHOD(GetDevice)(LPCWSTR id, IMMDevice** device) override {
    if (!id || !device) return E_POINTER;
    *device = nullptr;
    EndpointPtr e = EndpointFind(id);
    if (!e) return E_NOTFOUND;
    return DeviceCreate(e, device);
  }
  // The client pointer is not kept, so callers learn of changes by enumerating or asking GetState
  // again.
  STDMETHOD(RegisterEndpointNotificationCallback)(IMMNotificationClient*) override { return E_NOTIMPL; }
  STDMETHOD(UnregisterEndpointNotificationCallback)(IMMNotificationClient*) override { return E_NOTIMPL; }
};

class EnumeratorFactory final : public CRefCounted<EnumeratorFactory, IClassFactory> {
 public:
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return HandOut(Enumerator::Make(), riid, ppv);
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

HRESULT EnumeratorClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualGUID(clsid, CLSID_MMDeviceEnumerator)) return CLASS_E_CLASSNOTAVAILABLE;
  return HandOut(EnumeratorFactory::Make(), riid, ppv);
}

// Runs as a load-time constructor, so the class is registered without any explicit call.
[[gnu::constructor]] void EnumeratorRegister() {
  corvane::com::SystemClassRegister(CLSID_MMDeviceEnumerator, &EnumeratorClassObject);
}

}  // namespace

}  // namespace corvane::audio
