#include "CGItemProps.h"

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <iterator>

#include "Base/VxColors.h"
#include "XML/XMLProps.h"

namespace {

constexpr LPCWSTR kPlayModes[] = {u"loop", u"onetime", u"onetime-hide"};
constexpr LPCWSTR kInterlaces[] = {u"auto", u"top", u"bottom", u"progressive"};
constexpr LPCWSTR kScales[] = {u"fit-ar", u"exact-fit", u"no-scale", u"shrink-to-fit", u"shrink-to-fit-ar", u"cover-ar",
                               u"text-scale"};
constexpr LPCWSTR kMoveTypes[] = {u"linear", u"accel-both", u"accel-start", u"accel-stop"};
constexpr LPCWSTR kAligns[] = {
    u"center", u"left", u"right", u"!!! right-left", u"top", u"top-left", u"top-right", u"!!! top-right-left",
    u"bottom", u"bottom-left", u"bottom-right", u"!!! unused", u"!!! unused", u"!!! unused", u"!!! unused", u"auto",
    u"safe-center", u"safe-left", u"safe-right", u"!!! right-left", u"safe-top", u"safe-top-left", u"safe-top-right",
    u"!!! top-right-left", u"safe-bottom", u"safe-bottom-left", u"safe-bottom-right", u"default"};

template <class E, size_t N>
bool FromName(const LPCWSTR (&names)[N], LPCWSTR text, E& value) {
  if (!text) return false;
  for (size_t i = 0; i < N; ++i)
    if (_wcsicmp(names[i], text) == 0 && names[i][0] != u'!') {
      value = static_cast<E>(i);
      return true;
    }
  return false;
}
template <class E, size_t N>
LPCWSTR NameOf(const LPCWSTR (&names)[N], E value) {
  const auto index = static_cast<size_t>(value);
  return index < N ? names[index] : names[0];
}

template <class E, size_t N>
void EnumRead(CoXMLNode* node, LPCWSTR name, const LPCWSTR (&names)[N], E& value) {
  CComBSTR text;
  if (XMLParse::NodeAttrTextGet(node, name, text)) FromName(names, text.m_str, value);
}

void NumberRead(CoXMLNode* node, LPCWSTR name, double& value) { value = XMLParse::PropsDoubleGet(node, name, value); }

void TextSet(CoXMLNode* node, LPCWSTR name, const std::u16string& text) {
  node->AttrStringSet(XMLParse::XMLName(name), text.c_str(), true);
}

void ColourSplit(DWORD colour, double (&rgba)[4]) {
  for (int i = 0; i < 4; ++i) rgba[i] = static_cast<double>(colour >> (8 * i) & 0xFF);
}
DWORD ColourPack(const double (&rgba)[4]) {
  DWORD colour = 0;
  for (int i = 0; i < 4; ++i)
    colour |= static_cast<DWORD>(std::min<LONG>(255, std::max<LONG>(0, CGRound(rgba[i])))) << (8 * i);
  return colour;
}

void IndentRead(CoXMLNode* cgProps, LPCWSTR name, CG_DRECT& rect, BYTE* forBg) {
  XMLNodePtr indent;
  if (!cgProps->NodeGetByPath(indent, name, false) || !indent.Peek()) return;
  CoXMLNode* node = indent.Peek();
  rect.left = XMLParse::PropsDoubleGet(node, u"left", rect.left);
  rect.top = XMLParse::PropsDoubleGet(node, u"top", rect.top);
  rect.right = XMLParse::PropsDoubleGet(node, u"right", rect.right);
  rect.bottom = XMLParse::PropsDoubleGet(node, u"bottom", rect.bottom);
  if (forBg) *forBg = XMLParse::PropsBoolGet(node, u"use-for-bg", *forBg);
}

void IndentWrite(CoXMLNode* cgProps, LPCWSTR name, const CG_DRECT& rect, const BYTE* forBg) {
  const bool any = rect.left != 0 || rect.top != 0 || rect.right != 0 || rect.bottom != 0 || (forBg && *forBg);
  XMLNodePtr indent;
  if (!cgProps->NodeGetByPath(indent, name, any) || !indent.Peek()) return;
  CoXMLNode* node = indent.Peek();
  if (!any) {
    cgProps->ChildRemove(node);
    return;
  }
  TextSet(node, u"left", CGNumberText(rect.left));
  TextSet(node, u"top", CGNumberText(rect.top));
  TextSet(node, u"right", CGNumberText(rect.right));
  TextSet(node, u"bottom", CGNumberText(rect.bottom));
  if (forBg) TextSet(node, u"use-for-bg", *forBg ? u"yes" : u"no");
}

}  // namespace

std::u16string CGNumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out(text);
  while (out.size() > 1 && out.back() == '0' && out[out.size() - 2] != '.') out.pop_back();
  if (out == "-0.0") out = "0.0";
  return std::u16string(out.begin(), out.end());
}

LPCWSTR CGScaleName(eCG_Scale value) { return NameOf(kScales, value); }
LPCWSTR CGAlignName(eCG_Align value) { return NameOf(kAligns, value); }
bool CGScaleFromName(LPCWSTR text, eCG_Scale& value) { return FromName(kScales, text, value); }
bool CGAlignFromName(LPCWSTR text, eCG_Align& value) { return FromName(kAligns, text, value); }

CG_ITEM_PROPS_INT CGPropsFromPublic(const CG_ITEM_PROPS& props, const CG_ITEM_PROPS_INT& current) {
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
  NumberRead(cgProps, u"pos-x", props.ptPos.x);
  NumberRead(cgProps, u"pos-y", props.ptPos.y);
  NumberRead(cgProps, u"width", props.szItem.cx);
  NumberRead(cgProps, u"height", props.szItem.cy);
  NumberRead(cgProps, u"alpha", props.dblAlpha);
  NumberRead(cgProps, u"pixel-ar", props.dblPixelAR);
  props.nEdgesSmooth = XMLParse::PropsIntGet(cgProps, u"edges-smooth", props.nEdgesSmooth);
  props.bShowItem = XMLParse::PropsBoolGet(cgProps, u"show", props.bShowItem);
  props.bPauseItem = XMLParse::PropsBoolGet(cgProps, u"pause", props.bPauseItem ? 1 : 0);
  EnumRead(cgProps, u"play-mode", kPlayModes, props.ePlayingMode);
  EnumRead(cgProps, u"interlace", kInterlaces, props.eInterlace);
  EnumRead(cgProps, u"scale", kScales, props.eScale);
  EnumRead(cgProps, u"align", kAligns, props.eAlign);
  EnumRead(cgProps, u"move-type", kMoveTypes, props.eMoveType);
  CComBSTR colour;
  if (XMLParse::NodeAttrTextGet(cgProps, u"bg-color", colour)) ColourSplit(ColorFromStr(colour.m_str, 0), props.clrBack);
  IndentRead(cgProps, u"indent", props.rcIndent, &props.bIndentForBg);
  IndentRead(cgProps, u"group-indent", props.rcGroupIndent, nullptr);
}

void CGPropsWrite(const CG_ITEM_PROPS_INT& props, CoXMLNode* cgProps) {
  if (!cgProps) return;
  TextSet(cgProps, u"pos-x", CGNumberText(props.ptPos.x));
  TextSet(cgProps, u"pos-y", CGNumberText(props.ptPos.y));
  if (props.szItem.cx > 0) TextSet(cgProps, u"width", CGNumberText(props.szItem.cx));
  if (props.szItem.cy > 0) TextSet(cgProps, u"height", CGNumberText(props.szItem.cy));
  TextSet(cgProps, u"alpha", CGNumberText(props.dblAlpha));
  TextSet(cgProps, u"show", props.bShowItem ? u"yes" : u"no");
  TextSet(cgProps, u"pause", props.bPauseItem ? u"yes" : u"no");
  const std::string smooth = std::to_string(props.nEdgesSmooth);
  TextSet(cgProps, u"edges-smooth", std::u16string(smooth.begin(), smooth.end()));
  TextSet(cgProps, u"play-mode", NameOf(kPlayModes, props.ePlayingMode));
  TextSet(cgProps, u"interlace", NameOf(kInterlaces, props.eInterlace));
  TextSet(cgProps, u"scale", NameOf(kScales, props.eScale));
  TextSet(cgProps, u"align", NameOf(kAligns, props.eAlign));
  TextSet(cgProps, u"move-type", NameOf(kMoveTypes, props.eMoveType));
  TextSet(cgProps, u"pixel-ar", CGNumberText(props.dblPixelAR));
  if (const DWORD colour = ColourPack(props.clrBack); colour != 0) {
    WCHAR text[VX_COLOR_TEXT_MAX];
    TextSet(cgProps, u"bg-color", ColorToStr(colour, text));
  }
  IndentWrite(cgProps, u"indent", props.rcIndent, &props.bIndentForBg);
  IndentWrite(cgProps, u"group-indent", props.rcGroupIndent, nullptr);
}
