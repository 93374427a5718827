// Settings moved between property trees and objects: the attributes of a node copied into an
// object's properties, a node loaded from an XML file in any text encoding, the audio and video
// format records written to (and read from) node attributes, and the parameter node of an
// attribute line. Operations that take a node holder empty it before they return.
#pragma once
#include <vector>
#include "TypeLib/TESSALYLib.h"
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"

// Copies attributes of the node into the target's properties (IVxProps, else IQvProps) or, without
// those, its attributes (IVxAttributes). With `names` (null-terminated) only those paths are
// copied, without the prefix; otherwise every attribute that has a value, named `prefix` +
// attribute name, and with `recursive` the element children under `prefix` + child name + "::".
// With `keepExisting`, a key the target's properties already answer (S_OK) is left as it is.
// Returns the number of properties the target accepted; 0 without a property interface.
INT XMLCopyVxProps(XMLNodePtr& _pXMLNode, IUnknown* target, const LPCWSTR* names, LPCWSTR prefix, bool recursive,
                   bool keepExisting = false);

// IVxProps::PropsSet that never lets an exception out: one that is thrown is logged and gives
// E_UNEXPECTED, as does a null interface.
HRESULT SEH_PropsSet(IVxProps* props, BSTR name, BSTR value);

// Reads a whole file into `text` as wide text, whatever its encoding (TextToWide), terminated.
// E_INVALIDARG for a null name, the system error of a file that cannot be opened or read.
HRESULT XMLFileTextRead(LPCWSTR fileName, std::vector<char16_t>& text);

// Reads the whole file, converts it to text by its encoding (TextToWide) and parses it into the
// node. The system error of opening or reading, else the parser's result (an empty or undecodable
// file is rejected by the parser). E_POINTER for a null node, E_INVALIDARG for a null name.
HRESULT XMLNodeLoadFromFile(CoXMLNode* node, LPCWSTR fileName);

// "channels", "rate" and "bits" of the record (fields that are 0 are not written).
HRESULT AudPropsToXML(XMLNodePtr& _pXMLNode, const VX_AUD_PROPS* _pAudProps);
// The record's channels, rate and bits from those attributes (missing ones leave the field).
HRESULT AudPropsFromXML(XMLNodePtr& _pXMLNode, VX_AUD_PROPS* _pAudProps);

// The set fields of the record as attributes: "video_format" (unless `skipFormat`), "width",
// "height", "rate", "pixel_format", "aspect_ratio", "interlace", "scale_type". E_POINTER for a
// missing node or record.
HRESULT VidPropsToNode(XMLNodePtr& _pXMLNode, const VX_VID_PROPS* _pVidProps, bool skipFormat);
// The attribute "interlace" or "scale_type" by its name; false when nothing was written (null
// arguments, 0 or a value without a name).
bool InterlaceToNode(CoXMLNode* node, const eVxInterlace* value);
bool ScaleTypeToNode(CoXMLNode* node, const eVxScaleType* value);

// A new node "node_param" in `out` whose attributes are those of the attribute line (replacing
// any). Returns `out`; empty when the node cannot be made.
XMLNodePtr& ParamNodeFromText(XMLNodePtr& out, LPCWSTR line);
