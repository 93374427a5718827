// The system device enumerator, its device monikers and their property bags.
#include <string_view>

#include "com/refcounted.h"
#include "dshow/baseclasses.h"
#include "dshow/devenum.h"
#include "windows.h"

namespace corvane::dshow {
namespace {

// Turns registry entries of a filter category into COM objects that can be listed, named,
// inspected and created. The enumerator object takes a snapshot of a category's instance names,
// and a moniker is made for an entry when Next reaches it. A moniker holds just the category and
// instance name: from these it derives its registry key, for property access and object creation,
// and its display name, for comparison, hashing and storage as text. MkParseDisplayName goes the
// other way, from the text back to a moniker. Registry handles are opened and closed within single
// calls, so no object keeps one open.
constexpr std::u16string_view kPrefix = u"@device:sw:";

std::u16string InstanceKey(const CLSID& category, const std::u16string& instance) {
  return u"CLSID\\" + GuidText(category) + u"\\Instance\\" + instance;
}

// The values of one registry entry: texts as BSTR, numbers as VT_I4; writes store texts.
class CDevicePropertyBag final : public CRefCounted<CDevicePropertyBag, IPropertyBag> {
 public:
  explicit CDevicePropertyBag(std::u16string key) : m_key(std::move(key)) {}

  // The caller must pass an initialised VARIANT, because its old content is cleared before the new
  // value goes in. On failure to open the key, a missing value or an unsupported type, the variant
  // is left as it was.
  STDMETHOD(Read)(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    if (!name || !var) return E_POINTER;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, m_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return E_FAIL;
    DWORD type = 0, bytes = 0;
    HRESULT hr = E_INVALIDARG;  // no such value
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
      // Registry strings need not be stored with a terminator, so two spare zero units follow the
      // data. A value of 8 bytes gets 8 / 2 + 2 = 6 units; an odd 5 bytes gets 2 + 2 = 4 units,
      // which still holds all the bytes and ends in zero.
      std::u16string data(bytes / sizeof(char16_t) + 2, u'\0');
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
      if (type == REG_SZ || type == REG_EXPAND_SZ) {
        VariantClear(var);
        var->vt = VT_BSTR;
        // The text is handed out as stored, so environment references in a REG_EXPAND_SZ value are
        // not expanded. The BSTR belongs to the caller, who frees it with VariantClear.
        var->bstrVal = SysAllocString(data.c_str());
        hr = var->bstrVal ? S_OK : E_OUTOFMEMORY;
      } else if (type == REG_DWORD) {
        VariantClear(var);
        var->vt = VT_I4;
        std::memcpy(&var->lVal, data.data(), sizeof(LONG));
        hr = S_OK;
      } else {
        hr = E_FAIL;  // binary values (filter descriptions) are not handed out as variants here
      }
    }
    RegCloseKey(key);
    return hr;
  }
  // Changes values of an existing entry only: RegOpenKeyExW does not create the key. A number that
  // Read returned as VT_I4 is refused here.
  STDMETHOD(Write)(LPCOLESTR name, VARIANT* var) override {
    if (!name || !var) return E_POINTER;
    if (var->vt != VT_BSTR) return E_INVALIDARG;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, m_key.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return E_FAIL;
    // A null BSTR is a valid empty string and must not reach the string constructor. Text after an
    // embedded zero is dropped, as the constructor stops at the first one.
    const std::u16string text = var->bstrVal ? var->bstrVal : u"";
    const LSTATUS st = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                      static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st);
  }

 private:
  // Path below HKEY_CLASSES_ROOT, opened anew by each Read and Write, so a later call sees changes
  // made to the registry in between.
  std::u16string m_key;
};

// Both fields are fixed at construction, and creating a moniker does not check that the entry
// exists. A stale name shows up when the moniker is bound.
class CDeviceMoniker final : public CRefCounted<CDeviceMoniker, IMoniker> {
 public:
  CDeviceMoniker(const CLSID& category, std::u16string instance) : m_category(category), m_instance(std::move(instance)) {}

  // IPersist / IPersistStream
  STDMETHOD(GetClassID)(CLSID* id) override {
    if (!id) return E_POINTER;
    *id = CLSID_DeviceMoniker;
    return S_OK;
  }
  STDMETHOD(IsDirty)() override { return S_FALSE; }
  STDMETHOD(Load)(IStream*) override { return E_NOTIMPL; }
  // Monikers cannot be written to a stream. To keep one, store the text from GetDisplayName and
  // hand it to MkParseDisplayName later.
  STDMETHOD(Save)(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IMoniker
  STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker*, REFIID riid, void** ppv) override {
    // Creation runs in steps: the property bag yields the "CLSID" text, the text becomes a class
    // id, and the object is made in-process. A break before creation ends in MK_E_NOOBJECT; later
    // failures return their own code.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    CComPtr<IPropertyBag> bag;
    // The result is not looked at because a failed bind leaves bag null, which the test below
    // covers.
    BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    VARIANT v;
    VariantInit(&v);
    CLSID clsid{};
    const bool known = bag && SUCCEEDED(bag->Read(u"CLSID", &v, nullptr)) && v.vt == VT_BSTR &&
                       SUCCEEDED(CLSIDFromString(v.bstrVal, &clsid));
    VariantClear(&v);
    if (!known) return MK_E_NOOBJECT;
    IUnknown* object = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
    // The bind context takes its own reference and holds the object until the context lets go of
    // its bound objects.
    if (pbc) pbc->RegisterObjectBound(object);
    // The object is created as IUnknown and asked for riid afterwards. Dropping the first
    // reference leaves the caller's as the one that counts; if the query fails, the object goes
    // away unless the bind context holds it.
    const HRESULT qi = object->QueryInterface(riid, ppv);
    object->Release();
    return qi;
  }
  STDMETHOD(BindToStorage)(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IPropertyBag)) return E_NOINTERFACE;
    HKEY key = nullptr;
    // Opened merely to prove that the entry exists, so a missing one fails here and not at the
    // first Read. The bag gets the path, not this handle.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Key().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return MK_E_NOSTORAGE_ALIAS;
    RegCloseKey(key);
    auto* bag = new (std::nothrow) CDevicePropertyBag(Key());
    if (!bag) return E_OUTOFMEMORY;
    *ppv = static_cast<IPropertyBag*>(bag);
    return S_OK;
  }
  STDMETHOD(Reduce)(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
    if (!reduced) return E_POINTER;
    *reduced = this;
    AddRef();
    return MK_S_REDUCED_TO_SELF_ALIAS;
  }
  STDMETHOD(ComposeWith)(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  STDMETHOD(Enum)(BOOL, IEnumMoniker** e) override {
    if (e) *e = nullptr;
    return S_OK;
  }
  STDMETHOD(IsEqual)(IMoniker* other) override {
    // A null enumerator together with S_OK says that the moniker has no components.
    if (!other) return E_INVALIDARG;
    LPOLESTR name = nullptr;
    // Comparing display names works with any IMoniker implementation, without casting to this
    // class. The comparison is case-sensitive.
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
    const bool same = DisplayName() == name;
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }
  STDMETHOD(Hash)(DWORD* hash) override {
    if (!hash) return E_POINTER;
    DWORD h = 2166136261u;
    // Hashes the same text that IsEqual compares, so equal monikers give equal hashes. DWORD
    // arithmetic wraps on overflow, which is intended.
    for (char16_t c : DisplayName()) h = (h ^ c) * 16777619u;
    *hash = h;
    return S_OK;
  }
  STDMETHOD(IsRunning)(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  STDMETHOD(GetTimeOfLastChange)(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHOD(Inverse)(IMoniker**) override { return E_NOTIMPL; }
  STDMETHOD(CommonPrefixWith)(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHOD(RelativePathTo)(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHOD(GetDisplayName)(IBindCtx*, IMoniker*, LPOLESTR* out) override {
    if (!out) return E_POINTER;
    const std::u16string name = DisplayName();
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(char16_t)));
    if (!*out) return E_OUTOFMEMORY;
    std::copy_n(name.c_str(), name.size() + 1, *out);
    return S_OK;
  }
  STDMETHOD(ParseDisplayName)(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHOD(IsSystemMoniker)(DWORD* kind) override {
    if (kind) *kind = 0;  // MKSYS_NONE
    return S_FALSE;
  }

 private:
  // The high bit tells the two apart: it is set here, so FAILED holds, and clear in the next
  // constant, so Reduce reports success.
  static constexpr HRESULT MK_E_NOSTORAGE_ALIAS = CORVANE_HR(0x800401ED);
  static constexpr HRESULT MK_S_REDUCED_TO_SELF_ALIAS = CORVANE_HR(0x000401E2);

  // The two persistence interfaces are bases of IMoniker and have to be answered by hand, since
  // the template is given IMoniker alone.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IPersistStream)) return Answer(static_cast<IPersistStream*>(this), ppv);
    if (IsEqualIID(riid, IID_IPersist)) return Answer(static_cast<IPersist*>(this), ppv);
    return E_NOINTERFACE;
  }
  std::u16string Key() const { return InstanceKey(m_category, m_instance); }
  std::u16string DisplayName() const { return std::u16string(kPrefix) + GuidText(m_category) + u"\\" + m_instance; }

  CLSID m_category;
  std::u16string m_instance;
};

// Monikers of one category, in key order.
class CMonikerEnum final : public CRefCounted<CMonikerEnum, IEnumMoniker> {
 public:
  CMonikerEnum(const CLSID& category, std::vector<std::u16string> instances, size_t pos = 0)
      : m_category(category), m_instances(std::move(instances)), m_pos(pos) {}
  STDMETHOD(Next)(ULONG count, IMoniker** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    // Without fetched, a caller asking for several could not tell how many slots were filled. With
    // five instances, Next(3) gives three and S_OK, a second Next(3) gives two and S_FALSE.
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && m_pos < m_instances.size())
      if (SUCCEEDED(CreateDeviceMoniker(m_category, m_instances[m_pos++], &out[n]))) ++n;
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHOD(Skip)(ULONG count) override {
    // Clamped to the end: at position 3 of 5, Skip(10) gives min(5, 13) = 5, and Next then finds
    // nothing.
    m_pos = std::min(m_instances.size(), m_pos + count);
    return m_pos < m_instances.size() ? S_OK : S_FALSE;
  }
  STDMETHOD(Reset)() override {
    m_pos = 0;
    return S_OK;
  }
  // The copy starts at the current position and moves independently from then on.
  STDMETHOD(Clone)(IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CMonikerEnum(m_category, m_instances, m_pos);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  CLSID m_category;
  std::vector<std::u16string> m_instances;
  size_t m_pos;
};

// Keeps no state of its own between calls. The enumerators it returns own their list, so they can
// outlive it.
class CSystemDeviceEnum : public ICreateDevEnum,
                          public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CSystemDeviceEnum, &CLSID_SystemDeviceEnum> {
 public:
  DECLARE_NOT_AGGREGATABLE(CSystemDeviceEnum)
  BEGIN_COM_MAP(CSystemDeviceEnum)
  COM_INTERFACE_ENTRY(ICreateDevEnum)
  END_COM_MAP()

  // S_FALSE and no enumerator for a category without entries.
  STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker** out, DWORD) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Has to come before the lookup, so that the layer's own filters are in the registry data it
    // reads.
    EnsureLayerFiltersRegistered();
    std::vector<std::u16string> instances;
    for (const RegisteredFilter& f : FiltersInCategory(category)) instances.push_back(f.instance);
    // S_FALSE passes a SUCCEEDED test, so callers must compare with S_OK or check the pointer
    // before using it.
    if (instances.empty()) return S_FALSE;
    *out = new (std::nothrow) CMonikerEnum(category, std::move(instances));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

HRESULT CreateDeviceMoniker(const CLSID& category, const std::u16string& instance, IMoniker** pp) {
  if (!pp) return E_POINTER;
  *pp = new (std::nothrow) CDeviceMoniker(category, instance);
  return *pp ? S_OK : E_OUTOFMEMORY;
}

}  // namespace corvane::dshow

// Adds the class to ATL's object map, from which its class factory is served.
OBJECT_ENTRY_AUTO(CLSID_SystemDeviceEnum, corvane::dshow::CSystemDeviceEnum)

extern "C" HRESULT MkParseDisplayName(LPBC pbc, LPCOLESTR name, ULONG* eaten, LPMONIKER* ppmk) {
  if (!name || !eaten || !ppmk) return E_POINTER;
  *ppmk = nullptr;
  *eaten = 0;
  const std::u16string_view text(name);
  // Text starting with "!" names an item moniker: "!abc" becomes delimiter "!" and item "abc",
  // with 4 characters eaten.
  if (!text.empty() && text[0] == u'!') {
    const HRESULT hr = CreateItemMoniker(u"!", std::u16string(text.substr(1)).c_str(), ppmk);
    if (SUCCEEDED(hr)) *eaten = static_cast<ULONG>(text.size());
    return hr;
  }
  if (text.substr(0, corvane::dshow::kPrefix.size()) != corvane::dshow::kPrefix) return MK_E_SYNTAX;
  const std::u16string_view rest = text.substr(corvane::dshow::kPrefix.size());
  // Splits at the first backslash, so an instance name may contain further ones. For the rest
  // "{G}\cam" the slash is at 3 and the instance is "cam"; "{G}\" fails because 3 + 1 >= 4 leaves
  // no name.
  const size_t slash = rest.find(u'\\');
  CLSID category{};
  if (slash == std::u16string_view::npos || slash + 1 >= rest.size() ||
      FAILED(CLSIDFromString(std::u16string(rest.substr(0, slash)).c_str(), &category)))
    return MK_E_SYNTAX;
  const HRESULT hr = corvane::dshow::CreateDeviceMoniker(category, std::u16string(rest.substr(slash + 1)), ppmk);
  // The whole text is consumed on success; on every failure eaten stays 0.
  if (SUCCEEDED(hr)) *eaten = static_cast<ULONG>(text.size());
  (void)pbc;
  return hr;
}
