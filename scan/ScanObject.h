// The object a scan opens, created by class identifier through the program's manifest.
#pragma once
#include <string>

#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

namespace corvane::scan {

// The class the scan creates (the file object) and the root of the information tree it publishes:
// the file object forwards its source's "info" tree as "file::info".
struct ScanClass {
  CLSID clsid;
  const char16_t* infoRoot;
};
const ScanClass& ScanClassGet();

// A new scan object, or none (hr tells why).
CComPtr<IVxFile> ScanObjectCreate(HRESULT* hr);

}  // namespace corvane::scan
