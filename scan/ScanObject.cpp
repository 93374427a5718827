// Creation of the scan object.
#include "ScanObject.h"

#include "com/activation.h"

namespace corvane::scan {
namespace {

// The decoder module's file class (Corvane.FileFFM.x64).
CORVANE_CLASS_ID(VxFileFFM_I, "D6FC798C-B43E-43EB-B135-5F87CF93B984");

constexpr ScanClass kScanClass{CLSID_VxFileFFM_I, u"info::"};

}  // namespace

const ScanClass& ScanClassGet() { return kScanClass; }

CComPtr<IVxFile> ScanObjectCreate(HRESULT* hr) {
  CComPtr<IVxFile> object;
  *hr = object.CoCreateInstance(kScanClass.clsid, nullptr, CLSCTX_INPROC_SERVER);
  return object;
}

}  // namespace corvane::scan
