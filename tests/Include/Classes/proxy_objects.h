// Test objects of the proxy media path: a media object class on the shell, property and proxy
// templates whose media hooks follow the playlist object's (the loudness step and the pause control
// before the active converter; plug-ins and the sender after it), with a conversion the test
// steers, and frames of the frame factory.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "Classes/VxObjectShell.h"
#include "Classes/VxProxyImpl2.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "XML/XMLProps.h"
#include "active_objects.h"
#include "atlcom.h"
#include "support/Support.h"

namespace proxy_test {

// A frame of the factory: a 16x8 UYVY picture at 25 fps (interlace as given) with `samples`
// samples of stereo 16-bit audio (a ramp) when samples > 0.
inline CComPtr<IQvFrame> MakeFrame(LONGLONG start, LONGLONG end, LONG flags = 0, LONG samples = 1920,
                                   eVxInterlace interlace = eVxI_Progressive) {
  VX_AV_PROPS props = corvane::test::active::Props(25.0);
  props.vidProps.eInterlace = interlace;
  return corvane::test::active::Frame(props, start, end, flags, samples);
}

inline VX_TIME TimeOf(IUnknown* frame) {
  VX_TIME time{};
  CComQIPtr<IQvFrame> qv(frame);
  if (qv) qv->QvTimeGet(&time);
  return time;
}

inline LONG SamplesOf(IUnknown* frame) {
  VX_AV_PROPS props{};
  LONG samples = 0;
  CComQIPtr<IQvFrame> qv(frame);
  if (qv) qv->QvAVPropsGet(&props, &samples);
  return samples;
}

class ATL_NO_VTABLE CProxyObject : public CComObjectRootEx<CComMultiThreadModel>,
                                   public IVxPropsImpl<CProxyObject, IVxProps>,
                                   public IVxObjectImpl<CProxyObject>,
                                   public IVxProxyImpl2<CProxyObject> {
 public:
  BEGIN_COM_MAP(CProxyObject)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxSender_I, IVxSender_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IQvSource_I, IQvSource_I)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  // ---- the object's hooks ----
  HRESULT OnObjectStart(IUnknown*, BSTR*, eVxState* state) {
    *state = eVxS_Running;
    return S_OK;
  }
  HRESULT OnObjectClose() {
    ActiveConverterClose();
    return S_OK;
  }
  LPCWSTR ObjectClassName_I() { return u"CCoVxProxyTest"; }
  LPCWSTR ProxyClassName_I() { return u"CCoVxProxyTest"; }

  // The step after conversion: loudness, pause control, active converter.
  HRESULT MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame) {
    {
      std::lock_guard guard(m_mutex);
      m_proxied.push_back(frame);
    }
    if (++m_nProxyCalls == m_hrProxyFailAt) return E_FAIL;
    AudioNormalize_I(frame, m_pXMLProps.Get());
    const HRESULT hr = PreSendMedia(name, sender, frame);
    if (hr != 0) return hr;
    return MediaReceive_Active(name, sender, frame);
  }
  // The converter's send: plug-ins, then the sender.
  HRESULT MediaSend_I(LPCWSTR, IUnknown* sender, IUnknown* frame) override {
    CComPtr<IVxFrame_I> passed;
    const HRESULT hr = Plugins_OnMediaReceive(sender, frame, &passed);
    if (FAILED(hr)) return hr;
    IUnknown* out = passed ? static_cast<IUnknown*>(passed.p) : frame;
    {
      std::lock_guard guard(m_mutex);
      m_sent.push_back(out);
    }
    return Sender_SendMedia(GetUnknown(), out, eVxSP_Normal, eVxIM_Ordinary);
  }
  HRESULT PutVideo_I(const VX_TIME*, const VX_VID_PROPS*, const VX_AV_PROPS*, VxActiveSlot*, VzUzaro*) override {
    return E_NOTIMPL;
  }
  HRESULT SendMedia_I(bool, bool, VzUzaro*) override { return E_NOTIMPL; }
  HRESULT Source_PutFrame_I(IQvFrame* frame, INT putWait) { return Source_PutFrame(frame, putWait); }
  HRESULT Source_Flush_I() { return Source_Flush(); }

  // The conversion the test steers: 0 with `m_nConvertOut` clones of the frame, 1, or a failure.
  HRESULT Format_Convert(IUnknown* frame, VX_AV_PROPS* target, CVxFrameList& out, INT, double rate, bool force) {
    ++m_nConverts;
    m_lastTarget = *target;
    m_lastRate = rate;
    m_lastForce = force;
    if (m_hrConvert != 0) return m_hrConvert;
    const VX_TIME time = TimeOf(frame);
    for (int i = 0; i < m_nConvertOut; ++i) {
      CComPtr<IUnknown> clone;
      QvFactory_Get()->QvFrameClone(frame, &clone, eQvC_Full, static_cast<eQvCC>(0));
      CComQIPtr<IQvFrame> qv(clone);
      VX_TIME t = time;
      t.rtStartTime = time.rtStartTime + i * 200000;
      t.rtEndTime = t.rtStartTime + 200000;
      qv->QvTimeSet(&t);
      out.push_back(clone);
    }
    return 0;
  }
  void StatGet_I() { ++m_nStatGets; }

  // Events raised by the object, in order ("name/param").
  HRESULT Callback_OnEvent(BSTR, BSTR name, BSTR param, IUnknown*) {
    std::lock_guard guard(m_mutex);
    m_events.push_back(std::u16string(name ? name : u"") + u"/" + (param ? param : u""));
    return S_OK;
  }

  // ---- test helpers ----
  void FinalRelease() {
    ActiveConverterClose();
    SenderClearMap();
  }
  HRESULT Set(const char16_t* key, const char16_t* value) { return PropsSet(CComBSTR(key), CComBSTR(value)); }
  std::u16string Stat(const char16_t* key) {
    CComBSTR value;
    const HRESULT hr = PropsGet(CComBSTR((std::u16string(u"stat::") + key).c_str()), &value);
    return hr == S_OK && value.m_str ? std::u16string(value.m_str) : u"(absent)";
  }
  std::vector<CComPtr<IUnknown>> Proxied() {
    std::lock_guard guard(m_mutex);
    return m_proxied;
  }
  std::vector<CComPtr<IUnknown>> Sent() {
    std::lock_guard guard(m_mutex);
    return m_sent;
  }
  std::vector<std::u16string> Events() {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  HRESULT Receive(IUnknown* frame, IUnknown* sender = nullptr) {
    return MediaReceive(CComBSTR(u"video"), sender, frame);
  }

  HRESULT m_hrConvert = 1;
  int m_nConvertOut = 1;
  int m_hrProxyFailAt = 0;  // the MediaReceive_Proxy call (1-based) that fails
  std::atomic<int> m_nProxyCalls{0};
  std::atomic<int> m_nConverts{0};
  std::atomic<int> m_nStatGets{0};
  VX_AV_PROPS m_lastTarget{};
  double m_lastRate = 0;
  bool m_lastForce = false;

 private:
  std::mutex m_mutex;
  std::vector<CComPtr<IUnknown>> m_proxied;
  std::vector<CComPtr<IUnknown>> m_sent;
  std::vector<std::u16string> m_events;
};

inline CComPtr<CComObject<CProxyObject>> MakeObject() {
  CComObject<CProxyObject>* object = nullptr;
  CComObject<CProxyObject>::CreateInstance(&object);
  CComPtr<CComObject<CProxyObject>> held(object);
  held->Set(u"rate_control", u"0");  // the sender does not pace: tests run as fast as they can
  return held;
}

}  // namespace proxy_test
