// A decoding chain for the file object's tests: it answers IVxObject_I and its properties, where
// a read of a key answers "<key>" (and "decode" its back-end name); it counts its closes and keeps
// the last write.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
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


// A decoding chain that plays: it answers IVxObject_I and IVxFile, writes each call it gets as a
// line ("FilePosSet(12,0)", "SetInterface(object,1)") and answers with the results a test sets.
class PlaybackChain : public CRefCounted<PlaybackChain, IVxObject_I, IVxFile> {
 public:
  // ---- IVxObject_I ----
  STDMETHOD(Init)(IUnknown*) override { return Note("Init", S_OK); }
  STDMETHOD(Close)() override { return Note("Close", S_OK); }
  STDMETHOD(SetInterface)(IUnknown* receiver, INT flag) override {
    return Note(std::string("SetInterface(") + (receiver ? "object," : "null,") + std::to_string(flag) + ")",
                setInterfaceResult);
  }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }

  // ---- IVxFile ----
  STDMETHOD(FileNameSet)(BSTR path, BSTR) override {
    path_ = path ? path : u"";
    return Note("FileNameSet", S_OK);
  }
  STDMETHOD(FileNameGet)(BSTR* path) override {
    *path = SysAllocString(path_.c_str());
    return S_OK;
  }
  STDMETHOD(FileInOutSet)(DOUBLE in, DOUBLE out) override { return Note("FileInOutSet" + Args(in, out), S_OK); }
  STDMETHOD(FileInOutGet)(DOUBLE* in, DOUBLE* out, DOUBLE* duration) override {
    if (in) *in = 0;
    if (out) *out = 0;
    if (duration) *duration = this->duration;
    return Note("FileInOutGet", S_OK);
  }
  STDMETHOD(FilePosSet)(DOUBLE position, DOUBLE preroll) override {
    return Note("FilePosSet" + Args(position, preroll), posResult);
  }
  STDMETHOD(FilePosGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStart)() override { return Note("FilePlayStart", startResult); }
  STDMETHOD(FilePlayPause)(DOUBLE seconds) override { return Note("FilePlayPause" + Args(seconds), S_OK); }
  STDMETHOD(FilePlayStop)(DOUBLE seconds) override { return Note("FilePlayStop" + Args(seconds), S_OK); }
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE rate) override { return Note("FileRateSet" + Args(rate), S_OK); }
  STDMETHOD(FileRateGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGet)(DOUBLE position, DOUBLE preroll, IVxFrame**) override {
    return Note("FileFrameGet" + Args(position, preroll), E_NOTIMPL);
  }
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }

  // The calls since the last Take, in order.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> calls;
    calls.swap(calls_);
    return calls;
  }

  HRESULT posResult = S_OK;
  HRESULT startResult = S_OK;
  HRESULT setInterfaceResult = S_OK;
  double duration = 0;

 private:
  static std::string Args(double a) { return "(" + Number(a) + ")"; }
  static std::string Args(double a, double b) { return "(" + Number(a) + "," + Number(b) + ")"; }
  static std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }
  HRESULT Note(std::string call, HRESULT result) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    return result;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::u16string path_;
};

}  // namespace corvane::test
