/*
 * Decides whether interface pointers belong to one COM object by querying each for IUnknown, whose
 * address COM keeps the same for an object's whole life.
 */
#include "Video/VxComIdentity.h"

#include "atlbase.h"

bool ComSameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  CComPtr<IUnknown> ia, ib;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib));
  return ia == ib;
}

bool ComIsIdentity(IUnknown* object, const IUnknown* identity) {
  if (!object || !identity) return false;
  CComPtr<IUnknown> id;
  object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
  return id.p == identity;
}
