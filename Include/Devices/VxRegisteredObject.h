// The registration entry of an object that other processes can reach: a name unique among all
// such objects (reserved by a named event), kept in the object's property tree as "object_name"
// with the name it had before its first registration as "object_name.base", and the cookie of its
// entry in the Running Object Table.
//
// QvRegisteredObject<T> is a base of the component class T, which also derives from
// IVxPropsImpl (the tree). The work lies in the non-template CQvRegisteredObjectCore.
#pragma once
#include "Base/VxHandles.h"
#include "Devices/VxPropsImpl.h"
#include "atlbase.h"

class CQvRegisteredObjectCore {
 public:
  CQvRegisteredObjectCore();
  ~CQvRegisteredObjectCore();
  CQvRegisteredObjectCore(const CQvRegisteredObjectCore&) = delete;
  CQvRegisteredObjectCore& operator=(const CQvRegisteredObjectCore&) = delete;

  BSTR RegisteredNameGet() const { return m_bstrRegistered; }
  DWORD CookieGet() const { return m_dwROTCookie; }

 protected:
  // Builds "<object_name.base> [<suffix>]" (a null suffix: "<executable> PID:%08X(%d)"; an empty
  // one: the base alone), reserves it or a numbered form of it, stores the result as "object_name"
  // (empty when nothing could be reserved) and gives a copy of it in `name`. E_POINTER for a null
  // `name`, E_UNEXPECTED without a tree.
  HRESULT NameUpdate(CVxPropsCore& props, BSTR* name, LPCWSTR suffix);
  // Register: with `updateName` a new name first (no suffix), then the entry under
  // "<external_access.prefix>Corvane_VxSender [PID=0x%08X, Ptr=0x%08X]" replacing an earlier one (kept
  // alive by the table; the table is this process's own, so it is entered without "allow any client"). Unregister:
  // removes the entry when there is one. Failures of the table are logged and returned.
  HRESULT Register(CVxPropsCore* props, IUnknown* object, bool registerIt, bool updateName);

  CRITICAL_SECTION m_cs;           // serialises name updates and registration
  CAutoHandle m_hEvent;            // reserves the registered name
  BSTR m_bstrRegistered = nullptr;  // the name last reserved
  DWORD m_dwROTCookie = 0;         // 0 while not registered
};

template <class T>
class QvRegisteredObject : public CQvRegisteredObjectCore {
 public:
  ~QvRegisteredObject() { Register(nullptr, nullptr, false, false); }

  HRESULT RegisteredNameUpdate(BSTR* name, LPCWSTR suffix) { return NameUpdate(Props(), name, suffix); }
  HRESULT RegisterObject(bool registerIt, bool updateName) {
    T* self = static_cast<T*>(this);
    return Register(&Props(), self->GetUnknown(), registerIt, updateName);
  }

 private:
  CVxPropsCore& Props() { return *static_cast<T*>(this); }
};
