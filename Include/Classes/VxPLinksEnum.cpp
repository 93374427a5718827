/*
 * Makes a links enumerator around a fresh settings node, leaving `out` null when either allocation
 * fails and handing over one reference otherwise.
 */
#include "Classes/VxPLinksEnum.h"

#include <new>

#include "XML/XMLProps.h"

HRESULT VxPLinksEnum::Create(IUnknown* owner, VxPLinksEnum** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  XMLNodePtr props = XMLParse::XMLNodeNew(u"m-props");
  if (props.IsEmpty()) return E_OUTOFMEMORY;
  VxPLinksEnum* made = new (std::nothrow) VxPLinksEnum(owner, std::move(props));
  if (!made) return E_OUTOFMEMORY;
  made->AddRef();
  *out = made;
  return S_OK;
}
