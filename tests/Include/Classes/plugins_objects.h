// Test objects of the plug-in list: a small host component on the list and property templates, a
// configurable plug-in that writes every call into a shared journal, and frames of the frame
// factory (plus a hand-made frame that records what is printed on it).
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "Classes/VxPlugins.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "XML/XMLProps.h"
#include "atlcom.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "support/FakeFrame.h"

namespace plugins_test {


// ---- frames ----

inline IQvFactory* Factory() { return QvFactory_Get(); }

// A UYVY frame of 25 fps; with `time` it carries that time, with `level` 1920 samples of stereo
// 16-bit sound of that value.
inline CComPtr<IUnknown> MakeFrame(const VX_TIME* time = nullptr, short level = 0) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 16;
  props.vidProps.nHeight = 8;
  props.vidProps.dblRate = 25.0;
  props.vidProps.eInterlace = eVxI_Progressive;
  constexpr LONG kSamples = 1920;
  std::vector<short> sound;
  if (level) {
    props.audProps = {2, 48000, 16, 0};
    sound.assign(kSamples * 2, level);
  }
  CComPtr<IUnknown> frame;
  if (Factory())
    Factory()->QvFrameCreateFromMem(&props, 0, level ? kSamples : 0,
                                    static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(sound.data())), &frame, nullptr);
  CComQIPtr<IQvFrame> qv(frame);
  VX_TIME t = time ? *time : VX_TIME{};
  if (qv && time) qv->QvTimeSet(&t);
  return frame;
}

inline CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> unknown;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}
inline bool Same(IUnknown* a, IUnknown* b) { return Identity(a).p == Identity(b).p; }

// The names of the plug-ins that drew on a frame, in drawing order ("C,B").
inline std::u16string Trail(IUnknown* frame) {
  CComQIPtr<IQvSideData> side(frame);
  CComBSTR text;
  if (side) side->QvStrGet(CComBSTR(u"trail"), &text);
  return text.m_str ? std::u16string(text.m_str) : std::u16string();
}
inline void TrailAdd(IUnknown* frame, const std::u16string& name) {
  CComQIPtr<IQvSideData> side(frame);
  if (!side) return;
  std::u16string trail = Trail(frame);
  trail += trail.empty() ? name : u"," + name;
  side->QvStrSet(CComBSTR(u"trail"), CComBSTR(trail.c_str()));
}

inline DWORD FramePid(IUnknown* frame) {
  CComQIPtr<IQvFrame> qv(frame);
  DWORD pid = 0;
  if (qv) qv->QvGetProcessID(&pid);
  return pid;
}

// Makes the factory's new frames report another process while it lives.
class ForeignFrames {
 public:
  explicit ForeignFrames(const char16_t* pid = u"4242") : m_props(Factory()) {
    if (m_props) m_props->PropsSet(CComBSTR(u"runtime::test.foreign_pid"), CComBSTR(pid));
  }
  ~ForeignFrames() {
    if (m_props) m_props->PropsRemove(CComBSTR(u"runtime::test.foreign_pid"));
  }

 private:
  CComQIPtr<IQvProps> m_props;
};

// A frame of its own that answers IVxFrame_I and IQvFrame: its time is settable and the texts
// printed on it are recorded.
class PrintFrame : public CRefCounted<PrintFrame, corvane::test::FakeVxFrameI, corvane::test::FakeQvFrame> {
 public:
  struct Print {
    std::u16string text;
    double size;
    QV_RECT rect;
    eQvTextFlags flags;
    std::u16string param;
  };
  VX_TIME m_time{};
  std::vector<Print> m_prints;

  // IUnknown: IVxFrame_I answers for the IVxFrame it extends.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return riid == IID_IVxFrame ? Answer(static_cast<IVxFrame_I*>(this), ppv) : E_NOINTERFACE;
  }

  // IQvFrame
  STDMETHOD(QvGetProcessID)(DWORD* pid) override {
    *pid = GetCurrentProcessId();
    return S_OK;
  }
  STDMETHOD(QvTimeGet)(VX_TIME* time) override {
    *time = m_time;
    return S_OK;
  }
  STDMETHOD(QvPrint)(BSTR text, DOUBLE size, QV_RECT* rect, eQvTextFlags flags, BSTR param) override {
    m_prints.push_back({text ? text : u"", size, rect ? *rect : QV_RECT{}, flags, param ? param : u""});
    return S_OK;
  }
  STDMETHOD(QvWaitAsync)() override { return S_OK; }

  // IVxFrame
  STDMETHOD(FrameTimeGet)(VX_TIME* time) override { return QvTimeGet(time); }

 private:
  friend CRefCounted;  // Make
  PrintFrame() = default;
  virtual ~PrintFrame() = default;
};

// A frame buffer that is no IQvFrame: it answers IQvBuffer, and IVxFrame with the frame it holds.
// With `pid` set its side data says it belongs to that process.
class ATL_NO_VTABLE CBufferOnly : public CComObjectRootEx<CComMultiThreadModel>, public IQvBuffer, public IQvSideData {
 public:
  BEGIN_COM_MAP(CBufferOnly)
  COM_INTERFACE_ENTRY(IQvBuffer)
  COM_INTERFACE_ENTRY(IQvSideData)
  COM_INTERFACE_ENTRY_FUNC(IID_IVxFrame, 0, HeldFrame)
  END_COM_MAP()

  static CComPtr<IUnknown> Make(IUnknown* held, const char16_t* pid = nullptr) {
    CComObject<CBufferOnly>* object = nullptr;
    CComObject<CBufferOnly>::CreateInstance(&object);
    object->m_held = held;
    if (pid) object->m_pid = pid;
    return CComPtr<IUnknown>(static_cast<IQvBuffer*>(object));
  }

  // IQvSideData: only "_process_pid_".
  STDMETHOD(QvStrGet)(BSTR name, BSTR* text) override {
    *text = nullptr;
    if (m_pid.empty() || !name || std::u16string(name) != u"_process_pid_") return S_FALSE;
    *text = SysAllocString(m_pid.c_str());
    return S_OK;
  }
  STDMETHOD(QvDataGetByIndex)(LONG, BSTR*, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvDataGet)(BSTR, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvDataSet)(BSTR, LONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvObjGetByIndex)(LONG, BSTR*, IUnknown**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(QvObjGet)(BSTR, IUnknown**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(QvObjSet)(BSTR, IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrGetByIndex)(LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrSet)(BSTR, BSTR) override { return E_NOTIMPL; }

 private:
  static HRESULT HeldFrame(void* self, REFIID riid, void** ppv, DWORD_PTR) {
    IUnknown* held = static_cast<CBufferOnly*>(self)->m_held;
    return held ? held->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  CComPtr<IUnknown> m_held;
  std::u16string m_pid;
};

// ---- the journal of plug-in calls ----

struct Call {
  std::u16string plugin;
  std::u16string kind;  // "receive", "end", "flush", "event"
  LONGLONG user = 0;
  IUnknown* sender = nullptr;
  CComPtr<IUnknown> frame;  // receive: the frame given
  bool resultPlace = false;  // receive: a result place was given
  ULONG flags = 0;
  bool nameNull = false;  // event: the name argument was null
  std::u16string eventName, eventParam;
  bool paramNull = false;
  CComPtr<IUnknown> eventObject;
};

class Journal {
 public:
  void Add(Call call) {
    std::lock_guard guard(m_mutex);
    m_calls.push_back(std::move(call));
  }
  std::vector<Call> Calls() {
    std::lock_guard guard(m_mutex);
    return m_calls;
  }
  std::vector<Call> Of(const std::u16string& kind) {
    std::vector<Call> out;
    for (auto& c : Calls())
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // "C,B,A": the plug-ins of the calls of that kind, in call order.
  std::u16string Order(const std::u16string& kind) {
    std::u16string out;
    for (auto& c : Of(kind)) out += (out.empty() ? u"" : u",") + c.plugin;
    return out;
  }
  void Clear() {
    std::lock_guard guard(m_mutex);
    m_calls.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<Call> m_calls;
};

// A plug-in. With a result place it draws on a copy of the frame and returns it (or, when
// `m_bReturnsNew` is false, draws on the frame it got and returns nothing); without one it draws
// on the frame it got. Drawing adds its name to the frame's "trail" text.
class TestPlugin : public CRefCounted<TestPlugin, IVxPlugin, IQvProcess, IVxCallback, IZrProperties> {
 public:
  // What the plug-in answers and does.
  bool m_bPlugin = true;    // IVxPlugin
  bool m_bProcess = true;   // IQvProcess
  bool m_bCallback = false; // IVxCallback
  std::optional<std::u16string> m_processId;  // IZrProperties with "process-id"
  bool m_bReturnsNew = true;
  bool m_bReturnsForeign = false;  // the returned copy is a frame of another process
  CComPtr<IUnknown> m_returns;     // when set, returned instead of a copy
  HRESULT m_hrReceive = S_OK;
  HRESULT m_hrInPlace = S_OK;  // result of calls without a result place
  HRESULT m_hrEnd = S_OK;
  HRESULT m_hrFlush = S_OK;
  // Called inside OnMediaReceive (with the host's list lock held).
  std::function<void()> m_onReceive;

  // IUnknown: each interface while the plug-in answers it.
  HRESULT QueryRefuse(REFIID riid) override {
    if ((riid == IID_IVxPlugin && !m_bPlugin) || (riid == IID_IQvProcess && !m_bProcess) ||
        (riid == IID_IVxCallback && !m_bCallback))
      return E_NOINTERFACE;
    return S_OK;
  }
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return riid == IID_IZrProperties && m_processId ? Answer(static_cast<IZrProperties*>(this), ppv)
                                                        : E_NOINTERFACE;
  }

  // IVxPlugin
  STDMETHOD(OnMediaReceive)(LONGLONG user, IUnknown* sender, IUnknown* frame, IUnknown** result) override {
    Call call;
    call.plugin = m_name;
    call.kind = u"receive";
    call.user = user;
    call.sender = sender;
    call.frame = frame;
    call.resultPlace = result != nullptr;
    m_journal->Add(std::move(call));
    if (m_onReceive) m_onReceive();
    if (!result) {
      if (FAILED(m_hrInPlace)) return m_hrInPlace;
      if (FAILED(m_hrReceive)) return m_hrReceive;
      TrailAdd(frame, m_name);
      return m_hrReceive;
    }
    *result = nullptr;
    if (FAILED(m_hrReceive)) return m_hrReceive;
    if (!m_bReturnsNew) {
      TrailAdd(frame, m_name);
      return m_hrReceive;
    }
    if (m_returns) {
      *result = CComPtr<IUnknown>(m_returns).Detach();
      return m_hrReceive;
    }
    CComPtr<IUnknown> copy;
    {
      std::optional<ForeignFrames> foreign;
      if (m_bReturnsForeign) foreign.emplace();
      Factory()->QvFrameClone(frame, &copy, eQvC_Full, eQvCC_Default);
    }
    TrailAdd(copy, m_name);
    *result = copy.Detach();
    return m_hrReceive;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG user, IUnknown* sender, ULONG flags) override {
    Call call;
    call.plugin = m_name;
    call.kind = u"end";
    call.user = user;
    call.sender = sender;
    call.flags = flags;
    m_journal->Add(std::move(call));
    return m_hrEnd;
  }
  STDMETHOD(OnMediaFlush)(LONGLONG user, IUnknown* sender, ULONG flags) override {
    Call call;
    call.plugin = m_name;
    call.kind = u"flush";
    call.user = user;
    call.sender = sender;
    call.flags = flags;
    m_journal->Add(std::move(call));
    return m_hrFlush;
  }

  // IQvProcess
  STDMETHOD(ProcessFrame)(IQvFrame*, IQvFrame**, LONG*, BSTR) override { return E_NOTIMPL; }

  // IVxCallback
  STDMETHOD(OnEvent)(LONGLONG user, BSTR name, BSTR event, BSTR param, IUnknown* object) override {
    Call call;
    call.plugin = m_name;
    call.kind = u"event";
    call.user = user;
    call.nameNull = name == nullptr;
    call.eventName = event ? event : u"";
    call.paramNull = param == nullptr;
    call.eventParam = param ? param : u"";
    call.eventObject = object;
    m_journal->Add(std::move(call));
    return E_FAIL;  // the host ignores the result
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return E_NOTIMPL; }

  // IZrProperties
  STDMETHOD(SetZrProps)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(GetZrProps)(BSTR name, BSTR* value) override {
    *value = nullptr;
    if (!name || std::u16string(name) != u"process-id" || !m_processId) return S_FALSE;
    *value = SysAllocString(m_processId->c_str());
    return S_OK;
  }

  IUnknown* Unk() { return static_cast<IVxPlugin*>(this); }

 private:
  friend CRefCounted;  // Make
  TestPlugin(const char16_t* name, Journal* journal) : m_name(name), m_journal(journal) {}
  virtual ~TestPlugin() = default;
  std::u16string m_name;
  Journal* m_journal;
};

// ---- the host ----

class ATL_NO_VTABLE CTestHost : public CComObjectRootEx<CComMultiThreadModel>,
                                public IVxPropsImpl<CTestHost, IVxProps>,
                                public IVxPluginsImpl<CTestHost, IVxPlugins_I> {
 public:
  BEGIN_COM_MAP(CTestHost)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPlugins)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins_I, IVxPlugins_I)
  END_COM_MAP()

  struct OverlayCall {
    eVxPluginsOverlay kind;
    CComPtr<IUnknown> frame;
    bool newFramePlace;
  };

  LPCWSTR PluginsClassName_I() { return u"CCoVxTest"; }
  HRESULT OverlayAudioRms_I(IUnknown* frame, IUnknown** newFrame, const XMLNodePtr&) {
    return Overlay(eVxPO_AudioRms, frame, newFrame);
  }
  HRESULT OverlayAudioWaveform_I(IUnknown* frame, IUnknown** newFrame, const XMLNodePtr&) {
    return Overlay(eVxPO_AudioWaveform, frame, newFrame);
  }

  HRESULT Set(const char16_t* key, const char16_t* value) { return PropsSet(CComBSTR(key), CComBSTR(value)); }
  std::u16string Get(const char16_t* key) {
    CComBSTR value;
    PropsGet(CComBSTR(key), &value);
    return value.m_str ? std::u16string(value.m_str) : std::u16string();
  }
  bool Has(const char16_t* key) {
    CComBSTR value;
    return PropsGet(CComBSTR(key), &value) == S_OK;
  }
  LONG Count() {
    LONG n = -1;
    PluginsGetCount(&n);
    return n;
  }

  std::vector<OverlayCall> m_overlays;
  bool m_bOverlayCopies = true;  // with a place, the overlay returns a drawn copy

 private:
  HRESULT Overlay(eVxPluginsOverlay kind, IUnknown* frame, IUnknown** newFrame) {
    m_overlays.push_back({kind, frame, newFrame != nullptr});
    const std::u16string name = kind == eVxPO_AudioRms ? u"rms" : u"wave";
    if (newFrame && m_bOverlayCopies) {
      CComPtr<IUnknown> copy;
      Factory()->QvFrameClone(frame, &copy, eQvC_Full, eQvCC_Default);
      TrailAdd(copy, name);
      *newFrame = copy.Detach();
    } else {
      TrailAdd(frame, name);
    }
    return S_OK;
  }
};

inline CComPtr<CComObject<CTestHost>> MakeHost() {
  CComObject<CTestHost>* host = nullptr;
  CComObject<CTestHost>::CreateInstance(&host);
  return CComPtr<CComObject<CTestHost>>(host);
}

}  // namespace plugins_test
