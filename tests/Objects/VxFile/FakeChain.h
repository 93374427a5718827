// A decoding chain for the file object's tests: it answers IVxObject_I and its properties, where
// a read of a key answers "<key>" (and "decode" its back-end name); it counts its closes and keeps
// the last write.
#pragma once
#include <atomic>
#include <map>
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

// A decoding chain that plays a file for the file object's frame input: it keeps the receiver it
// is connected to and hands it the frames and the end of media a test gives it, records the play,
// stop and seek calls it gets, and reports its path, its in/out points and the properties a test
// gives it ("decode" is "ffmpeg"; an empty key stands for its whole tree).
class FakeFileChain : public CRefCounted<FakeFileChain, IVxObject_I, IVxFile, FakeQvProps> {
 public:
  explicit FakeFileChain(LPCWSTR path = u"") : path_(path) {}
  // ---- what a test does with it ----
  HRESULT Send(IUnknown* frame) {
    CComPtr<IVxReceiver_I> receiver = Receiver();
    return receiver ? receiver->MediaReceive(CComBSTR(path_.c_str()), static_cast<IVxObject_I*>(this), frame)
                    : E_UNEXPECTED;
  }
  HRESULT End() {
    CComPtr<IVxReceiver_I> receiver = Receiver();
    return receiver ? receiver->MediaEnd(CComBSTR(path_.c_str()), static_cast<IVxObject_I*>(this), 0) : E_UNEXPECTED;
  }
  CComPtr<IVxReceiver_I> Receiver() {
    std::lock_guard guard(mutex_);
    return receiver_;
  }
  // ---- IVxObject_I ----
  STDMETHOD(Init)(IUnknown*) override { return S_OK; }
  STDMETHOD(Close)() override { return S_OK; }
  STDMETHOD(SetInterface)(IUnknown* receiver, INT) override {
    CComQIPtr<IVxReceiver_I> next(receiver);
    std::lock_guard guard(mutex_);
    receiver_ = next;
    return S_OK;
  }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  // ---- IVxFile ----
  STDMETHOD(FileNameSet)(BSTR path, BSTR) override {
    path_ = path ? path : u"";
    return S_OK;
  }
  STDMETHOD(FileNameGet)(BSTR* path) override {
    *path = CComBSTR(path_.c_str()).Detach();
    return S_OK;
  }
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return S_OK; }
  STDMETHOD(FileInOutGet)(DOUBLE* in, DOUBLE* out, DOUBLE* duration) override {
    if (in) *in = 0;
    if (out) *out = 0;
    if (duration) *duration = duration_;
    return S_OK;
  }
  STDMETHOD(FilePosSet)(DOUBLE position, DOUBLE preroll) override {
    std::lock_guard guard(mutex_);
    seeks_.push_back({position, preroll});
    return S_OK;
  }
  STDMETHOD(FilePosGet)(DOUBLE* position) override {
    *position = 0;
    return S_OK;
  }
  STDMETHOD(FilePlayStart)() override {
    ++starts_;
    return playStartResult_;
  }
  STDMETHOD(FilePlayPause)(DOUBLE) override { return S_OK; }
  STDMETHOD(FilePlayStop)(DOUBLE) override {
    ++stops_;
    return S_OK;
  }
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE) override { return S_OK; }
  STDMETHOD(FileRateGet)(DOUBLE* rate) override {
    *rate = 1.0;
    return S_OK;
  }
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }
  // ---- IVxProps ----
  STDMETHOD(PropsGet)(BSTR key, BSTR* value) override {
    std::lock_guard guard(mutex_);
    const auto found = props_.find(key ? key : u"");
    if (found == props_.end()) return S_FALSE;
    *value = CComBSTR(found->second.c_str()).Detach();
    return S_OK;
  }
  void PropSet(const std::u16string& key, const std::u16string& value) {
    std::lock_guard guard(mutex_);
    props_[key] = value;
  }

  struct Seek {
    double position, preroll;
  };
  std::vector<Seek> Seeks() {
    std::lock_guard guard(mutex_);
    return seeks_;
  }
  std::u16string path_;
  double duration_ = 0;
  HRESULT playStartResult_ = S_OK;
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return IsEqualIID(riid, IID_IVxProps) ? Answer(static_cast<IVxProps*>(static_cast<FakeQvProps*>(this)), ppv)
                                          : E_NOINTERFACE;
  }

 private:
  std::mutex mutex_;
  CComPtr<IVxReceiver_I> receiver_;
  std::vector<Seek> seeks_;
  std::map<std::u16string, std::u16string> props_{{u"decode", u"ffmpeg"}};
};

}  // namespace corvane::test
