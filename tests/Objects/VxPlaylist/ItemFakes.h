// Fakes around a playlist item: an inner media object whose times, position and settings the test
// sets, and a container with an output frame rate.
#pragma once
#include <map>
#include <string>

#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "support/FakeVxFile.h"

namespace item_test {

#define ITEM_FAKE_NOTIMPL(name, ...) \
  STDMETHOD(name)(__VA_ARGS__) override { return E_NOTIMPL; }

// A media object with the file interface (unless `file` is false) and text settings.
class FakeInner : public CRefCounted<FakeInner, IVxObject, corvane::test::FakeVxFile, IVxProps> {
 public:
  double in = 0, out = 0, duration = 0, pos = 0;
  bool file = true;
  std::map<std::u16string, std::u16string> props;

  HRESULT QueryRefuse(REFIID riid) override { return riid == IID_IVxFile && !file ? E_NOINTERFACE : S_OK; }

  // IVxFile
  STDMETHOD(FileInOutGet)(DOUBLE* pin, DOUBLE* pout, DOUBLE* pduration) override {
    *pin = in;
    *pout = out;
    *pduration = duration;
    return S_OK;
  }
  STDMETHOD(FilePosGet)(DOUBLE* ppos) override {
    *ppos = pos;
    return S_OK;
  }

  // IVxProps
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    props[name] = value ? value : u"";
    return S_OK;
  }
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    const auto found = props.find(name);
    if (found == props.end()) return E_INVALIDARG;
    *value = SysAllocString(found->second.c_str());
    return S_OK;
  }
  ITEM_FAKE_NOTIMPL(PropsGetCount, BSTR, LONG*)
  ITEM_FAKE_NOTIMPL(PropsGetByIndex, BSTR, LONG, BSTR*, BSTR*, LONG*)
  ITEM_FAKE_NOTIMPL(PropsRemove, BSTR)
  ITEM_FAKE_NOTIMPL(PropsInfoGet, BSTR, eVxInfoType, BSTR*)
  ITEM_FAKE_NOTIMPL(PropsOptionGetCount, BSTR, LONG*)
  ITEM_FAKE_NOTIMPL(PropsOptionGetByIndex, BSTR, LONG, BSTR*, BSTR*)
  ITEM_FAKE_NOTIMPL(PropsOptionSetByIndex, BSTR, LONG)
  ITEM_FAKE_NOTIMPL(PropsOptionGet, BSTR, LONG*, BSTR*, BSTR*)

  // IVxObject
  ITEM_FAKE_NOTIMPL(ObjectNameSet, BSTR)
  ITEM_FAKE_NOTIMPL(ObjectNameGet, BSTR*)
  ITEM_FAKE_NOTIMPL(ObjectStart, IUnknown*)
  ITEM_FAKE_NOTIMPL(ObjectClose)
  ITEM_FAKE_NOTIMPL(ObjectStateGet, eVxState*)
  ITEM_FAKE_NOTIMPL(ObjectCallbackSet, IVxCallback*, LONGLONG)
  ITEM_FAKE_NOTIMPL(ObjectCallbackSetFunc, LONGLONG, LONGLONG, LONGLONG)
  ITEM_FAKE_NOTIMPL(ObjectCommandExecute, BSTR, BSTR, IUnknown*, BSTR*)
  ITEM_FAKE_NOTIMPL(ObjectVirtualSourceCreate, LONG, BSTR, BSTR)
  ITEM_FAKE_NOTIMPL(ObjectFrameGet, IVxFrame**, BSTR)
  ITEM_FAKE_NOTIMPL(ObjectGetInternal, BSTR, IUnknown**)
};

// A container whose output runs at `rate` frames per second.
class FakeContainer : public CRefCounted<FakeContainer, IVxContainer_I> {
 public:
  explicit FakeContainer(double outputRate = 0) : rate(outputRate) {}
  double rate;
  int changes = 0;
  STDMETHOD(ContainerItemChanged)(IUnknown*) override {
    ++changes;
    return S_OK;
  }
  ITEM_FAKE_NOTIMPL(ContainerFilePosSet, IUnknown*, DOUBLE, DOUBLE)
  ITEM_FAKE_NOTIMPL(ContainerFileRateSet, IUnknown*, DOUBLE)
  ITEM_FAKE_NOTIMPL(ContainerFilePlayStart, IUnknown*)
  ITEM_FAKE_NOTIMPL(ContainerFilePlayPause, IUnknown*, DOUBLE)
  ITEM_FAKE_NOTIMPL(ContainerFilePlayStop, IUnknown*, DOUBLE)
  ITEM_FAKE_NOTIMPL(ContainerFileStateGet, IUnknown*, eVxState*, DOUBLE*)
  ITEM_FAKE_NOTIMPL(ContainerFrameGet, IUnknown*, IVxFrame**, BSTR)
  STDMETHOD_(DOUBLE, ContainerRateGet)() override { return rate; }
};

#undef ITEM_FAKE_NOTIMPL

}  // namespace item_test
