#include "Classes/VxObjectBase.h"

#include <cstdint>

#include "Base/VxLog.h"
#include "TypeLib/Internal.h"
#include "atlbase.h"

namespace {
constexpr char kSource[] = "Include\\Classes\\VxObjectBase";
}

HRESULT VxObjectI_Close(IUnknown* object, LPCWSTR objectName) {
  if (!object) return E_POINTER;
  CComPtr<IVxObject_I> inner;
  if (FAILED(object->QueryInterface(IID_IVxObject_I, reinterpret_cast<void**>(&inner))) || !inner)
    return E_NOINTERFACE;
  const HRESULT hr = inner->Close();
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "VxObjectI_Close",
                u"###Err### VxObjectI_Close(%ws) - qpVxObject(%ws)->Close() FAILED hr = %08X\n", objectName, u"", hr);
  else
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxObjectI_Close", u"VxObjectI_Close(%ws) - qpVxObject(%08X:%ws)->Close() OK hr = %08X\n",
                objectName, static_cast<DWORD>(reinterpret_cast<uintptr_t>(object)), u"", hr);
  return hr;
}
