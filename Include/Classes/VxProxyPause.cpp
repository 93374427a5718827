// The pause control of the media path: the pass state, its requests and the pause cycle of
// PreSendMedia that holds one frame and sends copies of it until the pause ends.
#include <cmath>
#include <cstring>

#include "Base/VxAudioCalc.h"
#include "Base/VxClock.h"
#include "Base/VxFormatText.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "Classes/VxProxyImpl2.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Include\\Classes\\VxProxyPause";
constexpr LONG kFlagsDupPause = 0x30;
// In units of 10,000,000 per second this is 33.3667 ms. PauseSetUp falls back to it when neither
// the output rate nor the frame's own span gives a length.
constexpr LONGLONG kDefaultDuration = 333667;
constexpr HRESULT kHrOutOfSync = static_cast<HRESULT>(0x80040203);  // VFW_E_ENUM_OUT_OF_SYNC
constexpr HRESULT kHrSeek = static_cast<HRESULT>(0x80070019);  // HRESULT_FROM_WIN32(ERROR_SEEK)

// Indexed by the state value, so the order must follow the numbering of the states.
const LPCWSTR kStateNames[] = {u"VX_PLAY",      u"VX_PAUSE_ON",   u"VX_PAUSE_PASS_FRAME",
                               u"VX_PAUSE_SKIP_REST", u"VX_SKIP_REST", u"VX_PAUSE_REPEAT_FRAME"};

// What a request turns each state into: rows VX_PLAY, VX_PAUSE_ON, VX_SKIP_REST,
// VX_PAUSE_REPEAT_FRAME; columns the current state 0..5. A pause asked while paused is one step;
// play leaves a repeat request for the pause cycle to take.
constexpr LONG kNext[4][6] = {
    {VX_PLAY, VX_PLAY, VX_PLAY, VX_SKIP_REST, VX_SKIP_REST, VX_PAUSE_REPEAT_FRAME},
    {VX_PAUSE_ON, VX_PAUSE_PASS_FRAME, VX_PAUSE_PASS_FRAME, VX_PAUSE_SKIP_REST, VX_PAUSE_SKIP_REST, VX_PAUSE_REPEAT_FRAME},
    {VX_SKIP_REST, VX_PAUSE_SKIP_REST, VX_PAUSE_SKIP_REST, VX_PAUSE_SKIP_REST, VX_SKIP_REST, VX_PAUSE_REPEAT_FRAME},
    {VX_PLAY, VX_PAUSE_REPEAT_FRAME, VX_PAUSE_PASS_FRAME, VX_PAUSE_SKIP_REST, VX_SKIP_REST, VX_PAUSE_REPEAT_FRAME},
};

// Picks the row of kNext. VX_PAUSE_PASS_FRAME and VX_PAUSE_SKIP_REST are reached only through
// transitions and are no requests, so they give -1 like an unknown value.
int RequestRow(LONG request) {
  switch (request) {
    case VX_PLAY: return 0;
    case VX_PAUSE_ON: return 1;
    case VX_SKIP_REST: return 2;
    case VX_PAUSE_REPEAT_FRAME: return 3;
    default: return -1;
  }
}

std::u16string TimeText(LONGLONG t) {
  WCHAR text[64];
  return RefTimeToStr(t, text);
}
std::u16string FrameText(IUnknown* frame) {
  WCHAR text[512];
  return FrameToStr(frame, text);
}
// A plain cast would cut the fraction: at a rate of 23.976 one frame is 417083.75 units, which
// becomes 417084 and not 417083.
LONGLONG RoundHalfAway(double value) { return static_cast<LONGLONG>(std::llround(value)); }
// A usable PCM format with channels (see AudPropsIsSpecified).
bool AudioValid(const VX_AUD_PROPS& a) { return AudPropsIsSpecified(&a, true); }
}  // namespace

LPCWSTR ProxyPassStateName(LONG state) {
  if (state >= VX_PLAY && state <= VX_PAUSE_REPEAT_FRAME) return kStateNames[state];
  VX_ASSERT_TEXT_AT(kSource, false, "!\"Error Packer state\"");
  return u"";
}

LONG ProxyPassStateNext(LONG current, LONG request) {
  const int row = RequestRow(request);
  // Keeps both table indexes in range; an unknown request or state leaves the state as it is. In
  // the table, a second VX_PAUSE_ON turns VX_PAUSE_ON into VX_PAUSE_PASS_FRAME, and VX_PLAY during
  // VX_PAUSE_SKIP_REST gives VX_SKIP_REST, so the skip still waits for its break.
  if (row < 0 || current < VX_PLAY || current > VX_PAUSE_REPEAT_FRAME) return current;
  return kNext[row][current];
}

// ---- Proxy_SetState ----

void CVxProxyCore::Proxy_SetState(double seconds, LONG state) {
  VX_ASSERT_TEXT_AT(kSource, state != VX_PAUSE_SKIP_REST && state != VX_PAUSE_PASS_FRAME,
                    "_lState != VX_PAUSE_SKIP_REST && _lState != VX_PAUSE_PASS_FRAME");
  const CComBSTR name = ProxyHostName();
  // ProxyPassStateName asserts on values outside its table, so the name is looked up only for a
  // real request.
  const LPCWSTR requested = RequestRow(state) >= 0 ? ProxyPassStateName(state) : u"";
  VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::Proxy_SetState", u"%ws(%08X:%ws)::Proxy_SetState(%ws, %.03f) State:%s(%s)",
              ProxyHostClass(), static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), name.m_str ? name.m_str : u"",
              requested, seconds, StateName(ProxyHostState()), ProxyPassStateName(m_lState.load()));
  // Neither the state nor the pause duration changes for a value that is no request.
  if (RequestRow(state) < 0) return;
  LONG current = m_lState.load();
  // A failed exchange reloads `current`, so the next state is worked out again from what another
  // thread has just stored.
  while (!m_lState.compare_exchange_weak(current, ProxyPassStateNext(current, state))) {
  }
  if (state == VX_PLAY) {
    m_llPauseDuration.store(RoundHalfAway(seconds * 10000000.0));  // the state time of a start (0 clears a pause)
    // The reference time is a whole structure and cannot be atomic like the other fields, so the
    // lock guards it against a pause cycle on another thread.
    CSRWGuard guard(&m_srwReference, true);
    m_timeReference = VX_TIME{};
  } else if (state == VX_PAUSE_ON) {
    // 2.5 seconds become 25,000,000 units; 0 makes the pause open-ended. VX_SKIP_REST and
    // VX_PAUSE_REPEAT_FRAME leave the duration alone.
    m_llPauseDuration.store(RoundHalfAway(seconds * 10000000.0));
  }
  VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::Proxy_SetState",
              u"%ws(%08X:%ws)::Proxy_SetState(%ws, %.03f) STATE CHANGED State:%s(%s)", ProxyHostClass(),
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), name.m_str ? name.m_str : u"", requested, seconds,
              StateName(ProxyHostState()), ProxyPassStateName(m_lState.load()));
}

void CVxProxyCore::PassStateBreak() {
  LONG expected = VX_SKIP_REST;
  m_lState.compare_exchange_strong(expected, VX_PLAY);
  // A failed exchange overwrites `expected` with the state it found, so it is set again before
  // each attempt.
  expected = VX_PAUSE_SKIP_REST;
  while (m_lState.compare_exchange_strong(expected, VX_PAUSE_ON)) {
    expected = VX_SKIP_REST;  // a skip asked meanwhile ends with this break too
    m_lState.compare_exchange_strong(expected, VX_PLAY);
    expected = VX_PAUSE_SKIP_REST;
  }
}

// ---- PreSendMedia ----

// The state one PreSendMedia call shares between its steps.
struct CVxProxyCore::PauseCall {
  // Borrowed from the caller of PreSendMedia without a reference of their own, so this structure
  // must not outlive that call.
  BSTR name = nullptr;
  IUnknown* sender = nullptr;
  IUnknown* frame = nullptr;
  CComBSTR objectName;
  VX_TIME time{};
  VX_TIME reference{};
  VX_AV_PROPS props{};
  // Points at the held frame's samples; PauseAudio cuts or copies from here for the copies.
  BYTE* audio = nullptr;
  LONG cbAudio = 0;
  VX_AV_PROPS output{};
  LONGLONG duration = 0;
  bool isBreak = false;
  bool interlaced = false;
  INT fields = 0;
  bool useReference = false;
  double rate = 1.0;
  // Copies sent so far, counted anew when a field pause moves to the second field.
  INT repeat = 0;
  INT field = 0;
  CComPtr<IUnknown> source;  // the frame, or a field copy of it
  LONG last = VX_PLAY;       // the last value the cycle's compare-and-swap read
  bool outOfMemory = false;

  // With "pause.fields" at 1 an interlaced frame is still shown as a single field, but only from 2
  // on does the pause step through both fields.
  bool FieldPause() const { return interlaced && fields >= 2; }
};

HRESULT CVxProxyCore::PreSendMedia(BSTR name, IUnknown* sender, IUnknown* frame) {
  VX_ASSERT_TEXT_AT(kSource, frame, "_pFrame");
  // The normal path while playing: nothing is held and the frame goes on.
  if (m_lState.load() == VX_PLAY) return 0;
  PauseCall call;
  call.name = name;
  call.sender = sender;
  call.frame = frame;
  call.objectName = ProxyHostName();
  VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::PreSendMedia", u"%ws(%ws)::PreSendMedia() PackerState:%s State:%ws %ws",
              ProxyHostClass(), call.objectName.m_str ? call.objectName.m_str : u"",
              ProxyPassStateName(m_lState.load()), StateName(ProxyHostState()), FrameText(frame).c_str());
  if (!PauseAdmit(call)) return 1;
  PauseSetUp(call);
  for (;;) {
    // The cycle runs on the thread that delivered the frame and keeps it here until the pause
    // ends. Requests from other threads reach it only through m_lState and the duration, which are
    // read on each pass.
    if (PauseGate(call) != Pass::Copy) break;
    CComPtr<IQvFrame> copy;
    const Pass made = PauseCopy(call, copy);
    if (made == Pass::OutOfMemory) {
      call.source.Release();
      return E_OUTOFMEMORY;
    }
    if (made == Pass::Exit) break;
    // The result is not looked at; a copy that is refused does not end the pause.
    ProxyActive().MediaReceive_Active(name, sender, copy);
    if (PauseElapsed(call)) break;
    ++call.repeat;
    // Keeps the loop from spinning when the delivery returns at once.
    Sleep(1);
  }
  return PauseExit(call);
}

// The frame's time and reference; false when the frame is dropped while frames are skipped.
bool CVxProxyCore::PauseAdmit(PauseCall& call) {
  call.time = FrameTimeGet(call.frame);
  LONG size = -1;
  const void* srmt = SideDataDataGet(call.frame, u"SRMT", &size);
  // Only side data of exactly the size of VX_TIME is taken as a reference; otherwise the frame's
  // own time serves.
  if (srmt && size == static_cast<LONG>(sizeof(VX_TIME)))
    std::memcpy(&call.reference, srmt, sizeof(VX_TIME));
  else
    call.reference = call.time;
  call.isBreak = (call.time.eFFlags & eQvF_Break) != 0;
  // A break frame is admitted in every state. From VX_SKIP_REST the state becomes VX_PLAY,
  // PauseGate then ends the cycle before any copy, and PauseExit answers 0 so that the frame goes
  // on.
  if (call.isBreak) {
    PassStateBreak();
    return true;
  }
  const LONG state = m_lState.load();
  return state != VX_SKIP_REST && state != VX_PAUSE_SKIP_REST;
}

void CVxProxyCore::PauseSetUp(PauseCall& call) {
  LONG samples = 0;
  FrameInfoGet(&call.props, call.frame, &samples, nullptr, &call.audio);
  // Bytes of the held audio: 1601 samples in 2 channels of 16 bits are 1601 * 2 * 2 = 6404.
  call.cbAudio = AudioValid(call.props.audProps)
                     ? samples * call.props.audProps.nChannels * AudBytesPerSample(call.props.audProps.nBitsPerSample)
                     : 0;
  // The format update gets a copy it may write to, because call.props must keep describing the
  // held frame.
  VX_AV_PROPS input = call.props;
  ProxyHostFormatUpdate(&input, &call.output);
  // The output rate comes first, by its absolute value: 25 gives 400,000 units. Without a rate the
  // frame's span is used if it is longer than 10 units, and then the default.
  const double outRate = call.output.vidProps.dblRate;
  LONGLONG duration;
  if (outRate != 0)
    duration = RoundHalfAway(10000000.0 / std::fabs(outRate));
  else if (call.time.rtEndTime - call.time.rtStartTime > 10)
    duration = call.time.rtEndTime - call.time.rtStartTime;
  else
    duration = kDefaultDuration;
  call.duration = FrameDurationRound(0, duration);
  call.interlaced = VidPropsFieldOrder(&call.props.vidProps) != 0;
  // Settings and rate are read once per held frame; a change made during the pause counts from the
  // next one.
  call.fields = SettingInt(u"pause.fields", 0);
  call.useReference = SettingBool(u"pause.use_reference", false);
  call.rate = m_dblRate.load();
  VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::PreSendMedia", u"%ws(%ws)::PreSendMedia() State:%d TIME:%s (%s per frame)",
              ProxyHostClass(), call.objectName.m_str ? call.objectName.m_str : u"", m_lState.load(),
              TimeText(m_llPauseDuration.load()).c_str(), TimeText(call.duration).c_str());
  // The audio lengths of this pause are counted from its own first copy.
  m_audCalcRepeat.Reset();
}

// Steps of one pass that decide whether a copy is sent.
CVxProxyCore::Pass CVxProxyCore::PauseGate(PauseCall& call) {
  // Tested on every pass, so the cycle ends when the sender stops being valid.
  if (!ProxyPacker().Packer_IsValidSender(call.sender)) return Pass::Exit;
  LONG v = VX_PAUSE_REPEAT_FRAME;
  // The request is used up here: the state returns to VX_PAUSE_ON, so the pause goes on with the
  // next frame.
  if (m_lState.compare_exchange_strong(v, VX_PAUSE_ON)) {
    call.last = VX_PAUSE_REPEAT_FRAME;  // the held frame is given up
    return Pass::Exit;
  }
  v = VX_PAUSE_PASS_FRAME;
  // The exchange also reads the state. On success v keeps VX_PAUSE_PASS_FRAME and the step is used
  // up, so the next frame is held again; on failure v receives the state found, VX_PAUSE_ON in the
  // usual pass.
  m_lState.compare_exchange_strong(v, VX_PAUSE_ON);
  call.last = v;
  const LPCWSTR object = call.objectName.m_str ? call.objectName.m_str : u"";
  if (v == VX_PAUSE_ON) return Pass::Copy;
  if (v == VX_PAUSE_PASS_FRAME && call.FieldPause() && call.field == 0) {
    VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::RunPauseCicle", u"%ws(%ws)::RunPauseCicle() SKIP FIELD F:%d (%ws)",
                ProxyHostClass(), object, 0, u"VX_PAUSE_PASS_FRAME");
    // In a field pause the first step moves to the second field of the same frame. Releasing the
    // source makes PauseCopy build it again for that field; the next step finds field 1 and leaves
    // the frame.
    call.field = 1;
    call.repeat = 0;
    call.source.Release();
    return Pass::Copy;
  }
  VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::RunPauseCicle", u"%ws(%ws)::RunPauseCicle() BREAK CICLE F:%d (%ws)",
              ProxyHostClass(), object, call.field, v >= VX_PLAY && v <= VX_PAUSE_REPEAT_FRAME ? kStateNames[v] : u"");
  return Pass::Exit;
}

// The copy of this pass with its time, audio and reference; Exit when no copy could be made.
CVxProxyCore::Pass CVxProxyCore::PauseCopy(PauseCall& call, CComPtr<IQvFrame>& copy) {
  VX_TIME time = call.time;
  LONG flags = time.eFFlags;
  // Only the first copy gets this treatment; from the second on the copies carry the pause flag,
  // by which ConversionTarget knows them.
  if (call.repeat == 0 && call.isBreak) flags = (flags & ~kFlagsDupPause) | eQvF_Break;
  if (call.repeat > 0) flags |= eQvF_Pause;
  flags &= ~eQvF_Live;
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  VX_TIME reference = call.reference;

  IQvFactory* factory = QvFactory_Get();
  // Made once per field and reused for the later copies. If the field clone fails, the whole frame
  // takes its place.
  if (!call.source) {
    if (call.interlaced && call.fields >= 1 && factory) {
      CComPtr<IUnknown> field;
      if (SUCCEEDED(factory->QvFrameClone(call.frame, &field, eQvC_Full, static_cast<eQvCC>(0))) && field) {
        CComQIPtr<IQvFrame> qv(field);
        VX_AV_PROPS props{};
        LONG samples = 0;
        if (qv && SUCCEEDED(qv->QvAVPropsGet(&props, &samples))) {
          props.vidProps.eInterlace = call.field == 1 ? eVxI_DeinterlaceF2 : eVxI_DeinterlaceF1;
          qv->QvAVPropsSet(&props, CComBSTR(u"override"));
        }
        call.source = field;
      }
    }
    if (!call.source) call.source = call.frame;
  }
  CComPtr<IUnknown> made;
  const HRESULT hr = factory ? factory->QvFrameClone(call.source, &made, call.useReference ? eQvC_Reference : eQvC_Full,
                                                     static_cast<eQvCC>(0))
                             : E_NOINTERFACE;
  VX_ASSERT_HR_AT(kSource, hr);
  // Both codes end PreSendMedia at once with E_OUTOFMEMORY. Other failures only end the cycle, and
  // PauseExit chooses the result.
  if (hr == E_OUTOFMEMORY || hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)) return Pass::OutOfMemory;
  copy = CComQIPtr<IQvFrame>(made);
  if (FAILED(hr) || !copy) return Pass::Exit;  // no copy: the cycle ends

  // Must run before PauseAudio, which counts the stop time from the start time that is moved here
  // for the second half.
  if (call.FieldPause()) PauseFieldTimes(call, &time, &reference);
  PauseAudio(call, copy, &time);

  copy->QvTimeSet(&time);
  // Written only now, after PauseFieldTimes may have halved the reference or replaced it with the
  // saved one.
  SideDataDataSet(copy, u"SRMT", static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(&reference)), sizeof(VX_TIME));
  WCHAR start[32];
  _snwprintf_s(start, 32, _TRUNCATE, u"%I64d", reference.rtStartTime);
  CComQIPtr<IQvSideData> side(copy);
  if (side) side->QvStrSet(CComBSTR(u"SRMT_START_TIME"), CComBSTR(start));
  return Pass::Copy;
}

void CVxProxyCore::LastOutputTimeClear() {
  CSRWGuard guard(&m_srwReference, true);
  m_timeReference = VX_TIME{};
}

// A field pause shows one half of the frame's time span; the reference never runs backwards.
void CVxProxyCore::PauseFieldTimes(PauseCall& call, VX_TIME* time, VX_TIME* reference) {
  // Playing forward, field 0 gets the first half: a span of 0 to 400,000 becomes 0 to 200,000, and
  // field 1 gets 200,000 to 400,000. With a rate of 0 or less the order is reversed.
  const bool firstHalf = (call.rate > 0) == (call.field == 0);
  auto half = [firstHalf](VX_TIME* t) {
    const LONGLONG middle = t->rtStartTime + (t->rtEndTime - t->rtStartTime) / 2;
    if (firstHalf)
      t->rtEndTime = middle;
    else
      t->rtStartTime = middle;
  };
  half(time);
  half(reference);
  // One lock covers reading and storing, so that a play request cannot clear the value in between.
  CSRWGuard guard(&m_srwReference, true);
  const LONGLONG saved = m_timeReference.rtStartTime;
  // With 200,000 saved and forward play, a reference starting at 0 is replaced by the saved one. A
  // break frame may jump either way, and a saved start of 0 means there is nothing to compare
  // with.
  if (!call.isBreak && saved > 0 &&
      ((call.rate > 0 && reference->rtStartTime < saved) || (call.rate <= 0 && reference->rtStartTime > saved)))
    *reference = m_timeReference;
  m_timeReference = *reference;
}

// One frame of audio for the copy (cut from or padded after the held frame's audio) and the
// copy's stop time from it.
void CVxProxyCore::PauseAudio(PauseCall& call, IQvFrame* copy, VX_TIME* time) {
  const VX_AUD_PROPS& audio = call.props.audProps;
  // Without usable audio the copy gets a span of zero length.
  if (!AudioValid(audio)) {
    time->rtEndTime = time->rtStartTime;
    return;
  }
  LONG bytes;
  const double outRate = call.output.vidProps.dblRate;
  if (outRate > 0) {
    bytes = m_audCalcRepeat.BytesForRate(&audio, outRate);
  } else {
    VX_TIME span = *time;
    // The calculator sees no flag but the break, not the pause or other flags of the copy.
    span.eFFlags = static_cast<eVxFrameFlags>(call.isBreak ? eQvF_Break : 0);
    bytes = m_audCalcRepeat.BytesForFrame(&audio, &span);
  }
  bytes = std::max<LONG>(bytes, 0);
  VX_AUD_PROPS props = audio;
  // When both lengths are equal, the audio that came with the clone stays untouched.
  if (bytes < call.cbAudio) {
    copy->QvAudioSet(&props, bytes, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(call.audio)));
  } else if (bytes > call.cbAudio) {
    const LONG block = audio.nChannels * AudBytesPerSample(audio.nBitsPerSample);
    LONGLONG data = 0;
    if (SUCCEEDED(copy->QvAudioAlloc(&props, bytes / block, &data)) && data) {
      BYTE* target = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(data));
      std::memset(target, 0, static_cast<size_t>(bytes));
      // Fits, since this branch runs only when `bytes` is larger than the held audio; the rest
      // stays zero.
      if (call.audio && call.cbAudio > 0) std::memcpy(target, call.audio, static_cast<size_t>(call.cbAudio));
    }
  }
  const LONG block = audio.nChannels * AudBytesPerSample(audio.nBitsPerSample);
  VX_ASSERT_TEXT_AT(kSource, block > 0 && bytes % block == 0, "nBlock > 0 && _llBytes % nBlock == 0");
  // The audio length sets the stop time: 7680 bytes of 48000 Hz, 2 channels, 16 bits are 1920
  // samples, so the copy ends 400,000 units after its start. A zero block would divide by zero.
  if (block > 0)
    time->rtEndTime = time->rtStartTime + RoundHalfAway(static_cast<double>(bytes) * 10000000.0 /
                                                         (static_cast<double>(block) * audio.nSamplesPerSec));
}

// Lowers the pause duration by one frame; true when a timed pause has just ended (play resumes).
bool CVxProxyCore::PauseElapsed(PauseCall& call) {
  LONGLONG before = m_llPauseDuration.load();
  LONGLONG after = before;
  do {
    if (before <= 0) return false;  // open-ended
    // Never goes below 0: with 1,000,000 left and 400,000 per frame the values are 600,000,
    // 200,000 and 0, so the pause ends after the third copy. A duration set meanwhile makes the
    // exchange fail and is used instead.
    after = before - std::min(call.duration, before);
  } while (!m_llPauseDuration.compare_exchange_weak(before, after));
  if (after != 0) return false;
  VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::RunPauseCicle", u"%ws(%ws)::RunPauseCicle() TIME ELAPSED frames:%d (%s msec per frame)",
              ProxyHostClass(), call.objectName.m_str ? call.objectName.m_str : u"", call.repeat,
              TimeText(call.duration).c_str());
  // The event and the ProxyPauseDone hook run before VX_PLAY and the running state are stored, so
  // handlers called within them still find the object paused.
  ProxyHostRaise(call.objectName.m_str ? call.objectName.m_str : u"", u"start", u"pause-done",
                 SettingBool(u"on_event.sync", false));
  ProxyHostPauseDone();
  m_lState.store(VX_PLAY);
  ProxyHostStateSet(eVxS_Running);
  return true;
}

HRESULT CVxProxyCore::PauseExit(PauseCall& call) {
  call.source.Release();
  const LONG v = call.last;
  const LPCWSTR object = call.objectName.m_str ? call.objectName.m_str : u"";
  // The state that ended the cycle chooses the result. These are failure codes, not 0, so the held
  // frame does not go on to the converter.
  if (v == VX_PAUSE_SKIP_REST || v == VX_SKIP_REST || v == VX_PAUSE_REPEAT_FRAME) {
    VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::RunPauseCicle",
                u"%ws(%ws)::RunPauseCicle() PAUSE BREAKED (SEEK) State:%d(%d) TIME:%s (%s per frame) Frames:%d",
                ProxyHostClass(), object, v, m_lState.load(), TimeText(m_llPauseDuration.load()).c_str(),
                TimeText(call.duration).c_str(), call.repeat);
    return v == VX_PAUSE_REPEAT_FRAME ? kHrOutOfSync : kHrSeek;
  }
  VX_TRACE_AT(kSource, 0, "IVxProxyImpl2::RunPauseCicle",
              u"%ws(%ws)::RunPauseCicle() PAUSE BREAKED State:%d(%d) TIME:%s (%s per frame) Frames:%d", ProxyHostClass(),
              object, v, m_lState.load(), TimeText(m_llPauseDuration.load()).c_str(), TimeText(call.duration).c_str(),
              call.repeat);
  // The frame has already been shown by its fields, so it must not follow once more as a whole.
  if (call.FieldPause() && call.repeat > 0) return 1;
  // At 0 the held frame itself goes on after its copies. The out-of-sync answer remains for a
  // sender that is no longer valid when no repeat was counted.
  if (ProxyPacker().Packer_IsValidSender(call.sender) || call.repeat > 0) return 0;
  return kHrOutOfSync;
}
