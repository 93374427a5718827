// The item as owner of a break list and as a break: the rate its break frames count in, what a
// change of the list sets off, and how a break is closed and compared.
#include "CoVxItem.h"

double CCoVxItem::BreaksRateGet_I() {
  const double rate = ContainerRateGet();
  return rate > 0 ? rate : TimesGet().dblInnerRate;
}

void CCoVxItem::BreaksChanged_I() {
  UpdatePlayTime(false, false);
  if (const CComPtr<IVxContainer_I> owner = m_qpOwner.Get()) owner->ContainerItemChanged(GetUnknown());
}

HRESULT CCoVxItem::BreakClose_I(const CAutoObj<CCoVxItem>& brk, LPCWSTR reason, bool full) {
  return VxItem_Close(brk, reason, full);
}

bool CCoVxItem::IsEqualItems_I(IUnknown* a, IUnknown* b) { return IsEqualItems(a, b); }

IUnknown* CCoVxItem::BreaksOwnerLink_I() { return OwnerLinkGet_I(); }

void CCoVxItem::BreaksOwnerLinkClear_I() { OwnerLinkClear_I(); }
