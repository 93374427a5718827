// The frame-level side-data class: a free-standing store of named strings, data blocks and
// objects, made with CoCreateInstance by code that needs a store of its own (the video processor
// keeps its compiled shaders in one).
#include "QvSideDataStore.h"
#include "atlcom.h"
#include "com/module.h"

namespace corvane::runtime {

class ATL_NO_VTABLE CQvSideDataObject : public CComObjectRootEx<CComMultiThreadModel>,
                                        public CComCoClass<CQvSideDataObject, &CLSID_QvSideData>,
                                        public IQvSideData {
 public:
  BEGIN_COM_MAP(CQvSideDataObject)
  COM_INTERFACE_ENTRY(IQvSideData)
  END_COM_MAP()

  STDMETHOD(QvDataGetByIndex)(LONG _nIndex, BSTR* _pbsName, LONG* _pnSize, LONGLONG* _pllAddress) override {
    return m_side.DataGetByIndex(_nIndex, _pbsName, _pnSize, _pllAddress);
  }
  STDMETHOD(QvDataGet)(BSTR _bsName, LONG* _pnSize, LONGLONG* _pllAddress) override {
    return m_side.DataGet(_bsName, _pnSize, _pllAddress);
  }
  STDMETHOD(QvDataSet)(BSTR _bsName, LONG _nSize, LONGLONG _llAddress) override {
    return m_side.DataSet(_bsName, _nSize, _llAddress);
  }
  // Objects stay in this process: the make-local flag has nothing to do.
  STDMETHOD(QvObjGetByIndex)(LONG _nIndex, BSTR* _pbsName, IUnknown** _ppObject, LONG) override {
    return m_side.ObjGetByIndex(_nIndex, _pbsName, _ppObject);
  }
  STDMETHOD(QvObjGet)(BSTR _bsName, IUnknown** _ppObject, LONG) override { return m_side.ObjGet(_bsName, _ppObject); }
  STDMETHOD(QvObjSet)(BSTR _bsName, IUnknown* _pObject) override { return m_side.ObjSet(_bsName, _pObject); }
  STDMETHOD(QvStrGetByIndex)(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsText) override {
    return m_side.StrGetByIndex(_nIndex, _pbsName, _pbsText);
  }
  STDMETHOD(QvStrGet)(BSTR _bsName, BSTR* _pbsText) override { return m_side.StrGet(_bsName, _pbsText); }
  STDMETHOD(QvStrSet)(BSTR _bsName, BSTR _bsText) override { return m_side.StrSet(_bsName, _bsText); }

 private:
  QvSideDataStore m_side;
};

}  // namespace corvane::runtime

OBJECT_ENTRY_AUTO(CLSID_QvSideData, corvane::runtime::CQvSideDataObject)
