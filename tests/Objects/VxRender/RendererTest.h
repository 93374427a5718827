// What the frame-level renderer's tests share: fake device module objects made through the
// renderer's creation seam, fake frames that keep their time, and a renderer built over them.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CoQvRenderer.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"
#include "support/FakeProps.h"
#include "support/Support.h"

namespace renderer_test {

// A format part that answers for its device: a count of 7 for every list, the Convert video
// record it is given, and the last call it saw.
struct FakeFormat : IQvFormat {
  using Interface = IQvFormat;

  VX_VID_PROPS convert{};
  std::u16string last;
  eVxFormatType lastType = eVxFT_Input;

  HRESULT Note(const char16_t* call, eVxFormatType type) {
    last = call;
    lastType = type;
    return S_OK;
  }
  STDMETHOD(FormatVideoGetCount)(eVxFormatType t, LONG* n) override {
    if (n) *n = 7;
    return Note(u"VideoGetCount", t);
  }
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType t, LONG, VX_VID_PROPS*, BSTR*) override {
    return Note(u"VideoGetByIndex", t);
  }
  STDMETHOD(FormatVideoSet)(eVxFormatType t, VX_VID_PROPS*) override { return Note(u"VideoSet", t); }
  STDMETHOD(FormatVideoGet)(eVxFormatType t, VX_VID_PROPS* p, LONG*, BSTR*) override {
    if (p && t == eVxFT_Convert) *p = convert;
    return S_OK;
  }
  STDMETHOD(FormatAudioGetCount)(eVxFormatType t, LONG* n) override {
    if (n) *n = 7;
    return Note(u"AudioGetCount", t);
  }
  STDMETHOD(FormatAudioGetByIndex)(eVxFormatType t, LONG, VX_AUD_PROPS*, BSTR*) override {
    return Note(u"AudioGetByIndex", t);
  }
  STDMETHOD(FormatAudioSet)(eVxFormatType t, VX_AUD_PROPS*) override { return Note(u"AudioSet", t); }
  STDMETHOD(FormatAudioGet)(eVxFormatType t, VX_AUD_PROPS*, LONG*, BSTR*) override { return Note(u"AudioGet", t); }
};

// A device module object with `count` outputs named "<tag><n>", properties in a map, an optional
// format part and a callback answer of its choice. It records the calls made on it and the
// timecode of every frame it is given.
class FakeDevice : public CRefCounted<FakeDevice, IQvDevice, IQvReceiver, IQvObject, corvane::test::FakeQvProps,
                                      FakeFormat> {
 public:
  FakeDevice(std::u16string tag, LONG count) : tag(std::move(tag)), count(count) {}

  std::u16string tag;
  LONG count;
  bool hasFormat = false;
  HRESULT callbackResult = S_OK;
  HRESULT openResult = S_OK;
  std::vector<std::u16string> audioLines;  // eQvDT_Audio lines (an ASIO-like device)

  std::mutex lock;
  std::map<std::u16string, std::u16string> props;
  std::vector<std::u16string> calls;
  std::vector<VX_TIMECODE> stamped;
  std::vector<IUnknown*> received;
  std::atomic<int> frames{0};
  IVxCallback* callback = nullptr;
  std::function<void()> onPut;  // runs in every ReceiverFramePut first (a test holds a put with it)

  void Note(std::u16string call) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(std::move(call));
  }
  std::vector<std::u16string> Calls() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
  std::u16string Prop(const std::u16string& key) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = props.find(key);
    return found == props.end() ? u"<none>" : found->second;
  }

  STDMETHOD(DeviceGetCount)(eQvDeviceType type, LONG* n) override {
    *n = type == eQvDT_Audio ? static_cast<LONG>(audioLines.size()) : count;
    return S_OK;
  }
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType type, LONG index, BSTR* name, LONG*) override {
    if (type == eQvDT_Audio) {
      if (index < 0 || index >= static_cast<LONG>(audioLines.size())) return E_INVALIDARG;
      if (name) *name = SysAllocString(audioLines[static_cast<size_t>(index)].c_str());
      return S_OK;
    }
    if (name) *name = SysAllocString((tag + std::u16string(1, static_cast<char16_t>(u'0' + index))).c_str());
    return S_OK;
  }
  STDMETHOD(DeviceSet)(eQvDeviceType, LONG index, BSTR param) override {
    Note(u"DeviceSet(" + std::u16string(1, static_cast<char16_t>(u'0' + index)) + u"," + (param ? param : u"") + u")");
    return S_OK;
  }
  STDMETHOD(DeviceGet)(eQvDeviceType, LONG* index, BSTR*) override {
    *index = 1;
    return S_OK;
  }
  STDMETHOD(DeviceShowProps)(eQvDeviceType, BSTR, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(DeviceOpen)(BSTR, BSTR) override {
    Note(u"DeviceOpen");
    return openResult;
  }
  STDMETHOD(DeviceClose)() override {
    Note(u"DeviceClose");
    return S_OK;
  }
  STDMETHOD(DeviceGetInternal)(eQvDeviceType, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(ReceiverFramePut)(IQvFrame* frame, LONGLONG, BSTR) override {
    if (onPut) onPut();
    ++frames;
    VX_TIME time{};
    if (frame) frame->QvTimeGet(&time);
    std::lock_guard<std::mutex> guard(lock);
    stamped.push_back(time.tcFrame);
    received.push_back(frame);
    return S_OK;
  }
  STDMETHOD(QvStateGet)(eVxState*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QvCallbackSet)(IVxCallback* cb, LONGLONG) override {
    Note(cb ? u"QvCallbackSet(this)" : u"QvCallbackSet(NULL)");
    if (callbackResult == S_OK) callback = cb;
    return callbackResult;
  }
  STDMETHOD(QvCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvInternalGet)(BSTR, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(QvClose)() override { return S_OK; }
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    std::lock_guard<std::mutex> guard(lock);
    props[name ? name : u""] = value ? value : u"";
    return S_OK;
  }
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    std::lock_guard<std::mutex> guard(lock);
    auto found = props.find(name ? name : u"");
    if (found == props.end()) return S_FALSE;
    *value = SysAllocString(found->second.c_str());
    return S_OK;
  }

 protected:
  HRESULT QueryRefuse(REFIID riid) override {
    if (!hasFormat && IsEqualIID(riid, IID_IQvFormat)) return E_NOINTERFACE;
    return S_OK;
  }
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IVxProps)) return Answer(static_cast<corvane::test::FakeQvProps*>(this), ppv);
    return E_NOINTERFACE;
  }
};

// A frame that keeps its record and its time, with nothing behind it.
class FakeFrame : public CRefCounted<FakeFrame, corvane::test::FakeQvFrame> {
 public:
  explicit FakeFrame(double rate) {
    props.vidProps.eVideoFormat = eVxVF_HD1080_50i;
    props.vidProps.fccType = eQvCC_UYVY;
    props.vidProps.nWidth = 1920;
    props.vidProps.nHeight = 1080;
    props.vidProps.dblRate = rate;
  }
  VX_AV_PROPS props{};
  VX_TIME time{};
  HRESULT propsResult = S_OK;

  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* p, LONG* samples) override {
    if (FAILED(propsResult)) return propsResult;
    if (p) *p = props;
    if (samples) *samples = 0;
    return S_OK;
  }
  STDMETHOD(QvTimeGet)(VX_TIME* t) override {
    *t = time;
    return S_OK;
  }
  STDMETHOD(QvTimeSet)(VX_TIME* t) override {
    time = *t;
    return S_OK;
  }
};

// A 1080i50 UYVY frame of the factory over `picture` (3840 x 1080 bytes) with `samples` of stereo
// float sound (null: silence).
CComPtr<IQvFrame> Frame1080i50(const BYTE* picture, const float* audio, LONG samples);

// A renderer object whose renderer finds only the DekTec outputs (no WebRTC output, no quit hook);
// CCoVxRender::RendererMakeSet({}) undoes the creation seam it sets.
HRESULT DekTecRendererObjectMake(CComPtr<IVxObject>& object);

// One creation the renderer asked for.
struct Tried {
  std::u16string loadName;
  CLSID clsid;
};

// A renderer over a tree of the given keys (set on a new tree with the renderer object's
// defaults), whose creations are recorded and answered by `devices` (by class id; others fail).
struct RendererRig {
  std::vector<Tried> tried;
  std::vector<std::pair<CLSID, CComPtr<FakeDevice>>> devices;
  CComPtr<FakeDevice> asio;  // the ASIO module's object (none: its creation fails)
  CComPtr<IQvDevice> renderer;

  HRESULT Make(const std::vector<std::pair<std::u16string, std::u16string>>& keys);
  CCoQvRenderer* Impl() { return static_cast<CCoQvRenderer*>(renderer.p); }
  CComQIPtr<IQvProps> Props() { return CComQIPtr<IQvProps>(renderer); }
  HRESULT Set(const std::u16string& key, const std::u16string& value) {
    return Props()->PropsSet(CComBSTR(key.c_str()), CComBSTR(value.c_str()));
  }
  std::u16string Get(const std::u16string& key, HRESULT* result = nullptr) {
    CComBSTR value;
    const HRESULT hr = Props()->PropsGet(CComBSTR(key.c_str()), &value);
    if (result) *result = hr;
    return value.m_str ? std::u16string(value.m_str) : u"<null>";
  }
};

inline constexpr CLSID kDekTec = ::corvane::com::GuidFromText("A0A21412-A5F3-471B-87D8-A7AE4F5B4367");
inline constexpr CLSID kBlueFish = ::corvane::com::GuidFromText("C5997D38-884C-49D5-A430-699B573836C4");
inline constexpr CLSID kWebRtc = ::corvane::com::GuidFromText("B9E821B8-D77D-4B28-B13E-62C0235F8C5C");
inline constexpr CLSID kBmd = ::corvane::com::GuidFromText("C08A798D-5CCF-4251-B22F-27AAA7ECABF3");
inline constexpr CLSID kBmd2 = ::corvane::com::GuidFromText("27E96760-6C12-4EA0-81A6-66CFB9CC0EB0");
inline constexpr CLSID kExtraA = ::corvane::com::GuidFromText("11111111-2222-3333-4444-555555555555");
inline constexpr CLSID kExtraB = ::corvane::com::GuidFromText("66666666-7777-8888-9999-AAAAAAAAAAAA");

// A DekTec card with one output channel (port 1) whose recording is not kept.
inline constexpr char kDtCard[] =
    "{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":1234567,\"type\":2154,\"subtype\":0,"
    "\"channels\":[{\"index\":0,\"port\":1,\"out\":true,\"output\":{}}]}]}";

}  // namespace renderer_test
