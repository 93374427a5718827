// Property strings as the node reads them: what kind of text a property string holds, and the
// file writer that saves a node's XML text without ever leaving a half-written file.
#pragma once
#include "windows.h"

// What a property string holds, judged outside single and double quotes.
enum eVxPropsString : INT {
  eVxPS_Empty = 0,       // null or empty
  eVxPS_Value = 1,       // no "=": the node's text value
  eVxPS_XML = 2,         // "=" and "<": XML text
  eVxPS_Attributes = 3,  // "=" without "<": name=value pairs
};
eVxPropsString PropsStringKindGet(LPCWSTR text);

// Writes `header` (when given) and `xml` to `path` as UTF-16 without byte-order mark, or as UTF-8,
// through a temporary file beside it ("<path>.XXXXXX") that then replaces the target in one step.
// The target is touched only by that replacement; on any failure the temporary file is deleted and
// the system error is returned as an HRESULT. An empty `xml` gives an empty file.
HRESULT PropsFileWriteReplace(LPCWSTR path, LPCWSTR xml, bool utf16, LPCWSTR header);
