// Corvane.TestCom.x64: a component module for the activation tests, four small classes that
// hold a number.
#include "TestComModule.h"
#include "atlcom.h"
#include "com/module.h"

namespace {

// The shared body of the test classes. T is the finished class, which CComCoClass needs for
// creating instances, and each T supplies its own COM map. A different initial value per class
// lets a caller see which class it got.
template <class T, const CLSID* clsid, LONG initial>
class ATL_NO_VTABLE CTestValue : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<T, clsid>,
                                 public ITestComValue {
 public:
  STDMETHOD(GetValue)(LONG* value) override {
    if (!value) return E_POINTER;
    *value = m_value;
    return S_OK;
  }
  STDMETHOD(SetValue)(LONG value) override {
    m_value = value;
    return S_OK;
  }

 private:
  // Belongs to the instance: a SetValue on one object leaves others at their own value, and a new
  // object starts at initial again.
  LONG m_value = initial;
};

class ATL_NO_VTABLE CTestComPlain : public CTestValue<CTestComPlain, &CLSID_TestComPlain, 1> {
 public:
  // Creation with an outer unknown is refused for this class.
  DECLARE_NOT_AGGREGATABLE(CTestComPlain)
  DECLARE_PROGID(kTestComPlainProgId)
  BEGIN_COM_MAP(CTestComPlain)
  COM_INTERFACE_ENTRY(ITestComValue)
  END_COM_MAP()
};

class ATL_NO_VTABLE CTestComAggregatable : public CTestValue<CTestComAggregatable, &CLSID_TestComAggregatable, 2> {
 public:
  DECLARE_AGGREGATABLE(CTestComAggregatable)
  BEGIN_COM_MAP(CTestComAggregatable)
  COM_INTERFACE_ENTRY(ITestComValue)
  END_COM_MAP()
};

class ATL_NO_VTABLE CTestComRegistered : public CTestValue<CTestComRegistered, &CLSID_TestComRegistered, 3> {
 public:
  DECLARE_NOT_AGGREGATABLE(CTestComRegistered)
  DECLARE_PROGID(kTestComRegisteredProgId)
  BEGIN_COM_MAP(CTestComRegistered)
  COM_INTERFACE_ENTRY(ITestComValue)
  END_COM_MAP()
};

// Frees unused modules before it makes the class factory: the module must stay loaded while its
// own DllGetClassObject runs.
struct ReentrantFactoryCreator {
  // Has the signature of an ATL creator function, so it can stand in for the usual one. It passes
  // its arguments through unchanged and returns that creator's result.
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) {
    CoFreeUnusedLibraries();
    return ATL::CComClassFactoryCreator<CComClassFactory>::CreateInstance(pv, riid, ppv);
  }
};

class ATL_NO_VTABLE CTestComReentrant : public CTestValue<CTestComReentrant, &CLSID_TestComReentrant, 4> {
 public:
  // Hides the creator inherited from CComCoClass. The object map entry below takes the name from
  // the class itself, so factory requests reach ReentrantFactoryCreator.
  DECLARE_NOT_AGGREGATABLE(CTestComReentrant)
  using _ClassFactoryCreatorClass = ReentrantFactoryCreator;
  BEGIN_COM_MAP(CTestComReentrant)
  COM_INTERFACE_ENTRY(ITestComValue)
  END_COM_MAP()
};

}  // namespace

// Each entry ties a CLSID to its class in the module's object map, where a request for a class
// factory is looked up.
OBJECT_ENTRY_AUTO(CLSID_TestComPlain, CTestComPlain)
OBJECT_ENTRY_AUTO(CLSID_TestComAggregatable, CTestComAggregatable)
OBJECT_ENTRY_AUTO(CLSID_TestComRegistered, CTestComRegistered)
OBJECT_ENTRY_AUTO(CLSID_TestComReentrant, CTestComReentrant)

CORVANE_COM_MODULE_ENTRY_POINTS()
