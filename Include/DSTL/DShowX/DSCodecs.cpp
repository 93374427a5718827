/*
 * Finds a DMO decoder for a compressed audio or video type and picks the free audio output pin of
 * a filter. GetDMODecoder enumerates the matching DMOs and gives them one after another to TryDmo,
 * which keeps the first that initialises in a wrapper filter. The search runs to the end of the
 * list even after a hit, so that the log shows the candidates.
 */
#include "DSTL/DShowX/DSCodecs.h"

#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "DSTL/DShowX/DSPinSelection.h"
#include "dshow/dmo.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSCodecs";
constexpr const char* kFunction = "ASFHelpers::GetDMODecoder";

// The registry texts of the major type and subtype, for the log lines.
struct TypeTexts {
  // A GUID in registry form has 38 characters, so 40 leaves room for the terminator.
  explicit TypeTexts(const AM_MEDIA_TYPE& mt) {
    GuidToStr(&mt.majortype, major, 40);
    GuidToStr(&mt.subtype, subtype, 40);
  }
  WCHAR major[40];
  WCHAR subtype[40];
};

// The wrapper initialised with the DMO, as a filter; the failure of its creation is returned (and
// ends the search), a DMO that does not initialise leaves `decoder` empty.
HRESULT TryDmo(REFCLSID dmo, LPCWSTR name, REFGUID category, CComPtr<IBaseFilter>& decoder) {
  CComPtr<IDMOWrapperFilter> wrapper;
  HRESULT hr = CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_ALL, IID_IDMOWrapperFilter,
                                reinterpret_cast<void**>(&wrapper));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction,
                u"###Err### ASFHelpers::GetDMODecoder - cpDMOWrapperFilter.CoCreateInstance() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  // This test comes after the wrapper's creation, so a creation failure at a later DMO still ends
  // the search, even with a decoder already found.
  if (decoder) return S_OK;  // found already: later DMOs are only listed
  hr = wrapper->Init(dmo, category);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction,
                u"###Err### ASFHelpers::GetDMODecoder - cpDMOWrapperFilter->Init('%s') FAILED hr = 0x%08X\n", name, hr);
    return S_OK;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"ASFHelpers::GetDMODecoder - DMO Wrapper for '%s' CREATED\n", name);
  // The query gives `decoder` a reference of its own, which keeps the filter alive when the local
  // wrapper pointer is released.
  hr = wrapper->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&decoder));
  VX_ASSERT_OK_AT(kSource, hr);
  return S_OK;
}

}  // namespace

namespace ASFHelpers {

HRESULT GetDMODecoder(const AM_MEDIA_TYPE* mediaType, IBaseFilter** decoder) {
  if (!VX_CHECK_TEXT_AT(kSource, mediaType && decoder, "_pMediaType && _ppDMODecoder")) return E_POINTER;
  *decoder = nullptr;
  const bool video = IsEqualGUID(mediaType->majortype, MEDIATYPE_Video);
  if (!video && !IsEqualGUID(mediaType->majortype, MEDIATYPE_Audio)) return E_INVALIDARG;
  const GUID& category = video ? DMOCATEGORY_VIDEO_DECODER : DMOCATEGORY_AUDIO_DECODER;

  const TypeTexts texts(*mediaType);
  const DMO_PARTIAL_MEDIATYPE input{mediaType->majortype, mediaType->subtype};
  CComPtr<IEnumDMO> dmos;
  // Asks for one input type and no output type; with flags of 0, DMOs that need a key are not
  // listed.
  HRESULT hr = DMOEnum(category, 0, 1, &input, 0, nullptr, &dmos);
  if (FAILED(hr) || !dmos) {
    // A success without an enumerator becomes a failure, so the caller does not get S_OK with a
    // null decoder.
    if (SUCCEEDED(hr)) hr = E_FAIL;
    VX_TRACE_AT(kSource, eVxLL_Error, kFunction, u"###Err### ASFHelpers::GetDMODecoder - DMOEnum('%s','%s') FAILED hr = 0x%08X\n",
                texts.major, texts.subtype, hr);
    return hr;
  }
  CComPtr<IBaseFilter> found;
  for (;;) {
    CLSID dmo = GUID_NULL;
    LPWSTR name = nullptr;
    DWORD fetched = 0;
    if (dmos->Next(1, &dmo, &name, &fetched) != S_OK || fetched != 1) break;
    const LPCWSTR shown = name ? name : u"";
    VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"ASFHelpers::GetDMODecoder(%s,%s) - '%s' FIND\n", texts.major,
                texts.subtype, shown);
    hr = TryDmo(dmo, shown, category, found);
    // The enumerator allocates the name for its caller. It is freed after TryDmo, which logs it,
    // and before the error return, so neither path leaks it.
    CoTaskMemFree(name);
    if (FAILED(hr)) return hr;
  }
  if (!found) return VFW_E_NOT_FOUND;
  *decoder = found.Detach();
  return S_OK;
}

}  // namespace ASFHelpers

IPin* FreeAudioOutPinGet(IUnknown* filterUnknown, IPin** pin) {
  if (pin) *pin = nullptr;
  // An object that is not a filter gives null quietly, while a filter without a free audio output
  // is asserted below.
  CComQIPtr<IBaseFilter> filter(filterUnknown);
  if (!filter) return nullptr;
  CPinSelOutFreeWithType pinVideo(MEDIATYPE_Audio);
  pinVideo.SelectPins(filter);
  if (!VX_CHECK_TEXT_AT(kSource, pinVideo.GetSize() != 0, "pinVideo.GetSize()")) return nullptr;
  IPin* first = pinVideo.GetAt(0);
  if (pin) {
    *pin = first;
    // This reference belongs to the caller's `pin` and must be released there; the returned
    // pointer must not be.
    first->AddRef();
  }
  // The filter holds its pins, so the pin outlives the selection that held a reference.
  return first;
}
