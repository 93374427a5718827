#include "Base/VxVidPropsNode.h"

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "XML/XMLProps.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Include\\Base\\VxHelpers";

bool NameIndex(const LPCWSTR* table, LPCWSTR name, INT* value) {
  if (!name || !value) return false;
  for (INT i = 0; table[i]; ++i) {
    if (_wcsicmp(table[i], name) == 0) {
      *value = i;
      return true;
    }
  }
  return false;
}

bool HasDigit(LPCWSTR text) {
  for (LPCWSTR p = text; *p; ++p)
    if (*p >= u'0' && *p <= u'9') return true;
  return false;
}
}  // namespace

const LPCWSTR g_aScaleTypeNames[7] = {u"default", u"ignore-ar", u"letter-box", u"crop", u"no-scale", u"none", nullptr};
const LPCWSTR g_aInterlaceNames[7] = {u"auto", u"top", u"bottom", u"progressive", u"inverse", u"field", nullptr};

eVxVideoFormat VideoFormatFromName(LPCWSTR name) {
  if (!name) return eVxVF_Custom;
  for (INT i = 0; i < kVideoFormatRows; ++i) {
    const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(i);
    if (!row) continue;
    if ((row->pszName && wcscmp(row->pszName, name) == 0) || (row->pszEnumName && wcscmp(row->pszEnumName, name) == 0))
      return row->eFormat;
  }
  return eVxVF_Custom;
}

bool ScaleTypeFromName(LPCWSTR name, INT* value) { return NameIndex(g_aScaleTypeNames, name, value); }
bool InterlaceFromName(LPCWSTR name, INT* value) { return NameIndex(g_aInterlaceNames, name, value); }

bool NodeIntGet(CoXMLNode* node, LPCWSTR name, INT* value) {
  if (!node || !name || !value) return false;
  BYTE found = 0;
  const INT v = XMLParse::PropsIntGet(node, name, 0, &found);
  if (!found) return false;
  *value = v;
  return true;
}

bool NodeRateGet(CoXMLNode* node, double* value) {
  if (!node || !value) return false;
  BYTE found = 0;
  const double v = XMLParse::PropsDoubleGet(node, u"rate", 0.0, &found);
  if (!found) return false;
  *value = v;
  return true;
}

bool NodeScaleTypeGet(CoXMLNode* node, LPCWSTR name, INT* value) {
  if (!node || !name || !value) return false;
  const INT index = XMLParse::PropsTextIndexGet(node, name, g_aScaleTypeNames);
  if (index < 0) return false;
  *value = index;
  return true;
}

bool NodeInterlaceGet(CoXMLNode* node, INT* value) {
  if (!node || !value) return false;
  const INT index = XMLParse::PropsTextIndexGet(node, u"interlace", g_aInterlaceNames);
  if (index < 0) return false;
  *value = index;
  return true;
}

INT AttrIntValue(XMLParse::XMLAttribute* attr) { return attr ? attr->IntValue() : 0; }
double AttrDoubleValue(XMLParse::XMLAttribute* attr) { return attr ? attr->DoubleValue() : 0.0; }

std::pair<INT, INT> IntPairFromText(LPCWSTR text, std::pair<INT, INT> def) {
  if (!text || !HasDigit(text)) return def;
  std::pair<INT, INT> out = def;
  char16_t* end = nullptr;
  out.first = wcstol(text, &end, 0);
  if (end && *end) out.second = wcstol(end + 1, nullptr, 0);
  return out;
}

HRESULT VidPropsScaleFromNode(XMLNodePtr& _pXMLNode, VX_VID_PROPS* _pVidProps) {
  VX_ASSERT_AT(kSource, _pVidProps);
  XMLParse::XMLPropsRoot node(_pXMLNode);
  _pXMLNode.Release();
  if (!node || !_pVidProps) return E_POINTER;

  bool found = false;
  INT scale = 0;
  if (NodeScaleTypeGet(node, u"scale_type", &scale) || NodeScaleTypeGet(node, u"keep-aspect", &scale)) {
    _pVidProps->eScaleType = static_cast<eVxScaleType>(scale);
    found = true;
  }
  if (_pVidProps->eScaleType >= 5) _pVidProps->eScaleType = eVxST_IgnoreAR;

  CComBSTR aspect;
  XMLParse::PropsGetStr(node, u"aspect_ratio", aspect);
  if (aspect.Length() > 0) {
    const auto [x, y] = IntPairFromText(aspect, {0, 0});
    _pVidProps->nAspectX = static_cast<SHORT>(x);
    _pVidProps->nAspectY = static_cast<SHORT>(y);
    found = true;
  }

  INT interlace = 0;
  if (NodeInterlaceGet(node, &interlace)) {
    _pVidProps->eInterlace = static_cast<eVxInterlace>(interlace);
    found = true;
  }
  return found ? S_OK : S_FALSE;
}

HRESULT VidPropsFromNode(XMLNodePtr& _pXMLNode, VX_VID_PROPS* _pVidProps, bool skipFormat) {
  VX_ASSERT_AT(kSource, _pVidProps);
  XMLParse::XMLPropsRoot node(_pXMLNode);
  _pXMLNode.Release();
  if (!node || !_pVidProps) return E_POINTER;
  VX_VID_PROPS& p = *_pVidProps;

  if (!skipFormat && XMLParse::PropsAttrHas(node, u"video_format")) {
    CComBSTR name;
    XMLParse::PropsGetStr(node, u"video_format", name);
    p.eVideoFormat = VideoFormatFromName(name);
    VidPropsRowBytesFix(&p, true, false);
  }
  NodeIntGet(node, u"width", &p.nWidth);
  NodeIntGet(node, u"height", &p.nHeight);
  NodeRateGet(node, &p.dblRate);

  // The pixel format passes through its text even when no attribute names it, so that only codes
  // with a name survive.
  WCHAR current[32];
  FourCCToStr(static_cast<DWORD>(p.fccType), current, 32);
  const LPCWSTR key = XMLParse::PropsAttrHas(node, u"pixel_format") ? u"pixel_format" : u"colorspace";
  CComBSTR fcc;
  XMLParse::PropsGetStr(node, key, fcc, current);
  p.fccType = static_cast<eQvCC>(FourCCFromName(fcc));

  XMLNodePtr scale(static_cast<CoXMLNode*>(node));
  VidPropsScaleFromNode(scale, &p);

  p.nRowBytes = 0;
  VidPropsRowBytesFix(&p, false, false);
  return S_OK;
}
