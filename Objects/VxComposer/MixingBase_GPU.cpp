// The element-level helpers of the scene drawing: the kind table, colours at a time, block
// colours and the clip planes of "limits".
#include "MixingBase_GPU.h"

#include <algorithm>
#include <cmath>

#include "Base/VxColors.h"
#include "Base/VxPaths.h"
#include "Base/VxStrUtil.h"
#include "XML/XMLNodeEx.h"

using VxScenes::CoElement;
using VxScenes::ElementPtr;

namespace {

using Changes = XMLParse::XMLNodeEx<CoElement, ElementPtr>;

// A row's index is the value of its eSceneElement, in both directions of the lookup, so the rows
// must keep the order of that enumeration.
struct KindRow {
  const char16_t* type;
  GLPoint3 base;
};
constexpr KindRow kKinds[] = {
    {u"group", {1, 1, 1}},      {u"block", {1, 1, 0.1f}},   {u"img", {-1.33f, -1, 0}},  {u"video", {-1.77f, -1, 0}},
    {u"text", {0, 0, 0}},       {u"crawl", {1, 1, 0}},      {u"roll", {1, 1, 0}},       {u"matrix", {-1, -1, 0}},
    {u"cloud", {1, 1, 1}},      {u"cube", {-1, -1, -1}},    {u"polygon", {1, 1, 1}},    {u"star", {1, 1, 1}},
    {u"ticker", {1, 1, 1}},     {u"ticker_item", {1, 1, 1}}, {u"loaded_item", {1, 1, 1}}, {u"object", {-1, -1, -1}},
};

// A missing element, a missing attribute and an empty text all give `def`.
DWORD ColourOf(CoElement* node, LPCWSTR name, DWORD def) {
  CComBSTR text;
  if (!node || !node->AttrTextGet(XMLParse::XMLName(name), text) || !text.m_str || !*text.m_str) return def;
  return ColorFromName(text.m_str, def);
}

// Scales the top byte only: 0x50000000 at alpha 0.5 becomes 0x28000000 (80 to 40). The clamp keeps
// an alpha above 1 from spilling out of the byte.
DWORD AlphaTimes(DWORD colour, double alpha) {
  const double a = std::clamp(std::round(((colour >> 24) & 0xFF) * alpha), 0.0, 255.0);
  return (colour & 0x00FFFFFF) | (static_cast<DWORD>(a) << 24);
}

}  // namespace

eSceneElement SceneElementOf(LPCWSTR type) {
  if (!type) return eSceneElement::Unknown;
  // A slot that shows one part of the items: "ticker_item.img", "loaded_item.title".
  if (VxScenes::IsTickerItemType(type))
    return _wcsnicmp(type, u"loaded_item", 11) == 0 ? eSceneElement::LoadedItem : eSceneElement::TickerItem;
  for (size_t i = 0; i < std::size(kKinds); ++i)
    if (_wcsicmp(type, kKinds[i].type) == 0) return static_cast<eSceneElement>(i);
  return eSceneElement::Unknown;
}

GLPoint3 SceneElementBase(eSceneElement kind) {
  const int i = static_cast<int>(kind);
  return i >= 0 && i < static_cast<int>(std::size(kKinds)) ? kKinds[i].base : GLPoint3{1, 1, 1};
}

DWORD SceneColorAt(CoElement* element, LPCWSTR name, DWORD def, double t) {
  const DWORD own = ColourOf(element, name, def);
  const ElementPtr record = Changes::Record(element, XMLParse::kChangeFrom);
  if (record.IsEmpty()) return own;
  const double p = element->ElementChangePos(record.Peek(), t);
  if (p >= 1) return own;
  const DWORD previous = ColourOf(record.Peek(), name, def);
  DWORD out = 0;
  for (int i = 0; i < 4; ++i) {
    const double a = (own >> (8 * i)) & 0xFF, b = (previous >> (8 * i)) & 0xFF;
    out |= static_cast<DWORD>(std::clamp(std::round(a * p + b * (1 - p)), 0.0, 255.0)) << (8 * i);
  }
  return out;
}

void SceneBlockColors(CoElement* element, double t, double alpha, DWORD& fill, DWORD& line) {
  fill = AlphaTimes(SceneColorAt(element, u"bg_color", 0x50000000, t), alpha);
  line = AlphaTimes(SceneColorAt(element, u"color", 0xFFFFFFFF, t), alpha);
}

// Returns how many planes were enabled, counting up from GL_CLIP_PLANE2, so the caller knows which
// to disable. OpenGL transforms each plane by the modelview matrix current at the call, so the
// element's own matrix must be set first. With a size of 4 by 2, "left" keeps x >= -2 and "top"
// keeps y <= 1.
int SceneApplyLimits(CoElement* element, const GLPoint3& size) {
  CComBSTR text;
  if (!element->AttrTextGet(XMLParse::XMLName(u"limits"), text) || !text.m_str) return 0;
  const bool all = StrIsTrue(text.m_str);
  // Texts of one or two characters are read only as a truth value, not searched for side names.
  const bool named = text.Length() > 2;
  const auto has = [&](const char16_t* side) { return all || (named && StrContainsNoCase(text.m_str, side)); };
  // Plane equations: a x + b y + c z + d >= 0 keeps the point; +y is up, so "top" cuts above h/2.
  const double w = size.x / 2, h = size.y / 2;
  const struct {
    const char16_t* side;
    double plane[4];
  } kPlanes[] = {{u"left", {1, 0, 0, w}}, {u"right", {-1, 0, 0, w}}, {u"top", {0, -1, 0, h}}, {u"bottom", {0, 1, 0, h}}};
  int count = 0;
  for (const auto& p : kPlanes) {
    if (!has(p.side)) continue;
    glClipPlane(GL_CLIP_PLANE2 + count, p.plane);
    glEnable(GL_CLIP_PLANE2 + count);
    ++count;
  }
  return count;
}

// The crop is in fractions of the picture, and "spos" chooses the edge that the offsets count
// from. With sw 0.5 and sx 0.1, left is 0.1 by default, 0.35 when centred and 0.4 from the right.
// Nothing is clamped to 0..1 here.
SceneCrop SceneCropOf(CoElement* element, double t) {
  const auto value = [&](LPCWSTR name, double def) { return element->ElementValueAt(name, def, t, 0, 25); };
  const double sx = value(u"sx", 0), sy = value(u"sy", 0);
  SceneCrop crop;
  crop.width = value(u"sw", 1);
  crop.height = value(u"sh", 1);
  CComBSTR spos;
  element->AttrTextGet(XMLParse::XMLName(u"spos"), spos);
  const int code = GLPosFlags(spos.m_str);
  switch (code & eGLP_HorzMask) {
    case eGLP_Center: crop.left = 0.5 + sx - crop.width / 2; break;
    case eGLP_Right: crop.left = 1 - sx - crop.width; break;
    default: crop.left = sx; break;
  }
  switch (code & eGLP_VertMask) {
    // Here a positive sy lowers `top`, while in the default case it raises it.
    case eGLP_Center: crop.top = 0.5 - crop.height / 2 - sy; break;
    case eGLP_Bottom: crop.top = 1 - sy - crop.height; break;
    default: crop.top = sy; break;
  }
  return crop;
}

// Only a relative name with a dot is resolved, against the "src" of the enclosing "m_scene" when
// that is absolute; otherwise the source comes back unchanged.
CComBSTR SceneSourcePath(CoElement* element, const CComBSTR& src) {
  CComBSTR path(src);
  if (!src.m_str || !wcschr(src.m_str, u'.') || PathIsAbsolute(src.m_str)) return path;
  const ElementPtr scene = element->ElementAncestorGet(u"m_scene");
  CComBSTR location;
  if (!scene.IsEmpty() && scene.Peek()->ElementStringGet(u"src", location) && PathIsAbsolute(location.m_str))
    PathMakeAbsolute(path, location.m_str);
  return path;
}

// -1 means that no rounding applies, which differs from 0, a radius used up by the border. A
// radius below 1 counts as 10 percent: with a border of 0.02 that leaves 0.08.
double ScenePictureRadius(LPCWSTR shape, double border) {
  if (!shape || _wcsnicmp(shape, u"rrect", 5) != 0 || !(border > 0)) return -1;
  int sideBorder = -1, radius = -1, v = -1, outside = -1;
  ParseShape(shape, &sideBorder, &radius, &v, &outside);
  const double percent = radius < 1 ? 10 : radius;
  return std::max(0.0, percent / 100 - border);
}
