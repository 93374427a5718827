#include "QvSink.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "Classes/VxPLinksEnum.h"
#include "Devices/VxSourceImpl.h"
#include "XML/XMLProps.h"

namespace corvane::platform {
namespace {

constexpr const char* kSource = "Outside\\Platform\\QvSink";
constexpr HRESULT kHrNotConnected = static_cast<HRESULT>(0x80040209);
constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x800705B4);
constexpr char16_t kScheme[] = u"ts://";

bool IsEmpty(BSTR text) { return !text || !*text; }

// The sender that the running object table holds under the name, or none.
CComPtr<IUnknown> SenderByName(BSTR name) {
  CComPtr<VxPLinksEnum> senders;
  if (FAILED(VxPLinksEnum::Create(nullptr, &senders.p))) return nullptr;
  CComPtr<IUnknown> sender;
  if (FAILED(senders->SendersGet(name, &sender))) return nullptr;
  return sender;
}

}  // namespace

// ---- CQvSinkEx ----

STDMETHODIMP CQvSinkEx::SinkInit(BSTR _bsSinkName, BSTR, BSTR) {
  if (IsEmpty(_bsSinkName)) return E_INVALIDARG;
  // The put lock first, as the puts take them: a put still running on an earlier stream ends before
  // the new stream's state is reset.
  std::lock_guard put(m_lockPut);
  std::lock_guard lock(m_lockState);
  if (m_pProxy) return E_UNEXPECTED;
  if (SenderByName(_bsSinkName)) return E_INVALIDARG;
  CComObject<CCoVxProxy>* proxy = nullptr;
  HRESULT hr = CComObject<CCoVxProxy>::CreateInstance(&proxy);
  if (FAILED(hr)) return hr;
  proxy->AddRef();
  // The name is reserved first, so that two sinks never share it.
  CComBSTR name(_bsSinkName);
  if (FAILED(proxy->SenderNameSet(&name, true))) {
    proxy->Release();
    return E_INVALIDARG;
  }
  m_bPacker = XMLParse::PropsBoolGet(m_pXMLProps, u"qvpacker", 1) != 0;
  m_dblFps = XMLParse::PropsDoubleGet(m_pXMLProps, u"qvpacker.fps", 0.0);
  if (!(m_dblFps > 0)) m_dblFps = 0;
  m_llFrameNo = 0;
  m_tpFirst = {};
  m_cpHeld.Release();
  m_bSoundSeen = false;
  // With the packer the proxy paces by the frames' times unless the sink paces at its own rate.
  const bool clock = m_bPacker && m_dblFps == 0;
  proxy->PropsSet(CComBSTR(u"rate_control"), CComBSTR(clock ? u"1" : u"0"));
  proxy->PropsSet(CComBSTR(u"object_name"), name);
  hr = proxy->ObjectNameSet(name);
  if (SUCCEEDED(hr)) hr = proxy->ObjectStart(nullptr);
  if (FAILED(hr)) {
    proxy->ObjectClose();
    proxy->Release();
    return hr;
  }
  m_pProxy = proxy;
  VX_TRACE_AT(kSource, eVxLL_Info, "CQvSinkEx::SinkInit", u"CQvSinkEx(%08X)::SinkInit(%ws) packer:%d fps:%.3f\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), _bsSinkName, m_bPacker ? 1 : 0, m_dblFps);
  return S_OK;
}

STDMETHODIMP CQvSinkEx::SinkClose() {
  CComObject<CCoVxProxy>* proxy = nullptr;
  {
    std::lock_guard lock(m_lockState);
    proxy = m_pProxy;
    m_pProxy = nullptr;
  }
  if (!proxy) return S_FALSE;
  // A put in flight ends before the stream does; a held picture goes out first.
  std::lock_guard put(m_lockPut);
  if (m_bPacker) PackHeld(proxy);
  proxy->ObjectClose();
  // Readers hear the end, then lose their queues: a reader that goes on asking is told it is gone.
  proxy->Source_EOS();
  proxy->Source_CloseAll();
  // Readers may keep the proxy a while: its name is free for a new sink at once.
  proxy->SenderNameRelease();
  proxy->Release();
  return S_OK;
}

STDMETHODIMP CQvSinkEx::ReceiverFramePut(IQvFrame* _pFrame, LONGLONG _rtMaxWait, BSTR) {
  if (!_pFrame) return E_POINTER;
  std::unique_lock put(m_lockPut, std::defer_lock);
  if (_rtMaxWait < 0) {
    put.lock();
  } else if (!put.try_lock_for(std::chrono::microseconds(_rtMaxWait / 10))) {
    return kHrTimeout;
  }
  return Send(_pFrame);
}

HRESULT CQvSinkEx::Send(IQvFrame* frame) {
  CComObject<CCoVxProxy>* proxy = nullptr;
  CComPtr<IUnknown> keep;  // keeps the proxy while the frame goes out
  bool packer = true;
  {
    std::lock_guard lock(m_lockState);
    if (!m_pProxy) return kHrNotConnected;
    proxy = m_pProxy;
    keep = proxy->GetUnknown();
    packer = m_bPacker;
  }
  if (!packer) return proxy->Sender_SendMedia(keep, frame, eVxSP_Normal, eVxIM_Ordinary);
  return Pack(proxy, frame);
}

// The packer gives a picture the sound of its time span and waits only briefly for it, so a picture
// without sound of its own is held until the sound reaching its end has gone in, or the next
// picture comes. Until sound is seen pictures go in at once.
HRESULT CQvSinkEx::Pack(CComObject<CCoVxProxy>* proxy, IQvFrame* frame) {
  VX_AV_PROPS props{};
  LONG samples = 0;
  FrameInfoGet(&props, frame, &samples);
  const bool video = props.vidProps.nWidth > 0 && props.vidProps.nHeight > 0;
  if (video) {
    HRESULT hr = PackHeld(proxy);
    if (samples == 0 && m_bSoundSeen)
      m_cpHeld = frame;
    else
      hr = PackPicture(proxy, frame);
    return hr;
  }
  m_bSoundSeen = true;
  const HRESULT hr = proxy->MediaReceive(CComBSTR(u"audio"), nullptr, frame);
  VX_TIME sound{};
  VX_TIME held{};
  frame->QvTimeGet(&sound);
  if (m_cpHeld && SUCCEEDED(m_cpHeld->QvTimeGet(&held)) && sound.rtEndTime >= held.rtEndTime) PackHeld(proxy);
  return hr;
}

HRESULT CQvSinkEx::PackHeld(CComObject<CCoVxProxy>* proxy) {
  CComPtr<IQvFrame> held;
  held.Attach(m_cpHeld.Detach());
  return held ? PackPicture(proxy, held) : S_OK;
}

// One picture into the packer; at a rate of its own the sink lets one leave per slot, counted from
// the first one.
HRESULT CQvSinkEx::PackPicture(CComObject<CCoVxProxy>* proxy, IQvFrame* frame) {
  const HRESULT hr = proxy->MediaReceive(CComBSTR(u"video"), nullptr, frame);
  if (m_dblFps > 0) {
    using Clock = std::chrono::steady_clock;
    if (++m_llFrameNo == 1) m_tpFirst = Clock::now();
    const auto due = m_tpFirst + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(double(m_llFrameNo) / m_dblFps));
    std::this_thread::sleep_until(due);
  }
  return hr;
}

CComPtr<IUnknown> CQvSinkEx::SenderGet() {
  std::lock_guard lock(m_lockState);
  return m_pProxy ? CComPtr<IUnknown>(m_pProxy->GetUnknown()) : nullptr;
}

// ---- CQvSinkReaderEx ----

STDMETHODIMP CQvSinkReaderEx::ReaderOpen(BSTR _bsPath, BSTR) {
  LPCWSTR name = nullptr;
  if (IsEmpty(_bsPath) || !StrStartsWithI(_bsPath, kScheme, &name) || !name || !*name) return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  if (m_cpSender) return E_UNEXPECTED;
  CComPtr<IUnknown> sender = SenderByName(CComBSTR(name));
  if (!sender) return static_cast<HRESULT>(0x80070002);
  LONGLONG reader = 0;
  const HRESULT hr = CPullImpl::ReaderCommand(sender, &reader, nullptr, 0, 0);
  if (FAILED(hr)) return hr;
  m_cpSender = sender;
  m_llReader = reader;
  return S_OK;
}

STDMETHODIMP CQvSinkReaderEx::SourceFrameGet(LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR) {
  if (!ppFrame) return E_POINTER;
  *ppFrame = nullptr;
  CComPtr<IUnknown> sender;
  LONGLONG reader = 0;
  {
    std::lock_guard lock(m_lock);
    sender = m_cpSender;
    reader = m_llReader;
  }
  if (!sender) return kHrNotConnected;
  // A flush of the sender (a start or a seek) drops what was queued, and the sender refuses reads
  // until its next frame: the wait goes on, in short steps, until that frame or the time-out.
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::microseconds(rtMaxWait < 0 ? 1000000 : rtMaxWait / 10);
  for (;;) {
    const LONGLONG left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count() * 10;
    CComPtr<IVxFrame> frame;
    const HRESULT hr = CPullImpl::ReaderCommand(sender, &reader, &frame, std::max<LONGLONG>(left, 0), 0);
    if (hr == E_ABORT) {
      if (left <= 0) return kHrTimeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<LONGLONG>(5, left / 10000 + 1)));
      continue;
    }
    if (FAILED(hr)) return hr;
    if (!frame) return kHrTimeout;
    return frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(ppFrame));
  }
}

STDMETHODIMP CQvSinkReaderEx::SourceAVPropsGet(VX_AV_PROPS* _pAVProps) {
  if (!_pAVProps) return E_POINTER;
  CComPtr<IUnknown> sender;
  {
    std::lock_guard lock(m_lock);
    sender = m_cpSender;
  }
  CComQIPtr<IQvSource_I> source(sender);
  if (!source) return kHrNotConnected;
  return source->Source_LastAVPropsGet(_pAVProps);
}

STDMETHODIMP CQvSinkReaderEx::QvStateGet(eVxState* _peState, BSTR* _pbsExtra) {
  if (!_peState) return E_POINTER;
  if (_pbsExtra) *_pbsExtra = nullptr;
  std::lock_guard lock(m_lock);
  *_peState = m_cpSender ? eVxS_Running : eVxS_Closed;
  return S_OK;
}

STDMETHODIMP CQvSinkReaderEx::QvClose() {
  CComPtr<IUnknown> sender;
  LONGLONG reader = 0;
  {
    std::lock_guard lock(m_lock);
    sender.Attach(m_cpSender.Detach());
    reader = m_llReader;
    m_llReader = 0;
  }
  if (!sender) return S_FALSE;
  CPullImpl::ReaderCommand(sender, &reader, nullptr, 0, eFGT_Remove);
  return S_OK;
}

}  // namespace corvane::platform
