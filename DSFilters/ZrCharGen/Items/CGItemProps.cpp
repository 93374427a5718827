/*
 * Converts an item's properties between three forms: XML attributes and text, the public record of
 * whole numbers, and the internal record of doubles. CGPropsRead and CGPropsWrite both go through
 * the public record, so values pass its rounding, while fields it lacks are handled on the
 * internal record directly. Enumerations are matched by their position in the name tables, and
 * indents have a text and an element form. The rest is arithmetic for items in motion and for
 * picture buffers: values stepped toward a target, where a step of 0 means at rest, and sizes that
 * include a margin around the pixels.
 */
#include "CGItemProps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "Base/VxColors.h"
#include "Base/VxLog.h"
#include "XML/XMLProps.h"

namespace {

// In these tables a name's position is its enumeration value, so a new or moved name must match
// the enumeration. The first name also stands in for values out of range.
constexpr LPCWSTR kPlayModes[] = {u"loop", u"onetime", u"onetime-hide"};
constexpr LPCWSTR kInterlaces[] = {u"auto", u"top", u"bottom", u"progressive"};
constexpr LPCWSTR kScales[] = {u"fit-ar", u"exact-fit", u"no-scale", u"shrink-to-fit", u"shrink-to-fit-ar", u"cover-ar",
                               u"text-scale"};
constexpr LPCWSTR kMoveTypes[] = {u"linear", u"accel-both", u"accel-start", u"accel-stop"};
constexpr LPCWSTR kTextTypes[] = {u"text",      u"date-time",    u"timecode", u"timecode-ndf", u"frame-time",
                                  u"subtitles", u"frame-number", u"counter",  u"timer",        u"stopwatch"};
// Indexed by the alignment bits (1 left, 2 right, 4 top, 8 bottom, 16 safe area).
constexpr LPCWSTR kAligns[] = {
    u"center", u"left", u"right", u"!!! right-left", u"top", u"top-left", u"top-right", u"!!! top-right-left",
    u"bottom", u"bottom-left", u"bottom-right", u"!!! unused", u"!!! unused", u"!!! unused", u"!!! unused", u"auto",
    u"safe-center", u"safe-left", u"safe-right", u"!!! right-left", u"safe-top", u"safe-top-left", u"safe-top-right",
    u"!!! top-right-left", u"safe-bottom", u"safe-bottom-left", u"safe-bottom-right", u"default"};

struct NameTable {
  const LPCWSTR* names;
  size_t count;
};
template <size_t N>
constexpr NameTable Table(const LPCWSTR (&names)[N]) {
  return {names, N};
}
// Align leaves the switch and shares the final return, so a value outside the enumeration gets the
// alignment table as well.
NameTable TableOf(eCGNames table) {
  switch (table) {
    case eCGNames::PlayMode: return Table(kPlayModes);
    case eCGNames::Interlace: return Table(kInterlaces);
    case eCGNames::Scale: return Table(kScales);
    case eCGNames::MoveType: return Table(kMoveTypes);
    case eCGNames::TextType: return Table(kTextTypes);
    case eCGNames::Align: break;
  }
  return Table(kAligns);
}

// An absent attribute leaves `value` as it was, so a partial element changes only what it names.
template <class E>
void EnumAttrRead(CoXMLNode* node, LPCWSTR name, eCGNames table, E& value) {
  if (LPCWSTR text = XMLParse::PropsStrGetBuf(node, name)) CGEnumRead(table, text, value);
}

void TextSet(CoXMLNode* node, LPCWSTR name, const std::u16string& text) {
  node->AttrStringSet(XMLParse::XMLName(name), text.c_str(), true);
}

// The record's indent: its text wins; the element is read only when the text is absent or does
// not parse.
void IndentRead(CoXMLNode* cgProps, LPCWSTR name, CG_DRECT& rect, CG_DSIZE reference, BYTE& forBg) {
  if (LPCWSTR text = XMLParse::PropsStrGetBuf(cgProps, name); text && SUCCEEDED(IndentTextParse(text, rect, reference)))
    return;
  IndentNodeRead(cgProps, name, rect, reference, &forBg);
}

void SpaceSkip(LPCWSTR& p) {
  while (*p == u' ' || *p == u'\t') ++p;
}

// Up to four numbers separated by commas, each with whether it is a percentage; the count read.
struct SideValue {
  double number = 0;
  bool percent = false;
};
// Stops at the first thing that is not a number and keeps what came before: "10,abc" gives one
// value, and "5%, 10" gives two, the first a percentage. Text after the last value read is ignored
// rather than refused. Null or empty text gives 0, which SidesFromValues turns into a failure.
int ValuesParse(LPCWSTR text, SideValue (&values)[4]) {
  if (!text) return 0;
  int count = 0;
  LPCWSTR p = text;
  while (count < 4) {
    SpaceSkip(p);
    WCHAR* end = nullptr;
    const double number = wcstod(p, &end);
    if (end == p) break;
    values[count].number = number;
    values[count].percent = *end == u'%';
    ++count;
    p = end + (*end == u'%' ? 1 : 0);
    SpaceSkip(p);
    if (*p != u',') break;
    ++p;
  }
  return count;
}

// The sides (left, top, right, bottom) by the count of values: all, horizontal and vertical,
// horizontal top bottom, or each.
bool SidesFromValues(int count, const SideValue (&v)[4], SideValue (&sides)[4]) {
  // "10,20,30" gives left 10, top 20, right 10, bottom 30. This order must match what IndentToText
  // writes.
  switch (count) {
    case 1: sides[0] = sides[1] = sides[2] = sides[3] = v[0]; return true;
    case 2: sides[0] = sides[2] = v[0], sides[1] = sides[3] = v[1]; return true;
    case 3: sides[0] = sides[2] = v[0], sides[1] = v[1], sides[3] = v[2]; return true;
    case 4: std::copy(v, v + 4, sides); return true;
    default: return false;
  }
}

// Without a reference a percentage falls back to its bare number: "10%" is 20 of 200, but 10 when
// the reference is 0.
double SideResolve(const SideValue& side, double reference) {
  return side.percent && reference != 0 ? reference * side.number / 100.0 : side.number;
}

// A value written in an indent text: whole numbers without their point.
std::u16string SideText(double value, double reference) {
  std::u16string text = CGMeasureText(value, reference);
  // Only plain numbers lose their ".0", so 12 is written "12". A percentage ends in its sign and
  // keeps its three decimals.
  if (reference == 0 && text.size() > 2 && text.compare(text.size() - 2, 2, u".0") == 0) text.resize(text.size() - 2);
  return text;
}

}  // namespace

// Three decimals with trailing zeros removed, but one digit kept after the point: 1.5 gives "1.5"
// and 2 gives "2.0". A tiny negative such as -0.0004 rounds to "-0.000", is cut to "-0.0" and
// comes out as "0.0".
std::u16string CGNumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out(text);
  while (out.size() > 1 && out.back() == '0' && out[out.size() - 2] != '.') out.pop_back();
  if (out == "-0.0") out = "0.0";
  return std::u16string(out.begin(), out.end());
}

// With a reference the value is written as its percentage: 50 of 200 is "25.000%".
std::u16string CGMeasureText(double value, double reference) {
  if (reference == 0) return CGNumberText(value);
  char text[64];
  std::snprintf(text, sizeof text, "%.03f%%", value * 100.0 / reference);
  return std::u16string(text, text + std::strlen(text));
}

// `value` and `end` are untouched on failure, so callers can preset a default. `end` is placed
// after the percent sign if there is one. A percentage with a base of 0 keeps its bare number.
bool CGNumberParse(LPCWSTR text, double percentBase, double& value, LPCWSTR* end) {
  if (!text) return false;
  WCHAR* stop = nullptr;
  const double number = wcstod(text, &stop);
  if (stop == text) return false;
  value = number;
  if (*stop == u'%') {
    if (percentBase != 0) value = percentBase * number / 100.0;
    ++stop;
  }
  if (end) *end = stop;
  return true;
}

// `found` tells whether the attribute is there, not whether it could be read: text that is no
// number sets it and still returns `def`.
double CGPropsDoubleGet(CoXMLNode* node, LPCWSTR path, double def, BYTE* found, double percentBase) {
  BYTE present = 0;
  LPCWSTR text = XMLParse::PropsStrGetBuf(node, path, nullptr, &present);
  if (found) *found = present;
  double value = def;
  if (!present || !CGNumberParse(text, percentBase, value)) return def;
  return value;
}

// Reads leading digits only: "12.7" gives 12. The percent sign must follow them directly, so "50%"
// of 300 is 150, while "12.5%" stops at the point and gives 12.
INT CGPropsIntGet(CoXMLNode* node, LPCWSTR path, INT def, BYTE* found, double percentBase) {
  BYTE present = 0;
  LPCWSTR text = XMLParse::PropsStrGetBuf(node, path, nullptr, &present);
  if (found) *found = present;
  if (!present || !text) return def;
  WCHAR* stop = nullptr;
  const long number = wcstol(text, &stop, 10);
  if (stop == text) return def;
  if (*stop == u'%' && percentBase != 0) return CGRound(percentBase * static_cast<double>(number) / 100.0);
  return static_cast<INT>(number);
}

LPCWSTR CGEnumName(eCGNames table, LONG value) {
  const NameTable t = TableOf(table);
  return value >= 0 && static_cast<size_t>(value) < t.count ? t.names[value] : t.names[0];
}

bool CGEnumFromName(eCGNames table, LPCWSTR text, LONG& value) {
  if (!text) return false;
  const NameTable t = TableOf(table);
  // Names that begin with "!" mark bit combinations with no valid meaning. CGEnumName can print
  // them, but they are skipped here and cannot be read back. On a miss `value` keeps its old
  // content.
  for (size_t i = 0; i < t.count; ++i)
    if (t.names[i][0] != u'!' && _wcsicmp(t.names[i], text) == 0) {
      value = static_cast<LONG>(i);
      return true;
    }
  return false;
}

HRESULT IndentTextParse(LPCWSTR text, CG_DRECT& rect, CG_DSIZE reference) {
  SideValue values[4], sides[4];
  if (!SidesFromValues(ValuesParse(text, values), values, sides)) return E_INVALIDARG;
  // Left and right take their percentages from the width, top and bottom from the height. The
  // result goes through a local, so refused sides leave `rect` unchanged.
  const CG_DRECT read{SideResolve(sides[0], reference.cx), SideResolve(sides[1], reference.cy),
                      SideResolve(sides[2], reference.cx), SideResolve(sides[3], reference.cy)};
  if (!CGIndentAllowed(read.left, read.top, read.right, read.bottom)) return E_INVALIDARG;
  rect = read;
  return S_OK;
}

HRESULT IntRectParse(LPCWSTR text, RECT& rect) {
  CG_DRECT sides{};
  // The zero reference makes percent signs meaningless here: "10%" is read as 10.
  if (const HRESULT hr = IndentTextParse(text, sides, {0, 0}); FAILED(hr)) return hr;
  rect = RectRound(sides);
  return S_OK;
}

// Writes the shortest of three forms: one value, three when left equals right, else four. With no
// reference, 10,20,10,30 becomes "10,20,30". Two values are read but not written: 10,20,10,20
// becomes "10,20,20".
std::u16string IndentToText(const CG_DRECT& rect, CG_DSIZE reference) {
  const auto rel = [](double value, double base) { return base != 0 ? value / base : value; };
  const bool pairs = rect.left == rect.right && rect.top == rect.bottom;
  // Compared as shares when there is a reference, since one percentage must then fit both
  // directions. In an item of 200 by 100, sides of 20 and 10 are both 0.1 and give the single text
  // "10.000%".
  const double h = rel(rect.left, reference.cx), v = reference.cx != 0 ? rel(rect.top, reference.cy) : rect.top;
  if (pairs && std::fabs(h - v) < 1e-5) return SideText(rect.left, reference.cx);
  std::u16string text = SideText(rect.left, reference.cx) + u"," + SideText(rect.top, reference.cy);
  if (rect.left == rect.right) return text + u"," + SideText(rect.bottom, reference.cy);
  return text + u"," + SideText(rect.right, reference.cx) + u"," + SideText(rect.bottom, reference.cy);
}

// A side without an attribute keeps its current value. True means the element exists, even if its
// sides were refused; the four are taken together or not at all, while "use-for-bg" is read in
// either case.
bool IndentNodeRead(CoXMLNode* parent, LPCWSTR name, CG_DRECT& rect, CG_DSIZE reference, BYTE* forBg) {
  XMLNodePtr indent;
  if (!parent || !parent->NodeGetByPath(indent, name, false) || !indent.Peek()) return false;
  CoXMLNode* node = indent.Peek();
  const CG_DRECT read{CGPropsDoubleGet(node, u"left", rect.left, nullptr, reference.cx),
                      CGPropsDoubleGet(node, u"top", rect.top, nullptr, reference.cy),
                      CGPropsDoubleGet(node, u"right", rect.right, nullptr, reference.cx),
                      CGPropsDoubleGet(node, u"bottom", rect.bottom, nullptr, reference.cy)};
  if (CGIndentAllowed(read.left, read.top, read.right, read.bottom)) rect = read;
  if (forBg) *forBg = XMLParse::PropsBoolGet(node, u"use-for-bg", *forBg);
  return true;
}

// A null `forBg` writes no flag. CGPropsWrite uses this for the group indent, which has no flag of
// its own in the record.
void IndentNodeWrite(CoXMLNode* parent, LPCWSTR name, const RECT& rect, const BYTE* forBg) {
  XMLNodePtr indent;
  if (!parent || !parent->NodeGetByPath(indent, name, true) || !indent.Peek()) return;
  CoXMLNode* node = indent.Peek();
  TextSet(node, u"left", CGIntText(rect.left));
  TextSet(node, u"top", CGIntText(rect.top));
  TextSet(node, u"right", CGIntText(rect.right));
  TextSet(node, u"bottom", CGIntText(rect.bottom));
  if (forBg) TextSet(node, u"use-for-bg", *forBg ? u"yes" : u"no");
}

RECT RectRound(const CG_DRECT& rect) {
  return {CGRound(rect.left), CGRound(rect.top), CGRound(rect.right), CGRound(rect.bottom)};
}

// An empty rectangle is not ignored: joining with {0,0,0,0} stretches the result to the origin.
RECT RectUnion(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// A rectangle wholly outside `bounds` collapses onto the nearest edge and has no width or height
// there.
RECT RectClampInto(const RECT& rect, const RECT& bounds) {
  const auto clamp = [](LONG v, LONG lo, LONG hi) { return std::max(lo, std::min(v, hi)); };
  return {clamp(rect.left, bounds.left, bounds.right), clamp(rect.top, bounds.top, bounds.bottom),
          clamp(rect.right, bounds.left, bounds.right), clamp(rect.bottom, bounds.top, bounds.bottom)};
}

namespace {
// One value toward its target; false once it stands there.
bool StepOne(double& current, double& step, double target) {
  // A step of 0 means at rest, even if the value differs from the target, so a new target needs a
  // new step as well.
  if (step == 0) return false;
  current += step;
  // An overshoot lands on the target: 9 with a step of 4 toward 10 becomes 13, is set to 10, and
  // the step is cleared. The direction of the step decides which side counts as past.
  if ((step > 0 && current >= target) || (step < 0 && current <= target)) {
    current = target;
    step = 0;
  }
  return step != 0;
}
}  // namespace

// All four values advance on each call, because |= does not stop at the first true. The call on
// which the last one arrives returns false but sets `changed`, so a caller that redraws must look
// at `changed` too.
bool Doubles4StepToward(double (&current)[4], double (&step)[4], const double (&target)[4], bool* changed) {
  const double before[4] = {current[0], current[1], current[2], current[3]};
  bool moving = false;
  for (int i = 0; i < 4; ++i) moving |= StepOne(current[i], step[i], target[i]);
  if (changed) *changed = !std::equal(before, before + 4, current);
  return moving;
}

bool Doubles4StepToward(CG_DRECT& current, CG_DRECT& step, const CG_DRECT& target, bool* changed) {
  double c[4] = {current.left, current.top, current.right, current.bottom};
  double s[4] = {step.left, step.top, step.right, step.bottom};
  const double t[4] = {target.left, target.top, target.right, target.bottom};
  const bool moving = Doubles4StepToward(c, s, t, changed);
  current = {c[0], c[1], c[2], c[3]};
  step = {s[0], s[1], s[2], s[3]};
  return moving;
}

// Like Doubles4StepToward, but without a report of change. The components do not affect each
// other.
bool ColorStepToward(double (&current)[4], double (&step)[4], const double (&target)[4]) {
  bool moving = false;
  for (int i : {3, 0, 1, 2}) moving |= StepOne(current[i], step[i], target[i]);
  return moving;
}

CG_ITEM_PROPS_INT CGPropsFromPublic(const CG_ITEM_PROPS& props, const CG_ITEM_PROPS_INT& current) {
  // Starting from `current` keeps what the public record cannot carry, such as the move type, the
  // group indent and its flag. The blur is the exception and is reset to 0 below.
  CG_ITEM_PROPS_INT out = current;
  out.ptPos = {static_cast<double>(props.ptPos.x), static_cast<double>(props.ptPos.y)};
  out.szItem = {static_cast<double>(props.szItem.cx), static_cast<double>(props.szItem.cy)};
  out.rcIndent = {static_cast<double>(props.rcIndent.left), static_cast<double>(props.rcIndent.top),
                  static_cast<double>(props.rcIndent.right), static_cast<double>(props.rcIndent.bottom)};
  out.dblAlpha = props.nAlpha;
  ColourSplit(static_cast<DWORD>(props.nBackColor), out.clrBack);
  out.eType = props.eType;
  out.nEdgesSmooth = props.nEdgesSmooth;
  out.dblPixelAR = props.dblPixelAR;
  out.ePlayingMode = props.ePlayingMode;
  out.eInterlace = props.eInterlace;
  out.eScale = props.eScale;
  out.eAlign = props.eAlign;
  out.bShowItem = props.bShowItem ? 1 : 0;
  out.bPauseItem = props.bPauseItem ? 1 : 0;
  out.dblEffectBlur = 0.0;
  return out;
}

// Positions, sizes, indents and alpha are rounded to whole numbers, so a trip through the public
// record and back loses their fractions.
CG_ITEM_PROPS CGPropsToPublic(const CG_ITEM_PROPS_INT& props) {
  CG_ITEM_PROPS out{};
  out.ptPos = {CGRound(props.ptPos.x), CGRound(props.ptPos.y)};
  out.szItem = {CGRound(props.szItem.cx), CGRound(props.szItem.cy)};
  out.rcIndent = {CGRound(props.rcIndent.left), CGRound(props.rcIndent.top), CGRound(props.rcIndent.right),
                  CGRound(props.rcIndent.bottom)};
  out.eType = props.eType;
  out.nAlpha = CGRound(props.dblAlpha);
  out.nBackColor = static_cast<LONG>(ColourPack(props.clrBack));
  out.nEdgesSmooth = props.nEdgesSmooth;
  out.dblPixelAR = props.dblPixelAR;
  out.bShowItem = props.bShowItem;
  out.bPauseItem = props.bPauseItem;
  out.ePlayingMode = props.ePlayingMode;
  out.eInterlace = props.eInterlace;
  out.eScale = props.eScale;
  out.eAlign = props.eAlign;
  return out;
}

void CGPropsRead(CoXMLNode* cgProps, CG_ITEM_PROPS_INT& props) {
  if (!cgProps) return;
  // The current values serve as defaults for absent attributes, but in their rounded form: a
  // position of 10.4 becomes 10 even if the element does not mention it.
  CG_ITEM_PROPS pub = CGPropsToPublic(props);
  const auto intRead = [cgProps](LPCWSTR name, auto& field) {
    field = static_cast<std::remove_reference_t<decltype(field)>>(XMLParse::PropsIntGet(cgProps, name, field));
  };
  intRead(u"pos-x", pub.ptPos.x);
  intRead(u"pos-y", pub.ptPos.y);
  pub.bShowItem = XMLParse::PropsBoolGet(cgProps, u"show", pub.bShowItem ? 1 : 0);
  intRead(u"alpha", pub.nAlpha);
  pub.nAlpha = std::clamp<LONG>(pub.nAlpha, 0, 255);  // as a change of the record holds it
  if (LPCWSTR colour = XMLParse::PropsStrGetBuf(cgProps, u"bg-color"))
    pub.nBackColor = static_cast<LONG>(ColorFromStr(colour, static_cast<DWORD>(pub.nBackColor)));
  // Read straight into `props`, as the public record has no move type. It survives the conversion
  // below because `props` is also passed there as the current record.
  EnumAttrRead(cgProps, u"move-type", eCGNames::MoveType, props.eMoveType);
  pub.dblPixelAR = XMLParse::PropsDoubleGet(cgProps, u"pixel-ar", pub.dblPixelAR);
  EnumAttrRead(cgProps, u"play-mode", eCGNames::PlayMode, pub.ePlayingMode);
  EnumAttrRead(cgProps, u"interlace", eCGNames::Interlace, pub.eInterlace);
  EnumAttrRead(cgProps, u"scale", eCGNames::Scale, pub.eScale);
  EnumAttrRead(cgProps, u"align", eCGNames::Align, pub.eAlign);
  intRead(u"width", pub.szItem.cx);
  intRead(u"height", pub.szItem.cy);
  pub.bPauseItem = XMLParse::PropsBoolGet(cgProps, u"pause", pub.bPauseItem ? 1 : 0);
  intRead(u"edges-smooth", pub.nEdgesSmooth);
  props = CGPropsFromPublic(pub, props);
  // The indents must follow the conversion, for two reasons: it would overwrite rcIndent with the
  // rounded value, and percentages need the new size. With a width just read as 400, a left side
  // of "10%" is 40. Both reads share bIndentForBg, so a flag on the group indent element, read
  // last, wins.
  IndentRead(cgProps, u"indent", props.rcIndent, props.szItem, props.bIndentForBg);
  IndentRead(cgProps, u"group-indent", props.rcGroupIndent, props.szItem, props.bIndentForBg);
}

void CGPropsWrite(const CG_ITEM_PROPS_INT& props, CoXMLNode* cgProps) {
  if (!cgProps) return;
  const CG_ITEM_PROPS pub = CGPropsToPublic(props);
  WCHAR colour[VX_COLOR_TEXT_MAX];
  TextSet(cgProps, u"pos-x", CGIntText(pub.ptPos.x));
  TextSet(cgProps, u"pos-y", CGIntText(pub.ptPos.y));
  TextSet(cgProps, u"show", pub.bShowItem ? u"yes" : u"no");
  TextSet(cgProps, u"alpha", CGIntText(pub.nAlpha));
  TextSet(cgProps, u"bg-color", ColorToStr(static_cast<DWORD>(pub.nBackColor), colour));
  TextSet(cgProps, u"move-type", CGEnumName(eCGNames::MoveType, props.eMoveType));
  TextSet(cgProps, u"pixel-ar", CGNumberText(pub.dblPixelAR));
  TextSet(cgProps, u"play-mode", CGEnumName(eCGNames::PlayMode, pub.ePlayingMode));
  TextSet(cgProps, u"interlace", CGEnumName(eCGNames::Interlace, pub.eInterlace));
  TextSet(cgProps, u"scale", CGEnumName(eCGNames::Scale, pub.eScale));
  TextSet(cgProps, u"align", CGEnumName(eCGNames::Align, pub.eAlign));
  TextSet(cgProps, u"width", CGIntText(pub.szItem.cx));
  TextSet(cgProps, u"height", CGIntText(pub.szItem.cy));
  TextSet(cgProps, u"pause", pub.bPauseItem ? u"yes" : u"no");
  TextSet(cgProps, u"edges-smooth", CGIntText(pub.nEdgesSmooth));
  // Both indents are written as elements with whole numbers, not percentages.
  IndentNodeWrite(cgProps, u"indent", pub.rcIndent, &props.bIndentForBg);
  IndentNodeWrite(cgProps, u"group-indent", RectRound(props.rcGroupIndent), nullptr);
}

namespace {
constexpr char kAssertSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
}  // namespace

// Counts bytes at 4 per pixel. The height is made positive, rounded up to an even number and given
// 6 spare rows: 1079 and 1080 both need 1086 rows, which at a row width of 2000 is 8688000 bytes.
size_t PictureBufferSizeGet(LONG width, LONG height, LONG rowWidth) {
  VX_ASSERT_TEXT_AT(kAssertSource, RowWidthGet(width) <= rowWidth, "nRowSize <= (int)_pImage->nRowWidth");
  const size_t rows = static_cast<size_t>((std::abs(height) + 1) / 2 * 2 + 2 + 2 + 2);
  return rows * static_cast<size_t>(rowWidth) * 4;
}

// The picture starts two rows down and two pixels in, so code that reads a little above or to the
// left stays inside the buffer. A row width of 2000 gives (4000 + 2) * 4 = 16008 bytes. This fits
// the spare rows counted in PictureBufferSizeGet.
size_t FirstPixelOffsetGet(LONG width, LONG rowWidth) {
  VX_ASSERT_TEXT_AT(kAssertSource, RowWidthGet(width) <= rowWidth, "nRowSize <= (int)_pImage->nRowWidth");
  return (2 * static_cast<size_t>(rowWidth) + 2) * 4;
}

// Solves distance = accel * steps² / 2, so `steps` must not be 0. A distance of 100 in 10 steps
// gives an acceleration of 2 and a `speed` of 20, the speed reached at the end.
double AccelGet(double distance, double steps, double* speed) {
  const double accel = 2 * distance / (steps * steps);
  if (speed) *speed = accel * steps;
  return accel;
}

// Does not advance the value itself; the caller has added the step already. True means arrived,
// the reverse of StepOne. A step of 0 counts as upward, so a value at or above the target is set
// to it.
bool StepToTarget(double& value, double& step, double target) {
  if ((step >= 0 && target <= value) || (step < 0 && target >= value)) {
    value = target;
    step = 0;
    return true;
  }
  return false;
}

// Turns speeding up into slowing down once the speed reaches `halfway`: with accel 2 and halfway
// 10, a speed of 10 gives accel -2. Setting `halfway` to 0 moves the next turn to the point where
// the speed has fallen to 0, so the slowing phase is not reversed early.
void AccelFlip(double speed, double& accel, double& halfway) {
  if ((accel >= 0 && speed >= halfway) || (accel < 0 && speed <= halfway)) {
    accel = -accel;
    halfway = 0;
  }
}
