// Text and graphics items: the description measured and drawn by the generator's GDI+ drawing.
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "CGItem.h"
#include "DSTL/Old/GDIPlusHelpers.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLProps.h"

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
constexpr DWORD kDefaultTextColor = 0xFFFFFFFF;
const RECT kNoIndent{0, 0, 0, 0};
const RECT kBorders{Item::kBorder, Item::kBorder, Item::kBorder, Item::kBorder};

LONG Rounded(double value) { return static_cast<LONG>(std::lround(value)); }

// Sets an attribute for as long as the object lives and removes it again; nothing when it is
// present already or the value is empty.
class AttrOnLoan {
 public:
  AttrOnLoan(CoXMLNode* node, LPCWSTR name, const std::u16string& value) : m_node(node), m_name(name) {
    if (value.empty() || XMLParse::PropsStrGetBuf(node, name)) return;
    XMLParse::PropsStringSet(node, name, value.c_str(), true, false);
    m_set = true;
  }
  ~AttrOnLoan() {
    if (m_set) XMLParse::NodeAttrRemove(m_node, m_name);
  }
  AttrOnLoan(const AttrOnLoan&) = delete;
  AttrOnLoan& operator=(const AttrOnLoan&) = delete;

 private:
  CoXMLNode* m_node;
  LPCWSTR m_name;
  bool m_set = false;
};

}  // namespace

bool Item::WordBreakGet(CoXMLNode* element) {
  return element && element->NameIs(u"text") && (CCoCharGen::TextFlagsGet(element) & eCGDT_WORDBREAK);
}

HRESULT Item::InitGraphics_or_Text(CCGItem* parent) {
  Close(u"InitGraphics_or_Text");
  const HRESULT hr = UpdateGraphics_or_Text(false, parent);
  m_rtAvgFrame = 0;
  m_dblFps = 0;
  m_nFrames = 1;
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::InitGraphics_or_Text",
                u"###Err### CCGItem::InitGraphics_or_Text('') - UpdateGraphics() FAILED hr = %08X\n",
                static_cast<DWORD>(hr));
    KindSet(eCGIT_Empty);
    return hr == ZR_E_TEXT_TOO_LARGE ? hr : S_FALSE;
  }
  SizeFromContent();
  // The picture is of this size: a size set before the first frame makes it again.
  m_szBuilt = {CGRound(m_cgProps.szItem.cx), CGRound(m_cgProps.szItem.cy)};
  VX_TRACE_AT(kSource, eVxLL_Info, "CCGItem::InitGraphics_or_Text",
              u"CCGItem::InitGraphics_or_Text() - DONE (Size:%d x %d)\n", static_cast<INT>(Rounded(m_cgProps.szItem.cx)),
              static_cast<INT>(Rounded(m_cgProps.szItem.cy)));
  m_nPictureIndex = -1;
  KindSet(DescriptionChildGet(Node(), u"text").Peek() ? eCGIT_Text : eCGIT_Graphics);
  return S_OK;
}

HRESULT Item::UpdateGraphics_or_Text(bool autoSize, CCGItem* parent) {
  const CG_DRECT& dIndent = m_cgProps.rcIndent;
  const RECT indent{Rounded(dIndent.left), Rounded(dIndent.top), Rounded(dIndent.right), Rounded(dIndent.bottom)};
  XMLNodePtr element = DescriptionChildGet(Node(), u"graphics");
  if (!element.Peek()) element = DescriptionChildGet(Node(), u"text");
  CoXMLNode* node = element.Peek();
  if (!node) return E_INVALIDARG;
  const bool text = node->NameIs(u"text");
  const bool ownFace = XMLParse::PropsStrGetBuf(node, u"face") || XMLParse::PropsStrGetBuf(node, u"font");
  const AttrOnLoan face(node, u"face", text && !ownFace ? FontGet(parent) : std::u16string());
  if (m_pOwner->Settings().Bool(u"text.force_gdi", false)) XMLParse::PropsStringSet(node, u"force_gdi", u"1", true, true);
  autoSize = XMLParse::PropsBoolGet(node, u"auto-size", autoSize ? 1 : 0) != 0;
  // The wrap width is the item's inner width; the indent goes around the drawing.
  const LONG wrapWidth = WordBreakGet(node) ? static_cast<LONG>(m_cgProps.szItem.cx) - indent.left - indent.right : 0;
  // An item of a size of its own is drawn into its inner box.
  const CG_DSIZE given = m_cgProps.szItem;
  const SIZE box = !autoSize && given.cx > 0 && given.cy > 0
                       ? SIZE{static_cast<LONG>(given.cx) - indent.left - indent.right,
                              static_cast<LONG>(given.cy) - indent.top - indent.bottom}
                       : SIZE{0, 0};
  SIZE content{0, 0};
  if (const HRESULT hr = GraphicsDraw(node, wrapWidth > 0 ? wrapWidth : 0, box, &content); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::UpdateGraphics",
                u"###Err### CCGItem::UpdateGraphics('%s') - GDIHelper::GetGraphicBitmap_ARGB32() FAILED hr = %08X\n",
                m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", static_cast<DWORD>(hr));
    m_arrImageFrames.clear();
    return hr;
  }
  // A group keeps the content size its layout gave; its drawing is only the background.
  if (m_szOriginal.cx == 0 || m_szOriginal.cy == 0 || Members().empty()) m_szOriginal = content;
  const SIZE measured{content.cx + indent.left + indent.right, content.cy + indent.top + indent.bottom};
  m_szMeasured = measured;
  CG_DSIZE& size = m_cgProps.szItem;
  if (autoSize || size.cx == 0 || size.cy == 0) size = {static_cast<double>(measured.cx), static_cast<double>(measured.cy)};
  m_nPictureIndex = -1;
  return S_OK;
}

HRESULT Item::GraphicsDraw(CoXMLNode* element, LONG wrapWidth, SIZE box, SIZE* measured) {
  const double pixelAspect = m_cgProps.dblPixelAR > 0 ? m_cgProps.dblPixelAR : m_pOwner->PixelAspectGet();
  const int frameHeight = static_cast<int>(std::labs(m_pOwner->m_format.nHeight));
  // Measures at the natural size or fitted into the box; with `part` draws only that part of it.
  const auto draw = [&](bool fit, PIC_PROPS& props, BYTE* buffer, const RECT* part = nullptr, bool* blank = nullptr) {
    const LONG drawnWidth = part ? part->right - part->left : box.cx;
    props = fit ? PIC_PROPS{kCGFourCC_ARGB32, box.cx, box.cy, RowWidthGet(drawnWidth)} : PIC_PROPS{0, wrapWidth, 0, 0};
    // A clock, counter or timecode text draws the text it shows now, not its format.
    const WCHAR* shown = m_bTextSet && element->NameIs(u"text") ? m_strText.c_str() : nullptr;
    return GDIHelper::GetGraphics_ARGB32(element, nullptr, shown, kNoIndent, kBorders, &props, buffer, pixelAspect,
                                         m_cgProps.eScale, m_cgProps.eAlign, kRowAlign, GetInheritedColor(), true,
                                         frameHeight, part, blank);
  };
  PIC_PROPS props{};
  bool blank = false;
  if (const HRESULT hr = draw(false, props, nullptr, nullptr, &blank); FAILED(hr)) return hr;
  *measured = {props.nWidth, static_cast<LONG>(std::labs(props.nHeight))};
  bool fit = box.cx > 0 && box.cy > 0;
  if (fit && FAILED(draw(true, props, nullptr))) return E_FAIL;
  const LONG width = props.nWidth, height = std::labs(props.nHeight);
  if (width <= 0 || height <= 0) {
    PictureTake(nullptr, 0, 0, 0);
    return S_OK;
  }
  const RECT part = PictureWindowFor({width, height});
  const bool windowed = part.left != 0 || part.top != 0 || part.right != width || part.bottom != height;
  // A part of a picture at its natural size is drawn as the picture fitted into that size.
  if (windowed && !fit) box = {width, height}, fit = true;
  const LONG partWidth = part.right - part.left, partHeight = part.bottom - part.top;
  if (blank) {
    // Nothing to draw (an empty text): the picture is clear at its size.
    PictureTake(nullptr, 0, partWidth, partHeight);
  } else {
    const LONG rows = partHeight + 2 * kBorder, stride = (windowed ? RowWidthGet(partWidth) : props.nRowWidth) * 4;
    try {
      std::vector<BYTE> bottomUp(static_cast<size_t>(stride) * rows);
      if (const HRESULT hr = draw(fit, props, bottomUp.data(), windowed ? &part : nullptr); FAILED(hr)) return hr;
      // The drawing's rows are bottom first: read from the top row upward, inside the borders.
      const BYTE* top = bottomUp.data() + static_cast<size_t>(stride) * (rows - 1 - kBorder) + kBorder * 4;
      PictureTake(top, -stride, partWidth, partHeight);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  if (windowed) m_window = PictureWindow{{width, height}, part};
  return S_OK;
}

LONG Item::TextHeightAt(LONG width, const CG_ITEM_PROPS_INT& props) const {
  const XMLNodePtr element = DescriptionChildGet(Node(), u"text");
  CoXMLNode* node = element.Peek();
  VX_ASSERT_TEXT_AT(kSource, node, "pNode");
  const CG_DRECT& in = props.rcIndent;
  const RECT indent{Rounded(in.left), Rounded(in.top), Rounded(in.right), Rounded(in.bottom)};
  const LONG wrap = width - indent.left - indent.right;
  if (!node || wrap <= 0) return 0;
  const bool ownFace = XMLParse::PropsStrGetBuf(node, u"face") || XMLParse::PropsStrGetBuf(node, u"font");
  const AttrOnLoan face(node, u"face", ownFace ? std::u16string() : FontGet(nullptr));
  const double pixelAspect = props.dblPixelAR > 0 ? props.dblPixelAR : m_pOwner->PixelAspectGet();
  PIC_PROPS measured{0, wrap, 0, 0};
  if (FAILED(GDIHelper::GetGraphics_ARGB32(node, nullptr, nullptr, kNoIndent, kBorders, &measured, nullptr, pixelAspect,
                                           props.eScale, props.eAlign, kRowAlign, kDefaultTextColor, true,
                                           static_cast<int>(std::labs(m_pOwner->m_format.nHeight)))))
    return 0;
  const LONG height = std::labs(measured.nHeight);
  return height > 0 ? height + indent.top + indent.bottom : 0;
}

namespace {

bool IsSubtitlesText(CoXMLNode* text) {
  const LPCWSTR type = XMLParse::PropsStrGetBuf(text, u"type");
  return type && _wcsicmp(type, u"subtitles") == 0;
}

}  // namespace

HRESULT Item::SubtitleStep(REFERENCE_TIME time, bool& changed) {
  const XMLNodePtr element = DescriptionChildGet(Node(), u"text");
  CoXMLNode* text = element.Peek();
  if (!text || !IsSubtitlesText(text)) return S_OK;
  const double speed = m_dblSpeed == 0 ? 1.0 : m_dblSpeed;
  const LONGLONG at = XMLParse::PropsIntGet(text, u"time-offset", 0) * 10000LL + std::llround(time * speed);
  CComBSTR entry;
  int bold = 0, italic = 0;
  const bool shown = m_timedText.GetTextForShow(at, &entry, &bold, &italic);
  std::u16string current;
  MarkupToText(text, current);
  // As the element reads back: the entry's line feeds are line breaks there.
  std::u16string wanted;
  for (const char16_t* c = shown && entry.m_str ? entry.m_str : u""; *c; ++c) {
    if (*c == u'\n') wanted += u'\r';
    wanted += *c;
  }
  if (wanted == current) return wanted.empty() ? S_FALSE : S_OK;
  if (const HRESULT hr = CCoCharGen::TextContentSet(text, wanted); FAILED(hr)) return hr;
  changed = true;
  if (wanted.empty()) {
    PictureTake(nullptr, 0, 0, 0);
    return S_FALSE;
  }
  SubtitleStyleSet(text, bold, italic);
  // A text at its own size is measured again; the others are drawn into their box.
  if (m_cgProps.eScale == eCGS_NoScale) return UpdateGraphics_or_Text(true, m_pItemGroup);
  return S_OK;
}

// The entry's bold and italic styles written into the text's font description.
void Item::SubtitleStyleSet(CoXMLNode* text, int bold, int italic) {
  const LPCWSTR name = XMLParse::PropsStrGetBuf(text, u"face") ? u"face" : u"font";
  const LPCWSTR own = XMLParse::PropsStrGetBuf(text, name);
  const std::u16string before = own ? own : FontGet(m_pItemGroup);
  std::u16string after = before;
  GDIHelper::FontNameSetStyle(&after, bold, italic, -1, -1);
  if (after != before) XMLParse::PropsStringSet(text, name, after.c_str(), true, false);
}

bool Item::HasContent() const {
  if (Kind() != eCGIT_Text) return true;
  const XMLNodePtr element = DescriptionChildGet(Node(), u"text");
  if (!element.Peek() || !IsSubtitlesText(element.Peek())) return true;
  std::u16string current;
  MarkupToText(element.Peek(), current);
  return !current.empty();
}
