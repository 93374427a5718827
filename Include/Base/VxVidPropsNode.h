// Video properties read from the attributes of a property node ("video_format", "width", "height",
// "rate", "pixel_format", "scale_type", "aspect_ratio", "interlace"), and the name tables of the
// scale types and interlace modes that those settings use. Readers never fail: an absent
// attribute leaves the output as it was.
#pragma once
#include <utility>

#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"

// Scale-type names by value: "default", "ignore-ar", "letter-box", "crop", "no-scale", "none";
// null-terminated.
extern const LPCWSTR g_aScaleTypeNames[7];
// Interlace names by value: "auto", "top", "bottom", "progressive", "inverse", "field";
// null-terminated.
extern const LPCWSTR g_aInterlaceNames[7];

// The format whose short name or constant name ("HD1080-50i", "eVxVF_HD1080_50i") is exactly the
// text (case-sensitive); 0 (eVxVF_Custom) for none.
eVxVideoFormat VideoFormatFromName(LPCWSTR name);

// The index of the text in the name table, compared without case; false (value untouched) for a
// null text or no match.
bool ScaleTypeFromName(LPCWSTR name, INT* value);
bool InterlaceFromName(LPCWSTR name, INT* value);

// Attribute readers of one node: true and the value written when the attribute exists (and, for
// the name readers, holds a listed name); false and the output untouched otherwise. The attribute
// keeps the type it was read as.
bool NodeIntGet(CoXMLNode* node, LPCWSTR name, INT* value);
bool NodeRateGet(CoXMLNode* node, double* value);  // attribute "rate"; "50%" reads 0.5, "true" 1
bool NodeScaleTypeGet(CoXMLNode* node, LPCWSTR name, INT* value);
bool NodeInterlaceGet(CoXMLNode* node, INT* value);  // attribute "interlace"

// An attribute's value as int or double; the attribute keeps the converted type. The caller holds
// the owning node's attribute lock. 0 for null.
INT AttrIntValue(XMLParse::XMLAttribute* attr);
double AttrDoubleValue(XMLParse::XMLAttribute* attr);

// Two integers of a text such as "16:9", "16/9" or "16x9": each read with automatic base, the
// second from the character after the first number. The default pair for a text without a digit;
// the second keeps its default when the text ends after the first number.
std::pair<INT, INT> IntPairFromText(LPCWSTR text, std::pair<INT, INT> def);

// Fills `_pVidProps` from the node's settings (format unless `skipFormat`, size, rate, pixel
// format, scaling) and normalises its row bytes. The holder is emptied. E_POINTER for a missing
// node or record.
HRESULT VidPropsFromNode(XMLNodePtr& _pXMLNode, VX_VID_PROPS* _pVidProps, bool skipFormat);
// Scale type ("scale_type", else "keep-aspect"), aspect ratio and interlace from the node. Scale
// types of 5 and above become eVxST_IgnoreAR. S_OK when any of the three was found, S_FALSE when
// none; E_POINTER for a missing node or record. The holder is emptied.
HRESULT VidPropsScaleFromNode(XMLNodePtr& _pXMLNode, VX_VID_PROPS* _pVidProps);
