// Text of the generator's pictures: font descriptions and their logical fonts, and the layout of
// a text node into outlines, measured in its box and, when asked, fitted to the box's height by
// narrowing or widening the wrap width.
#include "DSTL/Old/GDIPlusText.h"

#include <algorithm>
#include <cmath>

#include "Base/VxLog.h"
#include "DSTL/Old/GDIPlusHelpers.h"
#include "XML/XMLProps.h"

namespace GDIHelper {

using namespace Gdiplus;

namespace {

constexpr char kSource[] = "Include\\DSTL\\Old\\GDIPlusHelpers";

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

size_t FindNoCase(std::u16string_view text, std::u16string_view word, bool last) {
  if (word.size() > text.size()) return std::u16string_view::npos;
  size_t found = std::u16string_view::npos;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < word.size() && same; ++k) same = Lower(text[i + k]) == Lower(word[k]);
    if (same) {
      found = i;
      if (!last) break;
    }
  }
  return found;
}

// " WB " style tokens: the text padded with a space on each side, searched without case.
bool HasToken(const WCHAR* text, std::initializer_list<std::u16string_view> tokens) {
  if (!text) return false;
  const std::u16string padded = u" " + std::u16string(text) + u" ";
  for (std::u16string_view t : tokens)
    if (TextHasNoCase(padded, t)) return true;
  return false;
}

const std::u16string_view kStyleWords[4] = {u" Bold", u" Italic", u" Strikeout", u" Underline"};

// Whether the description holds a style word (the last occurrence counts; " Strike" reads as
// " Strikeout").
bool HasStyle(std::u16string_view description, int k) {
  return FindNoCase(description, k == 2 ? u" Strike" : kStyleWords[k], true) != std::u16string_view::npos;
}

// A tri-state attribute as FontNameSetStyle's flag: 1 on, 0 off, -1 keep.
int TriState(CoXMLNode* node, const WCHAR* name) {
  const INT v = XMLParse::PropsTriStateGet(node, name, -1);
  return v > 0 ? 1 : v == 0 ? 0 : -1;
}

}  // namespace

bool TextHasNoCase(std::u16string_view text, std::u16string_view word) {
  return FindNoCase(text, word, false) != std::u16string_view::npos;
}

bool TextIsNoCase(std::u16string_view text, std::u16string_view word) {
  return text.size() == word.size() && TextHasNoCase(text, word);
}

void FontNameSetStyle(std::u16string* description, int bold, int italic, int strikeout, int underline) {
  if (!description) return;
  if (description->empty()) *description = u"Arial";
  const int wanted[4] = {bold, italic, strikeout, underline};
  bool on[4];
  size_t faceEnd = description->size();
  for (int k = 0; k < 4; ++k) {
    on[k] = HasStyle(*description, k);
    const size_t first = FindNoCase(*description, k == 2 ? u" Strike" : kStyleWords[k], false);
    if (first != std::u16string::npos) faceEnd = std::min(faceEnd, first);
    if (wanted[k] >= 0) on[k] = wanted[k] > 0;
  }
  std::u16string out = description->substr(0, faceEnd);
  for (int k = 0; k < 4; ++k)
    if (on[k]) out += kStyleWords[k];
  *description = out;
}

void FontNameToLogFont(const WCHAR* description, double points, LOGFONTW* logFont) {
  if (!logFont) return;
  *logFont = LOGFONTW{};
  const std::u16string text = description && *description ? description : u"Arial";
  const LONG height = -static_cast<LONG>(std::lround(points * 96.0 / 72.0));
  logFont->lfHeight = height ? height : -20;
  logFont->lfWeight = HasStyle(text, 0) ? FW_BOLD : FW_NORMAL;
  logFont->lfItalic = HasStyle(text, 1) ? 1 : 0;
  logFont->lfStrikeOut = HasStyle(text, 2) ? 1 : 0;
  logFont->lfUnderline = HasStyle(text, 3) ? 1 : 0;
  logFont->lfCharSet = DEFAULT_CHARSET;
  logFont->lfQuality = 6;  // natural ClearType
  size_t faceEnd = text.size();
  for (int k = 0; k < 4; ++k) {
    const size_t at = FindNoCase(text, k == 2 ? u" Strike" : kStyleWords[k], false);
    if (at != std::u16string::npos) faceEnd = std::min(faceEnd, at);
  }
  const size_t n = std::min<size_t>(faceEnd, LF_FACESIZE - 1);
  std::copy_n(text.data(), n, logFont->lfFaceName);
}

namespace {

// The text's font: the description's face among the installed families with the em size, or the
// generic sans-serif family when the face or its style is missing.
struct TextFont {
  FontFamily family;
  INT style = FontStyleRegular;
  REAL em = 0;
};

TextFont MakeFont(const LOGFONTW& log, double em) {
  TextFont font;
  font.style = (log.lfWeight > 500 ? FontStyleBold : 0) | (log.lfItalic ? FontStyleItalic : 0) |
               (log.lfUnderline ? FontStyleUnderline : 0) | (log.lfStrikeOut ? FontStyleStrikeout : 0);
  font.family = FontFamily(log.lfFaceName);
  if (font.family.GetLastStatus() != Ok ||
      !font.family.IsStyleAvailable(font.style & (FontStyleBold | FontStyleItalic)))
    font.family = *FontFamily::GenericSansSerif();
  font.em = REAL(em);
  return font;
}

// The string format of the node's "format", "word-break" and "trimming".
void ReadFormat(CoXMLNode* node, StringFormat* format, bool* wrap, bool* singleLine, bool* trailing, bool* noTab) {
  const WCHAR* f = XMLParse::PropsStrGetBuf(node, u"format");
  INT flags = 0;
  *trailing = HasToken(f, {u" MTS ", u"MEASURE-TRAILING-SPACE"});
  if (*trailing) flags |= StringFormatFlagsMeasureTrailingSpaces;
  if (HasToken(f, {u" VERT ", u"VERTICAL"})) flags |= StringFormatFlagsDirectionVertical;
  if (HasToken(f, {u" RTL ", u"RIGNT-TO-LEFT"})) flags |= StringFormatFlagsDirectionRightToLeft;
  const int wordBreak = TriState(node, u"word-break");
  *wrap = wordBreak > 0 || (wordBreak < 0 && HasToken(f, {u" WB ", u"WORD-BREAK"}));
  if (!*wrap) flags |= StringFormatFlagsNoWrap;
  *singleLine = XMLParse::PropsBoolGet(node, u"single-line", 0) || HasToken(f, {u" SL ", u"SINGLE-LINE"});
  *noTab = HasToken(f, {u" NO-TAB "});
  format->SetFormatFlags(flags);
  const WCHAR* t = XMLParse::PropsStrGetBuf(node, u"trimming");
  StringTrimming trimming = StringTrimmingNone;
  if (HasToken(t, {u" ELL-CHAR ", u"ELLIPSIS-CHAR"})) trimming = StringTrimmingEllipsisCharacter;
  else if (HasToken(t, {u" ELL-WORD ", u"ELLIPSIS-WORD"})) trimming = StringTrimmingEllipsisWord;
  else if (HasToken(t, {u" PATH ", u" ELL-PATH ", u"ELLIPSIS-PATH"})) trimming = StringTrimmingEllipsisPath;
  else if (t && TextIsNoCase(t, u"WORD")) trimming = StringTrimmingWord;
  else if (t && TextIsNoCase(t, u"CHAR")) trimming = StringTrimmingCharacter;
  format->SetTrimming(trimming);
}

// Sixteen tab stops of "tab-stop" underscore widths.
void SetTabStops(CoXMLNode* node, const TextFont& font, StringFormat* format) {
  GraphicsPath scratch;
  RectF one, two;
  scratch.AddString(u"_", -1, &font.family, font.style, font.em, PointF(0, 0), format);
  scratch.GetBounds(&one);
  scratch.AddString(u"__", -1, &font.family, font.style, font.em, PointF(0, 0), format);
  scratch.GetBounds(&two);
  const REAL tab = REAL(XMLParse::PropsIntGet(node, u"tab-stop", 8) * (two.Width - one.Width));
  REAL stops[16];
  std::fill_n(stops, 16, tab);
  format->SetTabStops(0, 16, stops);
}

// One step of the fitting search: the passes left, the height left over, the size tried, the
// bounds measured and the share to try next between its limits.
void FitTrace(int passes, double diff, double width, double height, const RectF& bounds, double s, double low,
              double high) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "GDIPlusHelpers::DrawText",
              u"GDIPlusHelpers::DrawText() Cicle:%d Diff:%0.3f SIZE:%.2f x %.2f Bounds:%.2f x %.2f Scale:%.3f "
              u"[%.3f - %.3f] (Fit:%.2f x %.2f)\n",
              passes, diff, width, height, double(bounds.Width), double(bounds.Height), s, low, high, width, height);
}

// The text's box: measured from the origin, or in the box width and, with a box height, searched
// for the wrap width whose height fits it.
RectF Measure(const std::u16string& text, const Font& font, const StringFormat& format, const SIZE& box, bool wrap,
              int fitCount) {
  Bitmap scratch(128, 128);
  Graphics g(&scratch);
  RectF bounds;
  if (box.cx <= 0 || !wrap) {
    g.MeasureString(text.c_str(), -1, &font, RectF(0, 0, 0, 0), &format, &bounds);
    return bounds;
  }
  g.MeasureString(text.c_str(), -1, &font, RectF(0, 0, REAL(box.cx + 1), 0), &format, &bounds);
  if (box.cy <= 0 || (bounds.Width < box.cx && bounds.Height <= box.cy)) return bounds;
  const double r = bounds.Height / box.cy;
  double low = box.cy > bounds.Height ? r : 1, high = box.cy > bounds.Height ? 1 : r;
  double s = (low + high) / 2, diff = box.cy - bounds.Height;
  int passes = fitCount;
  FitTrace(passes, diff, box.cx, box.cy, bounds, s, low, high);
  while ((passes > 0 || diff < 0) && box.cy * s > 0 && std::fabs(diff) > 5 && high - low > 0.001) {
    const double triedWidth = box.cx * s, triedHeight = box.cy * s;
    g.MeasureString(text.c_str(), -1, &font, RectF(0, 0, REAL(triedWidth), 0), &format, &bounds);
    diff = triedHeight - bounds.Height;
    if (triedHeight > bounds.Height) {
      high = s;
      s = (s + low) / 2;
    } else {
      low = s;
      s = (s + high) / 2;
    }
    --passes;
    FitTrace(passes, diff, triedWidth, triedHeight, bounds, s, low, high);
  }
  return bounds;
}

// The text line by line, each line's rectangle moved down by the spaced pitch: as GDI+ strings, or
// recorded through GDI in the font at 16 times its size.
void AddLines(const std::u16string& text, const TextFont& font, const StringFormat& format, const Font& gdipFont,
              bool forceGdi, double spacing, int align, GraphicsPath* path, const RectF& bounds, RectF* layoutBox) {
  HDC dc = nullptr;
  HFONT gdiFont = nullptr;
  if (forceGdi) {
    dc = CreateCompatibleDC(nullptr);
    LOGFONTW big{};
    gdipFont.GetLogFontW(nullptr, &big);
    big.lfHeight *= 16;
    gdiFont = CreateFontIndirectW(&big);
  }
  const UINT16 emHeight = font.family.GetEmHeight(font.style);
  const double lineHeight = font.em * font.family.GetLineSpacing(font.style) / (emHeight ? emHeight : 1);
  RectF rect = bounds;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    rect.Height = REAL(rect.Height + (spacing - 1) * lineHeight);
    const std::u16string line = text.substr(start, end - start);
    if (forceGdi) GdiTextToPath(dc, gdiFont, line.c_str(), path, &rect, align, lineHeight * 0.125);
    else path->AddString(line.c_str(), -1, &font.family, font.style, font.em, rect, &format);
    rect.Y = REAL(rect.Y + lineHeight * spacing);
    start = end + 1;
  }
  if (layoutBox) {
    layoutBox->Height = rect.Height;
    if (forceGdi) layoutBox->Width = std::max(layoutBox->Width, rect.Width);
  }
  if (dc) DeleteDC(dc);
  if (gdiFont) DeleteObject(gdiFont);
}

// The text written in a Windows code page ("*" for each character the page lacks) and read back;
// unchanged when the page is unknown here.
std::u16string TextThroughCodePage(const std::u16string& text, UINT codePage) {
  if (text.empty()) return text;
  // The Unicode pages take no replacement character; they carry every character anyway.
  const bool unicode = codePage == CP_UTF8 || codePage == CP_UTF7;
  const char star = '*';
  const int length = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, unicode ? nullptr : &star, nullptr);
  if (bytes <= 0) return text;
  std::string narrow(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(codePage, 0, text.data(), length, narrow.data(), bytes, unicode ? nullptr : &star, nullptr) !=
      bytes)
    return text;
  const int chars = MultiByteToWideChar(codePage, 0, narrow.data(), bytes, nullptr, 0);
  if (chars <= 0) return text;
  std::u16string back(static_cast<size_t>(chars), u'\0');
  if (MultiByteToWideChar(codePage, 0, narrow.data(), bytes, back.data(), chars) != chars) return text;
  return back;
}

// Whether a text's layout fits a bitmap. Unless the text is fitted into a box (scaled) or turned,
// its picture is as large as its layout, and one longer than a bitmap's longest side is never
// drawn: its outlines are not made then, as they would take time in proportion to the text.
static_assert(Bitmap::kMaxSide == kCGItemSideMax, "a text's bound is the item's");
bool FitsBitmap(const RectF& bounds) { return bounds.Width <= Bitmap::kMaxSide && bounds.Height <= Bitmap::kMaxSide; }

// The layout of a long text grows with its length: its beginnings, each twice as long as the one
// before, are measured until one no longer fits, so that a text far too long costs about as much
// as the part of it that would fit, and no layout is long enough to overflow pango's units.
bool BeginningFitsBitmap(const std::u16string& text, const Font& font, const StringFormat& format, const SIZE& box,
                         bool wrap) {
  constexpr size_t kFirstBeginning = 4096;
  for (size_t length = kFirstBeginning; length < text.size(); length *= 2) {
    const bool halfPair = text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF;
    const size_t cut = halfPair ? length - 1 : length;
    if (!FitsBitmap(Measure(text.substr(0, cut), font, format, box, wrap, 0))) return false;
  }
  return true;
}

}  // namespace

TextSizes TextSizesGet(CoXMLNode* node, int frameHeight) {
  TextSizes sizes;
  sizes.points = XMLParse::PropsDoubleGet(node, u"font-size", 0);
  sizes.em = XMLParse::PropsDoubleGet(node, u"font-height", sizes.points != 0 ? sizes.points * 96.0 / 72.0 : 0);
  if (sizes.em == 0)
    sizes.em = XMLParse::PropsDoubleGet(node, u"size", 1) * (frameHeight > 0 ? frameHeight : 576) * 0.9 / 24;
  return sizes;
}

bool TextSizesAllowed(const TextSizes& sizes) {
  constexpr double kEmMax = kCGFontSizeMax * 96.0 / 72.0;
  return std::isfinite(sizes.points) && std::isfinite(sizes.em) && sizes.points >= 0 &&
         sizes.points <= kCGFontSizeMax && sizes.em >= 0 && sizes.em <= kEmMax;
}

HRESULT DrawTextW(const WCHAR* textIn, CoXMLNode* node, const SIZE* box, int align, GraphicsPath* path,
                  RectF* layoutBox, int fitCount, int frameHeight) {
  if (!path || !box) return E_INVALIDARG;
  std::u16string text = textIn && *textIn ? textIn : u" ";
  const WCHAR* face = XMLParse::PropsStrGetBuf(node, u"face", XMLParse::PropsStrGetBuf(node, u"font"));
  std::u16string description = face ? face : u"";
  FontNameSetStyle(&description, TriState(node, u"bold"), TriState(node, u"italic"), TriState(node, u"strikeout"),
                   TriState(node, u"underline"));
  const TextSizes sizes = TextSizesGet(node, frameHeight);
  if (!TextSizesAllowed(sizes)) return ZR_E_OUT_OF_RANGE;
  LOGFONTW log;
  FontNameToLogFont(description.c_str(), sizes.points, &log);
  const TextFont font = MakeFont(log, sizes.em);

  StringFormat format;
  bool wrap = false, singleLine = false, trailing = false, noTab = false;
  ReadFormat(node, &format, &wrap, &singleLine, &trailing, &noTab);
  if (trailing && text.find(u'\n') != std::u16string::npos) text += u"  ";
  if (singleLine) std::replace_if(text.begin(), text.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u' ');
  const WCHAR* style = XMLParse::PropsStrGetBuf(node, u"style", u"");
  const bool upper = XMLParse::PropsBoolGet(node, u"uppercase", 0) || TextIsNoCase(style ? style : u"", u"uppercase");
  const bool lower = XMLParse::PropsBoolGet(node, u"lowercase", 0) || TextIsNoCase(style ? style : u"", u"lowercase");
  for (char16_t& c : text) {
    if (upper) c = static_cast<char16_t>(std::towupper(c));
    else if (lower) c = static_cast<char16_t>(std::towlower(c));
  }
  format.SetAlignment((align & eCGA_Left) ? StringAlignmentNear : (align & eCGA_Right) ? StringAlignmentFar : StringAlignmentCenter);
  format.SetLineAlignment((align & eCGA_Top) ? StringAlignmentNear : (align & eCGA_Bottom) ? StringAlignmentFar : StringAlignmentCenter);
  if (!noTab) SetTabStops(node, font, &format);
  if (!text.empty() && text.back() == u'\n') text += u'\n';
  if (const INT codePage = XMLParse::PropsIntGet(node, u"codepage", -1); codePage >= 0)
    text = TextThroughCodePage(text, static_cast<UINT>(codePage));

  const Font gdipFont(&font.family, font.em, font.style, UnitPixel);
  const bool sizedByLayout = !(box->cx > 0 && box->cy > 0) && XMLParse::PropsIntGet(node, u"rotate", 0) == 0;
  if (sizedByLayout && !BeginningFitsBitmap(text, gdipFont, format, *box, wrap)) return ZR_E_TEXT_TOO_LARGE;
  RectF bounds = Measure(text, gdipFont, format, *box, wrap, fitCount);
  if (sizedByLayout && !FitsBitmap(bounds)) return ZR_E_TEXT_TOO_LARGE;
  bounds.X = bounds.Y = 0;
  if (layoutBox) *layoutBox = bounds;
  bounds.Width += 1;
  const double spacing = XMLParse::PropsDoubleGet(node, u"line-spacing", 1);
  const bool forceGdi = XMLParse::PropsBoolGet(node, u"force_gdi", 0) != 0;
  const FontFamily named(log.lfFaceName);
  if ((named.GetLastStatus() != Ok && !forceGdi) || XMLParse::PropsBoolGet(node, u"use-glyph", 0)) {
    // Glyph by glyph, at the size "font-size" gives.
    GlyphOutlineText glyphs;
    glyphs.SetFont(log);
    RectF took;
    glyphs.AddText(path, text.c_str(), RectF(0, 0, wrap ? bounds.Width : 0, bounds.Height), &took);
    if (layoutBox) *layoutBox = took;
    return S_OK;
  }
  if (!forceGdi && spacing == 1) {
    path->AddString(text.c_str(), -1, &font.family, font.style, font.em, bounds, &format);
    return S_OK;
  }
  AddLines(text, font, format, gdipFont, forceGdi, spacing, align, path, bounds, layoutBox);
  return S_OK;
}

}  // namespace GDIHelper
