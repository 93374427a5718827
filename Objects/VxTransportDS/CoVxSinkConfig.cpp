// The sink as an object: its pins' creation and removal, the state routine that starts and stops
// delivery (formats announced to the receiver, or the own packer started), the packer's output,
// and seeking passed through to the filters upstream.
#include <algorithm>

#include "Audio/VxAudioFrames.h"
#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "CoVxSink.h"
#include "DSTL/DSAudioType.h"
#include "DSTL/DSVideoType.h"
#include "DSTL/DShowX/DSAudio.h"
#include "DSTL/DShowX/DSFilterHelp.h"
#include "XML/XMLProps.h"
#include "dshow/filters.h"

namespace {
constexpr const char* kSource = "Objects\\VxTransportDS\\CoVxSinkConfig";

// The audio properties of a pin's wave format (negative bits for float formats).
VX_AUD_PROPS AudPropsOf(const AM_MEDIA_TYPE& type) {
  VX_AUD_PROPS props{};
  // The minimum is the 18-byte WAVEFORMATEX less its closing WORD, so a 16-byte PCM block without
  // cbSize still counts; a missing or shorter block leaves the properties all zero.
  if (type.pbFormat && type.cbFormat >= sizeof(WAVEFORMATEX) - sizeof(WORD)) AudPropsFromMediaType(&type, &props);
  return props;
}
}  // namespace

// ---- pins ----

HRESULT CCoVxSink::CreatePins() {
  CAutoCS state(&m_csState);
  CAutoCS lock(&m_csFilter);
  // Starting from no pins makes a repeated call replace the old set; the failure paths below end
  // with none as well, not with a video pin alone.
  DestroyPins();
  CComObject<CCoVxSinkIn>* video = nullptr;
  HRESULT hr = CCoVxSinkIn::CreatePin(&video, kVideoPinId, u"Video");
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxSink::CreatePins",
                u"###Err### CCoVxSink::CreatePins - CreatePin(VIDEO) FAILED hr = 0x%08X\n", static_cast<UINT>(hr));
    DestroyPins();
    return hr;
  }
  video->FilterSet(this);
  m_pinVideo.Set(video);
  video->Release();
  hr = AddInputAudio();
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxSink::CreatePins",
                u"###Err### CCoVxSink::CreatePins - AddInputPin() FAILED hr = 0x%08X\n", static_cast<UINT>(hr));
    DestroyPins();
    return hr;
  }
  return S_OK;
}

// Empties the pin slots. It is meant for a stopped sink whose pins are disconnected, which the
// assertions check; a pin is detached from its slot, cut off from the filter and then released.
void CCoVxSink::DestroyPins() {
  CAutoCS state(&m_csState);
  CAutoCS lock(&m_csFilter);
  VX_ASSERT_TEXT_AT(kSource, StateGet() == State_Stopped, "m_eState == State_Stopped");
  auto drop = [](CCoVxSinkInPtr& slot, const char* expression) {
    CComObject<CCoVxSinkIn>* pin = slot.Detach();
    if (!pin) return;
    VX_ASSERT_TEXT_AT(kSource, !pin->IsConnected(), expression);
    pin->SegmentReset();
    // A client may still hold a reference to the pin. With no filter set, its ReceiveConnection
    // fails and QueryAccept answers S_FALSE instead of calling into the sink.
    pin->FilterSet(nullptr);
    pin->Release();
  };
  drop(m_pinVideo, "!m_apVideoIn->IsConnected()");
  for (auto& slot : m_audioPins) drop(slot, "!m_arrAudioPins[i]->IsConnected()");
  m_audioPins.clear();
}

HRESULT CCoVxSink::GetPinByIndex(INT index, IPin** pin) {
  return CPinAccessor<CCoVxSink>::PinGet(this, index, pin);
}

// ---- state changes ----

HRESULT CCoVxSink::OnStateChange(LONG state, REFERENCE_TIME start) {
  // Pausing resets the event so deliveries can be held; running and stopping both set it, and do
  // so before anything else, so a held delivery can go on while the stop is carried out.
  if (state == State_Paused)
    ResetEvent(m_hRun);
  else
    SetEvent(m_hRun);
  // StateGet still gives the old state here. Stopped to Paused to Running therefore starts the
  // sink once, on the first step; a change between Paused and Running does no more than switch the
  // event.
  const LONG from = StateGet();
  if (from == State_Stopped && state == State_Stopped) return S_OK;
  if (from == State_Stopped) {
    StartFromStopped();
  } else if (state == State_Stopped) {
    EndNotices();
    m_packer.Reset();
    RegisterObject(false, false);
  }
  return S_OK;
}

void CCoVxSink::SinkStop() {
  if (m_hRun) SetEvent(m_hRun);
  m_packer.Reset();
  RegisterObject(false, false);
  CComPtr<IVxReceiver_I> receiver;
  CComPtr<IUnknown> sender;
  m_lockStream.WriteLock(true);
  // Only the references move under the lock. The locals release them when the method returns,
  // after the unlock, so a receiver's own shutdown code does not run while the stream lock is
  // held; a second call moves nulls.
  receiver.Attach(m_cpReceiver.Detach());
  sender.Attach(m_cpSender.Detach());
  m_lockStream.WriteUnlock();
}

void CCoVxSink::StartFromStopped() {
  m_deqTimes.Clear();
  LiveInputResolve();
  for (const PinPtr& pin : PinsGet(false)) pin->DelayRing().Reset();
  m_packer.Reset();
  if (PropsBoolGet(m_pXMLProps, u"video.correct-fps", 0)) {
    XMLNodePtr stat;
    m_pXMLProps.Peek()->NodeGetByPath(stat, u"stat", true);
    // The packer is given this sink as owner and returns its frames through Packer_Callback. No
    // format notice is sent on this path.
    m_packer.Init(m_pXMLProps.Peek(), &CCoVxSink::Packer_Callback, this);
  } else {
    FormatsAnnounce();
  }
  if (PropsBoolGet(m_pXMLProps, u"register_object", 1)) RegisterObject(true, false);
}

// "auto" becomes false when a filter of the graph reads a file, else true; once per sink.
void CCoVxSink::LiveInputResolve() {
  LPCWSTR text = PropsStrGetBuf(m_pXMLProps, u"live_input", u"");
  // The answer overwrites "auto", so the comparison fails at later starts and the first result
  // stays even if the graph has changed. Without a graph the list is empty and the input counts as
  // live.
  if (_wcsicmp(text, u"auto") != 0) return;
  bool live = true;
  FilterArray filters;
  if (m_pGraph) CFilterHelp::FilterList(m_pGraph, filters);
  for (const auto& filter : filters)
    if (CComQIPtr<IFileSourceFilter>(filter)) live = false;
  const BYTE value = live ? 1 : 0;
  PropsBoolSet(m_pXMLProps, u"live_input", &value, true, false);
}

// Sends the receiver one frame per connected pin that carries just the format properties, under
// the pin's name. The video pin is announced even with audio.disabled set, which drops the audio
// pins.
void CCoVxSink::FormatsAnnounce() {
  const Target target = TargetGet();
  if (!VX_CHECK_AT(kSource, target.receiver)) return;
  const bool audioOff = PropsBoolGet(m_pXMLProps, u"audio.disabled", 0) != 0;
  for (const PinPtr& pin : PinsGet(true)) {
    if (!pin->IsConnected() || (pin->Id() != kVideoPinId && audioOff)) continue;
    CComPtr<IQvFrame> frame;
    FramePlainCreate(0, &frame);
    if (!VX_CHECK_AT(kSource, frame)) continue;
    VX_AV_PROPS props{};
    {
      CAutoCS lock(pin->PinCS());
      if (pin->Id() == kVideoPinId) {
        VidPropsFromMediaType(&pin->Type(), &props.vidProps);
      } else {
        // An audio pin's notice carries no picture format.
        props.vidProps.eVideoFormat = eVxVF_Disabled;
        props.audProps = AudPropsOf(pin->Type());
      }
    }
    frame->QvAVPropsSet(&props, nullptr);
    target.receiver->MediaReceive(CComBSTR(pin->Name()), target.sender, frame);
  }
}

void CCoVxSink::EndNotices() {
  const Target target = TargetGet();
  if (!VX_CHECK_AT(kSource, target.receiver)) return;
  for (const PinPtr& pin : PinsGet(true)) target.receiver->MediaEnd(CComBSTR(pin->Name()), nullptr, 0);
}

INT CCoVxSink::Packer_Callback(void* owner, IQvFrame* frame, LONGLONG index, LPCWSTR text) {
  if (!frame || !owner) return 0;
  auto* self = static_cast<CCoVxSink*>(owner);
  if (VxLogIsOpen()) {
    WCHAR desc[512];
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::Packer_Callback", u"CCoVxSink::Packer_Callback(%I64d, %ws) %ws\n", index,
                text ? text : u"", FrameToStr(frame, desc));
  }
  // TargetGet returns its own references, so the receiver outlives this call even if SinkStop lets
  // go of it meanwhile.
  const Target target = self->TargetGet();
  CComPtr<IVxFrame_I> internal;
  frame->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(&internal));
  if (!target.receiver) return 0;
  // The frame goes out under the name CreatePins gave the video pin, the one FormatsAnnounce and
  // EndNotices use for it too. IVxFrame_I is handed over where the frame has it, else the frame
  // itself.
  const HRESULT hr = target.receiver->MediaReceive(CComBSTR(u"Video"), target.sender, internal ? static_cast<IUnknown*>(internal.p) : frame);
  if (hr != S_OK)
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxSink::Packer_Callback",
                u"WARNING !!! CCoVxSink::Packer_Callback(%I64d, %ws) cpVxReceiver->MediaReceive() = %08X\n", index,
                text ? text : u"", static_cast<UINT>(hr));
  // A failed delivery is logged and still returns 0, so the packer does not see it.
  return 0;
}

// ---- seeking ----

// The upstream pin of the video pin, else of the first connected audio pin.
CComQIPtr<IMediaSeeking> CCoVxSink::SeekTarget() {
  // The first connected pin decides: if its upstream pin has no IMediaSeeking the result is null,
  // and later pins are not tried.
  for (const PinPtr& pin : PinsGet(true))
    if (CComPtr<IPin> upstream = pin->ConnectedPin()) return CComQIPtr<IMediaSeeking>(upstream);
  return CComQIPtr<IMediaSeeking>();
}

// Calls `call` on the seeking interface of every connected pin's upstream pin, the video pin first
// (last with `audioFirst`); E_NOTIMPL for one without seeking, else the first failure.
template <class Fn>
HRESULT CCoVxSink::SeekEach(bool audioFirst, Fn call) {
  std::vector<CComPtr<IPin>> upstream;
  // An unconnected pin leaves a null entry, which keeps the video pin at place 0 for the rotation:
  // {video, a1, a2} becomes {a1, a2, video}.
  for (const PinPtr& pin : PinsGet(true)) upstream.push_back(pin->ConnectedPin());
  if (audioFirst && !upstream.empty()) std::rotate(upstream.begin(), upstream.begin() + 1, upstream.end());
  HRESULT result = S_OK;
  for (const auto& pin : upstream) {
    if (!pin) continue;
    CComQIPtr<IMediaSeeking> seeking(pin);
    const HRESULT hr = seeking ? call(seeking.p) : E_NOTIMPL;
    // A failure is kept but does not end the loop, so the remaining pins still get the call; with
    // no pin connected the result is S_OK.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

// Declares a local and returns, so it has to be the last thing in a method body. With no seekable
// upstream pin the method answers E_NOTIMPL.
#define VX_SEEK_FORWARD(call)                        \
  CComQIPtr<IMediaSeeking> target = SeekTarget(); \
  return target ? target->call : E_NOTIMPL

HRESULT CCoVxSink::GetCapabilities(DWORD* p) { VX_SEEK_FORWARD(GetCapabilities(p)); }
HRESULT CCoVxSink::CheckCapabilities(DWORD* p) { VX_SEEK_FORWARD(CheckCapabilities(p)); }
HRESULT CCoVxSink::IsFormatSupported(const GUID* f) { VX_SEEK_FORWARD(IsFormatSupported(f)); }
HRESULT CCoVxSink::QueryPreferredFormat(GUID* f) { VX_SEEK_FORWARD(QueryPreferredFormat(f)); }
HRESULT CCoVxSink::GetTimeFormat(GUID* f) { VX_SEEK_FORWARD(GetTimeFormat(f)); }
HRESULT CCoVxSink::GetDuration(LONGLONG* d) { VX_SEEK_FORWARD(GetDuration(d)); }
HRESULT CCoVxSink::GetStopPosition(LONGLONG* s) { VX_SEEK_FORWARD(GetStopPosition(s)); }
HRESULT CCoVxSink::GetCurrentPosition(LONGLONG* c) { VX_SEEK_FORWARD(GetCurrentPosition(c)); }
HRESULT CCoVxSink::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
  VX_SEEK_FORWARD(ConvertTimeFormat(t, tf, s, sf));
}
HRESULT CCoVxSink::GetPositions(LONGLONG* c, LONGLONG* s) { VX_SEEK_FORWARD(GetPositions(c, s)); }
HRESULT CCoVxSink::GetAvailable(LONGLONG* e, LONGLONG* l) { VX_SEEK_FORWARD(GetAvailable(e, l)); }
HRESULT CCoVxSink::GetRate(double* r) { VX_SEEK_FORWARD(GetRate(r)); }
HRESULT CCoVxSink::GetPreroll(LONGLONG* p) { VX_SEEK_FORWARD(GetPreroll(p)); }
#undef VX_SEEK_FORWARD

HRESULT CCoVxSink::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  if (IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME)) return S_OK;
  CComQIPtr<IMediaSeeking> target = SeekTarget();
  return target ? target->IsUsingTimeFormat(pFormat) : E_NOTIMPL;
}

HRESULT CCoVxSink::SetTimeFormat(const GUID* pFormat) {
  return SeekEach(false, [pFormat](IMediaSeeking* s) { return s->SetTimeFormat(pFormat); });
}

HRESULT CCoVxSink::SetRate(double dRate) {
  return SeekEach(true, [dRate](IMediaSeeking* s) { return s->SetRate(dRate); });
}

// The upstream calls run without the filter lock: an upstream filter that flushes and stops its
// streaming thread there must not find that thread waiting for the lock.
HRESULT CCoVxSink::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  const std::vector<PinPtr> pins = PinsGet(true);
  WCHAR when[64];
  RefTimeToStr(pCurrent ? *pCurrent : 0, when);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::SetPositions", u"%s:SetPositions(%s)\n", m_wszPrefix, when);
  // This stays the result when no pin is connected; otherwise the last failed call replaces it.
  HRESULT failure = VFW_E_NOT_CONNECTED;
  bool nothingDone = true;
  LONGLONG lastCurrent = pCurrent ? *pCurrent : 0, lastStop = pStop ? *pStop : 0;
  // One upstream call with fresh copies of the caller's positions.
  auto seek = [&](IPin* upstream) -> HRESULT {
    CComQIPtr<IMediaSeeking> seeking(upstream);
    if (!seeking) return E_NOTIMPL;
    // Upstream may write the reached position back. Copies keep that from the next pin: if the
    // video source turns 10 s into 9.6 s, the audio source is still asked for 10 s.
    LONGLONG current = pCurrent ? *pCurrent : 0, stop = pStop ? *pStop : 0;
    const HRESULT hr = seeking->SetPositions(pCurrent ? &current : nullptr, dwCurrentFlags, pStop ? &stop : nullptr,
                                             dwStopFlags);
    lastCurrent = current;
    lastStop = stop;
    return hr;
  };
  const bool hasVideo = !pins.empty() && pins.front()->Id() == kVideoPinId;
  if (CComPtr<IPin> upstream = hasVideo ? pins.front()->ConnectedPin() : nullptr; upstream) {
    const HRESULT hr = seek(upstream);
    if (SUCCEEDED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::SetPositions", u"%s:SetPositions(%s) - VIDEO hr = %08X\n", m_wszPrefix,
                  when, static_cast<UINT>(hr));
      nothingDone = false;
    } else {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxSink::SetPositions", u"WARNING !!! %s:SetPositions(Video) FAILED hr = 0x%08x\n",
                  m_wszPrefix, static_cast<UINT>(hr));
      failure = hr;
    }
  }
  // With seek-audio off the audio pins are still sought when the video pin is unconnected or
  // failed, since otherwise nothing would move.
  if (PropsBoolGet(m_pXMLProps, u"seek-audio", 1) || nothingDone) {
    for (size_t i = hasVideo ? 1 : 0; i < pins.size(); ++i) {
      const PinPtr& pin = pins[i];
      CComPtr<IPin> upstream = pin->ConnectedPin();
      if (!upstream) continue;
      const HRESULT hr = seek(upstream);
      if (SUCCEEDED(hr)) {
        VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::SetPositions", u"%s:SetPositions(%s) - AUDIO(%s) hr = %08X\n",
                    m_wszPrefix, when, pin->Name(), static_cast<UINT>(hr));
        nothingDone = false;
      } else {
        VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxSink::SetPositions",
                    u"WARNING !!! %s:SetPositions(Audio:%d) FAILED hr = 0x%08x\n", m_wszPrefix, pin->Id() - 2,
                    static_cast<UINT>(hr));
        failure = hr;
      }
    }
  }
  // The caller receives what the last upstream call left in its copies, or its own values if none
  // was made.
  if (pCurrent) *pCurrent = lastCurrent;
  if (pStop) *pStop = lastStop;
  // One successful pin is enough for S_OK; failures of the others appear in the log alone.
  if (nothingDone) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxSink::SetPositions", u"###Err### %s:SetPositions(Video) FAILED hr = 0x%08x\n",
                m_wszPrefix, static_cast<UINT>(failure));
    return failure;
  }
  return S_OK;
}
