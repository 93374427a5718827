#include "CoVxPlaylist.h"

#include "Base/VxLog.h"
#include "Base/VxSynchro.h"

namespace {
constexpr char kSource[] = "CoVxPlaylist.cpp";
constexpr HRESULT kHeldElsewhere = static_cast<HRESULT>(0x80070055);  // held by another container

// The object's IUnknown (its COM identity); null for null.
CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> unknown;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}
}  // namespace

CCoVxPlaylist::~CCoVxPlaylist() = default;

HRESULT CCoVxPlaylist::CreateInstance_I(CComObject<CCoVxPlaylist>** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return CComObject<CCoVxPlaylist>::CreateInstance(out);
}

HRESULT CCoVxPlaylist::CreateInternal_I(IVxObject** _ppItem) {
  if (!VX_CHECK_TEXT_AT(kSource, _ppItem != nullptr, "_ppItem != 0")) return E_POINTER;
  *_ppItem = nullptr;
  CComObject<CCoVxPlaylist>* made = nullptr;
  const HRESULT hr = CreateInstance_I(&made);
  if (FAILED(hr)) return hr;
  made->ContainerSetup_I(0);
  const HRESULT hrQuery = made->QueryInterface(IID_IVxObject, reinterpret_cast<void**>(_ppItem));
  if (FAILED(hrQuery)) delete made;
  return hrQuery;
}

CComPtr<IVxContainer_I> CCoVxPlaylist::ContainerGet_I() {
  CSRWGuard lock(&m_lockContainer, false);
  return m_pContainer;
}

STDMETHODIMP CCoVxPlaylist::ContainerItemAttach(IUnknown* _pContainer, INT _nFlags) {
  CComPtr<IVxContainer_I> old;
  CComPtr<IUnknown> oldIdentity;
  if (!_pContainer) {
    CSRWGuard lock(&m_lockContainer, true);
    old.Attach(m_pContainer.Detach());
    oldIdentity.Attach(m_pContainerIdentity.Detach());
    return S_OK;
  }
  const CComPtr<IUnknown> identity = Identity(_pContainer);
  CComPtr<IVxContainer_I> container;
  _pContainer->QueryInterface(IID_IVxContainer_I, reinterpret_cast<void**>(&container));
  {
    CSRWGuard lock(&m_lockContainer, true);
    if (m_pContainerIdentity && m_pContainerIdentity != identity) return kHeldElsewhere;
    ContainerSetup_I(_nFlags);
    old.Attach(m_pContainer.Detach());
    oldIdentity.Attach(m_pContainerIdentity.Detach());
    m_pContainer = container;
    m_pContainerIdentity = identity;
  }
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::ContainerItemChanged() {
  const CComPtr<IVxContainer_I> container = ContainerGet_I();
  return container ? container->ContainerItemChanged(GetUnknown()) : S_OK;
}
