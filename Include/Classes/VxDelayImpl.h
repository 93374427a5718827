// CVxDelayImpl<T>: the base of a media object that passes its outgoing frames through the delay
// plug-in (class VxDelay, an outside module), which holds frames back in a buffer of its own and
// returns older frames in their place, on the caller's thread or on a worker of its own. It also
// forwards the plug-in's settings from the object's tree and reports the span the plug-in holds.
//
// The settings are read from the owner's tree (T::m_pXMLProps) under "object::": "mdelay.enabled",
// "mdelay.live_preview" and "mdelay.async". Without a plug-in every hook is inert: frames pass
// unchanged and "mdelay.enabled" falls back to false at the next frame.
//
// What T supplies: m_pXMLProps, and DelaySendLive(sender, frame), which sends an undelayed frame at
// once to the object's outputs.
#pragma once
#include <mutex>
#include <shared_mutex>
#include <string>

#include "Base/VxLog.h"
#include "Base/VxThreads.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLProps.h"
#include "XML/XMLValueText.h"
#include "com/activation.h"

// The delay plug-in's control interface.
struct IVxDelayControl : IUnknown {
  STDMETHOD(DelayStart)() PURE;
  STDMETHOD(DelayReserved)() PURE;
  STDMETHOD(DelayRangeGet)(LONGLONG* _pllStart, LONGLONG* _pllEnd) PURE;
  STDMETHOD(DelayStop)() PURE;
};
CORVANE_INTERFACE_ID(IVxDelayControl, "52DB5EBD-1414-47F8-9AB8-50C35A4D67FE");

// The delay plug-in's class.
CORVANE_GUID(CLSID_VxDelay, "40CD2744-06D8-4D57-ACD9-E1D523660AD4");

namespace VxDelayDetail {
inline constexpr const char* kSource = "Include\\Classes\\VxDelayImpl";
// The result that tells the owner a key is not a delay key.
inline constexpr HRESULT kNotDelayKey = static_cast<HRESULT>(0x80040203);  // VFW_E_ENUM_OUT_OF_SYNC
// The rest of "object::<forwarded key>" (prefix in any case, key in exact case), else null.
LPCWSTR ForwardedKey(LPCWSTR key);
// The forwarded keys in their order (null-terminated).
extern const LPCWSTR kForwardedKeys[];
// "mdelay.available" as text: (end - start) seconds with two decimals.
CComBSTR SpanText(LONGLONG start, LONGLONG end);
}  // namespace VxDelayDetail

template <class T>
class CVxDelayImpl {
 public:
  CVxDelayImpl() {
    if (!InitializeCriticalSectionAndSpinCount(&m_csSlots, 0)) throw VxThreads::LastErrorHr();
  }
  ~CVxDelayImpl() {
    m_worker.StopThread(INFINITE, false);
    if (m_hReady) CloseHandle(m_hReady);
    m_pOutput.Release();
    m_pInput.Release();
    DeleteCriticalSection(&m_csSlots);
    PluginSet(nullptr);
  }
  CVxDelayImpl(const CVxDelayImpl&) = delete;
  CVxDelayImpl& operator=(const CVxDelayImpl&) = delete;

  // Creates the plug-in by its class; a failed creation leaves the base without one.
  void DelayCreate() {
    CComPtr<IUnknown> plugin;
    if (SUCCEEDED(CoCreateInstance(CLSID_VxDelay, nullptr, CLSCTX_ALL, __uuidof(IVxDelayControl),
                                   reinterpret_cast<void**>(&plugin))))
      DelayPluginSet(plugin);
  }
  // Uses the given plug-in (its control interface) and copies its forwarded settings into the tree.
  void DelayPluginSet(IUnknown* plugin) {
    CComQIPtr<IVxDelayControl> control(plugin);
    PluginSet(control);
    DelayPropsSet(nullptr, nullptr);
  }

  // The loaded plug-in as IUnknown; E_NOINTERFACE while none is loaded.
  HRESULT DelayPluginGet(IUnknown** out) {
    CComPtr<IVxDelayControl> plugin = PluginGet();
    if (!plugin) return E_NOINTERFACE;
    return plugin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  }

  void DelayDefaultsSet() {
    const BYTE off = 0;
    PropsBoolSet(Props(), u"object::mdelay.enabled", &off, true, false);
    PropsBoolSet(Props(), u"object::mdelay.live_preview", &off, true, false);
  }

  // Passes the frame through the plug-in. True when the caller's frame is unchanged, false when
  // it was replaced by the plug-in's output.
  bool DelayProcess(IUnknown* sender, CComPtr<IUnknown>& frame) {
    CComPtr<IVxDelayControl> plugin = PluginGet();
    bool enabled = Setting(u"object::mdelay.enabled");
    if (enabled && (!plugin || FAILED(plugin->DelayStart()))) {
      const BYTE off = 0;
      PropsBoolSet(Props(), u"object::mdelay.enabled", &off, true, false);
      enabled = false;
    }
    if (!enabled && plugin) {
      DelayStopAsync();
      plugin->DelayStop();
    }
    CComQIPtr<IVxPlugin> receive(plugin);
    if (!receive || !enabled) return true;
    if (Setting(u"object::mdelay.live_preview")) static_cast<T*>(this)->DelaySendLive(sender, frame);
    if (Setting(u"object::mdelay.async")) return ProcessAsync(frame);
    DelayStopAsync();
    CComPtr<IUnknown> output;
    receive->OnMediaReceive(0, sender, frame, &output);
    VX_ASSERT_TEXT_AT(VxDelayDetail::kSource, output != nullptr, "pFrameOut");
    if (!output) return true;
    frame = output;
    return false;
  }

  // A delay key's value: "object::mdelay.available" (S_FALSE when the plug-in holds nothing) or a
  // forwarded key read from the plug-in. 0x80040203 for any other key.
  HRESULT DelayPropsGet(LPCWSTR key, BSTR* out) {
    if (!key || !out) return VxDelayDetail::kNotDelayKey;
    CComPtr<IVxDelayControl> plugin = PluginGet();
    if (lstrcmpiW(key, u"object::mdelay.available") == 0) {
      LONGLONG start = 0, end = 0;
      if (plugin) plugin->DelayRangeGet(&start, &end);
      CComBSTR text = VxDelayDetail::SpanText(start, end);
      *out = text.Detach();
      return start == end ? S_FALSE : S_OK;
    }
    const LPCWSTR rest = VxDelayDetail::ForwardedKey(key);
    CComQIPtr<IVxProps> props(plugin);
    if (!rest || !props) return VxDelayDetail::kNotDelayKey;
    return props->PropsGet(CComBSTR(rest), out);
  }

  // Writes a forwarded key to the plug-in; without a key copies the plug-in's values of the
  // forwarded keys into the tree. 0x80040203 when the key is not written to the plug-in.
  HRESULT DelayPropsSet(LPCWSTR key, LPCWSTR value) {
    CComQIPtr<IVxProps> props(PluginGet());
    if (!props) return VxDelayDetail::kNotDelayKey;
    if (key) {
      const LPCWSTR rest = VxDelayDetail::ForwardedKey(key);
      if (!rest) return VxDelayDetail::kNotDelayKey;
      return props->PropsSet(CComBSTR(rest), CComBSTR(value ? value : u""));
    }
    for (const LPCWSTR* name = VxDelayDetail::kForwardedKeys; *name; ++name) {
      CComBSTR text;
      if (FAILED(props->PropsGet(CComBSTR(*name), &text))) continue;
      const std::u16string path = std::u16string(u"object::") + *name;
      PropsStringSet(Props(), path.c_str(), text.m_str ? text.m_str : u"", true, false);
    }
    return VxDelayDetail::kNotDelayKey;
  }

  // Stops the worker and empties both frame slots.
  void DelayStopAsync() {
    m_worker.StopThread(INFINITE, false);
    EnterCriticalSection(&m_csSlots);
    m_pInput.Release();
    m_pOutput.Release();
    const HANDLE ready = m_hReady;
    m_hReady = nullptr;
    LeaveCriticalSection(&m_csSlots);
    if (ready) CloseHandle(ready);
  }
  void DelayReset() {
    DelayStopAsync();
    if (CComPtr<IVxDelayControl> plugin = PluginGet()) plugin->DelayStop();
  }
  HRESULT DelayMediaEnd(IUnknown* sender, ULONG flags) {
    CComQIPtr<IVxPlugin> receive(PluginGet());
    return receive ? receive->OnMediaEnd(0, sender, flags) : S_OK;
  }
  HRESULT DelayMediaFlush(IUnknown* sender, ULONG flags) {
    CComQIPtr<IVxPlugin> receive(PluginGet());
    return receive ? receive->OnMediaFlush(0, sender, flags) : S_OK;
  }
  bool DelayIsLivePreview() { return Setting(u"object::mdelay.enabled") && Setting(u"object::mdelay.live_preview"); }

  // The delay worker's body.
  DWORD RunThread() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (m_worker.IsRunning()) {
      WaitForSingleObject(m_worker.WakeEvent(), INFINITE);
      if (!m_worker.IsRunning()) break;
      CComPtr<IUnknown> input;
      EnterCriticalSection(&m_csSlots);
      input = m_pInput;
      LeaveCriticalSection(&m_csSlots);
      if (!input) continue;
      CComPtr<IUnknown> output;
      if (CComQIPtr<IVxPlugin> receive{PluginGet()}) receive->OnMediaReceive(0, nullptr, input, &output);
      EnterCriticalSection(&m_csSlots);
      VX_ASSERT_TEXT_AT(VxDelayDetail::kSource, !m_pOutput, "!m_cpFrameOut");
      if (output != m_pOutput) m_pOutput = output;
      if (m_hReady) SetEvent(m_hReady);
      LeaveCriticalSection(&m_csSlots);
    }
    CoUninitialize();
    return 0;
  }

 private:
  XMLNodePtr Props() { return static_cast<T*>(this)->m_pXMLProps; }
  bool Setting(LPCWSTR path) { return PropsBoolGet(Props(), path, 0) != 0; }

  CComPtr<IVxDelayControl> PluginGet() {
    std::shared_lock lock(m_pluginLock);
    return m_pPlugin;
  }
  void PluginSet(IVxDelayControl* plugin) {
    CComPtr<IVxDelayControl> old;
    {
      std::unique_lock lock(m_pluginLock);
      old = m_pPlugin;
      m_pPlugin = plugin;
    }
  }

  // The plug-in on the worker: the first frame passes undelayed; each later one waits for the
  // worker's previous result and takes it in its place.
  bool ProcessAsync(CComPtr<IUnknown>& frame) {
    EnterCriticalSection(&m_csSlots);
    if (!m_hReady) m_hReady = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    const HANDLE ready = m_hReady;
    const bool first = !m_pInput;
    if (first) m_pInput = frame;
    LeaveCriticalSection(&m_csSlots);
    if (m_worker.ThreadState() == eVxTS_None) m_worker.StartThread(this);
    if (first) {
      m_worker.WakeThread();
      return true;
    }
    const DWORD wait = WaitForSingleObject(ready, INFINITE);
    VX_ASSERT_TEXT_AT(VxDelayDetail::kSource, wait == 0, "dwWait == WAIT_OBJECT_0");
    if (wait != 0) return true;
    CComPtr<IUnknown> output;
    EnterCriticalSection(&m_csSlots);
    output.Attach(m_pOutput.Detach());
    m_pInput = frame;
    if (m_hReady) ResetEvent(m_hReady);
    LeaveCriticalSection(&m_csSlots);
    m_worker.WakeThread();
    if (!output) return true;
    if (output.IsEqualObject(frame)) return false;
    CComPtr<IUnknown> replaced;
    output->QueryInterface(__uuidof(IVxFrame_I), reinterpret_cast<void**>(&replaced));
    frame = replaced;
    return false;
  }

  std::shared_mutex m_pluginLock;
  CComPtr<IVxDelayControl> m_pPlugin;
  CRITICAL_SECTION m_csSlots;
  CSimpleThreadBase<CVxDelayImpl> m_worker;
  CComPtr<IUnknown> m_pInput;
  CComPtr<IUnknown> m_pOutput;
  HANDLE m_hReady = nullptr;
};
