// Property pages of a component: the counted array of page class identifiers and the interface
// through which an object lists its pages.
#pragma once
#include "com/unknown.h"

struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory, freed by the caller
};

struct ISpecifyPropertyPages : IUnknown {
  STDMETHOD(GetPages)(CAUUID* pPages) PURE;
};
CORVANE_INTERFACE_ID(ISpecifyPropertyPages, "B196B28B-BAB4-101A-B69C-00AA00341D07");
