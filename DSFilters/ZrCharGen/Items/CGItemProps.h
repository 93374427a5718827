// An item's base properties at double precision (CG_ITEM_PROPS_INT), their conversions to and from
// the interface record CG_ITEM_PROPS and the "cg-props" element of the item's description, and the
// texts of the description's values.
#pragma once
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
  BYTE bShowItem = 1;
  LONG bPauseItem = 0;
  eCG_PlayingMode ePlayingMode = eCGPM_Loop;
  eCG_Interlace eInterlace = eCGI_Auto;
  eCG_Scale eScale = eCGS_FitAR;
  eCG_Align eAlign = eCGA_TopLeft;
  eCG_MoveType eMoveType = eCGMT_AccelBoth;
  double dblPixelAR = 1.0;
  BYTE bIndentForBg = 0;
};

// From the interface record; the move type, group indents and the indent-for-background flag
// keep the values of `current`.
CG_ITEM_PROPS_INT CGPropsFromPublic(const CG_ITEM_PROPS& props, const CG_ITEM_PROPS_INT& current);
CG_ITEM_PROPS CGPropsToPublic(const CG_ITEM_PROPS_INT& props);
// Reads the "cg-props" element over `props` (what it lacks keeps its value).
void CGPropsRead(CoXMLNode* cgProps, CG_ITEM_PROPS_INT& props);
// Writes the record into the "cg-props" element.
void CGPropsWrite(const CG_ITEM_PROPS_INT& props, CoXMLNode* cgProps);

// Three decimals, trailing zeros dropped down to one decimal ("2.0", "0.25").
std::u16string CGNumberText(double value);
// Round half away from zero.
inline LONG CGRound(double value) { return static_cast<LONG>(value < 0 ? -static_cast<long long>(-value + 0.5) : static_cast<long long>(value + 0.5)); }

// The texts of the enumerations (index = value); reading matches without case, an unknown text
// leaves the value.
LPCWSTR CGScaleName(eCG_Scale value);
LPCWSTR CGAlignName(eCG_Align value);
bool CGScaleFromName(LPCWSTR text, eCG_Scale& value);
bool CGAlignFromName(LPCWSTR text, eCG_Align& value);
