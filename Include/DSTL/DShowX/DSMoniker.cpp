/*
 * Lists the filters registered in a device category and turns display names back into monikers and
 * filters. ClassEnum supplies a reset enumerator, NextMoniker steps through it, and the two name
 * readers fill fixed buffers, which GetAllFilters packs in pairs into one block. CreateEnum,
 * GetMoniker and GetAllFilters run WarmUp before their own work, and GetFilter reaches it through
 * GetMoniker. The state shared between calls is WarmUp's flag and lock.
 */
#include "DSTL/DShowX/DSMoniker.h"

#include <atomic>
#include <mutex>

#include "Base/VxLog.h"
#include "DSTL/CoTaskStringList.h"
#include "DSTL/DSCalls.h"
#include "com/propbag.h"
#include "dshow/devenum.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSMoniker";

// A braced GUID string takes 38 characters and the terminator, so it fits in 40.
struct GuidText {
  explicit GuidText(REFGUID guid) { StringFromGUID2(guid, text, 40); }
  WCHAR text[40] = {};
};

// A success code other than S_OK where the call gives it no meaning.
HRESULT OkOrFail(HRESULT hr) { return hr == S_OK || FAILED(hr) ? hr : E_FAIL; }

// The class enumerator of a category; S_FALSE (and no enumerator) for a category without entries.
HRESULT ClassEnum(REFCLSID category, IEnumMoniker** out) {
  *out = nullptr;
  const GuidText name(category);
  CComPtr<ICreateDevEnum> devEnum;
  HRESULT hr = CoCreateInstanceNoOuter(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                       reinterpret_cast<void**>(&devEnum));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::CreateEnum",
                u"###Err### CMonikerWrapper::CreateEnum( %s ): SEH_CoCreateInstance()=0x%X\n", name.text, hr);
    return hr;
  }
  hr = DevEnumCreateClassEnumerator(devEnum, category, out);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::CreateEnum",
                u"###Err### CMonikerWrapper::CreateEnum( %s ): SEH_ICreateDevEnum::CreateClassEnumerator()=0x%X\n",
                name.text, hr);
    return hr;
  }
  // CreateClassEnumerator answers an empty category with S_FALSE and a null enumerator. Either
  // sign is enough here, so S_OK from this function means that there is an enumerator.
  if (hr != S_OK || !*out) {
    if (*out) (*out)->Release();
    *out = nullptr;
    return S_FALSE;
  }
  hr = EnumReset(*out);
  if (hr != S_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::CreateEnum",
                u"###Err### CMonikerWrapper::CreateEnum( %s ): SEH_IEnumMoniker::Reset()=0x%X\n", name.text, hr);
    (*out)->Release();
    *out = nullptr;
    // S_FALSE from the reset would look to the callers like an empty category, so it becomes
    // E_FAIL.
    return OkOrFail(hr);
  }
  return S_OK;
}

// Walks one codec category and drops its monikers.
HRESULT WalkCategory(REFCLSID category, LPCWSTR label) {
  CComPtr<IEnumMoniker> monikers;
  const HRESULT hr = ClassEnum(category, &monikers);
  // An empty category is no error here, so WarmUp goes on to the next one.
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  for (;;) {
    CComPtr<IMoniker> moniker;
    const HRESULT next = CMonikerWrapper::NextMoniker(monikers, &moniker, label);
    if (next != S_OK) return FAILED(next) ? next : S_OK;
  }
}

// The first enumeration or look-up of the process walks the codec categories once, so that their
// entries are known before any filter is bound by name.
HRESULT WarmUp() {
  static std::atomic<bool> done{false};
  static std::mutex lock;
  if (done.load()) return S_OK;
  std::lock_guard guard(lock);
  // The second look at the flag, under the lock, stops a thread that waited there from walking
  // again. The flag is set before the walks, so they run at most once per process and a failure is
  // returned only to the call that ran them.
  if (done.exchange(true)) return S_OK;
  HRESULT hr = WalkCategory(CLSID_VideoCompressorCategory, u"Video compressors - ");
  if (SUCCEEDED(hr)) hr = WalkCategory(CLSID_AudioCompressorCategory, u"Audio compressors - ");
  return hr;
}

// Keeps at most 255 characters and terminates the text: a 300-character name loses its last 45,
// and a null source gives an empty string.
void CopyCut(WCHAR (&to)[kVxFilterNameChars], LPCWSTR from) {
  INT i = 0;
  for (; from && from[i] && i < kVxFilterNameChars - 1; ++i) to[i] = from[i];
  to[i] = 0;
}

}  // namespace

bool CFilterDataCorrector::Accept(LPCWSTR monikerName, LPWSTR friendlyName, INT length) {
  return monikerName && friendlyName && length > 0;
}

bool CFilterDataCorrector::Test(LPCWSTR, bool first, bool second) { return first && second; }

HRESULT CMonikerWrapper::CreateEnum(REFCLSID category, IEnumMoniker** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = WarmUp();
  if (FAILED(hr)) return hr;
  hr = ClassEnum(category, out);
  // S_FALSE would pass a SUCCEEDED test although the enumerator is null, hence a failure code for
  // the empty category.
  return hr == S_FALSE ? E_FAIL : hr;
}

HRESULT CMonikerWrapper::GetFriendlyName(IMoniker* moniker, WCHAR (&name)[kVxFilterNameChars]) {
  if (!moniker) return E_INVALIDARG;
  name[0] = 0;
  CComPtr<IPropertyBag> bag;
  HRESULT hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
  VARIANT value;
  VariantInit(&value);
  if (SUCCEEDED(hr)) hr = PropertyBagReadFriendlyName(bag, &value);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::GetFriendlyName",
                u"###Err### CMonikerWrapper::GetFriendlyName(): spPropBag->Read()=0x%X\n", hr);
    return hr;
  }
  // The type is tested first because bstrVal has a meaning only for VT_BSTR. A null BSTR, by
  // convention an empty string, counts here as a missing name.
  if (value.vt != VT_BSTR || !value.bstrVal) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::GetFriendlyName",
                u"###Err### CMonikerWrapper::GetFriendlyName(): bad VARIANT: vt=%u, bstrVal=0x%X\n",
                static_cast<UINT>(value.vt),
                static_cast<UINT>(reinterpret_cast<uintptr_t>(value.vt == VT_BSTR ? value.bstrVal : nullptr)));
    VariantClear(&value);
    return E_FAIL;
  }
  CopyCut(name, value.bstrVal);
  VariantClear(&value);
  return S_OK;
}

HRESULT CMonikerWrapper::GetMonikerName(IMoniker* moniker, WCHAR (&name)[kVxFilterNameChars]) {
  if (!moniker) return E_INVALIDARG;
  name[0] = 0;
  LPOLESTR display = nullptr;
  const HRESULT hr = MonikerGetDisplayName(moniker, &display);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::GetMonikerName",
                u"###Err### CMonikerWrapper::GetMonikerName(): SEH_IMoniker::GetDisplayName()=0x%X\n", hr);
    return hr;
  }
  if (!display) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::GetMonikerName",
                u"###Err### CMonikerWrapper::GetMonikerName(): pszDisplayName == NULL");
    return E_FAIL;
  }
  CopyCut(name, display);
  // GetDisplayName allocates the text with the COM task allocator and leaves it to the caller to
  // free.
  CoTaskMemFree(display);
  return S_OK;
}

HRESULT CMonikerWrapper::GetMoniker(LPCWSTR displayName, IMoniker** out) {
  if (!displayName) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = WarmUp();
  if (FAILED(hr)) return hr;
  CComPtr<IBindCtx> bind;
  hr = CreateBindCtx(0, &bind);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::GetMoniker",
                u"###Err### CMonikerWrapper::GetMoniker(): CreateBindCtx()=0x%X\n", hr);
    return hr;
  }
  ULONG eaten = 0;
  CComPtr<IMoniker> moniker;
  hr = MkParseDisplayName(bind, displayName, &eaten, &moniker);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::GetMoniker",
                u"###Err### CMonikerWrapper::GetMoniker(): MkParseDisplayName()=0x%X\n", hr);
    return hr;
  }
  // Parsing can succeed on only part of the text. If 50 of 60 characters were eaten, the moniker
  // stands for something other than the name asked for, so it is dropped and the call fails.
  if (!moniker || eaten != wcslen(displayName)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::GetMoniker",
                u"###Err### CMonikerWrapper::GetMoniker(): moniker [%s], chEaten=%u\n", displayName, eaten);
    return E_FAIL;
  }
  *out = moniker.Detach();
  return S_OK;
}

HRESULT CMonikerWrapper::GetFilter(LPCWSTR displayName, IBaseFilter** out) {
  if (!displayName) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IMoniker> moniker;
  HRESULT hr = GetMoniker(displayName, &moniker);
  if (FAILED(hr)) return hr;
  hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
  // A success code such as S_FALSE does not count as a bound filter: an object that came with it
  // is released and the code becomes E_FAIL, so the caller owns a filter only after S_OK.
  if (hr != S_OK && *out) {
    (*out)->Release();
    *out = nullptr;
  }
  return OkOrFail(hr);
}

HRESULT CMonikerWrapper::NextMoniker(IEnumMoniker* monikers, IMoniker** out, LPCWSTR label) {
  if (!monikers) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  ULONG fetched = 0;
  const HRESULT hr = monikers->Next(1, out, &fetched);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "CMonikerWrapper::NextMoniker", u"###Err### %sIEnumMoniker::Next()=0x%X\n",
                label ? label : u"", hr);
  if (hr != S_OK && *out) {
    (*out)->Release();
    *out = nullptr;
  }
  // S_OK without a moniker is treated as the end, so callers can use the pointer after S_OK
  // without testing it.
  return hr == S_OK && !*out ? S_FALSE : hr;
}

HRESULT CMonikerWrapper::GetAllFilters(REFCLSID category, VX_FILTER_LIST** out, CFilterDataCorrector* corrector) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = WarmUp();
  if (FAILED(hr)) return hr;
  CComPtr<IEnumMoniker> monikers;
  // CreateEnum would turn an empty category into E_FAIL. Here S_FALSE leaves the enumerator null,
  // the loop is skipped and an empty list is packed.
  hr = ClassEnum(category, &monikers);
  if (FAILED(hr)) return hr;
  CFilterDataCorrector base;
  CFilterDataCorrector& accept = corrector ? *corrector : base;
  CoTaskStringList names;
  while (monikers) {
    CComPtr<IMoniker> moniker;
    hr = NextMoniker(monikers, &moniker, u"");
    if (hr != S_OK) break;
    WCHAR friendly[kVxFilterNameChars], display[kVxFilterNameChars];
    // A moniker with an unreadable name is left out without failing the list, since hr keeps the
    // S_OK of NextMoniker.
    if (FAILED(GetFriendlyName(moniker, friendly)) || FAILED(GetMonikerName(moniker, display))) continue;
    if (!accept.Accept(display, friendly, kVxFilterNameChars)) continue;
    // The names are added after Accept because it may rewrite the friendly one. The fixed order,
    // friendly then display, is what lets a reader split the flat list into pairs.
    if (!names.AddSz(friendly) || !names.AddSz(display)) return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  VX_ASSERT_AT(kSource, names.Count() % 2 == 0);
  void* block = names.Pack();
  if (!block) return E_OUTOFMEMORY;
  auto* list = static_cast<VX_FILTER_LIST*>(block);
  // The count so far is of strings: three filters gave six, and halving leaves 3.
  list->nCount /= 2;
  *out = list;
  return S_OK;
}
