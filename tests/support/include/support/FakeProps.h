// A base for fake property interfaces in tests: every IQvProps method answers E_NOTIMPL, so that a
// fake overrides only what its test looks at. IUnknown is left to the fake, most often
// CRefCounted<Fake, ..., FakeQvProps> (com/refcounted.h), which then answers IQvProps.
#pragma once
#include "TypeLib/Quorvel.h"

namespace corvane::test {

struct FakeQvProps : IQvProps {
  using Interface = IQvProps;  // what a reference-counting base answers for it

  STDMETHOD(PropsSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PropsGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PropsInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetByIndex)(BSTR, LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionSetByIndex)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGet)(BSTR, LONG*, BSTR*, BSTR*) override { return E_NOTIMPL; }
};

}  // namespace corvane::test
