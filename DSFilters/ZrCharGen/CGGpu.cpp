// The generator's GPU drawing helpers: frames made on the GPU from pictures in memory.
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "CoZrCharGen.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CGGpu";

}  // namespace

HRESULT CCoCharGen::GpuFrameCreate(const VX_AV_PROPS& props, const BYTE* pixels, IQvFrame** frame) {
  if (!frame) return E_POINTER;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_UNEXPECTED;
  if (*frame) (*frame)->Release();
  *frame = nullptr;
  VX_AV_PROPS copy = props;
  CComPtr<IUnknown> made;
  const HRESULT hr = factory->QvFrameCreateFromMem(&copy, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(pixels)), 0,
                                                   0, &made, CComBSTR(u"gpu=true"));
  if (FAILED(hr)) return hr;
  if (!made) {
    VX_TRACE_AT(kSource, eVxLL_Error, "GpuFrameCreate", u"###Assert### %ls\n", u"cpQvFrame");
    return E_UNEXPECTED;
  }
  return made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(frame));
}

HRESULT CCoCharGen::ItemFrameFromMemory(const PIC_PROPS& picture, const BYTE* pixels, IQvFrame** frame) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_ARGB32;
  props.vidProps.nWidth = picture.nWidth;
  props.vidProps.nHeight = -std::abs(picture.nHeight);
  props.vidProps.nRowBytes = (picture.nRowWidth > 0 ? picture.nRowWidth : picture.nWidth) * 4;
  return GpuFrameCreate(props, pixels, frame);
}
