// The fake mixer and writer: the shell, settings and formats of CFakeObject; the writer also
// records its target name and answers it back.
#include "EngineFakes.h"
#include "FakeObject.h"
#include "atlcom.h"

namespace {

class ATL_NO_VTABLE CFakeMixer : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<CFakeMixer, &CLSID_EngineFakeMixer>,
                                 public CFakeObject {
 public:
  CFakeMixer() : CFakeObject(u"mixer") {}
  DECLARE_NOT_AGGREGATABLE(CFakeMixer)
  BEGIN_COM_MAP(CFakeMixer)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  END_COM_MAP()
};

class ATL_NO_VTABLE CFakeWriter : public CComObjectRootEx<CComMultiThreadModel>,
                                  public CComCoClass<CFakeWriter, &CLSID_EngineFakeWriter>,
                                  public CFakeObject,
                                  public IVxWriter {
 public:
  CFakeWriter() : CFakeObject(u"writer") {}
  DECLARE_NOT_AGGREGATABLE(CFakeWriter)
  BEGIN_COM_MAP(CFakeWriter)
  COM_INTERFACE_ENTRY(IVxWriter)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  END_COM_MAP()

  STDMETHOD(WriterNameSet)(BSTR name, BSTR props) override {
    {
      std::lock_guard lock(m_lock);
      m_target = FakeText(name);
    }
    return Call(u"WriterNameSet", FakeText(name) + u"," + FakeText(props));
  }
  STDMETHOD(WriterNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    std::lock_guard lock(m_lock);
    *name = SysAllocString(m_target.c_str());
    return S_OK;
  }
  STDMETHOD(WriterSkip)(DOUBLE) override { return E_NOTIMPL; }

 private:
  std::u16string m_target;
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_EngineFakeMixer, CFakeMixer)
OBJECT_ENTRY_AUTO(CLSID_EngineFakeWriter, CFakeWriter)
