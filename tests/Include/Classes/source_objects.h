// Test objects of the pull source: an owner class on IVxSourceImpl with a property tree of its own,
// frames of the frame factory with a given time record, and a data-only frame.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Base/VxFormatChecks.h"
#include "Base/VxModule.h"
#include "Devices/VxSourceImpl.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"

namespace source_test {

// The owner: answers the three pull interfaces; lives on the stack of a test.
class TestSource : public IVxSourceImpl<TestSource> {
 public:
  TestSource() : root(XMLParse::XMLNodeNew(u"m-props")) {}
  XMLNodePtr SourceSettingsNode_I() { return root; }

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IQvSource_I)
      *ppv = static_cast<IQvSource_I*>(this);
    else if (riid == IID_IVxSource || riid == IID_IVxSource_I)
      *ppv = static_cast<IVxSource_I*>(this);
    else
      return E_NOINTERFACE;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }

  void Set(const char16_t* key, const char16_t* value) { PropsStringSet(root, key, value, true, false); }
  std::u16string Get(const char16_t* key) {
    CComBSTR out;
    PropsGetStr(root, key, out, u"(absent)");
    return out.m_str ? std::u16string(out.m_str) : std::u16string();
  }
  INT Int(const char16_t* key) { return PropsIntGet(root, key, -999); }

  XMLNodePtr root;
};

inline IQvFactory* Factory() { return QvFactory_Get(); }

// A 16x8 picture with the given time record.
inline CComPtr<IQvFrame> MakeFrame(LONGLONG start = 0, LONGLONG end = 400000, LONG flags = 0) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 16;
  props.vidProps.nHeight = 8;
  props.vidProps.dblRate = 25.0;
  props.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> frame;
  if (Factory()) Factory()->QvFrameCreateFromMem(&props, 0, 0, 0, &frame, nullptr);
  CComQIPtr<IQvFrame> qv(frame);
  if (qv) {
    VX_TIME time{};
    time.rtStartTime = start;
    time.rtEndTime = end;
    time.eFFlags = static_cast<eVxFrameFlags>(flags);
    qv->QvTimeSet(&time);
  }
  return qv;
}

inline LONG FlagsOf(IUnknown* frame) {
  CComQIPtr<IQvFrame> qv(frame);
  VX_TIME time{};
  if (!qv || FAILED(qv->QvTimeGet(&time))) return -1;
  return time.eFFlags;
}
inline LONGLONG StartOf(IUnknown* frame) {
  CComQIPtr<IQvFrame> qv(frame);
  VX_TIME time{};
  if (!qv || FAILED(qv->QvTimeGet(&time))) return -1;
  return time.rtStartTime;
}
inline LONGLONG SideValue(IUnknown* frame, const char16_t* name) {
  CComQIPtr<IQvSideData> side(frame);
  LONG size = -1;
  LONGLONG value = -1;
  if (!side || FAILED(side->QvDataGet(CComBSTR(name), &size, &value))) return -1;
  return value;
}

// A frame with neither picture nor audio that passes the data check.
class DataFrame final : public CRefCounted<DataFrame, corvane::test::FakeQvFrame, IQvFrameDataCheck> {
 public:
  static CComPtr<IQvFrame> Make() {
    CComPtr<IQvFrame> p;
    p.p = new DataFrame();
    return p;
  }
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return riid == IID_QvFrameDataCheck ? Answer(static_cast<IQvFrameDataCheck*>(this), ppv) : E_NOINTERFACE;
  }
  STDMETHOD(QvTimeGet)(VX_TIME* time) override {
    *time = VX_TIME{};
    return S_OK;
  }
  STDMETHOD(DataCheckReserved3)() override { return E_NOTIMPL; }
  STDMETHOD(DataCheck)(LONGLONG, LONGLONG, LONGLONG) override { return S_OK; }

 private:
};

}  // namespace source_test
