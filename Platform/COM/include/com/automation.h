// Automation calls of the component runtime: task memory, BSTR, VARIANT and its conversions,
// SAFEARRAY, GUID text and new GUIDs.
//
// Text <-> value conversions are locale-independent whatever LCID is passed: "." is the decimal
// point, there are no thousands separators, and DATE text has one fixed form:
//   "MM/DD/YYYY HH:MM:SS"  (date and time), "MM/DD/YYYY" (time of day 0), "HH:MM:SS" (day 0),
// reading also accepts "HH:MM" without seconds. Text comparison is by UTF-16 code unit;
// NORM_IGNORECASE folds ASCII letters only.
#pragma once
#include <string>

#include "com/oleauto.h"

#ifndef NORM_IGNORECASE
#define NORM_IGNORECASE 0x00000001
#endif

// VarBstrCmp results.
#define VARCMP_LT 0
#define VARCMP_EQ 1
#define VARCMP_GT 2
#define VARCMP_NULL 3

extern "C" {

// ---- task memory ----
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);  // cb 0 frees and gives null
void CoTaskMemFree(LPVOID pv);

// ---- BSTR ----
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
// SysReAllocStringLen without a source (a null *pbstr makes a new zeroed text), except that the
// characters the text gains are left as the heap gives them, only the terminator after them
// written: for a writer that fills them itself and need not pay for zeroing them first.
INT SysReAllocStringLenUnset(BSTR* pbstr, UINT len);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
void SysFreeString(BSTR bstrString);
HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags);
HRESULT VarBstrCat(BSTR bstrLeft, BSTR bstrRight, LPBSTR pbstrResult);

// ---- VARIANT ----
void VariantInit(VARIANTARG* pvarg);
HRESULT VariantClear(VARIANTARG* pvarg);
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                            VARTYPE vt);

// Single conversions; the same rules as VariantChangeType.
HRESULT VarI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONG* plOut);
HRESULT VarUI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, ULONG* pulOut);
HRESULT VarI8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONGLONG* pi64Out);
HRESULT VarR8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DOUBLE* pdblOut);
HRESULT VarBoolFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, VARIANT_BOOL* pboolOut);
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut);
HRESULT VarI4FromR8(DOUBLE dblIn, LONG* plOut);
HRESULT VarBstrFromI4(LONG lIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromR8(DOUBLE dblIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromBool(VARIANT_BOOL boolIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);

// ---- SAFEARRAY ----
// Elements of VT_I1..VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR, VT_DECIMAL,
// VT_BSTR, VT_VARIANT, VT_UNKNOWN and VT_DISPATCH. Data is laid out as on Windows: the left-most dimension
// varies fastest; rgsabound[0] of the record (and rgIndices[0]) is the right-most dimension.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// pv: for VT_BSTR, VT_UNKNOWN and VT_DISPATCH the pointer itself, otherwise a pointer to the value.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// pv receives a copy (a new BSTR, an added reference, a deep VARIANT copy); its old content is ignored.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

// ---- GUIDs ----
INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax);
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
HRESULT CoCreateGuid(GUID* pguid);

}  // extern "C"

// The identifier's text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as a string (not a Windows call,
// so of C++ linkage: it returns a C++ string).
inline std::u16string GuidText(REFGUID guid) {
  char16_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

namespace corvane::com {

// CLSIDFromString hands text that is not a braced GUID to this lookup (a ProgID); without one
// installed such text gives CO_E_CLASSSTRING. Returns the lookup that was installed before.
using ProgIdLookup = HRESULT (*)(LPCOLESTR progId, CLSID* clsid);
ProgIdLookup SetProgIdLookup(ProgIdLookup lookup);

}  // namespace corvane::com
