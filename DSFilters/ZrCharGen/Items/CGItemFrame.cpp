// An item's part of the frame pass: its frame advance, the Flash call-back and counters, and the
// colour fill of a picture.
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

HRESULT CCoCharGen::CCGItem::NextFrame(const PIC_PROPS& format, bool& transitionDone, REFERENCE_TIME time, INT field,
                                       DWORD timecode, INT& visibilityChange) {
  transitionDone = false;
  visibilityChange = 0;
  // A timed change steps once per field of an interlaced item, once per frame of a progressive one.
  TransitionStep();
  if (field > 0) return S_OK;
  if (m_bRedraw) {
    m_bRedraw = false;
    if (const HRESULT hr = Init(false, m_pItemGroup); FAILED(hr)) return hr;
  }
  if (m_transition.state == eCS_Finished && !m_transition.ended) m_transition.state = eCS_None;
  const bool visible = m_cgProps.bShowItem != 0 && m_cgProps.dblAlpha > 0;
  if (visible != m_bVisible) {
    m_bVisible = visible;
    visibilityChange = visible ? 1 : -1;
    // A change applied at once ends with the flip of the show flag.
    if (!m_transition.running && !m_transition.ended) transitionDone = true;
  }
  if (m_transition.ended) {
    m_transition.ended = false;
    transitionDone = true;
  }
  // A shown item's picture follows the frame's time; nothing to show is no error.
  if (!visible) return S_OK;
  if (const HRESULT hr = SubtitleStep(time); FAILED(hr)) return hr;
  // The picture made ready for the mix before it is drawn.
  if (const HRESULT hr = UpdateItemImage(&format, time, field, timecode); FAILED(hr)) return hr;
  return S_OK;
}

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
  const PIC_PROPS picture{fcc, props.nWidth, props.nHeight,
                          props.nRowBytes > 0 ? FourCCRowPixels(fcc, props.nRowBytes) : 0};
  // Only ARGB32 pictures take the colour's alpha; the others are filled opaque.
  const DWORD fill = fcc == static_cast<DWORD>(eQvCC_ARGB32) ? colour : colour | 0xFF000000u;
  const HRESULT hr = Img_FillColor(pixels, &picture, fill, nullptr, 255, -1);
  return hr == E_UNEXPECTED || hr == E_INVALIDARG ? E_NOTIMPL : hr;
}
