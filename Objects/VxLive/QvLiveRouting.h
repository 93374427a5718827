// Property routing of the live module's objects. A holder keeps one object (the main or mask
// source or the preview object of the live object) under a slim lock: taking it adds a reference
// under the shared lock, and the call on it is made outside the lock.
#pragma once
#include "Devices/VxPropsImpl.h"
#include "atlbase.h"

class CQvObjectHolder {
 public:
  void Set(IUnknown* object);  // null empties it
  // The object with a reference of its own; E_UNEXPECTED when the holder is empty.
  HRESULT Take(CComPtr<IUnknown>& object);
  bool IsSet();

 private:
  SRWLOCK m_lock = SRWLOCK_INIT;
  CComPtr<IUnknown> m_cpObject;
};

// The property interface of `object` as a routing target: IQvProps with `frameLevel`, else
// IVxProps. The query's failure (E_NOINTERFACE for none), E_UNEXPECTED for a null object.
HRESULT QvPropsOf(IUnknown* object, bool frameLevel, CVxPropsTarget& target);

// Where the live object serves a property name (`access` an eVxPropsAccess; counting, enumeration,
// information and removal name a node as a whole): "preview" and "preview::x" the preview object
// (its whole tree, or x), "device" (whole) and "device::x" the main source with the name as it is,
// "mask_device" (whole) and "mask_device::x" the mask source (its whole tree, or x). S_FALSE when
// the live object keeps the name, else the result of taking the target.
HRESULT QvLiveObjectPropsTarget(CQvObjectHolder& main, CQvObjectHolder& mask, CQvObjectHolder& preview, BSTR name,
                                INT access, bool frameLevel, CVxPropsTarget& target);
