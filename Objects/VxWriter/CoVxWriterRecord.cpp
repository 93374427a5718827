// The writer's recording path: the start on a source (one or several senders, a pause resumed,
// the DVB adjustment, the start from the thread pool), the frame path from the receiver to the
// back-end (break correction, conversion, video filter, gain, plug-ins, pause and skip, the queue
// with its limits and its thread), the back-end's answers, and the stop that drains the queue.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Base/VxAudioCalc.h"
#include "Base/VxClock.h"
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "Classes/VxTransportUtils.h"
#include "CoVxWriter.h"
#include "DirectX/VxAudioProps.h"
#include "VxWriterParams.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"
#include "win/power.h"
#include "win/time.h"

using XMLParse::XMLName;

namespace {
constexpr char kSource[] = "Objects\\VxWriter\\CoVxWriterRecord";
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);        // ERROR_EMPTY: no provider
// Also the sign for RunThread to leave the frame in the queue.
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);   // VFW_E_NOT_RUNNING
constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x80040224);   // VFW_E_NOT_STOPPED
// The sign bit is clear, so SUCCEEDED holds for this code; ReceiveResult has to compare it by
// value to count the drop.
constexpr HRESULT kDropped = static_cast<HRESULT>(0x00040257);      // the back-end dropped the frame
constexpr HRESULT kEndOfMedia = static_cast<HRESULT>(0x8007044C);   // ERROR_END_OF_MEDIA
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070);     // ERROR_DISK_FULL
// In 100 ns units, about 33.37 ms: one frame at 29.97 frames per second.
constexpr LONGLONG kDefaultDuration = 333667;
// The length of one wait step in the stop; ClosePolls divides the timeout by it.
constexpr DWORD kPollMs = 500;

// Shortens a pointer to the 32 bits that the %08X of the trace lines prints.
UINT Low32(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
// The result points into the string passed in. For a temporary it is valid to the end of the full
// expression only, which is why the frame path keeps the destination in a local before it takes
// its text.
LPCWSTR Text(const CComBSTR& s) { return s.m_str ? s.m_str : u""; }

// Without an event the wait is a plain sleep of the full time.
void PollWaitReal(HANDLE event, DWORD ms) {
  if (event)
    WaitForSingleObject(event, ms);
  else
    Sleep(ms);
}
// One wait function for all writers of the process, read at the start of each stop wait;
// PollWaitSet with null brings the real one back.
std::atomic<CCoVxWriter::PollWait> g_pollWait{&PollWaitReal};

// What the frame path reads of a frame once.
struct FrameFacts {
  VX_TIME time{};
  VX_AV_PROPS props{};
  LONG audioBytes = 0;
  LONG videoBytes = 0;
  BYTE* audio = nullptr;
};

// A frame's text for the trace lines; left empty while no log is open (it walks the frame).
struct FrameLine {
  explicit FrameLine(IUnknown* frame) {
    if (VxLogIsOpen()) FrameToStr(frame, text);
  }
  WCHAR text[512] = u"";
};

// A frame without IVxFrame_I leaves everything zero, which AudioUsable rejects, and its byte
// counts of 0 stand for no audio and no pictures.
FrameFacts FactsRead(IUnknown* frame) {
  FrameFacts f;
  CComQIPtr<IVxFrame_I> vx(frame);
  BYTE* video = nullptr;
  if (vx) vx->FrameAllGet_I(&f.time, &f.props, &f.audio, &f.audioBytes, &video, &f.videoBytes);
  return f;
}

// Guards the silence computed in BreakCorrect: the channel count, rate and sample size are
// multiplied into a buffer size there, so values outside these ranges must not get that far.
bool AudioUsable(const VX_AUD_PROPS& a) {
  const LONG bits = a.nBitsPerSample;
  return a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 &&
         (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
}

// A frame has video when its format is usable and it carries pictures or a GPU texture.
bool HasVideo(const FrameFacts& f) {
  return VidPropsIsValid(&f.props.vidProps, true) && (f.videoBytes > 4 || f.props.vidProps.eGPUFlags != 0);
}

// The last frame time is set once a frame passed: a start with any bit but the sign, or an end
// that differs from the start.
bool TimeIsSet(const VX_TIME& t) {
  return (static_cast<ULONGLONG>(t.rtStartTime) & 0x7FFFFFFFFFFFFFFFull) != 0 || t.rtEndTime != t.rtStartTime;
}

// The skip counted for one frame: its own duration, the standard one for a shorter one, 333667
// for a frame without a duration.
LONGLONG SkipDuration(const VX_TIME& t, double rate) {
  if (t.rtEndTime <= t.rtStartTime + 10) return kDefaultDuration;
  const LONGLONG d = t.rtEndTime - t.rtStartTime;
  return d < 10000 ? FrameDurationRound(rate, kDefaultDuration) : d;
}

// Carries a counted reference to a pool thread, so the writer cannot be released before the queued
// work has run.
struct WriterRef {
  CComPtr<CComObject<CCoVxWriter>> writer;
};
}  // namespace

void CCoVxWriter::PollWaitSet(PollWait wait) { g_pollWait.store(wait ? wait : &PollWaitReal); }

// ---- the start ----

STDMETHODIMP CCoVxWriter::ObjectStart(IUnknown* _pSource) {
  XMLNodePtr root = m_pXMLProps;
  const INT senders = XMLParse::PropsIntGet(root, u"multiple-senders", 0);
  if (senders > 0 && !m_multi.InUse()) m_multi.Init(static_cast<size_t>(senders));
  ChannelStatesSize(std::max<size_t>(1, m_multi.Count()));
  if (m_multi.InUse() && m_multi.Registered() + 1 < m_multi.Count()) return SenderConnect(_pSource);
  DvbStartAdjust();
  // The start step runs once: on the work item when asked, else here.
  if (XMLParse::PropsBoolGet(root, u"writer.async_start", FALSE)) return AsyncStartQueue(_pSource);
  return ObjectStart_I(_pSource);
}

// Connects one sender ahead of the start. The empty format enters the channel in m_multi under its
// name; ChannelPropsRegister supplies the real format when frames arrive.
HRESULT CCoVxWriter::SenderConnect(IUnknown* source) {
  CComBSTR line;
  static_cast<IVxAttributes*>(m_pXMLProps.Peek())->AttributesSave(&line);
  CComBSTR channel;
  const HRESULT hr = ReceiverChannelAdd(source, &channel, line);
  if (FAILED(hr)) return hr;
  m_multi.Update(channel, VX_AV_PROPS{});
  return S_FALSE;
}

// Applies the settings for a "dvb" destination with dvb.rate_control on, and keeps earlier values
// under "start_props" for DvbStartRestore to put back at the stop.
void CCoVxWriter::DvbStartAdjust() {
  CComBSTR format;
  WriterLineValueGet(m_bsDestProps, u"format", format);
  if (!format.m_str || _wcsicmp(format, u"dvb") != 0) return;
  CoXMLNode* root = m_pXMLProps.Peek();
  if (!XMLParse::PropsBoolGet(root, u"dvb.rate_control", FALSE)) return;
  XMLNodePtr saved;
  if (!root->NodeGetByPath(saved, u"start_props", true) || saved.IsEmpty()) return;
  // Clears values left from an earlier start, so that the restore cannot bring them back.
  saved.Peek()->AttrRemove();
  for (LPCWSTR key : {u"rate_control", u"pull_mode", u"writer.buffers"}) {
    CComBSTR value;
    if (root->AttrTextGet(XMLName(key), value)) saved.Peek()->AttrStringSet(XMLName(key), value, true);
  }
  root->AttrBoolSet(XMLName(u"rate_control"), true, true);
  root->AttrBoolSet(XMLName(u"pull_mode"), false, true);
  // Lowers a large value and leaves a small one: 100 becomes 3, 2 stays 2.
  for (LPCWSTR key : {u"writer.buffers", u"writer.buffers_min"})
    if (XMLParse::PropsIntGet(root, key, 0) > 3) root->AttrIntSet(XMLName(key), 3, true);
}

// Removing the node after the copy makes a further stop find nothing to restore, so it cannot
// overwrite settings made in between.
void CCoVxWriter::DvbStartRestore() {
  CoXMLNode* root = m_pXMLProps.Peek();
  XMLNodePtr saved;
  if (!root->NodeGetByPath(saved, u"start_props", false) || saved.IsEmpty()) return;
  saved.Peek()->AttributesCopyTo(root, eVxUT_Update);
  root->NodeRemove(CComBSTR(u"start_props"));
}

// Serves three cases: a pause is resumed, a closed writer is started, and an open one gets a
// further source connected. With several senders an open writer refuses the last case.
HRESULT CCoVxWriter::ObjectStart_I(IUnknown* source) {
  {
    std::lock_guard start(m_csStart);
    // Any value from 0 up is a pause, whether timed or open-ended. Its break mark is left alone,
    // so PauseSkip still flags the first frame written after the gap.
    if (m_llSkip >= 0) {
      m_llSkip = -1;
      StateSet(eVxS_Running);
      return S_OK;
    }
  }
  // The block above has ended by now, so m_csStart is not held during the start; OnStart takes
  // that lock itself.
  if (StateRead() <= eVxS_Closed) return Start_(source);
  if (m_multi.InUse()) return kNotStopped;
  CComQIPtr<IVxSender_I> sender(source);
  if (!sender) return E_NOINTERFACE;
  CComBSTR line;
  static_cast<IVxAttributes*>(m_pXMLProps.Peek())->AttributesSave(&line);
  CComBSTR channel;
  const HRESULT hr = ReceiverChannelAdd(sender, &channel, line);
  // The channel name is replaced only on success; a failed connection leaves the old one for
  // OnStop to remove.
  if (SUCCEEDED(hr)) m_cbsChannelID = channel;
  return hr;
}

// Runs the start around the back-end's Init. With a queue, OnStart runs twice: before Init, to let
// the source fill the queue while the back-end opens, and after it, to raise the start event.
// Without a queue it runs once, after Init.
HRESULT CCoVxWriter::OnObjectStart(IUnknown* source, BSTR* name, eVxState* state) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnObjectStart", u"(Prov:%d BaseFile:%ws State:%d)",
              static_cast<int>(m_nCurrentProvider.load()), Text(DestinationNameGet()),
              static_cast<int>(StateRead()));
  if (m_arrProvidersPtr.empty()) return kEmpty;
  m_cpSource.Release();
  if (source) source->QueryInterface(IID_IVxSender_I, reinterpret_cast<void**>(&m_cpSource));
  // Stopped is enough for OnReceiveAV to accept frames but too low for OnReceiveAV_I to write
  // them, so frames that arrive before Init has finished wait in the queue.
  StateSet(eVxS_Stopped);
  // Direct writing has no queue to hold early frames; they would reach the back-end before its
  // Init.
  if (!IsNoBuffer()) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnObjectStart", u"PRE-START");
    OnStart(false);
  }
  if (XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"config.save", TRUE)) ConfigSave_I();
  const INT current = m_nCurrentProvider.load();
  {
    // The other providers are released under the exclusive lock, which keeps ActiveBackendGet out
    // meanwhile. The current one is left out, as Init needs its object.
    CRWSynchroLock providers(&m_lockProviders, true);
    for (size_t i = 0; i < m_arrProvidersPtr.size(); ++i) {
      if (static_cast<INT>(i) == current || !m_arrProvidersPtr[i]) continue;
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnObjectStart",
                  u"CCoVxWriter::OnObjectStart() m_arrProvidersPtr[%d]->Destroy() (Cur:%d)", static_cast<int>(i),
                  static_cast<int>(current));
      m_arrProvidersPtr[i]->Destroy();
    }
  }
  VxWriterProvider* provider = CurrentProvider();
  if (!provider) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxWriter::OnObjectStart",
                u"ASSERT: m_nCurrentProvider >= 0 && m_nCurrentProvider < (int)m_arrProvidersPtr.size()");
    return E_UNEXPECTED;
  }
  if (!provider->ActiveGet()) return E_UNEXPECTED;
  HRESULT hr = provider->Init(m_cpSource);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxWriter::OnObjectStart",
                u"###Err### CCoVxWriter::OnObjectStart() m_arrProvidersPtr[%d]->Init() FAILED hr= %08X",
                static_cast<int>(current), static_cast<unsigned>(hr));
    return hr;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnObjectStart",
              u"CCoVxWriter::OnObjectStart() m_arrProvidersPtr[%d]->Init() hr= %08X", static_cast<int>(current),
              static_cast<unsigned>(hr));
  if (state) *state = eVxS_Running;
  SrtBuffersCheck(DestinationNameGet());
  StatsReset();
  OnRegisterObject(name);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnObjectStart", u"CCoVxWriter::OnObjectStart(%d) DONE",
              static_cast<int>(current));
  hr = OnStart(true);
  // The second OnStart answers S_FALSE when the first already connected the source; the caller
  // gets S_OK for that too.
  return FAILED(hr) ? hr : S_OK;
}

// Drops an earlier registration first, so a restart with another destination does not leave the
// old entry, and neither does a start with "register_object" off.
HRESULT CCoVxWriter::OnRegisterObject(BSTR* name) {
  RegisterObject(false);
  if (!XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"register_object", TRUE)) return S_FALSE;
  RegisterObject(true);
  CComBSTR objectName;
  XMLParse::PropsGetStr(m_pXMLProps.Peek(), u"object_name", objectName, u"VxWriter");
  WCHAR text[1024] = {};
  // _TRUNCATE cuts a long name to 1023 characters and a terminator instead of failing.
  _snwprintf_s(text, 1024, _TRUNCATE, u"%ws [%ws]", objectName.m_str ? objectName.m_str : u"",
               Text(DestinationNameGet()));
  if (name) {
    // The old string is freed before the new one is stored, so the caller must pass either a valid
    // string or null in *name.
    SysFreeString(*name);
    *name = SysAllocString(text);
  }
  return S_OK;
}

// Prepares the events, the gate and the counters, copies settings to the back-end and connects the
// source. A filled m_cbsChannelID marks this as done: a later call then only raises the event.
// Without a source the name stays empty, and the second call goes through all steps again.
HRESULT CCoVxWriter::OnStart(bool sendEvent) {
  const int index = static_cast<int>(m_nCurrentProvider.load());
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnStart", u"(%d) BEGIN", index);
  if (m_cbsChannelID.Length()) {
    if (sendEvent) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnStart", u"(%d) SEND 'start' EVENT", index);
      EventRaise(u"start", DestinationNameGet());
    }
    return S_FALSE;
  }
  VxWriterProvider* provider = CurrentProvider();
  if (!provider) return kEmpty;
  // OnStop leaves this event set; while it is set, OnReceiveAV_Main ends its wait as stopped and
  // queues nothing.
  ResetEvent(m_hStopEvent);
  // DirectWritesWait closed the gate in the last stop. Until it is open, HandOver refuses every
  // direct write.
  m_gate.Open();
  {
    // A skip or break mark left from the previous recording must not act on the first frames of
    // this one.
    std::lock_guard start(m_csStart);
    m_llSkip = -1;
    m_bBreakMark = false;
  }
  OutputTimecodeReset();
  static constexpr LPCWSTR kCopied[] = {u"rate_control", u"qvcodecs.enabled", u"qvcodecs.gpu_frame_encoding",
                                        u"__thread_ID__", u"__writer_stop_event_name__", u"multiple-senders",
                                        nullptr};
  XMLNodePtr props = m_pXMLProps;  // the copy takes the reference it is given
  XMLCopyVxProps(props, provider->ActiveGet(), kCopied, nullptr, false);
  m_bSwitchOnNext.store(false);
  if (m_cpSource) {
    CComBSTR line;
    static_cast<IVxAttributes*>(m_pXMLProps.Peek())->AttributesSave(&line);
    CComBSTR channel;
    const HRESULT hr = ReceiverChannelAdd(m_cpSource, &channel, line);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxWriter::OnStart", u"ASSERT: (((HRESULT)(hr)) >= 0)");
      // The back-end is stopped here because no source feeds it; m_cbsChannelID stays empty, so
      // the next start begins from scratch.
      provider->Stop(nullptr, nullptr);
      return hr;
    }
    m_cbsChannelID = channel;
    if (m_multi.InUse()) {
      // The source's format is registered at once, so this channel need not wait for its first
      // frame to become known.
      VX_AV_PROPS format{};
      m_cpSource->SenderFormatGet(&format.vidProps, &format.audProps);
      m_multi.Update(channel, format);
    }
  }
  if (sendEvent) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnStart", u"(%d) SEND 'start' EVENT", index);
    EventRaise(u"start", DestinationNameGet());
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnStart", u"(%d) DONE", index);
  return S_OK;
}

// ---- the frame entry: break correction, conversion and the video filter ----

HRESULT CCoVxWriter::OnReceiveAV(BSTR channel, IVxFrame_I* frame) {
  if (!frame) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxWriter::OnReceiveAV", u"ASSERT: cpFrameIn");
    return E_INVALIDARG;
  }
  const CComBSTR destination = DestinationNameGet();
  LPCWSTR dest = Text(destination);
  const FrameLine line(frame);
  if (const eVxState state = StateRead(); state < eVxS_Stopped) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxWriter::OnReceiveAV", u"CCoVxWriter::OnReceiveAV(%ws) SKIP(%ws) [%ws]",
                line.text, StateName(state), dest);
    return S_FALSE;
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxWriter::OnReceiveAV", u"CCoVxWriter::OnReceiveAV(%ws) [%ws]", dest,
              line.text);
  if (m_multi.InUse()) return OnReceiveAV_Main(channel, frame);
  const bool breaks = XMLParse::PropsIntGet(m_pXMLProps.Peek(), u"experimental.breaks_correct_msec_max", 0) > 0;
  BreakCorrect(frame);
  const bool force = breaks || XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"force_conversion", FALSE);
  std::vector<CComPtr<IUnknown>> converted;
  // Anything but S_OK means there is no converted result to use. The array is cleared first, so a
  // partly filled one cannot be written together with the original.
  if (FormatConvertToArray(frame, converted, force) != S_OK) {
    converted.clear();
    converted.emplace_back(frame);
  }
  HRESULT last = S_OK;
  for (const CComPtr<IUnknown>& each : converted) {
    last = FilterAndPass(channel, each);
    // The first failure drops the remaining pieces of this frame; S_FALSE, a skipped piece, lets
    // the loop go on.
    if (FAILED(last)) return last;
  }
  return last;
}

// Closes short gaps in the stream: a frame flagged as a break that starts no later than the limit
// after the previous end is moved back to that end. With a limit of 100 ms, a previous end of
// 10000000 and a start of 10400000, the gap of 400000 (40 ms) passes, the flag is cleared and the
// frame starts at 10000000.
void CCoVxWriter::BreakCorrect(IVxFrame_I* frame) {
  const INT msec = XMLParse::PropsIntGet(m_pXMLProps.Peek(), u"experimental.breaks_correct_msec_max", 0);
  if (msec <= 0) return;
  const LONGLONG limit = static_cast<LONGLONG>(msec) * 10000;
  FrameFacts f = FactsRead(frame);
  const LONGLONG gap = f.time.rtStartTime - m_timeLast.rtEndTime;
  // A negative gap, where the frame starts before the previous end, is left alone, as is the first
  // frame, which has no previous time.
  if (TimeIsSet(m_timeLast) && (f.time.eFFlags & eVxFF_Break) && gap >= 0 && gap <= limit) {
    XMLNodePtr stat;
    m_pXMLProps.Peek()->NodeGetByPath(stat, u"stat", true);
    VxStat::StatSet(stat.Peek(), u"breaks_correct.count", 1);
    VxStat::StatSetDouble(stat.Peek(), u"breaks_correct.msec", static_cast<double>(gap) / 10000.0);
    f.time.eFFlags = static_cast<eVxFrameFlags>(f.time.eFFlags & ~eVxFF_Break);
    f.time.rtStartTime = m_timeLast.rtEndTime;
    frame->FrameTimeSet(&f.time);
    const VX_AUD_PROPS& a = f.props.audProps;
    if (f.audioBytes > 0 && AudioUsable(a)) {
      // The audio grows by the length of the gap: 400000 units at 48000 Hz are 1920 samples, and
      // for two channels of 16 bits 1920 * 2 * 2 = 7680 bytes of zeros.
      const LONGLONG samples = std::llround(static_cast<double>(a.nSamplesPerSec) * gap / 10000000.0);
      const LONG silence = static_cast<LONG>(samples * a.nChannels * AudBytesPerSample(a.nBitsPerSample));
      std::vector<BYTE> audio(static_cast<size_t>(f.audioBytes) + silence, 0);
      std::copy(f.audio, f.audio + f.audioBytes, audio.begin());
      frame->FrameAudioSet_I(static_cast<LONG>(audio.size()), audio.data());
      XMLParse::StatSetByPath(stat.Peek(), u"breaks_correct.audio_samples", samples);
    }
  }
  // Kept for every frame while the setting is on, with the corrected start where there was one,
  // since the next gap is measured from this end.
  m_timeLast = f.time;
}

// The filter may give back no frame, one or two. With none the unfiltered frame goes on; the
// second is passed only if the first did not fail.
HRESULT CCoVxWriter::FilterAndPass(BSTR channel, IUnknown* frame) {
  CComBSTR vfilter;
  XMLParse::PropsGetStr(m_pXMLProps.Peek(), u"vfilter", vfilter);
  CComPtr<IVxFrame_I> first, second;
  if (vfilter.Length()) _VFilterUpdate(vfilter, frame, &first, &second);
  if (!first) {
    CComQIPtr<IVxFrame_I> same(frame);
    return OnReceiveAV_Main(channel, same);
  }
  HRESULT hr = OnReceiveAV_Main(channel, first);
  if (FAILED(hr) || !second) return hr;
  return OnReceiveAV_Main(channel, second);
}

// ---- the per-channel step ----

size_t CCoVxWriter::ChannelIndex(BSTR channel) { return m_multi.InUse() ? m_multi.Find(channel) : 0; }

// Takes one frame through plug-ins, pause and queue limit, and then either writes it on this
// thread or leaves it to the queue thread. S_FALSE reports a frame refused by a plug-in or by the
// limit; a frame skipped in a pause gives S_OK.
HRESULT CCoVxWriter::OnReceiveAV_Main(BSTR channel, IVxFrame_I* frameIn) {
  LPCWSTR ch = channel ? channel : u"";
  const CComBSTR destination = DestinationNameGet();
  LPCWSTR dest = Text(destination);
  if (const eVxState state = StateRead(); state < eVxS_Stopped) {
    const FrameLine line(frameIn);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxWriter::OnReceiveAV_Main", u"(ch:%ws, %ws, State:%d) SKIP(%ws) [%ws]", ch,
                dest, static_cast<int>(state), StateName(state), line.text);
    return S_OK;
  }
  CComPtr<IVxFrame_I> frame(frameIn);
  AudioPropsGainRead(frame, m_pXMLProps.Peek());
  size_t index = ChannelIndex(channel);
  if (m_multi.InUse())
    if (CComQIPtr<IQvFrame> qv{frame}) qv->QvStrSet(CComBSTR(u"channel_id"), CComBSTR(ch));
  const FrameLine line(frame);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxWriter::OnReceiveAV_Main",
              u"(ch:%ws(%zd/%zd MCS:%d), %ws, State:%d, Deq:%zd) [%ws]", ch, index, m_multi.Count(),
              static_cast<int>(m_multi.State()), dest, static_cast<int>(StateRead()), QueueLength(), line.text);
  if (!PluginsPass(frame)) return S_FALSE;
  // Read after the plug-ins, because one of them may have put another frame in place of the first.
  FrameFacts f = FactsRead(frame);
  CComQIPtr<IQvFrame> qv(frame);
  // The channel at index 0 alone counts the skip; if three channels did, a pause of three seconds
  // would be used up in one.
  if (index == 0 && !PauseSkip(qv, f.time, f.props)) return S_OK;

  // With several senders their frames arrive on different threads. The lock keeps registering a
  // channel and queueing its frame together, so two senders cannot interleave these steps.
  std::unique_lock<std::mutex> multi(m_csMulti, std::defer_lock);
  if (m_multi.InUse()) multi.lock();
  StatsStartTime();
  // Without a queue the back-end is called on the receiver's own thread, and its result goes
  // straight back.
  if (IsNoBuffer()) return OnReceiveAV_I(channel, frame, true);
  if (!QueueAdmit(f.time)) return S_FALSE;
  ChannelPropsRegister(channel, f.props, f.videoBytes);
  // Looked up again, since the registration above may just have added the channel.
  index = ChannelIndex(channel);
  const HANDLE events[2] = {m_hStopEvent, m_hSpaceEvent};
  // Blocks a frame that may not be dropped until there is room. The stop event stands first and
  // the lowest signalled index is reported, so a stop wins when both are set.
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnReceiveAV_Main", u"(%ws, State:%d) - STOP", dest,
                static_cast<int>(StateRead()));
    return S_OK;
  }
  QueuedFrameExtras(frame, f.props);
  ExtendedStats(channel, index, frame);
  return QueuePut(channel, frame);
}

// A plug-in failure drops this frame without ending the recording. A plug-in that returns no frame
// of its own leaves the original in use.
bool CCoVxWriter::PluginsPass(CComPtr<IVxFrame_I>& frame) {
  CComPtr<IVxFrame_I> passed;
  const HRESULT hr = Plugins_OnMediaReceive(GetControllingUnknown(), frame, &passed.p);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxWriter::OnReceiveAV_Main", u"(%ws) - SKIP FRAME: PLUGINS hr=%d",
                Text(DestinationNameGet()), static_cast<int>(hr));
    return false;
  }
  if (passed) frame = passed;
  return true;
}

// Returns false for a frame to leave out. For a skip of one second, 10000000 units, with frames of
// 400000, the first 24 are dropped; the 25th brings the counter to 0, ends the pause and is
// written.
bool CCoVxWriter::PauseSkip(IQvFrame* frame, VX_TIME& time, const VX_AV_PROPS& props) {
  std::lock_guard start(m_csStart);
  // Tested before the countdown below, because 0 here is the pause without an end, which only a
  // new start lifts.
  if (m_llSkip == 0) {
    m_bBreakMark = true;
    m_statTotal.Peek()->AttrStringSet(XMLName(u"skip"), u"till start", true);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxWriter::OnReceiveAV_Main", u" - PAUSED END (SKIP)");
    return false;
  }
  if (m_llSkip > 0) {
    m_statTotal.Peek()->AttrDoubleSet(XMLName(u"skip"), static_cast<double>(m_llSkip) / 10000000.0, true);
    m_llSkip -= SkipDuration(time, props.vidProps.dblRate);
    if (m_llSkip > 0) {
      m_bBreakMark = true;
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxWriter::OnReceiveAV_Main", u" - PAUSED (SKIP)");
      return false;
    }
    // The counter has to become -1 and not stay at 0, which would turn a finished skip into a
    // pause until the next start.
    m_llSkip = -1;
    static constexpr LPCWSTR kSkip[] = {u"skip", nullptr};
    m_statTotal.Peek()->AttrRemove(kSkip);
    StateSet(eVxS_Running);
  }
  // The first frame after the gap carries the break flag in place of Dup and Pause. The time is
  // changed in the caller's copy and in the frame, and the mark is cleared so that the flag
  // appears once.
  if (m_bBreakMark) {
    time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags & ~(eVxFF_Dup | eVxFF_Pause)) | eVxFF_Break);
    m_bBreakMark = false;
    if (frame) frame->QvTimeSet(&time);
  }
  return true;
}

// Decides between queueing, dropping and waiting. With a limit of 100, a queue of 100 still admits
// one more; at 101 a live frame is dropped, while any other returns true and the caller blocks on
// the space event.
bool CCoVxWriter::QueueAdmit(const VX_TIME& time) {
  const INT buffers = XMLParse::PropsIntGet(m_pXMLProps.Peek(), u"writer.buffers", 100);
  std::lock_guard queue(m_csQueue);
  // While channels are still awaited QueuePut does not wake the queue thread, so a limit here
  // would block the senders before the last one is known.
  const bool waiting = m_multi.State() == eMultyChannelsState::Waiting;
  const bool full = !waiting && m_deqFrames.size() > static_cast<size_t>(std::max(buffers, 0));
  if (!full) {
    SetEvent(m_hSpaceEvent);
    return true;
  }
  if (time.eFFlags & eVxFF_Live) {
    VxStat::StatSet(m_statLast.Peek(), u"frames_dropped", 1);
    VxStat::StatSet(m_statTotal.Peek(), u"frames_dropped", 1);
    m_worker.WakeThread();
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxWriter::OnReceiveAV_Main", u"SKIP OVERFLOW(LIVE) (Deq:%zd Max:%d)",
                m_deqFrames.size(), static_cast<int>(buffers));
    return false;
  }
  // Reset under the queue lock. RunThread sets the event under the same lock after removing a
  // frame, so that signal cannot slip in between the size check and the reset.
  ResetEvent(m_hSpaceEvent);
  return true;
}

// Records each channel's format and, at the moment the set becomes complete, hands the layout to
// the back-end. This runs before QueuePut, which leaves the queue thread asleep while channels are
// awaited, so the layout arrives ahead of the first frame.
void CCoVxWriter::ChannelPropsRegister(BSTR channel, const VX_AV_PROPS& props, LONG videoBytes) {
  if (!m_multi.InUse()) return;
  VX_AV_PROPS format = props;
  const bool noPictures = videoBytes <= 4 && props.vidProps.eGPUFlags == 0;
  const bool noFormat = !MultyChannels_Initalizer::IsComplete(props);
  // A frame without pictures or with an incomplete format says too little about the channel; the
  // sender's own format is taken instead.
  if (m_cpSource && (noPictures || noFormat)) {
    format = VX_AV_PROPS{};
    m_cpSource->SenderFormatGet(&format.vidProps, &format.audProps);
  }
  if (!m_multi.Update(channel, format).becameReady) return;
  XMLNodePtr info = m_multi.Structure_Get();
  if (info.IsEmpty()) return;
  CComPtr<IVxObject_I> backend = ActiveBackendGet();
  const INT copied = XMLCopyVxProps(info, backend, nullptr, u"multiple-senders-info::", true);
  CComBSTR dest;
  if (CComQIPtr<IVxProps> target{backend}) target->PropsGet(CComBSTR(u"multiple-senders-info"), &dest);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnReceiveAV_Main", u"(%ws) Copied:%d Dest:%ws",
              Text(DestinationNameGet()), static_cast<int>(copied), Text(dest));
}

// Tags the frame with the current file, advances the output timecode and calls the frame callback,
// all before the queue thread can see the frame.
void CCoVxWriter::QueuedFrameExtras(IUnknown* frame, const VX_AV_PROPS& props) {
  CComQIPtr<IQvFrame> qv(frame);
  const CComBSTR file = VxWriterDestinationGet(ActiveBackendGet());
  if (qv) qv->QvStrSet(CComBSTR(u"dst_file"), CComBSTR(file.m_str ? file.m_str : u""));
  OutputTimecodeNext(props);
  Callback_OnFrame(const_cast<BSTR>(u"VxWriter"), frame,
                   XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"on_frame.sync", FALSE) != 0,
                   XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"on_frame.data", FALSE) != 0);
}

// Adds the frame and wakes the queue thread once enough are waiting. With writer.buffers_min at
// 10, nine frames leave it asleep and the tenth wakes it; from then on RunThread wakes itself
// until the queue is empty.
HRESULT CCoVxWriter::QueuePut(BSTR channel, IUnknown* frame) {
  const INT minimum = XMLParse::PropsIntGet(m_pXMLProps.Peek(), u"writer.buffers_min", 0);
  size_t length = 0;
  {
    std::lock_guard queue(m_csQueue);
    m_deqFrames.push_back(QueuedFrame{CComBSTR(channel), CComPtr<IUnknown>(frame)});
    length = m_deqFrames.size();
    // Below Paused the back-end is not ready to write. Frames queued before then are picked up
    // when the first later frame wakes the thread.
    if (StateRead() >= eVxS_Paused && length >= static_cast<size_t>(std::max(minimum, 0)) &&
        m_multi.State() != eMultyChannelsState::Waiting)
      m_worker.WakeThread();
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxWriter::OnReceiveAV_Main", u"(%ws, State:%d) - Put in deq:%d",
              Text(DestinationNameGet()), static_cast<int>(StateRead()), static_cast<int>(length));
  XMLParse::PropsIntSet(m_pXMLProps.Peek(), u"stat::buffered", reinterpret_cast<const INT*>(&length), true, false);
  return S_OK;
}

size_t CCoVxWriter::QueueLength() {
  std::lock_guard queue(m_csQueue);
  return m_deqFrames.size();
}

// ---- the queue thread ----

DWORD CCoVxWriter::RunThread() {
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Asks for 1 ms timer resolution; it must be matched by timeEndPeriod with the same value on the
  // way out.
  timeBeginPeriod(1);
  while (m_worker.IsRunning()) {
    WaitForSingleObject(m_worker.WakeEvent(), INFINITE);
    if (!m_worker.IsRunning()) break;
    QueuedFrame first;
    {
      std::lock_guard queue(m_csQueue);
      if (m_deqFrames.empty()) continue;
      // A counted copy: the frame stays at the front while it is written, so WaitEncoder does not
      // see an empty queue before the last write is done.
      first = m_deqFrames.front();
    }
    const HRESULT hr = OnReceiveAV_I(first.channel, first.frame);
    // The frame stays queued for the next wake. It must not be removed here, as this is how early
    // frames survive until the writer runs.
    if (hr == kNotRunning) continue;
    const INT buffers = XMLParse::PropsIntGet(m_pXMLProps.Peek(), u"writer.buffers", 100);
    std::lock_guard queue(m_csQueue);
    // WaitEncoder may have cleared the queue during the write, so there may be nothing left to
    // remove.
    if (!m_deqFrames.empty()) m_deqFrames.pop_front();
    // Wakes the thread for its own next round, so the queue drains without further input.
    if (!m_deqFrames.empty()) SetEvent(m_worker.WakeEvent());
    // Blocked senders go on only below the limit: with 100, a queue of 101 has to fall to 99, two
    // frames written.
    if (m_deqFrames.size() < static_cast<size_t>(std::max(buffers, 0))) SetEvent(m_hSpaceEvent);
  }
  timeEndPeriod(1);
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}

// ---- writing one frame ----

HRESULT CCoVxWriter::OnReceiveAV_I(BSTR channel, IUnknown* frame, bool direct) {
  const CComBSTR destination = DestinationNameGet();
  LPCWSTR dest = Text(destination);
  if (const eVxState state = StateRead(); state < eVxS_Paused) {
    const FrameLine line(frame);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxWriter::OnReceiveAV_I",
                u"WARNING !!! CCoVxWriter::OnReceiveAV_I(%ws) SKIP(%ws) [%ws]", line.text, StateName(state), dest);
    return kNotRunning;
  }
  if (!CurrentProvider()) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxWriter::OnReceiveAV_I", u"ASSERT: no provider");
    return kEmpty;
  }
  SetThreadExecutionState(ES_CONTINUOUS);
  // A claimed switch is done between two frames, on the thread that writes, so no frame is in the
  // back-end's hands from this thread while the file changes.
  if ((!frame || m_bSwitchOnNext.load()) && m_bSwitching.load()) {
    // Taken before the switch: a request that comes while it runs (from its close event) is
    // kept for the next frame.
    m_bSwitchOnNext.store(false);
    SwitchToFile(nullptr, nullptr, false);
  }
  if (!frame) return S_OK;
  // The counted reference keeps the back-end object alive through the whole write, even if the
  // provider is changed meanwhile.
  CComPtr<IVxObject_I> backend = ActiveBackendGet();
  CComQIPtr<IVxReceiver_I> receiver(backend);
  if (!receiver) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxWriter::OnReceiveAV_I", u"ASSERT: qpReceiver");
    return E_NOINTERFACE;
  }
  HRESULT hr = S_OK;
  bool split = false;
  if (!HandOver(receiver, channel, frame, direct, hr, split)) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnReceiveAV_I", u"(%ws, State:%d) - STOP", dest,
                static_cast<int>(StateRead()));
    return S_FALSE;
  }
  ReceiveResult(hr, channel, ChannelIndex(channel));
  // The stop closes the file: no switch runs under it.
  if (SUCCEEDED(hr) && split && !m_gate.IsClosed()) SplitPointReached();
  return hr;
}

// False means that the gate is closed and nothing was written. Only direct writes use the gate:
// queued ones are waited for through the queue in WaitEncoder.
bool CCoVxWriter::HandOver(IVxReceiver_I* receiver, BSTR channel, IUnknown* frame, bool direct, HRESULT& hr,
                           bool& split) {
  if (direct && !m_gate.Enter()) return false;
  // The destination is read before the write, so the statistics count the frame under the file in
  // use at that point.
  const CComBSTR file = VxWriterDestinationGet(receiver);
  // Pending asynchronous work on the frame has to finish before its sizes and pointers are read.
  if (CComQIPtr<IQvFrame> qv{frame}) qv->QvWaitAsync();
  const FrameFacts f = FactsRead(frame);
  split = StatsOnFrame(ChannelIndex(channel), channel, f.time, f.props, f.audioBytes, HasVideo(f), file);
  hr = receiver->MediaReceive(channel, static_cast<IVxObject*>(this), frame);
  // Left as soon as the back-end has returned, so DirectWritesWait does not also wait for the
  // event calls and the switch that may follow.
  if (direct) m_gate.Leave();
  return true;
}

// Sorts the back-end's answer, and the order of the tests matters: a drop is a success code, a
// failure during the stop is expected, and end of media and a full disk are failure codes that
// need their own event before the general failure case.
void CCoVxWriter::ReceiveResult(HRESULT hr, BSTR channel, size_t index) {
  const int provider = static_cast<int>(m_nCurrentProvider.load());
  if (hr == kDropped) {
    const StatNodes nodes = StatNodesFor(index, channel);
    VxStat::StatSet(nodes.total.Peek(), u"frames_dropped", 1);
    VxStat::StatSet(nodes.last.Peek(), u"frames_dropped", 1);
    return;
  }
  if (FAILED(hr) && m_gate.IsClosed()) {
    // The stop closes the back-end under this frame and ends the recording itself.
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxWriter::OnReceiveAV_I", u"(ch:%ws) hr=%08X while stopping",
                channel ? channel : u"", static_cast<unsigned>(hr));
    return;
  }
  if (hr == kEndOfMedia || hr == kDiskFull) {
    const bool eom = hr == kEndOfMedia;
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxWriter::OnReceiveAV_I",
                u"!!!WARNING!!! CCoVxWriter::OnReceiveAV() m_arrProvidersPtr[%d]->MediaReceive() %ws", provider,
                eom ? u"ERROR_END_OF_MEDIA" : u"ERROR_DISK_FULL");
    EventRaise(eom ? u"end-of-media" : u"disk-full", u"");
    // The state drops first, so OnReceiveAV_I refuses further frames and WaitEncoder gives up its
    // wait; the close follows on a pool thread.
    StateSet(eVxS_Stopped);
    StatsClosedCopy();
    SelfCloseQueue();
    return;
  }
  VX_TRACE_AT(kSource, FAILED(hr) ? eVxLL_Error : eVxLL_Trace, "CCoVxWriter::OnReceiveAV_I",
              u"%wsCCoVxWriter::OnReceiveAV() m_arrProvidersPtr[%d]->MediaReceive(ch:%ws:%zd) hr=%08X",
              FAILED(hr) ? u"###Err### " : u"", provider, channel ? channel : u"", index, static_cast<unsigned>(hr));
  if (FAILED(hr)) RecordingFail(hr);
}

// Ends a recording whose back-end failed. The state is set before the event is raised, so a
// handler already finds the writer in error; the event carries the code as a signed decimal
// number.
void CCoVxWriter::RecordingFail(HRESULT hr) {
  StateSet(eVxS_Error);
  StatsClosedCopy();
  WCHAR code[16] = {};
  _snwprintf_s(code, 16, _TRUNCATE, u"%d", static_cast<int>(hr));
  EventRaise(u"error-abort", code);
  SelfCloseQueue();
}

void CCoVxWriter::EventRaise(LPCWSTR name, LPCWSTR param) {
  Events_OnEvent(u"VxWriter", name, param ? param : u"", static_cast<IVxObject*>(this),
                 XMLParse::PropsBoolGet(m_pXMLProps.Peek(), u"on_event.sync", FALSE) != 0);
}

// Closes from a pool thread, because the caller is still inside the frame path and must be able to
// return while the recording is taken down. If the pool refuses the item, it is freed here and its
// reference with it.
void CCoVxWriter::SelfCloseQueue() {
  auto* item = new (std::nothrow) WriterRef{static_cast<CComObject<CCoVxWriter>*>(this)};
  if (item && !QueueUserWorkItem(&CCoVxWriter::CloseWriterProc, item, WT_EXECUTEDEFAULT)) delete item;
}

DWORD WINAPI CCoVxWriter::CloseWriterProc(LPVOID item) {
  auto* ref = static_cast<WriterRef*>(item);
  if (!ref) return 0;
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ref->writer->ObjectClose();
  // Deleted before CoUninitialize: this may be the last reference, and the writer's COM objects
  // must be released while COM is still initialized on this thread.
  delete ref;
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}

DWORD WINAPI CCoVxWriter::SwitchToFileProc(LPVOID item) {
  auto* ref = static_cast<WriterRef*>(item);
  if (!ref) return 0;
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The switch is made without a new name or properties. The order of the cleanup below follows
  // CloseWriterProc.
  ref->writer->SwitchToFile(nullptr, nullptr, true);
  delete ref;
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}

// ---- end of stream and flush ----

HRESULT CCoVxWriter::OnReceiveEnd(BSTR channel, bool remove) {
  if (!CurrentProvider()) return kEmpty;
  CComQIPtr<IVxReceiver_I> receiver(ActiveBackendGet());
  if (!receiver) return E_NOINTERFACE;
  WaitEncoder();
  return receiver->MediaEnd(channel, nullptr, remove ? 1 : 0);
}

// Passes the flush on at once; frames in the writer's own queue stay where they are.
HRESULT CCoVxWriter::OnReceiveFlush(BSTR channel) {
  if (!CurrentProvider()) return kEmpty;
  CComQIPtr<IVxReceiver_I> receiver(ActiveBackendGet());
  if (!receiver) return E_NOINTERFACE;
  return receiver->MediaFlush(channel, nullptr, 0);
}

HRESULT CCoVxWriter::PullSourceFind_I(LPCWSTR name, IUnknown** source) { return SenderGetByName(CComBSTR(name), source); }

// ---- the stop ----

LONGLONG CCoVxWriter::ClosePolls() {
  CComBSTR text;
  BYTE found = 0;
  XMLParse::PropsGetStr(m_pXMLProps.Peek(), u"writer.close_timeout", text, nullptr, &found);
  const ULONG timeout = found && text.m_str ? static_cast<ULONG>(wcstoul(text.m_str, nullptr, 10)) : 0xFFFFFFFFu;
  return timeout == 0 ? 2147483647LL : static_cast<LONGLONG>(timeout / kPollMs);
}

// The timeout counts the polls in which the back-end wrote nothing: one that is slow but keeps
// writing (an encoder on a busy machine) gets its queue written, a stuck one is given up on.
HRESULT CCoVxWriter::WaitEncoder() {
  const LONGLONG allowed = ClosePolls();
  LONGLONG polls = allowed;
  // Any real length is smaller, so the first look never counts as a step without progress.
  size_t before = SIZE_MAX;
  const PollWait wait = g_pollWait.load();
  // Ends on its own when the state falls to Stopped, as after a full disk: nothing would be
  // written any more.
  for (; polls > 0 && StateRead() > eVxS_Stopped; --polls) {
    size_t length = 0;
    {
      std::lock_guard queue(m_csQueue);
      length = m_deqFrames.size();
      if (length == 0) break;
      // Reset under the lock, so the wait below ends through a frame removed after this look and
      // not through an old signal.
      ResetEvent(m_hSpaceEvent);
    }
    // With 10 steps allowed, a queue that falls from 40 to 38 starts again at 10; one that stays
    // at 38 is given up after about five seconds.
    if (length < before) polls = allowed;
    before = length;
    // Near the end the wait follows the space event, so the stop does not lose up to half a second
    // on the last frames. Longer queues are simply looked at every 500 ms.
    wait(length < 5 ? m_hSpaceEvent : nullptr, kPollMs);
  }
  std::lock_guard queue(m_csQueue);
  if (!m_deqFrames.empty())
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxWriter::WaitEncoder", u"(%08X) drops %zu input frames whithout processing",
                Low32(this), m_deqFrames.size());
  // Whatever the back-end did not take is released here. A frame being written at this moment is
  // held by the queue thread's own reference.
  m_deqFrames.clear();
  const INT zero = 0;
  XMLParse::PropsIntSet(m_pXMLProps.Peek(), u"stat::buffered", &zero, true, false);
  return S_OK;
}

// The gate is closed first, so the number of writes in flight can only fall. Unlike WaitEncoder
// the steps are not renewed by progress; after the last one the stop goes on with the writes still
// running, and the trace says how many.
void CCoVxWriter::DirectWritesWait() {
  m_gate.Close();
  const PollWait wait = g_pollWait.load();
  for (LONGLONG polls = ClosePolls(); polls > 0 && m_gate.InFlight() > 0; --polls) wait(m_gate.IdleEvent(), kPollMs);
  if (const int left = m_gate.InFlight())
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxWriter::DirectWritesWait", u"(%08X) closes the back-end under %d direct writes",
                Low32(this), left);
}

// The order is the point: blocked senders are released, the input is cut, the queue is written
// out, direct writes are waited for, and only then is the back-end stopped. Stopping it earlier
// would lose the frames still queued.
HRESULT CCoVxWriter::OnStop() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnStop", u"CCoVxWriter::OnStop()");
  // Frees a receiver thread waiting for queue space in OnReceiveAV_Main; without it, removing the
  // channel could meet a thread that is still blocked.
  SetEvent(m_hStopEvent);
  Pull().Pull_Stop();
  if (m_cbsChannelID.Length()) {
    ReceiverChannelRemove_I(m_cbsChannelID, true);
    // An empty name is what lets the next OnStart connect a source again.
    m_cbsChannelID.Empty();
  }
  ReceiverClearMap();
  VxWriterProvider* provider = CurrentProvider();
  if (!provider) return S_OK;
  WaitEncoder();
  DirectWritesWait();
  // The final numbers are taken after the last write and before the back-end closes its file.
  StatsClosedCopy();
  // One copy serves both the back-end and the stop event, so the two name the same destination
  // even if it is changed meanwhile.
  const CComBSTR destination = DestinationNameGet();
  provider->Stop(destination, m_bsDestProps);
  {
    std::lock_guard start(m_csStart);
    m_llSkip = -1;
    m_bBreakMark = false;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnStop", u"CCoVxWriter::OnObjectStop() m_arrProvidersPtr[%d]->Stop() DONE",
              static_cast<int>(m_nCurrentProvider.load()));
  EventRaise(u"stop", destination);
  m_convert.Release();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnStop", u"CCoVxWriter::Format_ConvertReset(Reset:%08X)",
              static_cast<unsigned>(S_OK));
  DvbStartRestore();
  return S_OK;
}

// Stops first, then frees what belongs to the source and the session. The current provider keeps
// its object, so the back-end can still be asked or given a new name after the close.
HRESULT CCoVxWriter::OnObjectClose() {
  OnStop();
  {
    CRWSynchroLock providers(&m_lockProviders, true);
    const INT current = m_nCurrentProvider.load();
    for (size_t i = 0; i < m_arrProvidersPtr.size(); ++i)
      if (static_cast<INT>(i) != current && m_arrProvidersPtr[i]) m_arrProvidersPtr[i]->Destroy();
  }
  m_cpSource.Release();
  m_cbsChannelID.Empty();
  PluginsRemove(nullptr);
  RegisterObject(false);
  // The next recording may start at any time value; its first frame must not be measured against
  // the end of this one.
  m_timeLast = VX_TIME{};
  // Lets the next ObjectStart read "multiple-senders" anew and count its senders from zero.
  m_multi.Reset();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxWriter::OnObjectClose", u"CCoVxWriter::OnObjectClose() DONE");
  return S_OK;
}
