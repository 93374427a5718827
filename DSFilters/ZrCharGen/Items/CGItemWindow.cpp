// The picture window of an item far larger than the output: only the part of its picture the
// output shows, with a margin, is made and held, so that its memory and drawing time follow the
// output's size rather than the item's.
#include <algorithm>
#include <cmath>

#include "Base/VxLog.h"
#include "CGItem.h"

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

// A coordinate rounded outward to an even pixel and kept inside 0 .. `limit`.
LONG EvenDown(double v, LONG limit) { return static_cast<LONG>(std::clamp(std::floor(v / 2) * 2, 0.0, double(limit))); }
LONG EvenUp(double v, LONG limit) { return static_cast<LONG>(std::clamp(std::ceil(v / 2) * 2, 0.0, double(limit))); }

bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

}  // namespace

SIZE Item::WindowFrame() const {
  if (m_szWindowFrame.cx > 0 && m_szWindowFrame.cy > 0) return m_szWindowFrame;
  const CG_DSIZE output = m_pOwner->OutputSize();
  return {CGRound(output.cx), CGRound(output.cy)};
}

RECT Item::ShownPart(SIZE whole, SIZE frame, LONG marginX, LONG marginY) const {
  const PIC_PROPS format{kCGFourCC_ARGB32, frame.cx, -frame.cy, frame.cx};
  CGRect clip{};
  bool shown = false;
  const CGRect rect = ViewAreaGet(format, &clip, nullptr, nullptr, &shown);
  // The picture's top-left lies where DrawPlacement puts it: the rectangle's rounded corner.
  const double x0 = std::round(rect.v[0]), y0 = std::round(rect.v[1]);
  const RECT part{EvenDown(clip.v[0] - x0 - marginX, whole.cx), EvenDown(clip.v[1] - y0 - marginY, whole.cy),
                  EvenUp(clip.v[2] - x0 + marginX, whole.cx), EvenUp(clip.v[3] - y0 + marginY, whole.cy)};
  return Empty(part) ? RECT{0, 0, 0, 0} : part;
}

RECT Item::PictureWindowFor(SIZE whole) const {
  const RECT all{0, 0, whole.cx, whole.cy};
  // Another item that shows this one's picture draws it at its own place.
  if (m_pRefItem || !m_arrReferencedItems.empty()) return all;
  const SIZE frame = WindowFrame();
  if (static_cast<double>(whole.cx) * whole.cy <= kWholePictureFrames * frame.cx * frame.cy) return all;
  const RECT part = ShownPart(whole, frame, frame.cx / 4, frame.cy / 4);
  // Nothing shown: a token part, made again once the item comes into the frame.
  if (Empty(part)) return {0, 0, std::min<LONG>(2, whole.cx), std::min<LONG>(2, whole.cy)};
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::PictureWindowFor",
              u"CCGItem::PictureWindowFor('%ls') - %d x %d: part %d, %d .. %d, %d\n",
              m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", static_cast<INT>(whole.cx), static_cast<INT>(whole.cy),
              static_cast<INT>(part.left), static_cast<INT>(part.top), static_cast<INT>(part.right),
              static_cast<INT>(part.bottom));
  return part;
}

bool Item::PictureWindowStale(const PIC_PROPS& format) const {
  if (!m_window.Held()) return false;
  const RECT shown = ShownPart(m_window.whole, {format.nWidth, std::abs(format.nHeight)}, 0, 0);
  return !Empty(shown) && !Inside(shown, m_window.part);
}

CGRect Item::HeldPictureRect(const CGRect& rect) const {
  if (!m_window.Held()) return rect;
  const double dx = m_window.part.left, dy = m_window.part.top;
  return {{rect.v[0] + dx, rect.v[1] + dy, rect.v[2] + dx, rect.v[3] + dy}};
}

void Item::PictureRefuse() {
  VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::PictureRefuse",
              u"###Err### CCGItem::PictureRefuse('%ls') - NO MEMORY FOR THE PICTURE (Size:%d x %d): NOT DRAWN\n",
              m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", static_cast<INT>(CGRound(m_cgProps.szItem.cx)),
              static_cast<INT>(CGRound(m_cgProps.szItem.cy)));
  std::vector<uint8_t>().swap(m_pixels);
  m_picItem = PIC_PROPS{kCGFourCC_ARGB32, 0, 0, 0};
  m_window = PictureWindow{};
  ++m_nPictureVersion;
  PicturesDrop();
  m_bPictureRefused = true;
  m_szRefused = {CGRound(m_cgProps.szItem.cx), CGRound(m_cgProps.szItem.cy)};
}

bool Item::PictureRefused() {
  if (!m_bPictureRefused) return false;
  const SIZE size{CGRound(m_cgProps.szItem.cx), CGRound(m_cgProps.szItem.cy)};
  if (!m_bRedraw && size.cx == m_szRefused.cx && size.cy == m_szRefused.cy) return true;
  m_bPictureRefused = false;
  return false;
}
