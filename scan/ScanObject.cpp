// Creation of the scan object.
#include "ScanObject.h"

#include "com/activation.h"

namespace corvane::scan {
namespace {

constexpr ScanClass kScanClass{CLSID_VxFile, u"file::info::"};

}  // namespace

const ScanClass& ScanClassGet() { return kScanClass; }

// hr is written on every call, so it must not be null; CLSCTX_INPROC_SERVER makes the object load
// into the caller's own process.
CComPtr<IVxFile> ScanObjectCreate(HRESULT* hr) {
  CComPtr<IVxFile> object;
  *hr = object.CoCreateInstance(kScanClass.clsid, nullptr, CLSCTX_INPROC_SERVER);
  return object;
}

}  // namespace corvane::scan
