// A base for fake character generators in tests: every IZrCharGen method that the interface leaves
// to its implementer answers E_NOTIMPL, so that a fake overrides only what its test looks at.
// IUnknown is left to the fake (CRefCounted<Fake, ..., FakeZrCharGen>, or an ATL map entry).
#pragma once
#include "TypeLib/ZRCHARGENLib.h"

namespace corvane::test {

struct FakeZrCharGen : IZrCharGen {
  using Interface = IZrCharGen;  // what a reference-counting base answers for it

  STDMETHOD(AddNewItem)(BSTR, DOUBLE, DOUBLE, LONG, LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AddNewTextItem)(CG_TEXT_PROPS*, DOUBLE, DOUBLE, LONG, LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(RemoveItem)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(GetItemBaseProps)(BSTR, BSTR*, CG_ITEM_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(ChangeItemZOrder)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SetItemBaseProps)(BSTR, CG_ITEM_PROPS*, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SetItemProperties)(BSTR, BSTR, BSTR, BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(ShowItem)(BSTR, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SetItemPos)(BSTR, DOUBLE, DOUBLE, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SetItemAlpha)(BSTR, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SetItemSize)(BSTR, DOUBLE, DOUBLE, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SetItemAnchorPos)(BSTR, eCG_Align, eCG_Align) override { return E_NOTIMPL; }
  STDMETHOD(TextSetProps)(BSTR, CG_TEXT_PROPS*, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(TextGetProps)(BSTR, CG_TEXT_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(TickerAddNew)(BSTR, DOUBLE, DOUBLE, DOUBLE, DOUBLE, LONG, LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(TickerAddContent)(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
};

}  // namespace corvane::test
