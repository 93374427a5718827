/*
 * Keeps named values in an ordered list and serves them by linear search. Read and Write both go
 * through FindName under the object's lock, and values pass in and out as copies, so the bag and
 * its callers never share a string. The two factory functions at the end create the object and
 * hand it out with one reference.
 */
#include "Base/VxPropertyBag.h"

#include <cstring>

#include "Base/VxLog.h"

namespace {
const char kSource[] = "Include\\WinAPI\\Persist";

void AssertFailed(int line, const char* expression) { _ASSERT_IMPL::__AssertEx(false, kSource, line, expression); }
}  // namespace

// Takes no lock itself: the caller holds the ObjectLock, and the returned index is good only while
// that lock is held.
int CCoPropertyBag::FindName(const CComBSTR& name) const {
  for (int i = 0; i < m_Entries.GetSize(); ++i)
    if (VarBstrCmp(m_Entries.GetKeyAt(i).m_str, name.m_str, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ) return i;
  return -1;
}

STDMETHODIMP CCoPropertyBag::Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* /*pErrorLog*/) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "IPropertyBagImpl<class CCoPropertyBag>::Read", u"%s: IPropertyBag::Read( Key=%s )\n",
              Name(), pszPropName ? pszPropName : u" !!! NULL");
  if (!pszPropName || !pVar) {
    AssertFailed(934, "pszPropName && pVar");
    return E_POINTER;
  }
  const CComBSTR name(pszPropName);
  if (!name.m_str) return E_OUTOFMEMORY;
  ObjectLock lock(this);
  const int position = FindName(name);
  if (position < 0) return E_INVALIDARG;
  CComVariant value;
  HRESULT hr = VariantCopy(&value, &m_Entries.GetValueAt(position));
  if (FAILED(hr)) return hr;
  // The caller must initialise pVar, because its type chooses the conversion: a stored string "12"
  // read with VT_I4 comes back as the number 12. The conversion works on the local copy, never on
  // the stored entry.
  if (pVar->vt != VT_EMPTY && pVar->vt != value.vt && FAILED(VariantChangeType(&value, &value, 0, pVar->vt)))
    return E_FAIL;  // the caller's value stays untouched
  hr = VariantClear(pVar);
  // The bits move without a second copy, so ownership of a string or interface passes to the
  // caller. Without the VT_EMPTY below, the destructor of `value` would free what the caller now
  // holds.
  std::memcpy(static_cast<VARIANT*>(pVar), static_cast<VARIANT*>(&value), sizeof(VARIANT));
  value.vt = VT_EMPTY;  // moved
  return hr;
}

STDMETHODIMP CCoPropertyBag::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
  if (!pszPropName || !pVar) {
    AssertFailed(988, "pszPropName && pVar");
    return E_POINTER;
  }
  const CComBSTR name(pszPropName);
  if (!name.m_str) return E_OUTOFMEMORY;
  CComVariant value;
  const HRESULT hr = VariantCopy(&value, pVar);
  if (FAILED(hr)) return hr;
  ObjectLock lock(this);
  // The new entry is appended before the old one goes, so a failed write keeps the old value.
  const int old = FindName(name);
  if (!m_Entries.Add(name, value)) return E_FAIL;
  // Appending left the old index valid: with A, B, C stored, writing A gives A, B, C, A, and
  // removing index 0 leaves B, C, A.
  if (old >= 0) m_Entries.RemoveAt(old);
  m_bModified = true;
  return S_OK;
}

STDMETHODIMP CCoPropertyBag::AddError(LPCOLESTR /*pszPropName*/, EXCEPINFO* /*pExcepInfo*/) { return S_OK; }

HRESULT CreatePropertyBag(IPropertyBag** ppPropertyBag) {
  if (!ppPropertyBag) {
    AssertFailed(1019, "ppPropertyBag != 0");
    return E_POINTER;
  }
  *ppPropertyBag = nullptr;
  CComObject<CCoPropertyBag>* bag = nullptr;
  HRESULT hr = CComObject<CCoPropertyBag>::CreateInstance(&bag);
  if (FAILED(hr)) return hr;
  // CreateInstance returns the object with a count of zero. This reference carries it through the
  // query; the Release below then leaves the caller's reference alone, or destroys the object if
  // the query failed.
  bag->AddRef();
  hr = bag->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(ppPropertyBag));
  if (!*ppPropertyBag) AssertFailed(1030, "*ppPropertyBag != 0");
  bag->Release();
  return hr;
}

HRESULT PropertyBagCreateObject(CComObject<CCoPropertyBag>** ppObject) {
  if (!ppObject) return E_POINTER;
  *ppObject = nullptr;
  CComObject<CCoPropertyBag>* bag = nullptr;
  const HRESULT hr = CComObject<CCoPropertyBag>::CreateInstance(&bag);
  if (FAILED(hr)) return hr;
  bag->AddRef();
  *ppObject = bag;
  return S_OK;
}
