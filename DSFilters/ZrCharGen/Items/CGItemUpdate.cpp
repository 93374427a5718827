// An item's picture brought up to date for the output: lazy initialisation, references, the
// dynamic text, the picture's size, the content by kind (text and graphics drawn again, the
// sequence's or the Flash movie's frame), then the effects and the alpha plane.
#include <cmath>
#include <new>

#include "Base/VxLog.h"
#include "CGItem.h"
#include "XML/XMLProps.h"

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

LPCWSTR Id(const CComBSTR& id) { return id.m_str ? id.m_str : u""; }

}  // namespace

HRESULT Item::UpdateItemImage(const PIC_PROPS* props, REFERENCE_TIME time, INT field, DWORD timecode) {
  if (PictureRefused()) return S_FALSE;
  if (props) m_szWindowFrame = {props->nWidth, std::abs(props->nHeight)};
  HRESULT hr = E_OUTOFMEMORY;
  try {
    hr = PictureUpdate(props, time, field, timecode);
  } catch (const std::bad_alloc&) {
  }
  if (hr == E_OUTOFMEMORY) PictureRefuse();
  return hr;
}

HRESULT Item::PictureUpdate(const PIC_PROPS* props, REFERENCE_TIME time, INT field, DWORD timecode) {
  // 1. The redraw request is this call's.
  bool redraw = m_bRedraw;
  m_bRedraw = false;
  bool ended = false;
  if (Kind() == eCGIT_Empty && !m_pRefItem) return S_FALSE;
  // 2-3. The item whose content is shown is made first where it has none yet.
  Item& source = m_pRefItem ? *m_pRefItem : *this;
  const eCG_ItemType kind = source.Kind();
  const bool graphic = kind == eCGIT_Text || kind == eCGIT_Graphics;
  const bool sized = source.m_cgProps.szItem.cx > 0 || source.m_cgProps.szItem.cy > 0;
  if ((kind == eCGIT_Flash && !source.m_pFlash) || (kind == eCGIT_Image && source.m_arrImageFrames.empty()) ||
      (kind == eCGIT_MediaFile && source.m_cpMediaReader.IsEmpty())) {
    if (const HRESULT hr = source.Init(false, source.m_pItemGroup); FAILED(hr)) return hr;
  } else if (graphic && !sized) {
    if (!source.Members().empty()) {
      // A group draws no picture of its own: it only notes the output's format.
      source.m_picItem = props ? PIC_PROPS{props->fccType, 0, 0, 0} : PIC_PROPS{};
      return S_OK;
    }
    if (source.m_pRefItem) return S_OK;
    if (const HRESULT hr = source.InitGraphics_or_Text(source.m_pItemGroup); FAILED(hr)) return hr;
  }
  // 4. A reference brings its source up to date when the source has nothing to show yet.
  if (m_pRefItem) {
    if (!source.ItemARGB() || (props && source.m_alphaPlane.empty() && !source.KeepsAlpha(*props)) ||
        source.m_bRedraw)
      source.UpdateItemImage(props, 0, field, timecode);
    return S_OK;
  }
  // 5. A clock, counter, timecode or subtitle text follows the frame.
  if (kind == eCGIT_Text && props && field <= 0) {
    const HRESULT hr = DynamicTextStep(time, field, timecode, redraw, ended);
    if (hr != S_OK) return hr;
  }
  // 6. Too small to draw.
  if (!IsSizeValid(true)) return S_FALSE;
  // 7. A new size asks for a new picture.
  if (props && !(kind == eCGIT_MediaFile && field == 1)) {
    const SIZE size{CGRound(m_cgProps.szItem.cx), CGRound(m_cgProps.szItem.cy)};
    // The picture the initialisation made is of the item's size.
    if (m_szBuilt.cx == 0 && m_szBuilt.cy == 0 && !m_pixels.empty()) m_szBuilt = size;
    // So does a part of the picture held that no longer covers what the frame shows.
    if (size.cx != m_szBuilt.cx || size.cy != m_szBuilt.cy || m_pixels.empty() || PictureWindowStale(*props)) {
      redraw = true;
      PicturesDrop();
      m_szBuilt = size;
      if (kind == eCGIT_Flash) PictureBufferMake(size);
      if (kind == eCGIT_MediaFile) {
        // A transparent picture of the item's size; the frames come as the item's frame object.
        // Nothing is derived from it, so it counts as prepared.
        PictureBufferMake(size);
        m_nDerivedVersion = m_nPictureVersion;
      }
    }
  }
  // 8. The content by kind.
  if (kind == eCGIT_Flash) {
    if (const HRESULT hr = FlashFrameStep(props, redraw, ended); hr != S_OK) return hr;
    if (!props) return ended ? kClipEnded : S_OK;
  } else if (!props) {
    return ended ? kClipEnded : S_OK;
  } else if (graphic) {
    // The picture the initialisation drew counts as drawn.
    if ((m_nPictureIndex == -1 && m_pixels.empty()) || redraw)
      if (const HRESULT hr = GraphicsRender(*props); hr != S_OK) return hr;
  } else if (kind == eCGIT_MediaFile) {
    // A frame on the whole frame or the first field, until the end was reported (unless redrawn).
    if ((field == -1 || field == 0) && (!m_bEndReported || redraw)) return MediaFrameFetch(*props);
  } else if (kind == eCGIT_Image) {
    const HRESULT hr = SequenceStep(*props, time, field, redraw);
    if (FAILED(hr) || hr == kClipEnded) return hr;
  }
  // 9. The effects and the alpha plane follow the new picture.
  if (const HRESULT hr = PictureFinish(*props); FAILED(hr)) return hr;
  return ended ? kClipEnded : S_OK;
}

HRESULT Item::PictureFinish(const PIC_PROPS& props) {
  if (!ItemARGB()) return S_OK;
  if (const HRESULT hr = UpdateEffects(); FAILED(hr)) return hr;
  const HRESULT hr = UpdateAlphaPlane(&props);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Item::GraphicsRender(const PIC_PROPS&) {
  const XMLNodePtr graphics = DescriptionChildGet(Node(), u"graphics");
  const XMLNodePtr text = DescriptionChildGet(Node(), u"text");
  if (!graphics.Peek() && !text.Peek()) {
    // Nothing to draw from: an empty item until it is initialised again.
    PictureTake(nullptr, 0, 0, 0);
    PicturesDrop();
    KindSet(eCGIT_Empty);
    return S_FALSE;
  }
  // An item its content sized is measured again as its initialisation measured it, without a
  // box or a wrap width.
  if (CGRound(m_cgProps.szItem.cx) == m_szMeasured.cx && CGRound(m_cgProps.szItem.cy) == m_szMeasured.cy)
    m_cgProps.szItem = {0, 0};
  if (const HRESULT hr = UpdateGraphics_or_Text(false, m_pItemGroup); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::UpdateItemImage",
                u"###Err### CCGItem::UpdateItemImage('%ws') - GDIHelper::GetGraphicBitmap_ARGB32() FAILED hr = %08X\n",
                Id(m_cbsItemID), static_cast<DWORD>(hr));
    return hr;
  }
  PicturesDrop();
  m_nPictureIndex = 0;
  return S_OK;
}
