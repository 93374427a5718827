// Property keys, PROPVARIANT and IPropertyStore: the read-only property store of an audio endpoint.
#pragma once
#include <cstring>

#include "com/oleauto.h"
#include "com/unknown.h"

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

// The variant of property stores; only the members the system reads are named.
struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    LONGLONG hVal;
    LPWSTR pwszVal;  // VT_LPWSTR, task memory
    BSTR bstrVal;    // VT_BSTR
    BYTE reserved[16];
  };
};
static_assert(sizeof(PROPVARIANT) == 24);
using REFPROPVARIANT = const PROPVARIANT&;

inline void PropVariantInit(PROPVARIANT* pv) { std::memset(pv, 0, sizeof(PROPVARIANT)); }

extern "C" {
// Frees what the variant owns (a VT_LPWSTR text with CoTaskMemFree, a VT_BSTR with SysFreeString)
// and empties it.
HRESULT PropVariantClear(PROPVARIANT* pv);
}

#define STGM_READ 0x00000000
#define STGM_WRITE 0x00000001
#define STGM_READWRITE 0x00000002

struct IPropertyStore : IUnknown {
  STDMETHOD(GetCount)(DWORD* cProps) PURE;
  STDMETHOD(GetAt)(DWORD iProp, PROPERTYKEY* pkey) PURE;
  STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* pv) PURE;
  STDMETHOD(SetValue)(REFPROPERTYKEY key, REFPROPVARIANT propvar) PURE;
  STDMETHOD(Commit)() PURE;
};
CORVANE_INTERFACE_ID(IPropertyStore, "886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99");
