// The item as owner of a break list and as a break: the rate its break frames count in, what a
// change of the list sets off, and how a break is closed and compared.
#include "CoVxItem.h"
#include "com/refcounted.h"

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

namespace {
// A break's link to the item that holds it. The owner's list holds its breaks, so a counted
// reference back would keep both alive for ever: the link holds the owner uncounted, and the
// owner clears it when it goes. A call that comes in meanwhile runs to its end before the owner
// is cleared (the shared lock is held across it); after that the link answers as an absent owner.
class CVxBreakOwnerLink final : public CRefCounted<CVxBreakOwnerLink, IVxContainer_I> {
 public:
  explicit CVxBreakOwnerLink(CCoVxItem* owner) : m_pOwner(owner) {}
  void Clear() {
    AcquireSRWLockExclusive(&m_lock);
    m_pOwner = nullptr;
    ReleaseSRWLockExclusive(&m_lock);
  }

  STDMETHOD(ContainerItemChanged)(IUnknown* child) override {
    return Call(S_OK, [&](CCoVxItem* owner) { return owner->ContainerItemChanged(child); });
  }
  STDMETHOD(ContainerFilePosSet)(IUnknown* child, DOUBLE pos, DOUBLE preroll) override {
    return Call(kNotHandled, [&](CCoVxItem* owner) { return owner->ContainerFilePosSet(child, pos, preroll); });
  }
  STDMETHOD(ContainerFileRateSet)(IUnknown* child, DOUBLE rate) override {
    return Call(kNotHandled, [&](CCoVxItem* owner) { return owner->ContainerFileRateSet(child, rate); });
  }
  STDMETHOD(ContainerFilePlayStart)(IUnknown* child) override {
    return Call(kNotHandled, [&](CCoVxItem* owner) { return owner->ContainerFilePlayStart(child); });
  }
  STDMETHOD(ContainerFilePlayPause)(IUnknown* child, DOUBLE seconds) override {
    return Call(kNotHandled, [&](CCoVxItem* owner) { return owner->ContainerFilePlayPause(child, seconds); });
  }
  STDMETHOD(ContainerFilePlayStop)(IUnknown* child, DOUBLE seconds) override {
    return Call(kNotHandled, [&](CCoVxItem* owner) { return owner->ContainerFilePlayStop(child, seconds); });
  }
  STDMETHOD(ContainerFileStateGet)(IUnknown* child, eVxState* state, DOUBLE* remaining) override {
    return Call(kNotHandled, [&](CCoVxItem* owner) { return owner->ContainerFileStateGet(child, state, remaining); });
  }
  STDMETHOD(ContainerFrameGet)(IUnknown* child, IVxFrame** frame, BSTR param) override {
    return Call(E_NOTIMPL, [&](CCoVxItem* owner) { return owner->ContainerFrameGet(child, frame, param); });
  }
  STDMETHOD_(DOUBLE, ContainerRateGet)() override {
    AcquireSRWLockShared(&m_lock);
    const double rate = m_pOwner ? m_pOwner->ContainerRateGet() : 0.0;
    ReleaseSRWLockShared(&m_lock);
    return rate;
  }

 private:
  static constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);
  template <class F>
  HRESULT Call(HRESULT absent, F call) {
    AcquireSRWLockShared(&m_lock);
    const HRESULT hr = m_pOwner ? call(m_pOwner) : absent;
    ReleaseSRWLockShared(&m_lock);
    return hr;
  }

  SRWLOCK m_lock = SRWLOCK_INIT;
  CCoVxItem* m_pOwner;
};
}  // namespace

IUnknown* CCoVxItem::BreaksOwnerLink_I() {
  std::call_once(m_breaksLinkOnce, [this] {
    CComPtr<CVxBreakOwnerLink> link = CVxBreakOwnerLink::Make(this);
    m_pBreaksLink = static_cast<IVxContainer_I*>(link);
  });
  return m_pBreaksLink;
}

void CCoVxItem::BreaksOwnerLinkClear_I() {
  if (m_pBreaksLink) static_cast<CVxBreakOwnerLink*>(m_pBreaksLink.p)->Clear();
}
