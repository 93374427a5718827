#include "DSTL/DSTransInPlace.h"

namespace VxDSTrans {

HRESULT PinInfoFill(PIN_INFO* info, IBaseFilter* filter, LPCWSTR name, PIN_DIRECTION dir) {
  if (!info) return E_POINTER;
  info->pFilter = filter;
  if (filter) filter->AddRef();
  info->dir = dir;
  VxDSFilter::NameCopy(info->achName, name);
  return S_OK;
}

HRESULT TypeEnumCreate(const AM_MEDIA_TYPE* type, IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  std::vector<corvane::dshow::CMediaType> types;
  if (type && GuidIsSet(type->majortype)) types.emplace_back(*type);
  return corvane::dshow::CreateMediaTypeEnum(std::move(types), out);
}

HRESULT AllocatorPropsApply(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& wanted) {
  ALLOCATOR_PROPERTIES request = wanted, actual{};
  const HRESULT hr = allocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < wanted.cBuffers || actual.cbBuffer < wanted.cbBuffer) return VFW_E_SIZENOTSET;
  return S_OK;
}

const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE* type) {
  if (const VIDEOINFOHEADER2* vih2 = MediaTypeVideoInfo2(type)) return &vih2->bmiHeader;
  if (const VIDEOINFOHEADER* vih = MediaTypeVideoInfo(type)) return &vih->bmiHeader;
  return nullptr;
}

}  // namespace VxDSTrans
