// A decoding chain for the file object's tests: it answers IVxObject_I and its properties, where
// a read of a key answers "<key>" (and "decode" its back-end name); it counts its closes and keeps
// the last write.
#pragma once
#include <atomic>
#include <cstdio>
#include <functional>
#include <initializer_list>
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
  STDMETHOD(FilePlayStart)() override {
    if (onPlayStart) onPlayStart();
    return Note("FilePlayStart", startResult);
  }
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
  std::function<void()> onPlayStart;  // runs inside FilePlayStart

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

// A decoding chain that plays a file for the file object's frame input: it keeps the receiver it
// is connected to and hands it the frames and the end of media a test gives it, records the play,
// stop and seek calls it gets, and reports its path, its in/out points and the properties a test
// gives it ("decode" is "ffmpeg"; an empty key stands for its whole tree).
class FeedingChain : public CRefCounted<FeedingChain, IVxObject_I, IVxFile, FakeQvProps> {
 public:
  explicit FeedingChain(LPCWSTR path = u"") : path_(path) {}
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
  // Like the packer of an inner source: a new receiver replaces the old one, which gets an end of
  // stream unless the old connection is kept open.
  STDMETHOD(SetInterface)(IUnknown* receiver, INT keepOldOpen) override {
    CComQIPtr<IVxReceiver_I> next(receiver);
    CComPtr<IVxReceiver_I> old;
    {
      std::lock_guard guard(mutex_);
      if (receiver_.IsEqualObject(next)) return S_FALSE;
      old = receiver_;
      receiver_ = next;
    }
    if (old && !keepOldOpen) old->MediaEnd(nullptr, nullptr, 0);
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

// The object's events as "name/param".
class EventSink : public CRefCounted<EventSink, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR param, IUnknown*) override {
    std::lock_guard guard(mutex_);
    events_.push_back(std::u16string(name ? name : u"") + u"/" + (param ? param : u""));
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown* frame) override {
    if (frame) ++frames_;
    return S_OK;
  }
  int Frames() const { return frames_.load(); }
  std::vector<std::u16string> Events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  // The events whose names start with one of `prefixes`.
  std::vector<std::u16string> Named(std::initializer_list<std::u16string_view> prefixes) {
    std::vector<std::u16string> out;
    for (const std::u16string& e : Events())
      for (std::u16string_view p : prefixes)
        if (e.rfind(p, 0) == 0) out.push_back(e);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::u16string> events_;
  std::atomic<int> frames_{0};
};

}  // namespace corvane::test
