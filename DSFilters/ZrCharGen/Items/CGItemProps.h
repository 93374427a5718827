// An item's base properties at double precision (CG_ITEM_PROPS_INT), their conversions to and from
// the interface record CG_ITEM_PROPS and the "cg-props" element of the item's description, and the
// texts of the description's values.
#pragma once
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "TypeLib/ZRCHARGENLib.h"
#include "XML/XMLNode.h"

// How a timed change moves.
enum eCG_MoveType : LONG { eCGMT_Linear = 0, eCGMT_AccelBoth = 1, eCGMT_AccelStart = 2, eCGMT_AccelStop = 3 };

struct CG_DPOINT {
  double x, y;
};
struct CG_DSIZE {
  double cx, cy;
};
struct CG_DRECT {
  double left, top, right, bottom;
};

struct CG_ITEM_PROPS_INT {
  CG_DPOINT ptPos{0, 0};
  CG_DSIZE szItem{0, 0};
  double dblAlpha = 255.0;
  double dblEffectBlur = 0.0;
  CG_DRECT rcIndent{0, 0, 0, 0};
  double clrBack[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  CG_DRECT rcGroupIndent{0, 0, 0, 0};
  eCG_ItemType eType = eCGIT_Empty;
  LONG nEdgesSmooth = 0;
  BYTE bShowItem = 0;
  LONG bPauseItem = 0;
  eCG_PlayingMode ePlayingMode = eCGPM_Loop;
  eCG_Interlace eInterlace = eCGI_Auto;
  eCG_Scale eScale = eCGS_FitAR;
  eCG_Align eAlign = eCGA_TopLeft;
  eCG_MoveType eMoveType = eCGMT_Linear;
  double dblPixelAR = 0.0;  // 0: the output's pixel aspect
  BYTE bIndentForBg = 0;
  // The one-pixel outline: its sides (bit 0 top, 1 left, 2 bottom, 3 right; 0 none) and colour. A
  // table cell's grid lines are these: 1 its top edge (horizontal lines), 2 its left edge
  // (vertical lines), 3 both.
  LONG nOutlineSides = 0;
  DWORD clrOutline = 0;
  // The colour the content is drawn in when it names none (0xAABBGGRR; 0 none, a table cell's
  // -1 none).
  DWORD clrContent = 0;
};

// From the interface record; the move type, group indents and the indent-for-background flag
// keep the values of `current`.
CG_ITEM_PROPS_INT CGPropsFromPublic(const CG_ITEM_PROPS& props, const CG_ITEM_PROPS_INT& current);
CG_ITEM_PROPS CGPropsToPublic(const CG_ITEM_PROPS_INT& props);
// Reads the "cg-props" element over `props` through the interface record: what the element lacks
// keeps its value, but positions, sizes, alpha, indents and colours come back whole; an alpha
// outside 0 to 255 is held to the nearer end. An "indent" ("group-indent") text wins over the
// element of that name, relative to the item size.
void CGPropsRead(CoXMLNode* cgProps, CG_ITEM_PROPS_INT& props);
// Writes the record into the "cg-props" element (whole pixels; indents as elements).
void CGPropsWrite(const CG_ITEM_PROPS_INT& props, CoXMLNode* cgProps);

// Three decimals, trailing zeros dropped down to one decimal ("2.0", "0.25").
std::u16string CGNumberText(double value);
// A measure against a reference: "%.03f%%" of it, or the plain number without a reference.
std::u16string CGMeasureText(double value, double reference);
inline std::u16string CGIntText(LONG value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}
// Whether an item may be given this size: finite sides of at most kCGItemSideMax pixels either way.
inline bool CGItemSizeAllowed(double cx, double cy) {
  return std::isfinite(cx) && std::isfinite(cy) && std::fabs(cx) <= kCGItemSideMax && std::fabs(cy) <= kCGItemSideMax;
}
// Whether an indent may be given: finite sides of at most kCGItemSideMax pixels either way.
inline bool CGIndentAllowed(double left, double top, double right, double bottom) {
  return CGItemSizeAllowed(left, top) && CGItemSizeAllowed(right, bottom);
}
// Whether an item may be placed here: finite coordinates of at most kCGItemPosMax pixels either way.
inline bool CGItemPosAllowed(double x, double y) {
  return std::isfinite(x) && std::isfinite(y) && std::fabs(x) <= kCGItemPosMax && std::fabs(y) <= kCGItemPosMax;
}
// The integer part, held to -INT_MAX .. INT_MAX (so that the result negates); NaN is 0.
inline LONG CGTruncate(double value) {
  constexpr double kMax = std::numeric_limits<LONG>::max();
  return std::isnan(value) ? 0 : static_cast<LONG>(std::clamp(std::trunc(value), -kMax, kMax));
}
// Round half away from zero, held as CGTruncate holds.
inline LONG CGRound(double value) { return CGTruncate(value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5)); }
// A colour word as the four doubles of a record, lowest byte first, and back (each rounded and
// kept to a byte).
inline void ColourSplit(DWORD colour, double (&rgba)[4]) {
  for (int i = 0; i < 4; ++i) rgba[i] = static_cast<double>(colour >> (8 * i) & 0xFF);
}
inline DWORD ColourPack(const double (&rgba)[4]) {
  DWORD colour = 0;
  for (int i = 0; i < 4; ++i) {
    const LONG byte = CGRound(rgba[i]);
    colour |= static_cast<DWORD>(byte < 0 ? 0 : byte > 255 ? 255 : byte) << (8 * i);
  }
  return colour;
}

// Numbers of item descriptions against a percent base: "10%" reads as base x 10 / 100 (a base of 0
// takes the number as it is); the descriptions' callers pass -100 as the base, so that a percent
// value reads as the negative of its number. (The core's own getters divide "%" by 100; both rules
// stay.) An absent attribute or a text that is not a number gives `def`.
double CGPropsDoubleGet(CoXMLNode* node, LPCWSTR path, double def, BYTE* found, double percentBase);
INT CGPropsIntGet(CoXMLNode* node, LPCWSTR path, INT def, BYTE* found, double percentBase);
// One number of a text against the base (as above); false when the text does not start with one.
bool CGNumberParse(LPCWSTR text, double percentBase, double& value, LPCWSTR* end = nullptr);

// The name tables of the descriptions' enumerations: the name at index n stands for value n.
enum class eCGNames { PlayMode, Interlace, Scale, MoveType, TextType, Align };
// The name of the value (the first name for a value outside the table).
LPCWSTR CGEnumName(eCGNames table, LONG value);
// The value of a name, matched without case; false (and `value` unchanged) for a name not in the
// table. The "!!!" names stand at combinations that mean nothing and are never matched.
bool CGEnumFromName(eCGNames table, LPCWSTR text, LONG& value);
template <class E>
bool CGEnumRead(eCGNames table, LPCWSTR text, E& value) {
  LONG v = static_cast<LONG>(value);
  if (!CGEnumFromName(table, text, v)) return false;
  value = static_cast<E>(v);
  return true;
}
inline LPCWSTR CGScaleName(eCG_Scale value) { return CGEnumName(eCGNames::Scale, value); }
inline LPCWSTR CGAlignName(eCG_Align value) { return CGEnumName(eCGNames::Align, value); }
inline bool CGScaleFromName(LPCWSTR text, eCG_Scale& value) { return CGEnumRead(eCGNames::Scale, text, value); }
inline bool CGAlignFromName(LPCWSTR text, eCG_Align& value) { return CGEnumRead(eCGNames::Align, text, value); }

// ---- indents and rectangles ----
// One to four comma-separated values: one sets all sides; two left and right, then top and
// bottom; three left and right, top, bottom; four left, top, right, bottom. Left and right
// percentages refer to the reference width, top and bottom to its height. E_INVALIDARG for an
// empty text, one without a value or one with a side past the item side bound; `rect` is untouched
// then.
HRESULT IndentTextParse(LPCWSTR text, CG_DRECT& rect, CG_DSIZE reference);
HRESULT IntRectParse(LPCWSTR text, RECT& rect);
// The sides as a text: one value when all four are alike (relative to the reference), three when
// left equals right, else four; relative to the reference, absolute where it is 0.
std::u16string IndentToText(const CG_DRECT& rect, CG_DSIZE reference);
// The indent element's "left", "top", "right", "bottom" (relative to the reference) and
// "use-for-bg"; false without the element. Sides past the item side bound leave `rect` as it was.
bool IndentNodeRead(CoXMLNode* parent, LPCWSTR name, CG_DRECT& rect, CG_DSIZE reference, BYTE* forBg);
// Writes the indent element with whole pixels (and "use-for-bg" when asked).
void IndentNodeWrite(CoXMLNode* parent, LPCWSTR name, const RECT& rect, const BYTE* forBg);
RECT RectRound(const CG_DRECT& rect);
// The smallest rectangle holding both.
RECT RectUnion(const RECT& a, const RECT& b);
// Each edge clamped into the bounds' span on its axis.
RECT RectClampInto(const RECT& rect, const RECT& bounds);

// ---- transition steps ----
// Adds each step to its value (in the order 0, 1, 2, 3); a value that reaches or passes its target
// takes the target and its step becomes 0. `changed` (optional) tells whether any value moved.
// True while any step is non-zero.
bool Doubles4StepToward(double (&current)[4], double (&step)[4], const double (&target)[4], bool* changed = nullptr);
bool Doubles4StepToward(CG_DRECT& current, CG_DRECT& step, const CG_DRECT& target, bool* changed = nullptr);
// The same for the four components of a colour, in the order 3, 0, 1, 2.
bool ColorStepToward(double (&current)[4], double (&step)[4], const double (&target)[4]);

// ---- item pictures: 2 transparent pixels on every side, rows a multiple of 16 pixels ----
// The row width in pixels of a picture `width` pixels wide with its borders.
inline LONG RowWidthGet(LONG width) { return (width + 2 + 2 + 15) / 16 * 16; }
// The bytes of a picture buffer for a picture of `nWidth` x `nHeight` (without borders) in rows of
// `nRowWidth`: the rows rounded up to even, the borders and a spare row.
size_t PictureBufferSizeGet(LONG width, LONG height, LONG rowWidth);
// The byte offset of the first content pixel: two rows down and two pixels in.
size_t FirstPixelOffsetGet(LONG width, LONG rowWidth);

// ---- steps of timed changes ----
// The acceleration that covers `distance` from rest in `steps` steps (2 D / n^2); `speed` gets
// the speed reached at the end.
double AccelGet(double distance, double steps, double* speed = nullptr);
// The value stops on the target when the step reaches or passes it: true then (the step is 0).
bool StepToTarget(double& value, double& step, double target);
// Turns an accelerating move into a slowing one once its speed reaches the halfway speed (once:
// the halfway speed becomes 0).
void AccelFlip(double speed, double& accel, double& halfway);
