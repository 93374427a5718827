// A frame of a still picture file (PNG, JPEG, BMP, TGA, GIF, TIFF): the first picture of the file
// as 32-bit RGB (ARGB32 for the formats that carry transparency), rows bottom first.
#include "QvFactory.h"
#include "Video/GDIPlusHelpersM.h"

namespace corvane::runtime {

STDMETHODIMP CQvFactory::QvFrameCreateFromFile(BSTR _bsFileName, IUnknown** _ppFrame, BSTR _bsProps) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (!_bsFileName || !*_bsFileName) return E_INVALIDARG;
  CBLOBHolder<CCoTaskAlloc> pixels;
  GDI_IMAGE_DESC desc{};
  HRESULT hr = GDIHelper::LoadOneImage(_bsFileName, pixels, &desc);
  if (FAILED(hr)) return hr;
  if (desc.nWidth <= 0 || desc.nHeight == 0 || !pixels.Data()) return E_FAIL;
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_Custom;
  props.vidProps.fccType = desc.fcc;
  props.vidProps.nWidth = desc.nWidth;
  props.vidProps.nHeight = desc.nHeight;
  props.vidProps.nRowBytes = desc.nLineWidth;
  props.vidProps.eInterlace = eVxI_Progressive;
  return QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(pixels.Data())), 0, 0,
                              _ppFrame, nullptr);
}

}  // namespace corvane::runtime
