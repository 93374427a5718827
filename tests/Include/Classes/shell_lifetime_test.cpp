// Component instance lifetime: the wrapper's reference count, interface queries, the teardown
// guard and the module lock count, on a class whose teardown hook references itself.
#include "shell_objects.h"
#include "support/Support.h"

using namespace shell_test;

namespace {

struct LifeRecord {
  int finalReleases = 0;
  int destructions = 0;
  LONG lockDuringTeardown = -1;   // module lock count inside FinalRelease
  LONG lockDuringDestructor = -1;  // and in the class's destructor
};

class ATL_NO_VTABLE CLifeObject : public CComObjectRootEx<CComMultiThreadModel>, public IVxPersist, public IVxProps {
 public:
  BEGIN_COM_MAP(CLifeObject)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()

  ~CLifeObject() {
    if (!m_record) return;
    ++m_record->destructions;
    m_record->lockDuringDestructor = ATL::AtlModule().GetLockCount();
  }
  void FinalRelease() {
    ++m_record->finalReleases;
    m_record->lockDuringTeardown = ATL::AtlModule().GetLockCount();
    // A reference taken and dropped here must not start a second destruction.
    CComPtr<IUnknown> self(GetUnknown());
    self.Release();
  }

  STDMETHOD(PersistSaveToFile)(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PersistSaveToString)(BSTR, BSTR*, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PersistLoad)(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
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

  LifeRecord* m_record = nullptr;
};

TEST(ShellLifetime, TeardownOrderGuardAndModuleLock) {
  const LONG before = ATL::AtlModule().GetLockCount();
  LifeRecord record;
  {
    CComObject<CLifeObject>* raw = nullptr;
    ASSERT_HR(S_OK, CComObject<CLifeObject>::CreateInstance(&raw));
    raw->m_record = &record;
    CComPtr<IUnknown> object(raw->GetUnknown());
    EXPECT_EQ(ATL::AtlModule().GetLockCount(), before + 1);  // the instance's own lock

    // IUnknown is one pointer; an interface outside the table gives E_NOINTERFACE and null.
    CComPtr<IUnknown> a, b;
    ASSERT_HR(S_OK, object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)));
    ASSERT_HR(S_OK, object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)));
    EXPECT_EQ(a.p, b.p);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_HR(E_NOINTERFACE, object->QueryInterface(IID_IVxObject, &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_HR(E_POINTER, object->QueryInterface(IID_IUnknown, nullptr));
    CComPtr<IVxProps> props;
    ASSERT_HR(S_OK, object->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props)));
    EXPECT_TRUE(props.IsEqualObject(object));
  }
  EXPECT_EQ(record.finalReleases, 1);
  EXPECT_EQ(record.destructions, 1);
  // The teardown hook runs while the instance still holds its lock (plus the one of Release); the
  // destructor part after the instance's lock is gone.
  EXPECT_EQ(record.lockDuringTeardown, before + 2);
  EXPECT_EQ(record.lockDuringDestructor, before + 1);
  EXPECT_EQ(ATL::AtlModule().GetLockCount(), before);
}

}  // namespace
