#include "VxOwnerLink.h"

#include "com/refcounted.h"

namespace {

constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);

// The link: every call goes to the owner while it lives; once it has gone the calls answer as an
// absent owner would (nothing changed, not handled, no rate).
class CVxOwnerLink final : public CRefCounted<CVxOwnerLink, IVxContainer_I> {
 public:
  CVxOwnerLink(CComObjectRootBase* root, IVxContainer_I* owner) : m_pRoot(root), m_pOwner(owner) {}

  // A reference on the owner, taken only while its count is above zero.
  CComPtr<IVxContainer_I> Owner() {
    CComPtr<IVxContainer_I> owner;
    AcquireSRWLockShared(&m_lock);
    if (m_pOwner) {
      LONG count = __atomic_load_n(&m_pRoot->m_dwRef, __ATOMIC_ACQUIRE);
      while (count > 0) {
        if (__atomic_compare_exchange_n(&m_pRoot->m_dwRef, &count, count + 1, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
          owner.Attach(m_pOwner);
          break;
        }
      }
    }
    ReleaseSRWLockShared(&m_lock);
    return owner;
  }
  void Clear() {
    AcquireSRWLockExclusive(&m_lock);
    m_pOwner = nullptr;
    m_pRoot = nullptr;
    ReleaseSRWLockExclusive(&m_lock);
  }

  STDMETHOD(ContainerItemChanged)(IUnknown* child) override {
    const CComPtr<IVxContainer_I> owner = Owner();
    return owner ? owner->ContainerItemChanged(child) : S_OK;
  }
  STDMETHOD(ContainerFilePosSet)(IUnknown* child, DOUBLE pos, DOUBLE preroll) override {
    const CComPtr<IVxContainer_I> owner = Owner();
    return owner ? owner->ContainerFilePosSet(child, pos, preroll) : kNotHandled;
  }
  STDMETHOD(ContainerFileRateSet)(IUnknown* child, DOUBLE rate) override {
    const CComPtr<IVxContainer_I> owner = Owner();
    return owner ? owner->ContainerFileRateSet(child, rate) : kNotHandled;
  }
  STDMETHOD(ContainerFilePlayStart)(IUnknown* child) override {
    const CComPtr<IVxContainer_I> owner = Owner();
    return owner ? owner->ContainerFilePlayStart(child) : kNotHandled;
  }
  STDMETHOD(ContainerFilePlayPause)(IUnknown* child, DOUBLE seconds) override {
    const CComPtr<IVxContainer_I> owner = Owner();
    return owner ? owner->ContainerFilePlayPause(child, seconds) : kNotHandled;
  }
  STDMETHOD(ContainerFilePlayStop)(IUnknown* child, DOUBLE seconds) override {
    const CComPtr<IVxContainer_I> owner = Owner();
    return owner ? owner->ContainerFilePlayStop(child, seconds) : kNotHandled;
  }
  STDMETHOD(ContainerFileStateGet)(IUnknown* child, eVxState* state, DOUBLE* remaining) override {
    const CComPtr<IVxContainer_I> owner = Owner();
    return owner ? owner->ContainerFileStateGet(child, state, remaining) : kNotHandled;
  }
  STDMETHOD(ContainerFrameGet)(IUnknown* child, IVxFrame** frame, BSTR param) override {
    const CComPtr<IVxContainer_I> owner = Owner();
    return owner ? owner->ContainerFrameGet(child, frame, param) : E_NOTIMPL;
  }
  STDMETHOD_(DOUBLE, ContainerRateGet)() override {
    const CComPtr<IVxContainer_I> owner = Owner();
    return owner ? owner->ContainerRateGet() : 0.0;
  }

 private:
  SRWLOCK m_lock = SRWLOCK_INIT;
  CComObjectRootBase* m_pRoot;
  IVxContainer_I* m_pOwner;
};

CVxOwnerLink* AsLink(IVxContainer_I* link) { return static_cast<CVxOwnerLink*>(link); }

}  // namespace

IVxContainer_I* CVxWeakOwner::OwnerLinkGet_I() {
  std::call_once(m_once, [this] {
    CComPtr<CVxOwnerLink> link = CVxOwnerLink::Make(m_pRoot, m_pOwner);
    m_pLink = static_cast<IVxContainer_I*>(link);
  });
  return m_pLink;
}

CVxWeakOwner::~CVxWeakOwner() { OwnerLinkClear_I(); }

void CVxWeakOwner::OwnerLinkClear_I() {
  if (m_pLink) AsLink(m_pLink)->Clear();
}

CComPtr<IVxContainer_I> OwnerLinkFor(IUnknown* container) {
  CComQIPtr<IVxContainer_I> holder(container);
  if (auto* weak = dynamic_cast<CVxWeakOwner*>(holder.p)) return weak->OwnerLinkGet_I();
  return holder;
}

CComPtr<IVxContainer_I> CVxOwnerRef::Get() {
  AcquireSRWLockShared(&m_lock);
  CComPtr<IVxContainer_I> held = m_p;
  const bool link = m_bLink;
  ReleaseSRWLockShared(&m_lock);
  return link && held ? AsLink(held)->Owner() : held;
}

CComPtr<IVxContainer_I> CVxOwnerRef::Held() {
  AcquireSRWLockShared(&m_lock);
  CComPtr<IVxContainer_I> held = m_p;
  ReleaseSRWLockShared(&m_lock);
  return held;
}

void CVxOwnerRef::Set(IUnknown* container) {
  CComQIPtr<IVxContainer_I> given(container);
  CComPtr<IVxContainer_I> held = OwnerLinkFor(container);
  const bool link = held && held != given;
  CComPtr<IVxContainer_I> old;
  AcquireSRWLockExclusive(&m_lock);
  old.Attach(m_p.Detach());
  m_p = held;
  m_bLink = link;
  m_pGiven = container;
  ReleaseSRWLockExclusive(&m_lock);
}
