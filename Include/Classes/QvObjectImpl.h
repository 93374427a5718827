// IQvObjectImpl<T, I>: the object part (IQvObject) of the frame-level objects (the frame-level
// renderer, the live source, the device modules' classes): a stored state with the object's name,
// the direct callback kept by T's event part (CProxyIVxEvents_VB2), the inner parts and the close.
// T may hide these hooks:
//   HRESULT QvInternalGet_I(BSTR type, IUnknown** object)   default 0x80070490 (nothing published)
//   HRESULT QvClose_I()                                      default S_OK
// T's property tree m_pXMLProps holds "object_name".
#pragma once
#include <atomic>

#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"

template <class T, class I = IQvObject>
class IQvObjectImpl : public I {
 public:
  HRESULT QvInternalGet_I(BSTR, IUnknown** object) {
    if (object) *object = nullptr;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT QvClose_I() { return S_OK; }

  // The state that QvStateGet reports, and the object's name as its extra information.
  STDMETHOD(QvStateGet)(eVxState* _peState, BSTR* _pbsExtra) override {
    if (_peState) *_peState = static_cast<eVxState>(m_nState.load());
    if (_pbsExtra) {
      CComBSTR name;
      XMLParse::PropsGetStr(Self()->m_pXMLProps, u"object_name", name);
      *_pbsExtra = name.Detach();
    }
    return S_OK;
  }
  STDMETHOD(QvCallbackSet)(IVxCallback* _pCallback, LONGLONG _llUserData) override {
    return Self()->CallbackSet(_pCallback, _llUserData);
  }
  STDMETHOD(QvCallbackSetFunc)(LONGLONG _lpPFOnEvent, LONGLONG _lpPFOnFrame, LONGLONG _llUserData) override {
    return Self()->CallbackSetFunc(_lpPFOnEvent, _lpPFOnFrame, _llUserData);
  }
  STDMETHOD(QvInternalGet)(BSTR _bsType, IUnknown** _ppObject) override { return Self()->QvInternalGet_I(_bsType, _ppObject); }
  STDMETHOD(QvClose)() override { return Self()->QvClose_I(); }
  // The slot after the type library's five: stores the state QvStateGet reports.
  virtual HRESULT STDMETHODCALLTYPE QvStateSet(INT _nState) {
    m_nState.store(_nState);
    return S_OK;
  }

 private:
  T* Self() { return static_cast<T*>(this); }
  std::atomic<INT> m_nState{0};
};
