// A decoding chain for the file object's tests: it answers IVxObject_I and its properties, where
// a read of a key answers "<key>" (and "decode" its back-end name); it counts its closes and keeps
// the last write.
#pragma once
#include <functional>
#include <string>
#include <vector>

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

namespace corvane::test {

// A decoding chain that also answers IVxFile: it records the calls it gets in order ("Init",
// "FileNameSet", "FileRateSet", "FilePlayStart", "Close", ...) with the path and options line of
// the last open; its open can be made to fail, its duration read as well, and its properties
// answer "decode" with its back-end, "live" and "info::network" with the given texts and the
// empty name with an "info" tree.
class FakeFileChain : public CRefCounted<FakeFileChain, IVxObject_I, IVxFile, FakeQvProps> {
 public:
  explicit FakeFileChain(LPCWSTR backEnd = u"ffmpeg") : backEnd_(backEnd) {}
  // IVxObject_I
  STDMETHOD(Init)(IUnknown*) override { return Note(u"Init", hrInit_); }
  STDMETHOD(Close)() override { return Note(u"Close", S_OK); }
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return Note(u"SetInterface", S_OK); }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  // IVxFile
  STDMETHOD(FileNameSet)(BSTR path, BSTR param) override {
    path_ = path ? path : u"";
    options_ = param ? param : u"";
    if (onOpen_) onOpen_();
    return Note(u"FileNameSet", S_OK);
  }
  STDMETHOD(FileNameGet)(BSTR* path) override {
    *path = CComBSTR(path_.c_str()).Detach();
    return S_OK;
  }
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return S_OK; }
  STDMETHOD(FileInOutGet)(DOUBLE* in, DOUBLE* out, DOUBLE* duration) override {
    if (FAILED(hrInOut_)) return hrInOut_;
    if (in) *in = 0;
    if (out) *out = 0;
    if (duration) *duration = duration_;
    return S_OK;
  }
  STDMETHOD(FilePosSet)(DOUBLE, DOUBLE) override { return Note(u"FilePosSet", S_OK); }
  STDMETHOD(FilePosGet)(DOUBLE* pos) override {
    *pos = 0;
    return S_OK;
  }
  STDMETHOD(FilePlayStart)() override { return Note(u"FilePlayStart", S_OK); }
  STDMETHOD(FilePlayPause)(DOUBLE) override { return S_OK; }
  STDMETHOD(FilePlayStop)(DOUBLE) override { return Note(u"FilePlayStop", S_OK); }
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE) override { return Note(u"FileRateSet", S_OK); }
  STDMETHOD(FileRateGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }
  // IQvProps / IVxProps
  STDMETHOD(PropsGet)(BSTR key, BSTR* value) override {
    const std::u16string k(key ? key : u"");
    std::u16string v = k == u"decode" ? backEnd_ : k == u"live" ? live_ : k == u"info::network" ? network_
                       : k.empty() ? tree_ : u"";
    *value = CComBSTR(v.c_str()).Detach();
    return S_OK;
  }
  STDMETHOD(PropsSet)(BSTR key, BSTR value) override {
    sets_.push_back(std::u16string(key ? key : u"") + u"=" + (value ? value : u""));
    return S_OK;
  }

  // The calls so far, joined by ",".
  std::u16string Calls() const {
    std::u16string all;
    for (const std::u16string& c : calls_) all += (all.empty() ? u"" : u",") + c;
    return all;
  }
  int Count(const std::u16string& call) const {
    int n = 0;
    for (const std::u16string& c : calls_) n += c == call ? 1 : 0;
    return n;
  }

  std::u16string backEnd_;
  std::u16string path_, options_;
  std::u16string live_ = u"false", network_ = u"false";
  std::u16string tree_;  // the whole property tree as XML ("" for none)
  HRESULT hrInit_ = S_OK;
  HRESULT hrInOut_ = S_OK;
  double duration_ = 12.5;
  std::function<void()> onOpen_;  // runs inside FileNameSet
  std::vector<std::u16string> calls_;
  std::vector<std::u16string> sets_;

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return IsEqualIID(riid, IID_IVxProps) ? Answer(static_cast<IVxProps*>(static_cast<FakeQvProps*>(this)), ppv)
                                          : E_NOINTERFACE;
  }

 private:
  HRESULT Note(LPCWSTR call, HRESULT hr) {
    calls_.push_back(call);
    return hr;
  }
};

}  // namespace corvane::test
