// SAFEARRAY: a descriptor with its bounds, preceded by 16 bytes that hold the element type (or the
// interface identifier for arrays of interfaces), and a zero-filled data block owned by the array.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "automation/VarTypes.h"

using namespace corvane::com;

namespace {

// Creates, indexes, resizes, copies and destroys arrays whose descriptor and data block are
// separate heap allocations. Allocate builds both, and the feature flags it sets later tell
// ClearElements and CopyElement how an element is released or duplicated. Element reads and writes
// raise the lock count while they copy, and destroying or resizing is refused when that count is
// above zero. The count only pins the array: it does not keep two threads from writing the same
// element.
constexpr size_t kPrefix = 16;

// SAFEARRAY already contains one bound, so three dimensions add two more. dims must be at least 1,
// as the unsigned subtraction would wrap at 0.
size_t DescriptorBytes(UINT dims) { return kPrefix + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

// Callers hold a pointer 16 bytes into the allocation; free needs the address of its start.
BYTE* AllocationOf(SAFEARRAY* psa) { return reinterpret_cast<BYTE*>(psa) - kPrefix; }

// The element count, or -1 when it does not fit in memory.
int64_t ElementCount(const SAFEARRAY* psa) {
  uint64_t n = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    n *= psa->rgsabound[d].cElements;
    if (n > (uint64_t{1} << 40)) return -1;
  }
  return static_cast<int64_t>(n);
}

// Interface arrays fill the whole prefix with an identifier, the others put the element type in
// its last four bytes. The two overlap, so just one of FADF_HAVEIID and FADF_HAVEVARTYPE is set.
USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEIID;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEIID;
    default: return FADF_HAVEVARTYPE;
  }
}

// Reverses FeaturesOf. The prefix is read as a type only when FADF_HAVEVARTYPE says one is there;
// a descriptor with neither prefix flag is judged by its element flags, and VT_EMPTY means the
// type is unknown.
VARTYPE VartypeOf(const SAFEARRAY* psa) {
  if (psa->fFeatures & FADF_HAVEIID) return (psa->fFeatures & FADF_DISPATCH) ? VT_DISPATCH : VT_UNKNOWN;
  if (psa->fFeatures & FADF_HAVEVARTYPE) {
    DWORD vt;
    std::memcpy(&vt, reinterpret_cast<const BYTE*>(psa) - sizeof(DWORD), sizeof vt);
    return static_cast<VARTYPE>(vt);
  }
  if (psa->fFeatures & FADF_BSTR) return VT_BSTR;
  if (psa->fFeatures & FADF_VARIANT) return VT_VARIANT;
  if (psa->fFeatures & FADF_UNKNOWN) return VT_UNKNOWN;
  if (psa->fFeatures & FADF_DISPATCH) return VT_DISPATCH;
  return VT_EMPTY;
}

// Releases what elements [first, first+count) own, leaving them zero.
void ClearElements(SAFEARRAY* psa, int64_t first, int64_t count) {
  BYTE* p = static_cast<BYTE*>(psa->pvData) + first * psa->cbElements;
  const USHORT f = psa->fFeatures;
  for (int64_t i = 0; i < count; ++i, p += psa->cbElements) {
    if (f & FADF_BSTR) {
      SysFreeString(*reinterpret_cast<BSTR*>(p));
    } else if (f & (FADF_UNKNOWN | FADF_DISPATCH)) {
      if (auto* unk = *reinterpret_cast<IUnknown**>(p)) unk->Release();
    } else if (f & FADF_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT*>(p));
    }
  }
  // Zero is a null pointer or an empty VARIANT, so clearing these elements again releases nothing
  // twice.
  std::memset(static_cast<BYTE*>(psa->pvData) + first * psa->cbElements, 0,
              static_cast<size_t>(count) * psa->cbElements);
}

// Copies one element into uninitialised storage.
HRESULT CopyElement(USHORT features, ULONG size, const void* from, void* to) {
  if (features & FADF_BSTR) {
    BSTR s = *static_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    // Copying by byte length keeps odd lengths and embedded zeros. A null BSTR stays null, so a
    // null copy is an error only when the source was not null.
    if (s && !(copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s)))) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(to) = copy;
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* unk = *static_cast<IUnknown* const*>(from);
    if (unk) unk->AddRef();
    *static_cast<IUnknown**>(to) = unk;
  } else if (features & FADF_VARIANT) {
    return DeepCopyVariant(*static_cast<const VARIANT*>(from), static_cast<VARIANT*>(to));
  } else {
    std::memcpy(to, from, size);
  }
  return S_OK;
}

// The element at the indices (right-most dimension first), or null when one is out of bounds.
BYTE* ElementAt(SAFEARRAY* psa, const LONG* idx) {
  // The left-most dimension varies fastest and is stored last, so the walk runs backwards. In a
  // zero-based 2 by 3 array, idx {2, 1} gives 1 * 1 + 2 * 2 = 5, the last of six elements.
  uint64_t offset = 0, stride = 1;
  for (int d = psa->cDims - 1; d >= 0; --d) {
    const SAFEARRAYBOUND& b = psa->rgsabound[d];
    // Widened to 64 bits because an index of 2147483647 with a lower bound of -1 would overflow a
    // LONG.
    const int64_t rel = int64_t{idx[d]} - b.lLbound;
    if (rel < 0 || rel >= int64_t{b.cElements}) return nullptr;
    offset += static_cast<uint64_t>(rel) * stride;
    stride *= b.cElements;
  }
  return static_cast<BYTE*>(psa->pvData) + offset * psa->cbElements;
}

// A descriptor of `dims` dimensions for elements of vt with a zeroed data block of `count` elements.
SAFEARRAY* Allocate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds, int64_t count) {
  const ULONG size = ElementSize(vt);
  // calloc also starts the lock count at zero and pvData at null.
  auto* mem = static_cast<BYTE*>(std::calloc(1, DescriptorBytes(dims)));
  if (!mem) return nullptr;
  auto* psa = reinterpret_cast<SAFEARRAY*>(mem + kPrefix);
  psa->cDims = static_cast<USHORT>(dims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = size;
  std::memcpy(psa->rgsabound, bounds, dims * sizeof(SAFEARRAYBOUND));
  if (psa->fFeatures & FADF_HAVEIID) {
    std::memcpy(mem, vt == VT_DISPATCH ? &IID_IDispatch : &IID_IUnknown, sizeof(GUID));
  } else {
    const DWORD v = vt;
    std::memcpy(mem + kPrefix - sizeof(DWORD), &v, sizeof v);
  }
  // An array without elements keeps a null pvData, a valid state that SafeArrayDestroy tests for.
  if (count > 0 && !(psa->pvData = std::calloc(static_cast<size_t>(count), size))) {
    std::free(mem);
    return nullptr;
  }
  return psa;
}

// An atomic view of the plain cLocks field, so concurrent locks and unlocks lose no counts while
// the descriptor keeps its layout.
std::atomic_ref<ULONG> Locks(SAFEARRAY* psa) { return std::atomic_ref<ULONG>(psa->cLocks); }

}  // namespace

extern "C" {

// rgsabound lists the dimensions left-most first; the record keeps them right-most first.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  // The upper limit is there because cDims is stored in a USHORT.
  if (cDims == 0 || cDims > 0xFFFF || !rgsabound || ElementSize(vt) == 0) return nullptr;
  SAFEARRAYBOUND* reversed = static_cast<SAFEARRAYBOUND*>(std::malloc(cDims * sizeof(SAFEARRAYBOUND)));
  if (!reversed) return nullptr;
  uint64_t n = 1;
  for (UINT d = 0; d < cDims; ++d) {
    // A caller's 2 by 3 array is stored as {3, 2}.
    reversed[d] = rgsabound[cDims - 1 - d];
    n *= rgsabound[d].cElements;
    if (n > (uint64_t{1} << 40)) {
      std::free(reversed);
      return nullptr;
    }
  }
  SAFEARRAY* psa = Allocate(vt, cDims, reversed, static_cast<int64_t>(n));
  std::free(reversed);
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  // The struct takes the count first and the lower bound second, the reverse of the parameters.
  SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (Locks(psa).load() > 0) return DISP_E_ARRAYISLOCKED;
  if (psa->pvData) {
    // Elements go first, because the strings and references they own are reached through the data
    // block.
    ClearElements(psa, 0, ElementCount(psa));
    std::free(psa->pvData);
  }
  std::free(AllocationOf(psa));
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

// nDim counts from 1 for the left-most dimension.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  // Dimension 1 of 3 is stored at index 2. An empty dimension ends one below its start: lower
  // bound 0 with no elements gives -1.
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  *plUbound = static_cast<LONG>(int64_t{b.lLbound} + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = VartypeOf(psa);
  // The output is set to VT_EMPTY even when the call fails for an unknown type.
  return *pvt == VT_EMPTY ? E_INVALIDARG : S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // fetch_add returns the count before the increment, so a lock attempted on top of 65535 is taken
  // back.
  if (Locks(psa).fetch_add(1) >= 65535) {
    Locks(psa).fetch_sub(1);
    return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // A failed exchange reloads n, so the zero test runs again on the current count. A plain
  // decrement could wrap an unlocked array's count below zero.
  ULONG n = Locks(psa).load();
  do {
    if (n == 0) return E_UNEXPECTED;
  } while (!Locks(psa).compare_exchange_weak(n, n - 1));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  // After a success the array stays locked until SafeArrayUnaccessData. An empty array yields S_OK
  // with a null data pointer.
  const HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  const USHORT f = psa->fFeatures;
  // For strings and interfaces a null pv is itself the value to store; other types need something
  // to read from.
  if (!pv && !(f & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH))) return E_INVALIDARG;
  BYTE* cell = ElementAt(psa, rgIndices);
  if (!cell) return DISP_E_BADINDEX;
  // This nests with locks the caller already holds, so elements can be written between
  // SafeArrayAccessData and SafeArrayUnaccessData.
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  if (f & FADF_VARIANT) {
    hr = VariantCopy(reinterpret_cast<VARIANT*>(cell), static_cast<VARIANT*>(pv));
  } else if (f & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
    // The pointer itself is the value: copy it first, then drop the old one.
    void* copy;
    // CopyElement expects the address of a slot, hence &pv. Copying first means a failure keeps
    // the old element, and storing an element's own pointer back does not free it before it is
    // copied.
    hr = CopyElement(f, psa->cbElements, &pv, &copy);
    if (SUCCEEDED(hr)) {
      ClearElements(psa, (cell - static_cast<BYTE*>(psa->pvData)) / psa->cbElements, 1);
      std::memcpy(cell, &copy, sizeof copy);
    }
  } else {
    std::memcpy(cell, pv, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  BYTE* cell = ElementAt(psa, rgIndices);
  if (!cell) return DISP_E_BADINDEX;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  // The caller gets its own string, reference or variant to release. Whatever pv held before is
  // overwritten without being released.
  hr = CopyElement(psa->fFeatures, psa->cbElements, cell, pv);
  SafeArrayUnlock(psa);
  return hr;
}

// Changes the right-most (slowest varying) dimension: elements past a smaller bound are released,
// new ones start zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (Locks(psa).load() > 0) return DISP_E_ARRAYISLOCKED;
  const int64_t oldCount = ElementCount(psa);
  const SAFEARRAYBOUND oldBound = psa->rgsabound[0];
  // ElementCount reads the descriptor, so the new bound goes in first and oldBound is kept to undo
  // it. Since this dimension varies slowest, surviving elements keep their offsets: going from 2
  // by 3 to 2 by 4 leaves 0 to 5 in place and adds 6 and 7.
  psa->rgsabound[0] = *psaboundNew;
  const int64_t newCount = ElementCount(psa);
  if (newCount < 0) {
    psa->rgsabound[0] = oldBound;
    return E_OUTOFMEMORY;
  }
  // Must precede the reallocation, which would drop the tail along with the pointers it owns.
  if (newCount < oldCount) ClearElements(psa, newCount, oldCount - newCount);
  if (newCount == 0) {
    std::free(psa->pvData);
    psa->pvData = nullptr;
  } else if (newCount != oldCount) {
    // When growing from empty, pvData is null and realloc acts as malloc. If the counts are equal,
    // only the bound changes and the data stays where it is.
    void* data = std::realloc(psa->pvData, static_cast<size_t>(newCount) * psa->cbElements);
    if (!data) {
      psa->rgsabound[0] = oldBound;  // shrinking never gets here: realloc to less does not fail
      return E_OUTOFMEMORY;
    }
    psa->pvData = data;
    if (newCount > oldCount)
      std::memset(static_cast<BYTE*>(data) + oldCount * psa->cbElements, 0,
                  static_cast<size_t>(newCount - oldCount) * psa->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  const VARTYPE vt = VartypeOf(psa);
  // The new block is sized by ElementSize while the offsets below use the source's cbElements, so
  // the two must agree.
  if (ElementSize(vt) != psa->cbElements) return E_INVALIDARG;
  const int64_t count = ElementCount(psa);
  // The copy starts unlocked, whatever the lock count of the source.
  SAFEARRAY* copy = Allocate(vt, psa->cDims, psa->rgsabound, count);
  if (!copy) return E_OUTOFMEMORY;
  for (int64_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * psa->cbElements;
    const HRESULT hr = CopyElement(psa->fFeatures, psa->cbElements, static_cast<BYTE*>(psa->pvData) + at,
                                   static_cast<BYTE*>(copy->pvData) + at);
    if (FAILED(hr)) {
      SafeArrayDestroy(copy);  // elements not reached yet are still zero
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

}  // extern "C"
