// A decoding chain for the file object's tests: it answers IVxObject_I and its properties, where
// a read of a key answers "<key>" (and "decode" its back-end name); it counts its closes and keeps
// the last write.
#pragma once
#include <string>

#include "TypeLib/Internal.h"
#include "com/refcounted.h"
#include "support/FakeProps.h"

namespace corvane::test {

class FakeChain : public CRefCounted<FakeChain, IVxObject_I, FakeQvProps> {
 public:
  explicit FakeChain(LPCWSTR backEnd = u"") : backEnd_(backEnd) {}
  STDMETHOD(Init)(IUnknown*) override { return S_OK; }
  STDMETHOD(Close)() override {
    ++closes_;
    return S_OK;
  }
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return S_OK; }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  STDMETHOD(PropsGet)(BSTR key, BSTR* value) override {
    const std::u16string k(key ? key : u"");
    *value = CComBSTR((k == u"decode" ? backEnd_ : u"<" + k + u">").c_str()).Detach();
    return S_OK;
  }
  STDMETHOD(PropsSet)(BSTR key, BSTR value) override {
    set_ = std::u16string(key ? key : u"") + u"=" + (value ? value : u"");
    return S_OK;
  }
  std::u16string backEnd_;
  std::u16string set_;
  int closes_ = 0;

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return IsEqualIID(riid, IID_IVxProps) ? Answer(static_cast<IVxProps*>(static_cast<FakeQvProps*>(this)), ppv)
                                          : E_NOINTERFACE;
  }
};

}  // namespace corvane::test
