// Shared helpers of the frame helper tests: frames from the runtime's factory, side data set-up,
// the factory's foreign-process switch, and small stand-in objects (a proxy that refuses a query,
// a plain object without frame interfaces).
#pragma once
#include <atomic>
#include <cstring>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "atlbase.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace corvane::test::frames {

inline IQvFactory* Factory() { return QvFactory_Get(); }

inline VX_AV_PROPS AVProps(eQvCC fcc, LONG width, LONG height, LONG channels = 0) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = fcc;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = height;
  props.vidProps.dblRate = 25.0;
  props.vidProps.eInterlace = eVxI_Progressive;
  props.audProps.nChannels = channels;
  props.audProps.nSamplesPerSec = channels ? 48000 : 0;
  props.audProps.nBitsPerSample = channels ? 16 : 0;
  return props;
}

// A frame of the factory (asked for IQvFrame); null when none could be made.
inline CComPtr<IQvFrame> MakeFrame(VX_AV_PROPS props, LONG samples = 0) {
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  if (!Factory() || FAILED(Factory()->QvFrameCreateFromMem(&props, 0, samples, 0, &made, nullptr))) return frame;
  made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
  return frame;
}
inline CComPtr<IQvFrame> MakeFrame() { return MakeFrame(AVProps(eQvCC_UYVY, 16, 8)); }

inline CComPtr<IQvSideData> Side(IUnknown* object) { return CComQIPtr<IQvSideData>(object); }
inline LONGLONG Addr(const void* p) { return static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(p)); }
inline BYTE* Ptr(LONGLONG address) { return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address)); }

inline void StrSet(IUnknown* object, const char16_t* name, const char16_t* text) {
  Side(object)->QvStrSet(CComBSTR(name), CComBSTR(text));
}
// The string, or "<none>".
inline std::u16string StrGet(IUnknown* object, const char16_t* name) {
  CComBSTR text;
  if (Side(object)->QvStrGet(CComBSTR(name), &text) != S_OK) return u"<none>";
  return std::u16string(text.m_str ? text.m_str : u"");
}
inline bool HasData(IUnknown* object, const char16_t* name) {
  LONG size = 0;
  LONGLONG address = 0;
  return Side(object)->QvDataGet(CComBSTR(name), &size, &address) == S_OK;
}
inline CComPtr<IUnknown> ObjGet(IUnknown* object, const char16_t* name) {
  CComPtr<IUnknown> value;
  Side(object)->QvObjGet(CComBSTR(name), &value, FALSE);
  return value;
}

// An object without any frame or side-data interface.
class PlainObject : public CRefCounted<PlainObject, IUnknown> {
 public:
  static CComPtr<IUnknown> Make() {
    CComPtr<IUnknown> out;
    out.Attach(new PlainObject);
    return out;
  }

 private:
  PlainObject() = default;
  virtual ~PlainObject() = default;
};

// Stands for a proxy of another apartment: forwards every query to the object behind it, but
// refuses `refused` for the first `times` queries of it.
class RefusingProxy : public CRefCounted<RefusingProxy, IUnknown> {
 public:
  static CComPtr<IUnknown> Make(IUnknown* inner, REFIID refused, int times) {
    CComPtr<IUnknown> out;
    out.Attach(new RefusingProxy(inner, refused, times));
    return out;
  }
  HRESULT QueryRefuse(REFIID riid) override {
    if (!IsEqualIID(riid, refused_) || refusals_ <= 0) return S_OK;
    --refusals_;
    return E_NOINTERFACE;
  }
  HRESULT QueryMore(REFIID riid, void** ppv) override { return inner_->QueryInterface(riid, ppv); }

 private:
  RefusingProxy(IUnknown* inner, REFIID refused, int times) : inner_(inner), refused_(refused), refusals_(times) {}
  virtual ~RefusingProxy() = default;
  CComPtr<IUnknown> inner_;
  IID refused_;
  std::atomic<int> refusals_;
};

// Makes the factory's new frames report another process while it lives.
class ForeignPid {
 public:
  explicit ForeignPid(const char16_t* pid = u"4242") : props_(CComQIPtr<IQvProps>(Factory())) {
    if (props_) props_->PropsSet(CComBSTR(u"runtime::test.foreign_pid"), CComBSTR(pid));
  }
  ~ForeignPid() {
    if (props_) props_->PropsRemove(CComBSTR(u"runtime::test.foreign_pid"));
  }
  ForeignPid(const ForeignPid&) = delete;
  ForeignPid& operator=(const ForeignPid&) = delete;

 private:
  CComPtr<IQvProps> props_;
};

}  // namespace corvane::test::frames
