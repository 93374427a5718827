// Stored defaults of objects, and the owning filter of a pin.
#pragma once
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"
#include "dshow.h"

namespace VzAdivod {

// How the stored values address the node.
enum eLoadMode : bool {
  eLM_Attributes = false,  // a value name is a property path, its last segment an attribute
  eLM_NodeText = true,     // an undotted name is the text of an existing child; dots separate nodes
};

// Lays the stored defaults of `keyPath` (relative to the current user) over the node. The frame
// factory's settings service is asked first; when it answers S_OK its attribute line is applied
// and handed back with the node's values, and the registry is left alone. Otherwise the key's
// values are applied and the node is written back to the key, which creates missing values (and the
// key itself) with the node's values. 0, or 8 when memory runs out during the registry pass.
// The node reference is released on every path.
int LoadFromRegistry(XMLNodePtr node, LPCWSTR keyPath, bool nodeText);
// The same with a given settings service (null: none; the registry is used).
int LoadFromRegistry(XMLNodePtr node, LPCWSTR keyPath, bool nodeText, IQvConfig* config);

// The log line of the registry pass for a node whose XML is `xml` (nothing while no log is
// open): for a caller that lays a copy of what an earlier pass gave.
void LoadedLog(LPCWSTR xml);

}  // namespace VzAdivod

// The filter the pin belongs to, with a reference. E_INVALIDARG for no pin, E_POINTER for no out
// pointer, E_FAIL for a pin of no filter (or a success code of the pin other than S_OK).
HRESULT PinFilterGet(IPin* pin, IBaseFilter** filter);

