// An item's Flash call-back and counters, and the colour fill of a picture.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "CGItem.h"
#include "CGPicture.h"
#include "FlashInterfaces.h"
#include "Image/ImgRoutines.h"

namespace {
constexpr char kSource[] = "DSFilters\\ZrCharGen\\Items\\CGItemFrame";
}  // namespace

// The item's ID goes along with the call-back as its cookie. Without a Flash object that offers
// IFlashProperties nothing happens, and a failure of SetExternal reaches the log but not the
// caller.
void CCoCharGen::CCGItem::UpdateCallback(IFlashExternal* callback) {
  CComQIPtr<IFlashProperties> flash(m_pFlash);
  if (!flash) return;
  const HRESULT hr = flash->SetExternal(callback, m_cbsItemID);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCGItem::UpdateCallback", u"CCGItem::UpdateCallback(0x%08X) Cookie:%ls hr = 0x%08X\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(callback)), m_cbsItemID.m_str ? m_cbsItemID.m_str : u"",
              static_cast<DWORD>(hr));
}

HRESULT CCoCharGen::CCGItem::FlashStartReset() {
  if (!m_pFlash) return E_UNEXPECTED;
  m_nFlashFrames[0] = m_nFlashFrames[1] = 0;
  return S_OK;
}

HRESULT PictureColorFill(BYTE* pixels, const VX_VID_PROPS& props, DWORD colour) {
  if (!pixels) return E_POINTER;
  const DWORD fcc = static_cast<DWORD>(props.fccType);
  // The row width is passed in pixels, so a positive byte count is converted for the format; zero
  // or a negative count passes 0.
  const PIC_PROPS picture{fcc, props.nWidth, props.nHeight,
                          props.nRowBytes > 0 ? FourCCRowPixels(fcc, props.nRowBytes) : 0};
  // Only ARGB32 pictures take the colour's alpha; the others are filled opaque.
  const DWORD fill = fcc == static_cast<DWORD>(eQvCC_ARGB32) ? colour : colour | 0xFF000000u;
  const HRESULT hr = Img_FillColor(pixels, &picture, fill, nullptr, 255, -1);
  // Both codes become E_NOTIMPL, so a caller tests one value for a picture the fill does not take;
  // other results pass unchanged.
  return hr == E_UNEXPECTED || hr == E_INVALIDARG ? E_NOTIMPL : hr;
}
