// Calls into component objects: the process's worker thread in the multithreaded apartment, texts
// between UTF-8 and BSTR, and the attribute line a bridge hands an older object from a props node.
// Other pieces' names: PropsToAttributeList is UnitPropsToAttributes.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <objbase.h>

#include "nvkit/node/Node.h"
#include "nvkit/runtime/Worker.h"

namespace nvkit {

// The worker whose thread joins the multithreaded apartment, made on first use and kept until the
// process exits; empty when it could not be made.
IWorker* MtaWorkerGet();

// Stores a new BSTR with the text into `out` (empty, not null, for an empty text); the BSTR keeps
// embedded zero characters. A failed allocation throws std::bad_alloc.
BSTR& Utf8ToBstr(BSTR& out, const char* text, size_t length);
// The UTF-8 form of the whole BSTR (its own length); empty for null or a text that does not convert.
std::string BstrToUtf8(BSTR text);

// name='value' items (each followed by a space) of the node's named scalar values, then
// nm_mode='mode' when the mode is not empty; a value holding a single quote is double-quoted with
// "&" and '"' escaped, so the line reads back unchanged. Null for no node or an array node.
void UnitPropsToAttributes(BSTR& out, const std::shared_ptr<const INode>& node, std::string_view mode);

}  // namespace nvkit
