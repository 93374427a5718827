// Named properties handed to a component (IPropertyBag) and the log that receives its reading
// errors (IErrorLog).
#pragma once
#include "com/oleauto.h"

struct IErrorLog : IUnknown {
  STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) PURE;
};
using LPERRORLOG = IErrorLog*;
CORVANE_INTERFACE_ID(IErrorLog, "3127CA40-446E-11CE-8135-00AA004BB851");

struct IPropertyBag : IUnknown {
  // pVar's type on entry is the type the caller wants (VT_EMPTY: any); pErrorLog may be null.
  STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
  STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;
};
using LPPROPERTYBAG = IPropertyBag*;
CORVANE_INTERFACE_ID(IPropertyBag, "55272A00-42CB-11CE-8135-00AA004BB851");
