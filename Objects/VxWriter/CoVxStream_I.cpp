#include "CoVxStream_I.h"

#include <cstdint>
#include <string>

#include "win/utf.h"

// The catalog documents, embedded by the module's resource file.
extern "C" {
extern const char vxwriter_catalog201[];
extern const uint32_t vxwriter_catalog201_size;
extern const char vxwriter_catalog202[];
extern const uint32_t vxwriter_catalog202_size;
}

namespace {
template <class C>
HRESULT CreateOutput(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<C>* made = nullptr;
  const HRESULT hr = CComObject<C>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  made->AddRef();
  *out = made->GetUnknown();
  return S_OK;
}

// UTF-8 document bytes as text.
CComBSTR Utf8Text(const char* bytes, uint32_t size) {
  const std::u16string text = corvane::win::ToUtf16(std::string_view(bytes, size));
  return CComBSTR(static_cast<int>(text.size()), text.c_str());
}
}  // namespace

CComBSTR WriterCatalogResource(int id) {
  switch (id) {
    case 201:
      return Utf8Text(vxwriter_catalog201, vxwriter_catalog201_size);
    case 202:
      return Utf8Text(vxwriter_catalog202, vxwriter_catalog202_size);
    default:
      return CComBSTR();
  }
}

HRESULT CCoVxStreamRTMP_I::Create(IUnknown** out) { return CreateOutput<CCoVxStreamRTMP_I>(out); }
