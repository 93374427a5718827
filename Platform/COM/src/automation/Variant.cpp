// VARIANT life cycle: init, clear, deep copy and copy through a reference.
#include <cstring>

#include "automation/VarTypes.h"

namespace corvane::com {

namespace {

// Checks VARTYPEs, then copies, clears and dereferences VARIANTs according to them. The exported
// functions work on caller memory; DeepCopyVariant and ViewByRef do the work beneath them, and
// ViewByRef relies on its caller having checked vt with IsValidVariantType. Both copy functions
// build the new value in a local variant before they clear the destination, so a failed copy
// leaves the destination untouched. A view from ViewByRef owns nothing and has to be deep-copied,
// never cleared.
bool IsPlainType(VARTYPE t) {
  return t <= VT_DECIMAL ? t != VT_VARIANT : (t >= VT_I1 && t <= VT_UINT);
}

}  // namespace

ULONG ElementSize(VARTYPE base) {
  switch (base) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

bool IsValidVariantType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & static_cast<VARTYPE>(~VT_TYPEMASK);
  if (flags == 0) return IsPlainType(base);
  // With VT_BYREF | VT_ARRAY | VT_I4 both flags pass and the element type is VT_I4; any other flag
  // bit, such as VT_VECTOR, is refused.
  if ((flags & ~(VT_BYREF | VT_ARRAY)) != 0) return false;
  // Arrays and references hold element types (VT_VARIANT included); never EMPTY or NULL.
  return ElementSize(base) != 0;
}

HRESULT DeepCopyVariant(const VARIANT& src, VARIANT* out) {
  // The raw copy carries over vt and plain values; the branches below replace only what needs an
  // owner of its own.
  std::memcpy(static_cast<void*>(out), &src, sizeof(VARIANT));
  if (src.vt & VT_BYREF) return S_OK;
  if (src.vt & VT_ARRAY) {
    out->parray = nullptr;
    const HRESULT hr = SafeArrayCopy(src.parray, &out->parray);
    // The copied vt still says array, so it is reset; a later VariantClear of *out then has
    // nothing to free.
    if (FAILED(hr)) out->vt = VT_EMPTY;
    return hr;
  }
  switch (src.vt) {
    case VT_BSTR:
      if (src.bstrVal) {
        // Copying by byte length keeps embedded zeros and an odd trailing byte, which a copy by
        // characters would lose.
        out->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal), SysStringByteLen(src.bstrVal));
        if (!out->bstrVal) {
          out->vt = VT_EMPTY;
          return E_OUTOFMEMORY;
        }
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (src.punkVal) src.punkVal->AddRef();
      break;
    default: break;
  }
  return S_OK;
}

HRESULT ViewByRef(const VARIANT& src, VARIANT* view) {
  const VARTYPE base = src.vt & static_cast<VARTYPE>(~VT_BYREF);
  if (!src.byref) return E_INVALIDARG;
  VariantInit(view);
  if (base == VT_VARIANT) {
    const VARIANT* inner = src.pvarVal;
    if (inner->vt & VT_BYREF) return E_INVALIDARG;
    std::memcpy(static_cast<void*>(view), inner, sizeof(VARIANT));
    return S_OK;
  }
  if (base & VT_ARRAY) {
    view->parray = *src.pparray;
  } else if (base == VT_DECIMAL) {
    view->decVal = *src.pdecVal;  // overlays vt, which is set below
  } else {
    // At most eight bytes: VT_VARIANT and VT_DECIMAL, the elements larger than llVal, were handled
    // above.
    std::memcpy(&view->llVal, src.byref, ElementSize(base));
  }
  view->vt = base;
  return S_OK;
}

}  // namespace corvane::com

using namespace corvane::com;

extern "C" {

void VariantInit(VARIANTARG* pvarg) {
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

// References are not followed: a VT_BYREF variant only becomes empty.
HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  if (!IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(pvarg->parray);
      // The variant keeps its type when the array cannot be destroyed, so the array is still
      // reachable through it.
      if (FAILED(hr)) return hr;
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvarg->punkVal) {
      pvarg->punkVal->Release();
    }
  }
  pvarg->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (pvargDest == pvargSrc) return S_OK;
  VARIANT copy;
  HRESULT hr = DeepCopyVariant(*pvargSrc, &copy);
  if (FAILED(hr)) return hr;
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *pvargDest = copy;
  return S_OK;
}

// Like VariantCopy, but a VT_BYREF source gives a copy of the value it refers to. Source and
// destination may be the same variant.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  VARIANT view, copy;
  HRESULT hr = ViewByRef(*pvargSrc, &view);
  // The copy is finished before the clear because the reference may point into pvarDest itself,
  // whose clearing would free the value being read.
  if (SUCCEEDED(hr)) hr = DeepCopyVariant(view, &copy);
  if (FAILED(hr)) return hr;
  hr = VariantClear(pvarDest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *pvarDest = copy;
  return S_OK;
}

}  // extern "C"
