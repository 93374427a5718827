// Drawing an item onto a frame: the walk through references and group members, and for each
// item its background, outline, picture and edit-selection frame, on memory through the pixel
// routines or on frame objects through their overlay; and the pictures prepared for the mix (the
// scaled picture, the alpha plane and the mix pictures in the frame's format).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "Base/VxSettings.h"
#include "CGItem.h"
#include "CGPixels.h"
#include "TypeLib/Internal.h"
#include "Image/ImgRoutines.h"
#include "Video/ImgPicture.h"
#include "XML/XMLProps.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

constexpr DWORD Code(eQvCC c) { return static_cast<DWORD>(c); }

// Rounding to a step towards minus infinity and towards plus infinity.
LONG FloorTo(LONG v, LONG step) { return v >= 0 ? v / step * step : -((-v + step - 1) / step) * step; }
LONG CeilTo(LONG v, LONG step) { return -FloorTo(-v, step); }

CGRect Intersect(const CGRect& a, const CGRect& b) {
  return {{std::max(a.v[0], b.v[0]), std::max(a.v[1], b.v[1]), std::min(a.v[2], b.v[2]), std::min(a.v[3], b.v[3])}};
}
bool IsEmpty(const CGRect& r) { return !(r.v[0] < r.v[2]) || !(r.v[1] < r.v[3]); }
bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }
RECT Rounded(const CGRect& r) { return {CGRound(r.v[0]), CGRound(r.v[1]), CGRound(r.v[2]), CGRound(r.v[3])}; }
RECT Moved(const RECT& r, LONG dx, LONG dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }
RECT Grown(const RECT& r, LONG by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// The width of a mix picture in pixels: whole pixel pairs on YUV (rounded up where the rows leave
// room), and for parity 0, which starts one pixel left of the picture, one pixel more so that its
// last column is kept.
LONG MixWidth(const PIC_PROPS& picture, DWORD fcc, INT parity) {
  if (Img_IsRGB(fcc)) return picture.nWidth;
  const LONG covered = picture.nWidth + (parity == 0 ? 1 : 0);
  return picture.nRowWidth > picture.nWidth ? (covered + 1) & ~1 : covered & ~1;
}

// A colour's alpha (the top byte) times the opacity, of 255.
int ColourOpacity(DWORD colour, int alpha) { return CGRound((colour >> 24) * alpha / 255.0); }

// Every byte of the plane times `alpha` / 256, rounded and saturated.
void AlphaPlaneScale(const std::vector<uint8_t>& plane, std::vector<uint8_t>& out, int alpha) {
  out.resize(plane.size());
  for (size_t i = 0; i < plane.size(); ++i) out[i] = static_cast<uint8_t>(std::min(255, (plane[i] * alpha + 128) >> 8));
}

}  // namespace

// The arguments of one drawing call, and what the item learnt of its target.
struct CCoCharGen::CCGItem::DrawCall {
  BYTE* pixels;
  const PIC_PROPS* props;
  std::vector<uint8_t>* scratch;
  IUnknown* frame;
  INT field;
  CCGItem* group;
  CCGItem* referrer;
  bool gpuTarget = false;   // the target frame lives on the GPU
  bool keepsAlpha = false;  // the output keeps the pictures' own alpha
  LONG extraOffset = 0;     // bytes from the target memory to the output's second picture (0: none)

  // Runs `draw` on the target memory, then on the output's second picture when it holds one; a
  // failure ends it.
  template <class Draw>
  HRESULT OnEachPicture(Draw draw) const {
    HRESULT hr = draw(pixels);
    if (SUCCEEDED(hr) && extraOffset > 0) hr = draw(pixels + extraOffset);
    return hr;
  }
};

// Where the picture goes: the aligned top-left (x, y), the column parity, the source rectangle in
// the picture and the destination rectangle in the frame, and the alignment steps.
struct CCoCharGen::CCGItem::DrawPlace {
  LONG x = 0, y = 0;
  INT parity = 1;
  RECT src{}, dst{};
  LONG hStep = 1, vStep = 1;
};

PIC_PROPS CCoCharGen::CCGItem::ItemPicture() const {
  const PIC_PROPS& own = m_picItem;
  if (m_pixels.empty() || own.nWidth <= 2 * kBorder) return PIC_PROPS{m_fccMix, 0, 0, own.nRowWidth};
  return PIC_PROPS{m_fccMix, own.nWidth - 2 * kBorder, -(std::abs(own.nHeight) - 2 * kBorder), own.nRowWidth};
}

const BYTE* CCoCharGen::CCGItem::ItemARGB() const {
  if (m_pbShown && m_nShownVersion == m_nPictureVersion)
    return m_pbShown + (static_cast<size_t>(kBorder) * m_picItem.nRowWidth + kBorder) * 4;
  if (m_pbSourceARGB && m_nSourceVersion == m_nPictureVersion) return m_pbSourceARGB;
  if (m_pixels.empty()) return nullptr;
  return m_pixels.data() + (static_cast<size_t>(kBorder) * m_picItem.nRowWidth + kBorder) * 4;
}

bool CCoCharGen::CCGItem::KeepsAlpha(const PIC_PROPS& props) const { return m_pOwner->IsKeyingOutput(&props); }

LONG CCoCharGen::CCGItem::PictureBorderWidth() const {
  // The frame format last drawn on, else the output's.
  const DWORD fcc = m_fccMix ? m_fccMix : m_pOwner->m_format.fccType;
  const LONG width = XMLParse::PropsIntGet(Node(), u"img::border", 0);
  return width > 0 && !Img_IsRGB(fcc) ? (width + 1) & ~1 : width;
}

// ---- the walk ----

HRESULT CCoCharGen::CCGItem::OverlayItem_Complex(BYTE* pixels, const PIC_PROPS* props, std::vector<uint8_t>* scratch,
                                                 IUnknown* frame, INT field, CCGItem* group, CCGItem* referrer) {
  if ((!pixels && !frame) || !props) return E_POINTER;
  if (!(referrer ? referrer : this)->m_cgProps.bShowItem) return S_FALSE;
  HRESULT hr = S_FALSE;
  if (m_pRefItem) {
    // A reference in a group is drawn through its group only.
    if (m_pItemGroup && !group) return S_FALSE;
    m_cgProps.szItem = m_pRefItem->m_cgProps.szItem;
    hr = m_pRefItem->OverlayItem_Complex(pixels, props, scratch, frame, field, group, this);
  } else {
    hr = DrawItem(pixels, props, scratch, frame, field, group, referrer);
  }
  const std::vector<CCGItem*> members = Members();
  bool drawn = false;
  for (CCGItem* member : members) {
    const bool real = member->IsRealItem(true);
    if (member->m_bVisible && member->m_cgProps.bShowItem && !member->m_bIgnore && real) {
      drawn |= member->OverlayItem_Complex(pixels, props, scratch, frame, field, referrer ? referrer : this, nullptr) ==
               S_OK;
    } else if (members.size() < 10) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::OverlayItem_Complex",
                  u"CCGItem::OverlayItem_Complex('%ls') - SKIP:%ls (VIS:%d SHOW:%d IGNORE:%d REAL:%d)\n",
                  m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", member->m_cbsItemID.m_str ? member->m_cbsItemID.m_str : u"",
                  member->m_bVisible ? 1 : 0, member->m_cgProps.bShowItem ? 1 : 0, member->m_bIgnore ? 1 : 0,
                  real ? 1 : 0);
    }
  }
  return drawn ? S_OK : hr;
}

// ---- one item ----

HRESULT CCoCharGen::CCGItem::DrawRefusal(const DrawCall& call) const {
  if ((!call.pixels && !call.frame) || !call.props || !call.scratch) return E_POINTER;
  if (m_pItemGroup && !call.group && !call.referrer) return S_FALSE;
  if (Kind() == eCGIT_Empty) return S_FALSE;
  return S_OK;
}

bool CCoCharGen::CCGItem::DrawReady(const DrawCall& call, bool firstTry) const {
  if (firstTry && (Kind() == eCGIT_MediaFile || m_pItemFrame)) return true;
  return (!m_alphaPlane.empty() || call.keepsAlpha) && ItemARGB();
}

HRESULT CCoCharGen::CCGItem::DrawItem(BYTE* pixels, const PIC_PROPS* props, std::vector<uint8_t>* scratch,
                                      IUnknown* frame, INT field, CCGItem* group, CCGItem* referrer) {
  DrawCall call{pixels, props, scratch, frame, field, group, referrer};
  if (const HRESULT hr = DrawRefusal(call); hr != S_OK) return hr;
  CCGItem& state = referrer ? *referrer : *this;
  if (referrer) referrer->m_cgProps.szItem = m_cgProps.szItem;
  if (!state.m_cgProps.bShowItem || !HasContent()) return S_FALSE;
  const PIC_PROPS picture = ItemPicture();
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::DrawItem", u"CCGItem::DrawItem(%ls) Visible:%ls - %d x %d (%d x %d) Field:%d\n",
              m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", m_bVisible ? u"TRUE" : u"FALSE",
              static_cast<INT>(picture.nRowWidth), static_cast<INT>(std::abs(picture.nHeight)),
              static_cast<INT>(CGRound(m_cgProps.szItem.cx)), static_cast<INT>(CGRound(m_cgProps.szItem.cy)), field);

  CCGItemLock hold(group);
  CGRect clip{};
  double factor = 0.0;
  bool shown = false;
  const CGRect rect = state.ViewAreaGet(*props, &clip, nullptr, &factor, &shown);
  if (!shown || IsEmpty(rect) || IsEmpty(Intersect(rect, clip))) return S_FALSE;

  call.gpuTarget = frame && SUCCEEDED(CCoCharGen::FrameTexturesGet(frame, nullptr));
  call.keepsAlpha = KeepsAlpha(*props);
  if (pixels) call.extraOffset = m_pOwner->ExtraPictureOffset(*props);
  if (m_nDerivedVersion != m_nPictureVersion) PicturesDrop();
  // Frame objects for the GPU pipeline and GPU targets, and where no target memory is there to
  // mix into.
  if ((GpuPipelineIsOn() || call.gpuTarget || !pixels) && !m_pItemFrame && ItemARGB()) {
    if (SUCCEEDED(CCoCharGen::ItemFrameFromMemory(picture, ItemARGB(), &m_pItemFrame))) m_ptFrameOffset = {0, 0};
  }
  if (!DrawReady(call, true)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCGItem::DrawItem", u"WARNING !!! CCGItem::DrawItem('%ls') - ITEM NOT READY\n",
                m_cbsItemID.m_str ? m_cbsItemID.m_str : u"");
    UpdateItemImage(props, 0, field, 0);
    if (!DrawReady(call, false)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::DrawItem", u"###Err### CCGItem::DrawItem('%ls') - ITEM NOT READY\n",
                  m_cbsItemID.m_str ? m_cbsItemID.m_str : u"");
      return S_FALSE;
    }
  }
  // A picture held in part is placed where that part lies in the item.
  const DrawPlace place = DrawPlacement(call, HeldPictureRect(rect), clip);
  const int alpha = std::clamp(CGRound(factor * 255.0), 0, 255);
  if (alpha == 0) return S_OK;
  BackgroundDraw(call, state, rect, clip, alpha);
  OutlineDraw(call, state, rect, clip, alpha);
  if (m_pItemFrame) {
    FramePathDraw(call, place, alpha);
  } else if (const HRESULT hr = MemoryPathDraw(call, place, alpha); FAILED(hr) || hr == S_FALSE) {
    return hr;
  }
  SelectionDraw(call, place);
  return S_OK;
}

CCoCharGen::CCGItem::DrawPlace CCoCharGen::CCGItem::DrawPlacement(const DrawCall& call, const CGRect& rect,
                                                                  const CGRect& clip) const {
  const DWORD f = call.props->fccType;
  DrawPlace p;
  p.hStep = f == Code(eQvCC_ARGB32) || f == Code(eQvCC_RGB32) || f == Code(eQvCC_RGB24) ? 1 : 2;
  p.vStep = f == Code(eQvCC_YV12) || f == Code(eQvCC_I420) || call.field >= 0 ? 2 : 1;
  const LONG x0 = CGRound(rect.v[0]);
  p.parity = x0 % p.hStep == 0 ? 1 : 0;
  p.x = FloorTo(x0, p.hStep);
  p.y = FloorTo(CGRound(rect.v[1]), p.vStep);
  const PIC_PROPS picture = ItemPicture();
  const LONG w = CeilTo(MixWidth(picture, f, p.parity), p.hStep), h = CeilTo(std::abs(picture.nHeight), p.vStep);
  p.src = {0, 0, w, h};
  if (call.group) {
    const LONG left = FloorTo(CGRound(clip.v[0]), p.hStep), top = FloorTo(CGRound(clip.v[1]), p.vStep);
    const LONG right = CeilTo(CGRound(clip.v[2]), p.hStep), bottom = CeilTo(CGRound(clip.v[3]), p.vStep);
    p.src = {std::max<LONG>(0, left - p.x), std::max<LONG>(0, top - p.y), std::min(w, right - p.x),
             std::min(h, bottom - p.y)};
  }
  p.dst = Moved(p.src, p.x, p.y);
  return p;
}

void CCoCharGen::CCGItem::BackgroundDraw(const DrawCall& call, const CCGItem& state, const CGRect& rect,
                                         const CGRect& clip, int alpha) {
  const double* c = state.m_cgProps.clrBack;
  const int opacity = CGRound(alpha * std::clamp(c[3], 0.0, 255.0) / 255.0);
  if (opacity <= 0) return;
  CGRect area = rect;
  if (state.m_cgProps.bIndentForBg) {
    const CG_DRECT& in = state.m_cgProps.rcIndent;
    area = {{static_cast<double>(CGRound(rect.v[0] + in.left)), static_cast<double>(CGRound(rect.v[1] + in.top)),
             static_cast<double>(CGRound(rect.v[2] - in.right)), static_cast<double>(CGRound(rect.v[3] - in.bottom))}};
  }
  const RECT fill = Rounded(Intersect(area, clip));
  if (IsEmpty(fill)) return;
  auto byte = [](double v) { return static_cast<DWORD>(std::clamp(CGRound(v), 0, 255)); };
  const DWORD colour = byte(c[0]) | byte(c[1]) << 8 | byte(c[2]) << 16 | 0xFF000000u;
  if (call.pixels)
    call.OnEachPicture([&](BYTE* to) { return Img_FillColor(to, call.props, colour, &fill, opacity, call.field); });
  else if (call.gpuTarget)
    CCoCharGen::FrameColorFill(call.frame, colour, opacity / 255.0, &fill, call.field);
}

void CCoCharGen::CCGItem::OutlineDraw(const DrawCall& call, const CCGItem& state, const CGRect& rect,
                                      const CGRect& clip, int alpha) {
  const LONG sides = state.m_cgProps.nOutlineSides;
  const DWORD colour = state.m_cgProps.clrOutline;
  const int opacity = ColourOpacity(colour, alpha);
  if (sides == 0 || opacity <= 0) return;
  const RECT frame = Rounded(Intersect(rect, clip));
  if (call.pixels)
    call.OnEachPicture([&](BYTE* to) { return Img_DrawBorder(to, call.props, colour, 1, &frame, opacity, sides); });
  else if (call.gpuTarget)
    CCoCharGen::FrameBorderDraw(call.frame, colour, 1, opacity / 255.0, &frame, static_cast<BYTE>(sides), call.field);
}

void CCoCharGen::CCGItem::FramePathDraw(const DrawCall& call, const DrawPlace& place, int alpha) {
  if (IsEmpty(place.dst)) return;
  m_pItemFrame->QvWaitAsync();
  CComQIPtr<IQvFrame> target(call.frame);
  if (!target) {
    // The target memory wrapped as a frame of the factory.
    VX_AV_PROPS av{};
    av.vidProps.fccType = static_cast<eQvCC>(call.props->fccType);
    av.vidProps.nWidth = call.props->nWidth;
    av.vidProps.nHeight = call.props->nHeight;
    LONG offsets[3], pitches[3];
    bool bottomUp = false;
    if (!Img_PlaneLayout(call.props, offsets, pitches, &bottomUp)) return;
    av.vidProps.nRowBytes = pitches[0];
    av.vidProps.eInterlace = static_cast<eVxInterlace>(m_pOwner->m_eInterlace);
    // The frame reads and writes the memory where it lies (a copy would take the overlay away
    // with it); the generator keeps it for the call.
    CComPtr<IUnknown> made;
    CComQIPtr<IQvFramesAdopt_I> factory(QvFactory_Get());
    QV_VID_PTR planes{};
    FramePlanesSetup(&planes, &av.vidProps, call.pixels, false);
    if (factory) factory->FrameAdopt_I(&av, &planes, m_pOwner->GetUnknown(), 0, 0, &made);
    target = made;
    VX_ASSERT_TEXT_AT(kSource, target, "cpQvFrame");
    if (!target) return;
  }
  LONG flags = 0;
  if (call.field >= 0) {
    const bool secondFirst = m_pOwner->m_eInterlace == eCGI_Field2First;
    flags = (call.field == 1) == secondFirst ? eQvOF_FirstField : eQvOF_SecondField;
  }
  // The frame object holds the picture itself: the rectangles in its own pixels, from the item's
  // column (not the aligned one) and without the alignment's extra column and row, so that it is
  // neither moved nor stretched. A media item's frame lies at its offset inside the item, at its
  // own size.
  const PIC_PROPS picture = ItemPicture();
  VX_AV_PROPS own{};
  m_pItemFrame->QvAVPropsGet(&own, nullptr);
  const LONG fw = own.vidProps.nWidth > 0 ? own.vidProps.nWidth : picture.nWidth;
  const LONG fh = own.vidProps.nHeight != 0 ? std::abs(own.vidProps.nHeight) : std::abs(picture.nHeight);
  const LONG shift = place.parity == 0 ? 1 : 0;
  const POINT at = m_ptFrameOffset;
  const RECT s{std::max<LONG>(0, place.src.left - shift - at.x), std::max<LONG>(0, place.src.top - at.y),
               std::min<LONG>(fw, place.src.right - shift - at.x), std::min<LONG>(fh, place.src.bottom - at.y)};
  if (IsEmpty(s)) return;
  const RECT d = Moved(s, place.x + shift, place.y);
  std::u16string options = u"audio=false";
  if (s.left != 0 || s.top != 0 || s.right != fw || s.bottom != fh) {
    char text[96];
    std::snprintf(text, sizeof text, " src.x=%d src.y=%d src.w=%d src.h=%d", static_cast<int>(s.left),
                  static_cast<int>(s.top), static_cast<int>(s.right - s.left), static_cast<int>(s.bottom - s.top));
    for (const char* c = text; *c; ++c) options += static_cast<char16_t>(*c);
  }
  QV_RECT rect{static_cast<double>(m_ptFrameOffset.x + d.left), static_cast<double>(m_ptFrameOffset.y + d.top),
               static_cast<double>(d.right - d.left), static_cast<double>(d.bottom - d.top), eQvRT_Absolute};
  CComBSTR text(options.c_str());
  const HRESULT hr =
      target->QvOverlayRect(m_pItemFrame, nullptr, &rect, static_cast<eQvOverlayFlags>(flags), alpha / 255.0, text);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::DrawItem", u"QvOverlayRect(QvRect:%.1f,%.1f,%.1f,%.1f, %ls)=%08X",
              rect.dblX, rect.dblY, rect.dblWidth, rect.dblHeight, text.m_str, static_cast<DWORD>(hr));

  const LONG width = PictureBorderWidth();
  if (width <= 0) return;
  const LONG x = static_cast<LONG>(rect.dblX), y = static_cast<LONG>(rect.dblY);
  const RECT border = Grown({x, y, x + own.vidProps.nWidth, y + std::abs(own.vidProps.nHeight)}, width);
  const DWORD colour = static_cast<DWORD>(XMLParse::PropsIntGet(Node(), u"img::color", static_cast<INT>(0xFFFFFFFF)));
  const int opacity = ColourOpacity(colour, alpha);
  if (call.pixels && !call.gpuTarget)
    Img_DrawBorder(call.pixels, call.props, colour, width, &border, opacity, -1);
  else
    CCoCharGen::FrameBorderDraw(target, colour, width, opacity / 255.0, &border, 0xF, call.field);
}

HRESULT CCoCharGen::CCGItem::MemoryPathDraw(const DrawCall& call, const DrawPlace& place, int alpha) {
  if (!call.pixels) return S_FALSE;
  const DWORD f = call.props->fccType;
  if (f != m_fccMix) {
    m_fccMix = f;
    for (std::vector<uint8_t>& mix : m_mixImage) std::vector<uint8_t>().swap(mix);
  }
  const INT parity = place.parity;
  const BYTE* source = ItemARGB();
  const BYTE* alphaSource = nullptr;
  if (!call.keepsAlpha) {
    if (m_mixImage[parity].empty())
      if (const HRESULT hr = UpdateMixImage(call.props, parity); FAILED(hr)) return hr;
    if (m_mixImage[parity].empty()) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::OverlayItem", u"###Err### CCGItem::OverlayItem('%ls') - ITEM NOT READY\n",
                  m_cbsItemID.m_str ? m_cbsItemID.m_str : u"");
      return S_FALSE;
    }
    source = m_mixImage[parity].data();
    alphaSource = m_alphaPlane.data() + parity;
  }
  const PIC_PROPS picture = ItemPicture();
  // The opacity goes into the alpha plane before the mix where the mix rule leaves it out of the
  // share of the target: RGB and planar YUV. (ARGB32 takes its alpha from its pixels, which the
  // mix weighs itself.)
  if (alpha < 255 && alphaSource && f != Code(eQvCC_ARGB32) && (Img_IsRGB(f) || Img_IsPlanar(f))) {
    AlphaPlaneScale(m_alphaPlane, *call.scratch, alpha);
    alphaSource = call.scratch->data() + parity;
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::OverlayItem",
              u"CCGItem::OverlayItem(%ls) - Pos: %d, %d Size:%d x %d (Frame:%d) Field:%d \n",
              m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", static_cast<INT>(place.x), static_cast<INT>(place.y),
              static_cast<INT>(picture.nWidth), static_cast<INT>(std::abs(picture.nHeight)), parity, call.field);

  PIC_PROPS sp = picture;
  LONG height = std::abs(picture.nHeight);
  sp.nWidth = MixWidth(picture, f, parity);
  if (Img_Is420(f)) height = (height + 1) & ~1;
  sp.fccType = f;
  height = CeilTo(height, place.vStep);
  // The item's pictures and the mix pictures are stored top row first.
  sp.nHeight = Img_IsRGB(f) ? -height : height;
  // An item whose field order differs from the output's takes its field from the row below.
  const eCG_Interlace own = m_cgProps.eInterlace, output = m_pOwner->m_eInterlace;
  if (call.field >= 0 && own != eCGI_Auto && output != eCGI_Progressive && own != output && !Img_IsPlanar(f)) {
    source += static_cast<size_t>(Img_Bits(f) * Img_RowWidth(&sp) / 8);
    if (alphaSource) alphaSource += Img_RowWidth(&sp);
    sp.nHeight += sp.nHeight > 0 ? -1 : 1;
  }
  // Item pictures are premultiplied in every mode: an output that keeps alpha gets them
  // composited as such, straight again after.
  const HRESULT hr = call.OnEachPicture([&](BYTE* to) {
    return Img_MixAlpha1Ch(source, alphaSource, to, alpha, &sp, call.props, false, &place.src, &place.dst, call.field);
  });
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::OverlayItem",
                u"###Err### CCGItem::OverlayItem('%ls') - Img_MixAlpha1Ch() FAILED hr = 0x%08X\n",
                m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", static_cast<DWORD>(hr));
    return hr;
  }
  return S_OK;
}

void CCoCharGen::CCGItem::SelectionDraw(const DrawCall& call, const DrawPlace& place) {
  DWORD colour = 0;
  LONG width = 1;
  if (!m_pOwner->EditSelectionGet(m_cbsItemID.m_str, colour, width)) return;
  const int opacity = static_cast<int>(colour >> 24);
  if (call.gpuTarget)
    CCoCharGen::FrameBorderDraw(call.frame, colour, width, opacity / 255.0, &place.dst, 0xF, -1);
  else if (call.pixels)
    Img_DrawBorder(call.pixels, call.props, colour, width, &place.dst, opacity, -1);
}

// ---- the pictures the mix needs ----

HRESULT CCoCharGen::CCGItem::UpdateAlphaPlane(const PIC_PROPS* props) {
  if (!props || !ItemARGB()) return E_UNEXPECTED;
  if (m_nDerivedVersion != m_nPictureVersion) PicturesDrop();
  if (KeepsAlpha(*props)) {
    std::vector<uint8_t>().swap(m_alphaPlane);
    return S_FALSE;
  }
  if (!m_alphaPlane.empty() || GpuPipelineIsOn()) return S_OK;
  const PIC_PROPS picture = ItemPicture();
  const LONG width = picture.nWidth, height = std::abs(picture.nHeight), rowWidth = picture.nRowWidth;
  VX_ASSERT_TEXT_AT(kSource, width <= rowWidth, "szItemSize.cx <= (int)m_picItem.nRowWidth");
  // Sized from the picture itself, so that no row beyond it is read.
  const LONG rows = ((height + 1) & ~1) + 1;
  try {
    m_alphaPlane.assign(static_cast<size_t>(rows) * (rowWidth + 2), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const eCG_ItemType kind = Kind();
  if ((kind == eCGIT_Flash || kind == eCGIT_Image) && XMLParse::PropsBoolGet(Node(), u"img::ignore_alpha", 0)) {
    std::fill(m_alphaPlane.begin(), m_alphaPlane.end(), 255);
    return S_OK;
  }
  const bool straighten = kind == eCGIT_Flash && XMLParse::PropsBoolGet(Node(), u"img::normalize_argb", 0);
  // Rows of the picture's row width, top row first as the picture, each pixel one byte in: the
  // byte before it stands for the transparent pixel left of column 0, which the mix of an odd
  // column (parity 0) starts from. The even row count reads the transparent border row below an
  // odd picture.
  const BYTE* argb = ItemARGB();
  for (LONG y = 0; y < ((height + 1) & ~1); ++y) {
    const BYTE* row = argb + static_cast<size_t>(y) * rowWidth * 4;
    uint8_t* out = m_alphaPlane.data() + static_cast<size_t>(y) * rowWidth + 1;
    for (LONG x = 0; x < width; ++x) out[x] = row[4 * x + 3];
  }
  if (straighten && !m_pbSourceARGB)
    for (LONG y = 0; y < height; ++y) {
      uint8_t* row = m_pixels.data() + (static_cast<size_t>(kBorder + y) * rowWidth + kBorder) * 4;
      UnpremultiplyAlphaRow(row, row, static_cast<size_t>(rowWidth - 2 * kBorder));
    }
  return S_OK;
}

HRESULT CCoCharGen::CCGItem::UpdateMixImage(const PIC_PROPS* props, INT parity) {
  if (!props || m_pixels.empty() || !m_fccMix || !ItemARGB()) return E_UNEXPECTED;
  if (KeepsAlpha(*props) || GpuPipelineIsOn()) return S_FALSE;
  parity = parity ? 1 : 0;
  if (!m_mixImage[parity].empty()) return S_OK;
  const PIC_PROPS picture = ItemPicture();
  PIC_PROPS source{Code(eQvCC_ARGB32), picture.nWidth, std::abs(picture.nHeight), picture.nRowWidth};
  PIC_PROPS target = picture;
  source.nWidth = target.nWidth = MixWidth(picture, m_fccMix, parity);
  if (!Img_IsRGB(m_fccMix)) target.nHeight = std::abs(target.nHeight);
  const LONG height = (std::abs(picture.nHeight) + 1) & ~1;
  source.nHeight = -height;  // top row first
  target.nHeight = target.nHeight < 0 ? -height : height;
  LONG offsets[3], pitches[3];
  bool bottomUp = false;
  if (!Img_PlaneLayout(&target, offsets, pitches, &bottomUp)) return E_INVALIDARG;
  const size_t luma = static_cast<size_t>(pitches[0]) * height;
  const size_t size = Img_IsPlanar(m_fccMix) ? luma + 2 * static_cast<size_t>(pitches[1]) * height : luma;
  try {
    m_mixImage[parity].assign(size, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const BYTE* from = ItemARGB() - (parity == 0 ? 4 : 0);
  const HRESULT hr =
      Img_Convert2(from, m_mixImage[parity].data(), &source, &target, nullptr, nullptr, true, nullptr);
  if (FAILED(hr)) {
    std::vector<uint8_t>().swap(m_mixImage[parity]);
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::UpdateItem", u"###Err### CCGItem::UpdateItem('%ls') - Img_Convert2() FAILED hr = 0x%08X\n",
                m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", static_cast<DWORD>(hr));
    return hr;
  }
  return S_OK;
}

HRESULT CCoCharGen::CCGItem::UpdateScaledImage(const BYTE* source, const PIC_PROPS* sourceProps) {
  if (!source || !sourceProps) return E_INVALIDARG;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::UpdateScaledImage",
              u"CCGItem::UpdateScaledImage(%ls, pSrc=%08X, m_pbItemARGB=0x%08X)\n",
              m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", static_cast<DWORD>(reinterpret_cast<uintptr_t>(source)),
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(ItemARGB())));
  const double aspect = m_cgProps.dblPixelAR > 0 ? m_cgProps.dblPixelAR : m_pOwner->PixelAspectGet();
  const PIC_PROPS picture = ItemPicture();
  const LONG sw = sourceProps->nWidth, sh = std::abs(sourceProps->nHeight);
  if (sw == picture.nWidth && sh == std::abs(picture.nHeight) && sourceProps->nRowWidth == picture.nRowWidth &&
      aspect == 1.0) {
    // The source has the picture's layout: it is drawn in place, its first pixel as far in as the
    // item's own.
    m_pbSourceARGB = source + (static_cast<size_t>(kBorder) * picture.nRowWidth + kBorder) * 4;
    m_nSourceVersion = m_nPictureVersion;
    return S_OK;
  }
  m_pbSourceARGB = nullptr;
  std::fill(m_pixels.begin(), m_pixels.end(), 0);
  RECT from{0, 0, sw, sh};
  RECT to{0, 0, picture.nWidth, std::abs(picture.nHeight)};
  FitRects(from, to);
  const LONG border = PictureBorderWidth();
  const CG_DRECT& indent = m_cgProps.rcIndent;
  to = Grown(Moved(to, CGRound(indent.left), CGRound(indent.top)), -border);
  const bool bigSequence = m_arrImageFrames.size() >= 2 && m_arrImageFrames[0].size.cx > 720 &&
                           m_arrImageFrames[0].size.cy > 625;
  BYTE* inside = m_pixels.data() + (static_cast<size_t>(kBorder) * picture.nRowWidth + kBorder) * 4;
  const PIC_PROPS target{Code(eQvCC_ARGB32), picture.nWidth, picture.nHeight, picture.nRowWidth};
  const HRESULT hr = Img_ConvertScale(source, inside, sourceProps, &target, &from, &to, 0, bigSequence ? 2 : 34);
  VX_ASSERT_HR_AT(kSource, hr);
  if (FAILED(hr)) return hr;
  if (border > 0) {
    to = Grown(to, border);
    const DWORD colour = static_cast<DWORD>(XMLParse::PropsIntGet(Node(), u"img::color", static_cast<INT>(0xFFFFFFFF)));
    Img_DrawBorder(inside, &target, colour, border, &to, static_cast<INT>(colour >> 24), -1);
  }
  ++m_nPictureVersion;
  PicturesDrop();
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::UpdateScaledImage",
              u"CCGItem::UpdateScaledImage(%ls, m_pbItemARGB=0x%08X) - DONE\n", m_cbsItemID.m_str ? m_cbsItemID.m_str : u"",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(ItemARGB())));
  return S_OK;
}
