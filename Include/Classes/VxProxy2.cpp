/*
 * Takes each incoming frame, works out the output format and rate, and sends the frame either
 * directly on the caller's thread or through a conversion step. MediaReceive_Active fills one
 * CVxActiveCall and hands it on: the direct path sends at once, while the conversion path buffers
 * the audio, has the rate planner lay out output slots, gives each slot to PutVideo_I and leaves
 * the sending to the converter thread, or to the caller in mode 0. Both threads share the audio
 * buffer, the slot queue and the planner, each under its own lock. Where locks nest, the order is
 * m_csStart, then m_csFields, then m_csRate or m_csAudio. Close_Active stops the thread and
 * empties the queue, and the next frame that needs conversion starts it again.
 */
#include "Classes/VxProxy2.h"
#include "Classes/VxRatePlanner.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/VxFormatText.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSynchro.h"
#include "Base/VxVideoFormat.h"
#include "DSTL/DSFrames.h"
#include "DirectX/DXHelpers.h"
#include "DirectX/VxPropsHelper.h"
#include "Helpers/VxStat.h"
#include "Video/VxConverter.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Include\\Classes\\VxProxy2";
constexpr LONG kFlagsBreakMask = 0x31;   // a break that is neither dup nor pause
constexpr LONG kFlagsDupPause = 0x30;    // the bits a forced break loses
// Both bits have to be set for a pause: 0x21 and 0x31 pass the test in PlanAndPut, 0x01 does not.
constexpr LONG kFlagsPauseMask = 0x21;
// In 100 ns units, so 10 ms; handed to the time corrector for live frames.
constexpr LONGLONG kLiveResetThreshold = 100000;
// About 29.97 frames per second, used to cut audio into frames when the output names no video
// rate.
constexpr double kAudioOnlyDefaultRate = 30000.0 / 1001.0;

DWORD PtrLow(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

bool AudValid(const VX_AUD_PROPS& p) { return AudPropsIsSpecified(&p, true); }
bool VidSpecified(const VX_VID_PROPS& p) { return VidPropsIsValid(&p, true); }
// The mask has to contain the break bit itself for this to hold. A frame with further bits of the
// mask set is not taken as a break.
bool IsBreak(LONG flags) { return (flags & eQvF_Dup) == eQvF_Break; }
// Stricter than IsBreak: 0x01 passes, while 0x11 and 0x21 keep an extra bit under the mask 0x31
// and fail.
bool IsPlainBreak(LONG flags) { return (flags & kFlagsBreakMask) == eQvF_Break; }
// Turns any flags into a plain break and leaves the other bits alone: 0x21 loses 0x20 and becomes
// 0x01, and 0x00 becomes 0x01 too.
LONG ForcedBreak(LONG flags) { return (flags & ~kFlagsDupPause) | eQvF_Break; }
bool AudFormatsEqual(const VX_AUD_PROPS& a, const VX_AUD_PROPS& b) {
  return a.nChannels == b.nChannels && a.nBitsPerSample == b.nBitsPerSample && a.nSamplesPerSec == b.nSamplesPerSec;
}
// Compares raw bytes, so a difference in any field, even one that does not touch the picture
// format, sends the frame past DirectUnchanged.
bool VidPropsEqual(const VX_VID_PROPS& a, const VX_VID_PROPS& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Descriptions for the statistics and the log.
std::u16string VideoText(const VX_VID_PROPS& in, const VX_VID_PROPS& out) {
  WCHAR a[256], b[256];
  return std::u16string(VidPropsToStr2(&in, a)) + u"->" + VidPropsToStr2(&out, b);
}
std::u16string AudioText(const VX_AUD_PROPS& in, const VX_AUD_PROPS& out) {
  WCHAR a[128], b[128];
  return std::u16string(VxFormatText::AudPropsToStr(&in, a)) + u"->" + VxFormatText::AudPropsToStr(&out, b);
}
// Returns an owning string, so the c_str() of the temporary in a trace call stays valid until that
// whole statement has ended.
std::u16string TimeText(LONGLONG t) {
  WCHAR text[64];
  return RefTimeToStr(t, text);
}
}  // namespace

// The state one MediaReceive_Active call shares between its steps.
struct CVxActiveCall {
  // Borrowed from the caller for the length of the call. MediaReceive_Active replaces null with an
  // empty string, so the steps can compare and print it without a test.
  LPCWSTR channel = nullptr;
  IUnknown* sender = nullptr;
  CComQIPtr<IQvFrame> frame;
  QV_FRAME_INFO info{};
  VX_AV_PROPS input{};
  VX_AV_PROPS output{};
  // Bit 1 stands for a changed video format, bit 2 for a changed audio format; 0 means neither.
  INT formatResult = 0;
  bool live = false;
  bool gpu = false;
  bool qvconverter = false;
  bool rateCorrection = false;
  // Playback rate from ActiveRateGet; ReadSettings replaces NaN and values close to zero by 1.0.
  // It can be negative.
  double rate = 1.0;
  double planRate = 1.0;  // the rate the slots are planned at: 1.0 where the reader applied the rate
  CComBSTR crop, mirror, rotate;
  // Frame durations in 100 ns units, filled by ReadSettings and so not usable before it: 25 frames
  // per second gives 400000.
  LONGLONG inDur = 0;
  LONGLONG outDur = 0;
  LONG flags() const { return info.mTime.eFFlags; }
};

// A rate of 0 would have no duration, so it counts as 29.97 frames per second, which is 333667
// units of 100 ns.
LONGLONG ActiveFrameDuration(double rate) { return rate == 0 ? 333667 : FrameDurationRound(rate, 0); }

// ---- CVxSameRatePlanner ----

INT CVxSameRatePlanner::CalcFrame_RC_Deq(const VX_TIME* time, const VX_AV_PROPS* input, const VX_AV_PROPS* output,
                                         VxActiveSlots& slots, bool, double, INT) {
  // Plans one slot per frame with the frame's own time, whatever the playback rate. The result 1
  // means that nothing was planned; PlanAndPut passes it on and ConvertPath then returns without
  // waiting.
  if (!time || !output) return 1;
  m_dblOutputRate = output->vidProps.dblRate;
  m_timeLast = *time;
  auto slot = std::make_unique<VxActiveSlot>();
  slot->timeOut = *time;
  slots.push_back(std::move(slot));
  return 0;
}

// ---- CActiveAVConverterCore ----

CActiveAVConverterCore::CActiveAVConverterCore() {
  // The flush, end and free events are manual-reset: they stay set for every waiter until reset.
  // m_evReady is auto-reset, so one signal lets one wait through. m_evFree starts set because no
  // picture is pending yet.
  m_evFlush = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_evEOS = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_evFree = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_evReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  InitializeCriticalSection(&m_csAudio);
  InitializeCriticalSection(&m_csStart);
  InitializeCriticalSection(&m_csFields);
  InitializeCriticalSection(&m_csRate);
  InitializeCriticalSection(&m_csVideo);
  InitializeCriticalSection(&m_csConvert);
  m_evNewVideo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_evConsumed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_pRatePlanner = CVxRatePlanner::Create();
  // The member must not stay null: PlanAndPut, RunThread and Close_Active call the planner without
  // testing it.
  if (!m_pRatePlanner) m_pRatePlanner = std::make_unique<CVxSameRatePlanner>();
}

// The thread has to be stopped first, since RunThread uses the locks, the events and the planner
// until its last step. Only then can the converter be closed and the locks and handles be
// destroyed.
CActiveAVConverterCore::~CActiveAVConverterCore() {
  VX_TRACE_AT(kSource, 0, "CActiveAVConverter::~CActiveAVConverter", u"CActiveAVConverter(%08X)::~CActiveAVConverter()\n",
              PtrLow(this));
  Close_Active();
  if (m_pConverter) {
    m_pConverter->Close();
    m_pConverter->Release();
  }
  DeleteCriticalSection(&m_csConvert);
  DeleteCriticalSection(&m_csVideo);
  DeleteCriticalSection(&m_csRate);
  DeleteCriticalSection(&m_csFields);
  DeleteCriticalSection(&m_csStart);
  DeleteCriticalSection(&m_csAudio);
  for (HANDLE h : {m_evFlush, m_evEOS, m_evFree, m_evReady, m_evNewVideo, m_evConsumed})
    if (h) CloseHandle(h);
}

// Takes both locks in the same order as PlanAndPut, so the planner is not exchanged while a frame
// is being planned or while the thread reads its output rate. Null installs the same-rate planner.
// Slots that are already queued stay queued.
void CActiveAVConverterCore::RatePlannerSet(std::unique_ptr<IVxRatePlanner> planner) {
  CAutoCS fields(&m_csFields);
  CAutoCS rate(&m_csRate);
  m_pRatePlanner = planner ? std::move(planner) : std::make_unique<CVxSameRatePlanner>();
}

// The order matters: once m_evReady is set, the thread may send and set m_evFree at once. A reset
// after that would wipe out its signal and leave the caller in ModeOneWait until a flush or stop.
void CActiveAVConverterCore::PictureReady() {
  ResetEvent(m_evFree);
  SetEvent(m_evReady);
}

// ---- statistics ----

void CActiveAVConverterCore::StatStr(LPCWSTR key, LPCWSTR value) {
  // Without a statistics node the value is dropped silently, so callers need no test of their own;
  // the other Stat methods do the same.
  XMLNodePtr stat = ActiveStatNode();
  if (!stat.IsEmpty()) XMLParse::PropsStringSet(stat, key, value, true, false);
}
void CActiveAVConverterCore::StatInt(LPCWSTR key, INT value) {
  XMLNodePtr stat = ActiveStatNode();
  if (!stat.IsEmpty()) XMLParse::PropsIntSet(stat, key, &value, true, false);
}
void CActiveAVConverterCore::StatDouble(LPCWSTR key, double value) {
  XMLNodePtr stat = ActiveStatNode();
  if (!stat.IsEmpty()) XMLParse::PropsDoubleSet(stat, key, &value, true, false);
}
void CActiveAVConverterCore::StatRemove(LPCWSTR key) {
  XMLNodePtr stat = ActiveStatNode();
  if (!stat.IsEmpty()) XMLParse::PropsRemove(stat, key);
}
void CActiveAVConverterCore::StatCount(LPCWSTR key) {
  XMLNodePtr stat = ActiveStatNode();
  if (!stat.IsEmpty()) XMLParse::StatSetByPath(stat.Peek(), key, 1);
}
// From 100 ns units to milliseconds: a duration of 400000 is shown as 40. The callers in this code
// hold m_csAudio, as the buffer is read here.
void CActiveAVConverterCore::StatAudioBuffer() { StatDouble(u"audio.buffer_msec", m_audBuffer.AudioBufferDuration() / 10000.0); }

// ---- entry ----

HRESULT CActiveAVConverterCore::MediaReceive_Active(LPCWSTR channel, IUnknown* sender, IUnknown* frame) {
  if (!frame) return E_INVALIDARG;
  VX_ASSERT_AT(kSource, sender);
  CVxActiveCall call;
  call.channel = channel ? channel : u"";
  call.sender = sender;
  call.frame = frame;
  ReadFrame(call);
  if (ActiveIsFileObject()) LiveRetime(call);
  // The exchange reads and clears the mark in one step, so one mark flags one frame. It comes
  // after LiveRetime, which replaces the whole time, flags included.
  if (m_bMarkSkipped.exchange(false)) {
    call.info.mTime.eFFlags = static_cast<eVxFrameFlags>(call.flags() | eQvF_SkippedFrame);
    if (call.frame) call.frame->QvTimeSet(&call.info.mTime);
  }
  // Has to run before ActiveFormatUpdate, which gets a pointer to the input properties, so that
  // the test sees the rate the frame declared. The mode it checks is still the one left by the
  // previous frame, as ReadSettings runs later.
  call.rateCorrection = RateCorrectionTest(call);
  ActiveFormatUpdate(&call.input, &call.output, &call.formatResult);
  if (call.frame) call.frame->QvAVPropsSet(&call.input, nullptr);

  // A poll without waiting. A frame that arrives during a flush is dropped and reported as
  // success, but its format has already been taken into account above.
  if (WaitForSingleObject(m_evFlush, 0) == WAIT_OBJECT_0) {
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
                u"WARNING !!! CActiveAVConverter(%08X)::MediaReceive(Time:%s..%s (%s) F:%04X V:%ws->%ws (%d) A:%ws->%ws (%d) "
                u"Ch:%ws) - FLUSHING NOW\n",
                PtrLow(this), TimeText(call.info.mTime.rtStartTime).c_str(), TimeText(call.info.mTime.rtEndTime).c_str(),
                TimeText(call.info.mTime.rtEndTime - call.info.mTime.rtStartTime).c_str(), call.flags(),
                VideoText(call.input.vidProps, call.output.vidProps).c_str(), u"", call.formatResult & 1,
                AudioText(call.input.audProps, call.output.audProps).c_str(), u"", (call.formatResult & 2) >> 1,
                call.channel);
    return 0;
  }
  // Placed after the flush test, so dropped frames do not count towards the input rate.
  m_avgInput.OnTime();
  WCHAR text[256];
  StatStr(u"avg_input", m_avgInput.StatStr(text, true));
  StatDouble(u"fps_input", m_avgInput.RateFromAverage());
  // A break starts a new stretch of the stream, so an end of stream signalled earlier no longer
  // applies to the thread's wait.
  if (call.flags() & eQvF_Break) ResetEvent(m_evEOS);
  ReadSettings(call);
  try {
    return NeedsConversion(call) ? ConvertPath(call) : DirectPath(call);
  } catch (HRESULT hr) {  // a copy of the channel name could not be made
    return hr;
  }
}

void CActiveAVConverterCore::ReadFrame(CVxActiveCall& call) {
  FrameAVPropsGet(&call.info, call.frame);
  call.input = call.info.avProps;
  call.live = (call.flags() & eQvF_Live) != 0;
  // Only the low 12 bits mark a frame as a GPU frame: 0x1000 gives false, 0x1001 gives true. Such
  // frames are neither retimed nor converted here.
  call.gpu = call.input.vidProps.eGPUFlags != 0 && (call.input.vidProps.eGPUFlags & 0xFFF) != 0;
  call.qvconverter = XMLParse::PropsBoolGet(ActiveProps(), u"object::qvconverter.enabled", 0) != 0;
}

// Gives live frames a corrected time and writes it back to the frame. The corrected time replaces
// the old flags as well, so a plain break is noted in m_bMarkBreak first and put on a frame again
// when the direct path sends it.
void CActiveAVConverterCore::LiveRetime(CVxActiveCall& call) {
  if (!call.live || call.qvconverter || call.gpu) return;
  if (IsPlainBreak(call.flags())) m_bMarkBreak = true;
  VX_TIME retimed{};
  m_timeCorrector.CalcTimeEx(&retimed, &call.input.vidProps, &call.info.mTime, kLiveResetThreshold);
  call.info.mTime = retimed;
  if (call.frame) call.frame->QvTimeSet(&call.info.mTime);
}

// Compares the rate implied by the frame's length with the declared one. A length of 400000 means
// 25 frames per second; against a declared 50 the gap is over 1.0 and correction starts. The
// channel name is then stored in the settings, so that later frames of that channel keep the
// correction even when their own gap is small.
bool CActiveAVConverterCore::RateCorrectionTest(CVxActiveCall& call) {
  LONGLONG duration = call.info.mTime.rtEndTime - call.info.mTime.rtStartTime;
  // Lengths up to 1 ms say nothing useful about a rate and are left out, which also rules out a
  // division by zero below.
  if (call.live || duration <= 10000 || m_nActiveMode.load() == eVxAM_Caller || call.qvconverter || call.gpu)
    return false;
  const LONGLONG raw = duration;
  FrameDurationSnap(&duration);
  const double measured = static_cast<double>(VX_TIME_SECOND) / static_cast<double>(duration);
  const double declared = call.input.vidProps.dblRate;
  XMLNodePtr props = ActiveProps();
  const std::u16string start = TimeText(call.info.mTime.rtStartTime);
  const std::u16string length = TimeText(raw);
  constexpr LPCWSTR kForce = u"object::active_frc.force";
  if (std::fabs(measured - declared) > 1.0) {
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
                u"ENABLE Rate correction(%ws):%.3f->%.3f (Frame:%ws(%ws))", call.channel, declared, measured,
                start.c_str(), length.c_str());
    XMLParse::PropsStringSet(props, kForce, call.channel, true, false);
    return true;
  }
  // The value "true" keeps the correction on for all channels, a channel name only for that
  // channel.
  if (PropsTextEqualI(props.Peek(), kForce, u"true") || PropsTextEqualI(props.Peek(), kForce, call.channel)) {
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
                u"KEEP Rate correction(%ws):%.3f->%.3f (Frame:%ws(%ws))", call.channel, declared, measured,
                start.c_str(), length.c_str());
    return true;
  }
  // Reached when the stored name belongs to another channel and this frame's length fits its
  // declared rate: the setting is removed so that the new channel does not inherit it.
  if (XMLParse::PropsAttrHas(props.Peek(), kForce)) {
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
                u"DISABLE Rate correction(%ws):%.3f->%.3f (Frame:%ws(%ws))", call.channel, declared, measured,
                start.c_str(), length.c_str());
    XMLParse::PropsRemove(props, kForce);
  }
  return false;
}

void CActiveAVConverterCore::ReadSettings(CVxActiveCall& call) {
  double rate = ActiveRateGet();
  // Later code divides by and compares against the rate, so a stopped or unknown rate is treated
  // as normal speed.
  if (std::isnan(rate) || std::fabs(rate) < 0.01) rate = 1.0;
  call.rate = rate;
  double applied = 0;
  // With a playback rate of 2.0 and a reader that already applied 2.0, the slots are planned at
  // 1.0; planning at 2.0 would speed the picture up twice. If the reader reports no rate or a
  // different one, the full rate is planned.
  call.planRate = FrameReaderRateGet(call.frame, &applied) && std::fabs(applied - rate) < 0.01 ? 1.0 : rate;
  XMLNodePtr props = ActiveProps();
  XMLParse::PropsGetStr(props, u"object::crop", call.crop);
  XMLParse::PropsGetStr(props, u"object::mirror", call.mirror);
  XMLParse::PropsGetStr(props, u"object::rotate", call.rotate);
  // Stored in the member because the converter thread reads the mode too, once in each cycle.
  m_nActiveMode.store(XMLParse::PropsIntGet(props, u"active_frc", eVxAM_Caller));
  // Taken after ActiveFormatUpdate, so that both durations belong to the final formats.
  call.inDur = ActiveFrameDuration(call.input.vidProps.dblRate);
  call.outDur = ActiveFrameDuration(call.output.vidProps.dblRate);
}

// Tells whether the picture has to go through the slots. Frames without a specified picture, with
// disabled output video, on the GPU or under qvconverter go the direct way, even when one of the
// other conditions holds.
bool CActiveAVConverterCore::NeedsConversion(const CVxActiveCall& call) const {
  if (!VidSpecified(call.input.vidProps) || call.output.vidProps.eVideoFormat == eVxVF_Disabled || call.qvconverter ||
      call.gpu)
    return false;
  // Only "right" and "left" count as a rotation, in any letter case. The null test comes first
  // because _wcsicmp must not be given a null string.
  const bool rotate = call.rotate.m_str && (_wcsicmp(call.rotate, u"right") == 0 || _wcsicmp(call.rotate, u"left") == 0);
  // A timer mode converts input that is not locked even if the format stays the same, since the
  // thread then sets the pace. A playback rate other than 1.0 counts only for frames that are not
  // live.
  return call.rateCorrection || (call.formatResult & 1) || call.crop.Length() > 0 || call.mirror.Length() > 0 || rotate ||
         (m_nActiveMode.load() >= eVxAM_Timer && call.input.bLocked == 0) || (call.rate != 1.0 && !call.live);
}

// ---- conversion path ----

HRESULT CActiveAVConverterCore::ConvertPath(CVxActiveCall& call) {
  const std::u16string video = VideoText(call.input.vidProps, call.output.vidProps);
  StatStr(u"active_frc.video", video.c_str());
  StatStr(u"active_frc.audio", AudioText(call.input.audProps, call.output.audProps).c_str());
  // The wait for a break after a flush applies to the direct path only; here frames are taken
  // straight away.
  m_bWaitBreak.store(0);
  INT mode = m_nActiveMode.load();
  // For live input the lock state picks between the two thread modes: locked input uses
  // eVxAM_Thread, where the caller waits for each picture, and unlocked input uses eVxAM_Timer.
  // The choice is stored so that the thread and the later steps of this call see the same mode.
  if (call.live) {
    if (mode == eVxAM_Timer && call.input.bLocked) mode = eVxAM_Thread;
    else if (mode == eVxAM_Thread && !call.input.bLocked) mode = eVxAM_Timer;
    m_nActiveMode.store(mode);
  }
  StatInt(u"active_frc", mode);
  VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
              u"CActiveAVConverter(%08X)::MediaReceive(%ws) [FRC-A] NEED CONVERT:%ws\n", PtrLow(this), call.channel,
              video.c_str());
  // Mode 0 sends on this thread: a converter thread beside it would send every slot twice.
  if (mode > eVxAM_Caller) ThreadStart();
  // Comes before the picture, so that the audio is in the buffer by the time a slot can be sent.
  // It also sees the frame's own flags, before a break is forced on below.
  AudioPut(call);

  // Set when a frame without a picture was put, or when the direct path left a break unsent: this
  // frame then carries the break.
  if (m_bBreakNext) {
    call.info.mTime.eFFlags = static_cast<eVxFrameFlags>(ForcedBreak(call.flags()));
    m_bBreakNext = false;
  }
  m_deqANC.Put(call.frame);
  // Mode 0 has no thread to wake, as it sends in SlotsPut on this thread.
  if ((call.flags() & eQvF_Break) && mode > eVxAM_Caller) m_theThread.WakeThread();

  // The clock handed to PutVideo_I: how late this frame is against the output.
  LONGLONG t = m_clkOut.TimeGet() - call.inDur;
  if (mode >= eVxAM_Timer)
    t = std::min(t, -call.inDur / 2);
  else
    t = -VX_TIME_SECOND;
  VzUzaro clock;
  clock.TimeSet(t);
  VzUzaro* handed = mode == eVxAM_Caller ? nullptr : &clock;
  // Starts the measurement for the next frame and so must come after the reading above.
  m_clkOut.TimeSet(-call.inDur);

  HRESULT hr;
  if (call.info.cbVideo <= 4) {
    hr = PutWithoutPicture(call, handed);
  } else {
    hr = PlanAndPut(call, handed);
    if (hr > 0) return hr;  // no slot planned: no wait
  }
  // Without a thread (it could not be started) nobody would release the wait.
  if (mode == eVxAM_Thread && m_theThread.ThreadState() != eVxTS_None) ModeOneWait();
  return hr;
}

void CActiveAVConverterCore::ThreadStart() {
  // Held for the whole start, as in Close_Active, so that a start and a stop cannot overlap and no
  // second thread is started.
  CAutoCS start(&m_csStart);
  const bool running = m_theThread.ThreadState() != eVxTS_None;
  if (running) return;
  {
    CAutoCS fields(&m_csFields);
    // Close_Active sets m_evReady to wake the old thread, and that signal may be left over. All
    // events get their starting state before the thread exists, or its first wait could end on an
    // old signal.
    ResetEvent(m_evReady);
    SetEvent(m_evFree);
    ResetEvent(m_evFlush);
    ResetEvent(m_evEOS);
    {
      CAutoCS audio(&m_csAudio);
      AudioCalcReset();
      m_audCalcSend.Reset();
    }
    m_clkOut.TimeSet(-333667);
    // Forgets the last compared picture, so that the first frame after a start is not taken for a
    // repeat of one from before.
    m_frameComparer.Clear();
  }
  // The first cycle must not wait for a break frame: a stream that turns to conversion in its
  // middle would never be sent otherwise.
  if (SUCCEEDED(m_theThread.StartThread(this))) m_theThread.WakeThread();
}

void CActiveAVConverterCore::AudioPut(CVxActiveCall& call) {
  CAutoCS lock(&m_csAudio);
  const VX_AUD_PROPS& out = call.output.audProps;
  // Frames without usable audio, or with fewer than 4 bytes of it, only set or clear the buffer.
  // The gap is remembered, so that the next frame with audio goes through AudioDropCorrection.
  if (!(call.info.lpAudio && call.info.cbAudio >= 4 && AudValid(call.input.audProps) && out.nChannels >= 0)) {
    if (AudValid(out) || out.nChannels < 0)
      m_audBuffer.FormatSet(&out);
    else
      m_audBuffer.Clear(false);
    m_bAudioGap = true;
    StatDouble(u"audio.buffer_msec", 0.0);
    return;
  }
  const bool audioBreak = IsBreak(call.flags()) && !call.live;
  // With variable rate on, the audio follows the planned playback rate; the sign is dropped and
  // the value kept between 0.05 and 8.0. It uses planRate, so audio from a reader that already
  // applied the rate is not sped up again.
  double v = 1.0;
  if (XMLParse::PropsBoolGet(ActiveProps(), u"object::audio.variable_rate", 0))
    v = std::clamp(std::fabs(call.planRate), 0.05, 8.0);
  // Audio beyond what a few frames need is thrown away whole.
  VX_AUD_PROPS inRate = call.input.audProps;
  // Room for three input frames at the playback rate, but at least two output frames. For 25 to 25
  // frames per second this is 1200000, or 120 ms: 5760 samples at 48 kHz, 5792 with the reserve.
  // At double rate the three frames shrink to 60 ms and the two output frames, 80 ms, decide.
  const LONGLONG span = std::max<LONGLONG>(VxRound(3.0 * static_cast<double>(call.inDur) / v), 2 * call.outDur);
  const LONG limit = static_cast<LONG>(AudTimeToSamples(&inRate, span)) + 32;
  const LONG buffered = m_audBuffer.SamplesGet();
  if (buffered > limit) {
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
                u"CActiveAVConverter(%08X)::MediaReceive(%ws) [FRC-A AUD] [AUDIO-OVEFLOW] Size:%d(%ws) Max:%d(%ws) \n",
                PtrLow(this), call.channel, buffered, TimeText(m_audBuffer.DurationGet()).c_str(), limit,
                TimeText(span).c_str());
    m_audBuffer.RemoveAudio(-1);
    StatCount(u"audio.overflow");
  }
  if (audioBreak) {
    const LONG previous = m_audBuffer.FirstTimeGet();
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
                u"CActiveAVConverter(%08X)::MediaReceive(%ws) [FRC-A AUD] [AUDIO-BREAK] PUT BREAK Pos:%d (%ws) PREV BREAK:%d\n",
                PtrLow(this), call.channel, m_audBuffer.SamplesGet(), TimeText(call.info.mTime.rtStartTime).c_str(),
                previous);
    // Set before this frame's samples go in, so that the mark stands between the old audio and the
    // new.
    m_audBuffer.SyncMarkSet();
  }
  VX_AUD_PROPS effective = call.input.audProps;
  // Samples declared at a higher rate play for a shorter time: 48000 at double speed becomes
  // 96000, so one second of input fills half a second of output.
  effective.nSamplesPerSec = static_cast<LONG>(VxRound(effective.nSamplesPerSec * v));
  // Any silence has to go in ahead of this frame's own samples, as it stands for the time before
  // them.
  if (m_bAudioGap || IsBreak(call.flags())) AudioDropCorrection(call, effective);
  m_bAudioGap = false;
  m_audBuffer.FormatSet(&out);
  m_audBuffer.PutAudio(&effective, reinterpret_cast<const void*>(static_cast<uintptr_t>(call.info.lpAudio)),
                       static_cast<LONG>(call.info.cbAudio));
  VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
              u"CActiveAVConverter(%08X)::MediaReceive(%ws) [FRC-A AUD] - PUT Put Audio:%d(%d bytes) Break:%d Buffer:%d (max:%d)\n",
              PtrLow(this), call.channel, AudBytesToBlocks(&effective, static_cast<LONG>(call.info.cbAudio)),
              static_cast<LONG>(call.info.cbAudio), audioBreak ? 1 : 0, m_audBuffer.SamplesGet(), limit);
  StatAudioBuffer();
}

// Silence for the audio that a gap or a break left out, when the picture runs longer than the
// input frames' audio.
void CActiveAVConverterCore::AudioDropCorrection(CVxActiveCall& call, const VX_AUD_PROPS& effective) {
  // Pairs of rates on either side of 35 are compared as if one input frame matched two output
  // frames or the reverse. For 50 to 25, the input length doubles to 400000 and equals the output
  // length, so nothing is added.
  LONGLONG inDur = call.inDur;
  LONGLONG outDur = call.outDur;
  const double inRate = call.input.vidProps.dblRate;
  const double outRate = call.output.vidProps.dblRate;
  if (inRate > 35 && outRate < 35)
    inDur *= 2;
  else if (inRate < 35 && outRate > 35)
    outDur *= 2;
  if (outDur <= inDur) return;
  // From 30 to 25 frames per second the lengths are 333333 and 400000, a gap above 1 ms, so half
  // an output frame, 20 ms, is added. From 30 to 29.97 the gap is only 334, and a whole output
  // frame is added.
  const LONGLONG silence = outDur - inDur >= 10000 ? outDur / 2 : outDur;
  const LONG bytes = static_cast<LONG>(AudTimeToBytes(&effective, silence));
  VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
              u"Audio DROP correction Video:%.3f (%ws)->%.3f (%ws) ADD SILENCE %ws (%d bytes)", inRate,
              TimeText(inDur).c_str(), outRate, TimeText(outDur).c_str(), TimeText(silence).c_str(), bytes);
  StatCount(u"audio.drop_correction");
  m_audBuffer.FormatSet(&call.output.audProps);
  // No data pointer is passed: the byte count alone says how much silence to add. It was worked
  // out from the effective rate, so the silence follows a variable playback rate as well.
  m_audBuffer.PutAudio(&effective, nullptr, bytes);
}

// Puts a break without a picture or slot, and in mode 0 sends it right away. m_bBreakNext makes
// the next frame start with a break too, because the picture was interrupted.
HRESULT CActiveAVConverterCore::PutWithoutPicture(CVxActiveCall& call, VzUzaro* clock) {
  VX_TIME time = call.info.mTime;
  time.eFFlags = static_cast<eVxFrameFlags>(ForcedBreak(time.eFFlags));
  HRESULT hr = PutVideo_I(&time, &call.input.vidProps, &call.output, nullptr, clock);
  if (m_nActiveMode.load() == eVxAM_Caller) hr = SendMedia_I(false, false, nullptr);
  m_bBreakNext = true;
  return hr;
}

HRESULT CActiveAVConverterCore::PlanAndPut(CVxActiveCall& call, VzUzaro* clock) {
  m_avgConvert.m_clock.TimeFromMark(true);
  // The slots are moved here under the field lock and put after it is released, so the slow
  // PutVideo_I calls do not hold up a flush or a stop.
  VxActiveSlots local;
  {
    CAutoCS fields(&m_csFields);
    // Between two calls the queue holds nothing, or one slot with its first field that waits for
    // the next frame.
    VX_ASSERT_TEXT_AT(kSource,
                      m_deqFields.empty() || (m_deqFields.size() == 1 && m_deqFields[0]->nFieldType == eVxST_WaitsSecondField),
                      "m_deqFields.size() == 0 || (m_deqFields.size() == 1 && m_deqFields[0].nFieldType == -2)");
    // A paused frame is planned at normal speed, but the direction still comes from the sign of
    // planRate.
    const bool pause = (call.flags() & kFlagsPauseMask) == kFlagsPauseMask;
    INT planned;
    {
      CAutoCS rate(&m_csRate);
      planned = m_pRatePlanner->CalcFrame_RC_Deq(&call.info.mTime, &call.input, &call.output, m_deqFields,
                                                  call.planRate > 0, pause ? 1.0 : call.planRate, 2);
    }
    if (planned != 0) {
      m_avgConvert.OnTime();
      return planned;
    }
    VX_ASSERT_TEXT_AT(kSource, m_deqFields.size() < 16, "m_deqFields.size() < 16");
    SlotsTake(call, local);
  }
  const HRESULT hr = SlotsPut(call, local, clock);
  m_avgConvert.OnTime();
  WCHAR text[256];
  StatStr(u"video.convert_frame", m_avgConvert.StatStr(text, true));
  return hr;
}

// Under the field lock: gives this frame to the planned slots and moves them to `local`; a slot
// that waits for its second field stays queued.
void CActiveAVConverterCore::SlotsTake(CVxActiveCall& call, VxActiveSlots& local) {
  if (!IsBreak(call.flags()) && !m_deqFields.empty()) {
    VX_TIME& front = m_deqFields.front()->timeOut;
    // When the planned slot starts within 1 ms (10000 units) of a frame that is not a break, the
    // slot loses its break flag. A slot further away keeps it.
    if ((front.eFFlags & eQvF_Break) && std::llabs(front.rtStartTime - call.info.mTime.rtStartTime) <= 10000)
      front.eFFlags = static_cast<eVxFrameFlags>(front.eFFlags & ~eQvF_Break);
  }
  const XMLNodePtr props = ActiveProps();
  // Asked once before the loop, so all slots of this frame share the answer. When the picture
  // repeats, the slots get no source frame.
  const bool same = m_frameComparer.IsSameFrame(call.frame, &call.output, props.Peek());
  while (!m_deqFields.empty()) {
    VxActiveSlot* front = m_deqFields.front().get();
    // The last slot has only its first field. It keeps this frame and stays queued, and the next
    // call to SlotsTake supplies the second field.
    if (local.empty() && m_deqFields.size() == 1 && front->nFieldType == eVxST_WaitsSecondField) {
      front->cpFrameSrcF1 = call.frame;
      return;
    }
    // The slot moved just before holds the previous frame as its first field, and this frame
    // becomes its second. The front slot served only to mark that field, so it is dropped by the
    // pop below. For example, two waiting slots in the queue yield one slot with both fields.
    if (!local.empty() && local.back()->nFieldType == eVxST_WaitsSecondField) {
      VX_ASSERT_TEXT_AT(kSource, front->nFieldType == eVxST_WaitsSecondField && local.back()->cpFrameSrcF1,
                        "m_deqFields[0].nFieldType == -2 && deqFields.back().cpFrameSrcF1");
      local.back()->cpFrameSrcF2 = call.frame;
      local.back()->nFieldType = eVxST_BothFields;
    } else {
      // A slot left over from the previous call already has its first field and must keep it.
      if (!front->cpFrameSrcF1 && !same) front->cpFrameSrcF1 = call.frame;
      front->vidPropsSrc = call.input.vidProps;
      front->timeSrc = call.info.mTime;
      front->bsChannel = call.channel;
      // The name is at least an empty string, so an empty copy means that the allocation failed.
      // The exception leaves through the locks' destructors and is turned into a result in
      // MediaReceive_Active.
      if (!front->bsChannel && call.channel) throw static_cast<HRESULT>(E_OUTOFMEMORY);
      front->cpSender = call.sender;
      local.push_back(std::move(m_deqFields.front()));
    }
    m_deqFields.pop_front();
  }
}

// Puts the slots in order. Only running out of memory ends the loop; after any other failure the
// next slot is still tried. In mode 0 each slot is sent right after it is put, and the result is
// that of the last send; in the thread modes it is S_OK.
HRESULT CActiveAVConverterCore::SlotsPut(CVxActiveCall& call, VxActiveSlots& local, VzUzaro* clock) {
  HRESULT result = S_OK;
  INT previous = -1;
  for (auto& slot : local) {
    // A slot of the same field type as the one before comes from the same source, so only its time
    // is passed on. With types A, A, B the second call gets no slot and the third gets one.
    const bool reuse = slot->nFieldType == previous;
    const HRESULT hr = PutVideo_I(&slot->timeOut, &call.input.vidProps, &call.output, reuse ? nullptr : slot.get(), clock);
    if (!reuse && FAILED(hr)) {
      VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active", u"RESET COMPARER AS PutVideo_I(%ws) FAILED hr=%08X",
                  call.channel, hr);
      // The failed picture was already remembered as the last one. Unless it is forgotten, an
      // identical next frame would be taken as a repeat of something that was not put.
      m_frameComparer.Clear();
    }
    previous = slot->nFieldType;
    if (hr == E_OUTOFMEMORY) return hr;
    if (m_nActiveMode.load() == eVxAM_Caller) result = SendMedia_I(false, false, nullptr);
  }
  return result;
}

void CActiveAVConverterCore::ModeOneWait() {
  // Blocks the caller until the thread has taken the picture. A flush or the stop event ends the
  // wait as well; without a stop event only two handles are passed, because a null handle would
  // make the wait fail.
  HANDLE handles[3] = {m_evFlush, m_evFree, ActiveStopEvent()};
  WaitForMultipleObjects(handles[2] ? 3 : 2, handles, FALSE, INFINITE);
}

// ---- direct path ----

HRESULT CActiveAVConverterCore::DirectPath(CVxActiveCall& call) {
  VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaReceive_Active",
              u"CActiveAVConverter(%08X)::MediaReceive(%ws) [FRC-A] SEND DIRECT:%ws\n", PtrLow(this), call.channel,
              VideoText(call.input.vidProps, call.output.vidProps).c_str());
  // True only on the step from conversion to direct sending, where the buffered audio belongs to
  // slots that are gone. Otherwise the buffer must be kept, since DirectAudioOnly gathers audio in
  // it over several frames.
  if (Close_Active()) {
    CAutoCS lock(&m_csAudio);
    m_audBuffer.Clear(false);
  }
  StatRemove(u"active_frc.video");
  if (IsPlainBreak(call.flags())) {
    m_bWaitBreak.store(0);
    // After a flush, frames that are not live are dropped until a plain break arrives; that break
    // ends the wait and is marked for the frame to be sent.
    m_bBreakNext = true;
  } else if (m_bWaitBreak.load() && !call.live) {
    return 0;
  }
  HRESULT hr;
  const bool audioOnly = !VidSpecified(call.input.vidProps) && call.info.cbAudio > 4 && AudValid(call.input.audProps) &&
                         call.output.audProps.nChannels >= 0;
  if (call.formatResult == 0 && VidPropsEqual(call.input.vidProps, call.output.vidProps))
    hr = DirectUnchanged(call);
  else if (audioOnly)
    hr = DirectAudioOnly(call);
  else
    hr = DirectAudioConvert(call);
  for (LPCWSTR key : {u"video.convert_frame", u"video.convert_field", u"video.flushed", u"video.skipped"}) StatRemove(key);
  return hr;
}

HRESULT CActiveAVConverterCore::DirectUnchanged(CVxActiveCall& call) {
  if (m_bMarkBreak) {
    Frame_FlagsAdd(call.frame, eQvF_Break);
    m_bMarkBreak = false;
  }
  const HRESULT hr = MediaSend_I(call.channel, call.sender, call.frame);
  if (FAILED(hr)) return hr;
  StatRemove(u"active_frc.audio");
  StatStr(u"active_frc", u"no_conversion");
  // Cleared only after a successful send: if sending fails, the mark stays for a later frame.
  m_bBreakNext = false;
  CAutoCS lock(&m_csAudio);
  AudioCalcReset();
  return hr;
}

// The break a marked frame gets when it is sent.
void CActiveAVConverterCore::BreakMarkTake(VX_TIME* time) {
  // Both marks are used up by one break, so a break noted twice is not sent twice.
  if (!m_bBreakNext && !m_bMarkBreak) return;
  time->eFFlags = static_cast<eVxFrameFlags>(ForcedBreak(time->eFFlags));
  m_bBreakNext = false;
  m_bMarkBreak = false;
}

// Regroups audio that comes without a picture into frames of the output rate. One input frame can
// give none, one or several output frames; what is left waits in the buffer for the next call.
HRESULT CActiveAVConverterCore::DirectAudioOnly(CVxActiveCall& call) {
  StatStr(u"active_frc", u"audio_only_convert");
  StatStr(u"active_frc.audio", AudioText(call.input.audProps, call.output.audProps).c_str());
  const VX_AUD_PROPS& out = call.output.audProps;
  const double rate = call.output.vidProps.dblRate != 0 ? call.output.vidProps.dblRate : kAudioOnlyDefaultRate;
  LONGLONG start;
  LONG bytes = 0;
  LONG available;
  {
    CAutoCS lock(&m_csAudio);
    // The audio still buffered lies before this frame, so the output starts earlier by its length.
    // It must be read before the new samples go in: with 10 ms buffered and a frame at 1.000 s,
    // the first output frame starts at 0.990 s.
    start = call.info.mTime.rtStartTime - m_audBuffer.DurationGet();
    m_audBuffer.FormatSet(&out);
    m_audBuffer.PutAudio(&call.input.audProps, reinterpret_cast<const void*>(static_cast<uintptr_t>(call.info.lpAudio)),
                         static_cast<LONG>(call.info.cbAudio));
    // Kept between calls, so that a frame still being filled keeps its size. At 48 kHz and 29.97
    // frames per second a frame holds about 1601.6 samples, so the size has to be asked for again
    // after each frame.
    if (m_nAudioOnlySamples <= 0) m_audCalc.BytesForRate(&out, rate, &m_nAudioOnlySamples);
    bytes = static_cast<LONG>(AudSamplesToBytes(&out, m_nAudioOnlySamples));
    available = m_audBuffer.BytesGet();
  }
  HRESULT hr = S_OK;
  // The test for zero keeps the loop from running forever when the output format yields no frame
  // size.
  while (bytes > 0 && available >= bytes) {
    CComPtr<IQvFrame> cpFrameOut;
    if (call.formatResult & 1)
      FrameCreateFromProps(&call.output.vidProps, &cpFrameOut);
    else
      FrameCreateFromMem(nullptr, 0, 0, reinterpret_cast<IUnknown**>(&cpFrameOut));
    if (VX_ASSERT_TEXT_AT(kSource, cpFrameOut != nullptr, "cpFrameOut") != 1) return E_OUTOFMEMORY;
    VX_TIME time = call.info.mTime;
    time.rtStartTime = start;
    time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags & ~eQvF_Break);  // only a marked frame breaks
    {
      // Released again before MediaSend_I, so the audio lock is not held while the frame is
      // delivered.
      CAutoCS lock(&m_csAudio);
      const LONG samples = AudBytesToBlocks(&out, bytes);
      m_audBuffer.FrameAudioGet(cpFrameOut, &out, samples, true);
      // The end comes from the samples taken, not from the nominal rate, and becomes the next
      // start, so the frames follow each other without gaps or overlap.
      time.rtEndTime = start + AudSamplesToTime(&out, samples);
      StatAudioBuffer();
      m_audCalc.BytesForRate(&out, rate, &m_nAudioOnlySamples);
      bytes = static_cast<LONG>(AudSamplesToBytes(&out, m_nAudioOnlySamples));
      available = m_audBuffer.BytesGet();
    }
    BreakMarkTake(&time);
    VX_AV_PROPS props = call.output;
    props.ancData = call.input.ancData;
    cpFrameOut->QvAVPropsSet(&props, CComBSTR(u"override"));
    cpFrameOut->QvTimeSet(&time);
    hr = MediaSend_I(call.channel, call.sender, cpFrameOut);
    if (FAILED(hr)) return hr;
    start = time.rtEndTime;
  }
  return hr;
}

HRESULT CActiveAVConverterCore::DirectAudioConvert(CVxActiveCall& call) {
  StatStr(u"active_frc", u"audio_convert");
  StatStr(u"active_frc.audio", AudioText(call.input.audProps, call.output.audProps).c_str());
  CComPtr<IQvFrame> frame = call.frame;
  // The output wants a picture and the input has none: a new frame in the output format takes over
  // the input's time. In all other cases the incoming frame itself is changed and sent.
  if (!VidSpecified(call.input.vidProps) && VidSpecified(call.output.vidProps)) {
    frame.Release();
    const HRESULT hr = FrameCreateFromProps(&call.output.vidProps, &frame);
    if (FAILED(hr)) return hr;
    frame->QvTimeSet(&call.info.mTime);
  }
  m_bBreakNext = false;
  const VX_AUD_PROPS& out = call.output.audProps;
  VX_AV_PROPS props = call.output;
  const bool validIn = AudValid(call.input.audProps);
  bool silenced = false;
  {
    CAutoCS lock(&m_csAudio);
    // A valid format without any bytes gets silence for the frame's length. Audio already in the
    // output format, or an output with a negative channel count, matches none of the branches and
    // stays as it is.
    if (validIn && out.nChannels >= 0 && call.info.cbAudio == 0) {
      const LONG silence = m_audCalc.BytesForFrame(&out, &call.info.mTime);
      frame->QvAudioSet(const_cast<VX_AUD_PROPS*>(&out), silence, 0);
      silenced = silence > 0;
      StatRemove(u"audio.buffer_msec");
      m_audBuffer.Clear(false);
      props.ancData = VX_ANC_DATA{};
    } else if (validIn && out.nChannels >= 0 && !AudFormatsEqual(call.input.audProps, out)) {
      m_audBuffer.FormatSet(&out);
      m_audBuffer.PutAudio(&call.input.audProps, reinterpret_cast<const void*>(static_cast<uintptr_t>(call.info.lpAudio)),
                           static_cast<LONG>(call.info.cbAudio));
      StatAudioBuffer();
      // Takes everything the buffer holds, so the converted audio leaves with its own frame.
      m_audBuffer.FrameAudioGet(frame, &out, m_audBuffer.SamplesGet(), true);
      props.ancData = call.input.ancData;
    } else if (!validIn) {
      AudioCalcReset();
      m_audBuffer.Clear(false);
      StatRemove(u"audio.buffer_msec");
      frame->QvAudioSet(nullptr, 0, 0);
      props.ancData = VX_ANC_DATA{};
    }
  }
  // The frame keeps its own picture and the audio it now carries.
  VX_AV_PROPS current{};
  LONG samples = 0;
  frame->QvAVPropsGet(&current, &samples);
  props.vidProps = current.vidProps;
  props.audProps = current.audProps;
  props.vidProps.nRowBytes = 0;
  frame->QvAVPropsSet(&props, nullptr);
  if (silenced) FrameVuMetersRecalc(frame);  // the silence's own loudness record
  VX_TIME time = FrameTimeGet(frame, nullptr, 25.0);
  if (m_bBreakNext || m_bMarkBreak) {
    BreakMarkTake(&time);
    frame->QvTimeSet(&time);
  }
  return MediaSend_I(call.channel, call.sender, frame);
}

// The calculator and the kept frame size belong together: with the size at 0, DirectAudioOnly asks
// for a new one. Its callers hold m_csAudio.
void CActiveAVConverterCore::AudioCalcReset() {
  m_audCalc.Reset();
  m_nAudioOnlySamples = 0;
}

// ---- stop and flush ----

bool CActiveAVConverterCore::Close_Active() {
  // Empties the queue, ends the thread if it runs, and returns whether it was running. The thread
  // ends with ThreadCleanUp, which needs m_csFields, so that lock is released before StopThread;
  // waiting with it held would deadlock.
  CAutoCS start(&m_csStart);
  const bool running = m_theThread.ThreadState() != eVxTS_None;
  {
    CAutoCS fields(&m_csFields);
    m_deqFields.clear();
    {
      CAutoCS rate(&m_csRate);
      m_pRatePlanner->Reset();
    }
    if (running) {
      // The stop signal goes out before the events. m_evFree then releases a caller in
      // ModeOneWait, and m_evReady ends the thread's wait in CycleWait.
      m_theThread.SignalThread(nullptr, 0);
      ResetEvent(m_evReady);
      SetEvent(m_evFree);
      SetEvent(m_evReady);
      VX_TRACE_AT(kSource, 0, "CActiveAVConverter::Close_Active",
                  u"CActiveAVConverter(%08X)::Close_Active( StopThread:%d ) - STOP\n", PtrLow(this), 1);
    }
  }
  // Audio put after a new start follows a gap, so it goes through AudioDropCorrection first.
  m_bAudioGap = true;
  m_bMarkSkipped = false;
  m_frameComparer.Clear();
  m_theThread.StopThread();
  if (running)
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::Close_Active",
                u"CActiveAVConverter(%08X)::Close_Active( StopThread:%d ) - DONE\n", PtrLow(this), 1);
  PictureRelease();
  return running;
}

// Stops nothing and drops nothing; it only reports whether the converter thread is running.
INT CActiveAVConverterCore::MediaEnd_Active() {
  const bool running = m_theThread.ThreadState() == eVxTS_Running;
  VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaEnd_Active", u"CActiveAVConverter(%08X)::MediaEnd() Thread:%04X\n",
              PtrLow(this), running ? m_theThread.ThreadId() : 0u);
  return running ? 1 : 0;
}

INT CActiveAVConverterCore::MediaFlush_Active(bool flush, bool clear) {
  // A flush that reaches this object on its own converter thread is ignored.
  if (GetCurrentThreadId() == m_theThread.ThreadId()) return 0;
  m_deqANC.Clear();
  const DWORD thread = m_theThread.ThreadId();
  if (m_theThread.ThreadState() != eVxTS_Running) {
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaFlush_Active",
                u"CActiveAVConverter(%08X)::MediaFlush(%d) - SKIP Thread:%04X\n", PtrLow(this), flush ? 1 : 0, thread);
    // Without a running thread the start of a flush does not set the event, but its end still
    // clears one set earlier; otherwise MediaReceive_Active would go on dropping frames.
    if (!flush) ResetEvent(m_evFlush);
    return 0;
  }
  VX_TRACE_AT(kSource, 0, "CActiveAVConverter::MediaFlush_Active", u"CActiveAVConverter(%08X)::MediaFlush(%d) - Thread:%04X\n",
              PtrLow(this), flush ? 1 : 0, thread);
  if (clear) FlushClear();
  // Set from the flush's begin to its end: frames that come meanwhile are dropped, waits end.
  if (flush)
    SetEvent(m_evFlush);
  else
    ResetEvent(m_evFlush);
  return m_nActiveMode.load() > eVxAM_Thread ? 1 : 0;
}

// What a flush of a paused object drops: the planned slots, the buffered audio and the picture;
// frames that are not live are then dropped until a break frame comes.
void CActiveAVConverterCore::FlushClear() {
  {
    // The two locks are taken one after the other, not nested, so this cannot conflict with code
    // that holds either of them.
    CAutoCS fields(&m_csFields);
    m_deqFields.clear();
    m_bWaitBreak.store(1);
  }
  {
    CAutoCS lock(&m_csAudio);
    m_audBuffer.Clear(false);
    m_audCalcSend.Reset();
  }
  PictureRelease();
}

// ---- the converter thread ----

DWORD CActiveAVConverterCore::RunThread() {
  // Sends at the output rate until stopped. Each cycle works out when the next slot is due, waits
  // for that time, a picture or a control event, then calls SendMedia_I and sets m_evFree.
  VzUzaro sendClock;
  VzUzaro cycleClock;
  VzUzaroTimer timer;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::deque<LONGLONG> history;
  LONGLONG outDur = 0;
  bool duplicate = false;
  LONGLONG previousSend = VX_TIME_NONE;
  while (m_theThread.IsRunning()) {
    const DWORD wake = WaitForSingleObject(m_theThread.WakeEvent(), INFINITE);
    if (!m_theThread.IsRunning()) break;
    VX_ASSERT_TEXT_AT(kSource, wake == WAIT_OBJECT_0, "dwRet == ((((DWORD )0x00000000L) ) + 0 )");
    double outRate;
    VX_TIME lastIn;
    {
      // RatePlannerSet can replace the planner while the thread runs, so both values are read
      // under the lock, from the same planner.
      CAutoCS rate(&m_csRate);
      outRate = m_pRatePlanner->OutputRateGet();
      lastIn = m_pRatePlanner->LastInputTimeGet();
    }
    const LONGLONG duration = ActiveFrameDuration(outRate);
    if (duration != outDur) {
      outDur = duration;
      // Old cycle times were measured at a different pace and would falsify the due time at the
      // new one.
      history.clear();
    }
    const LONGLONG now = sendClock.TimeGet();
    // The current cycle counts as an entry of its own. On pace at 25 frames per second, 10 entries
    // span 3600000 against 4000000, so due is -400000: wait 40 ms. If the thread is 15 ms late,
    // due is -250000 and the shorter wait catches up. Keeping 100 entries limits how far back a
    // delay is made good.
    history.push_back(now);
    if (history.size() > 100) history.pop_front();
    // Relative due time of this slot: the history's span against its length at the output rate.
    LONGLONG due = (now - history.front()) - outDur * static_cast<LONGLONG>(history.size());
    // When the last input was not live, the thread gives the next picture at least two thirds of
    // an input frame to arrive: about 26.7 ms at 25 frames per second. m_evReady can still end the
    // wait earlier.
    if (!(lastIn.eFFlags & eQvF_Live)) due = std::min(due, -(2 * FrameTimeDuration(&lastIn)) / 3);
    cycleClock.TimeSet(due);
    const INT mode = m_nActiveMode.load();
    const WaitResult result = CycleWait(timer, due, outDur, mode);
    if (!m_theThread.IsRunning()) break;

    // Indexed by the WaitResult value, so the order has to match that enumeration.
    static const LPCWSTR kNames[] = {u"READY", u"EOS", u"FLUSH", u"STOP2", u"TIME", u"###TIMEOUT###", u"###FAILED###", u"NO WAIT"};
    std::u16string average;
    if (history.size() >= 2)
      average = TimeText((history.back() - history.front()) / static_cast<LONGLONG>(history.size() - 1));
    LONG audio;
    {
      CAutoCS lock(&m_csAudio);
      audio = m_audBuffer.SamplesGet();
    }
    VX_TRACE_AT(kSource, 0, "CActiveAVConverter::RunThread",
                u"CActiveAVConverter(%08X)::RunThread() [FRC-A] - WaitRes:%s Free:%d Deq:%d Wait:%s (Rest:%s) Cicle:%s Audio:%d Dup:%d\n",
                PtrLow(this), kNames[static_cast<int>(result)], WaitForSingleObject(m_evFree, 0) == WAIT_OBJECT_0 ? 1 : 0,
                static_cast<INT>(history.size()), average.c_str(), TimeText(-due).c_str(),
                TimeText(cycleClock.TimeGet()).c_str(), audio, duplicate ? 1 : 0);

    bool send = true;
    if (result == WaitResult::Eos || result == WaitResult::Flush || result == WaitResult::Stop) {
      if (result == WaitResult::Eos)
        VX_ASSERT_TEXT_AT(kSource, false, "dwRet != WAIT_OBJECT_0 + 1 && EOS(should NOT BE SET)");
      VX_TRACE_AT(kSource, 0, "CActiveAVConverter::RunThread", u"CActiveAVConverter(%08X)::RunThread() [FRC-A] STOP/FLUSH/EOS -> CONTINUE\n",
                  PtrLow(this));
      // Releases a caller in ModeOneWait even though nothing is sent in this cycle.
      SetEvent(m_evFree);
      // On its timer the thread sends at once after a flush. While the flush lasts nothing can be
      // sent: the thread waits as in the other cases instead of spinning, and its cycles meanwhile
      // do not count for the pace after it.
      const bool held = result == WaitResult::Flush && WaitForSingleObject(m_evFlush, 0) == WAIT_OBJECT_0;
      if (held) history.clear();
      if (mode < eVxAM_Timer || result != WaitResult::Flush || held) {
        Sleep(1);
        send = false;
      }
    } else if (result == WaitResult::Failed) {
      VX_ASSERT_TEXT_AT(kSource, !m_theThread.IsRunning(), "m_theThread.m_bWork == false");
      VX_TRACE_AT(kSource, 0, "CActiveAVConverter::RunThread", u"CActiveAVConverter(%08X)::RunThread() [FRC-A] WAIT FAILED -> CONTINUE\n",
                  PtrLow(this));
      send = false;
    }
    if (send && mode == eVxAM_Caller) send = false;  // the caller sends in mode 0
    if (send) {
      const HRESULT hr = SendMedia_I(duplicate, true, mode >= eVxAM_Timer ? &cycleClock : nullptr);
      const LONGLONG sent = sendClock.TimeGet();
      const std::u16string since = TimeText(previousSend == VX_TIME_NONE ? 0 : sent - previousSend);
      if (hr != 0) {
        VX_TRACE_AT(kSource, 0, "CActiveAVConverter::RunThread",
                    u"WARNING !!! CActiveAVConverter(%08X)::RunThread() [FRC-A] - SendMedia_I() DUP Now:%s Cicle Time:%s\n",
                    PtrLow(this), since.c_str(), TimeText(sent).c_str());
      } else {
        VX_TRACE_AT(kSource, 0, "CActiveAVConverter::RunThread",
                    u"CActiveAVConverter(%08X)::RunThread() [FRC-A] - SendMedia_I() OK Now:%s Cicle Time:%s\n", PtrLow(this),
                    since.c_str(), TimeText(sent).c_str());
      }
      // Only the result 1 marks the next send as a repeat; a failure is traced in the same way but
      // does not.
      duplicate = hr == 1;
      previousSend = sent;
      // Set whatever the send returned, so that a failed send does not leave the caller blocked.
      SetEvent(m_evFree);
    }
    // The loop waits for a wake-up at its top, so each cycle has to request the next one;
    // ThreadStart gives only the first.
    m_theThread.WakeThread();
  }
  // Runs before CoUninitialize, so the frames held by the slots are released while COM is still
  // initialised on this thread.
  ThreadCleanUp();
  CoUninitialize();
  return 0;
}

CActiveAVConverterCore::WaitResult CActiveAVConverterCore::CycleWait(VzUzaroTimer& timer, LONGLONG due, LONGLONG outDur,
                                                                     INT mode) {
  // In the timer modes a slot that is already due is sent without looking at the events; a flush
  // is then noticed in a later cycle.
  if (mode >= eVxAM_Timer && due >= 0) return WaitResult::NoWait;
  HANDLE stop = ActiveStopEvent();
  const HANDLE handles[4] = {m_evReady, m_evEOS, m_evFlush, stop ? stop : m_evEOS};
  DWORD res;
  if (mode >= eVxAM_Timer) {
    // Reaching the due time is the normal end here and reports Time. The last argument limits the
    // wait to three output frames, 120 ms at 25 frames per second.
    res = timer.WaitUntil(4, handles, -due, nullptr, static_cast<DWORD>(3 * outDur / 10000));
    if (res == WAIT_TIMEOUT) return WaitResult::Time;
  } else {
    // Below the timer modes there is no due time: the thread sleeps until a picture is ready or a
    // control event is set.
    res = timer.WaitUntil(4, handles, -1, nullptr, INFINITE);
    if (res == WAIT_TIMEOUT) return WaitResult::Timeout;
  }
  // The indexes follow the handles array, so a handle moved there needs its case moved here too.
  switch (res) {
    case WAIT_OBJECT_0: return WaitResult::Ready;
    case WAIT_OBJECT_0 + 1: return WaitResult::Eos;
    case WAIT_OBJECT_0 + 2: return WaitResult::Flush;
    case WAIT_OBJECT_0 + 3: return WaitResult::Stop;
    default: return WaitResult::Failed;
  }
}

void CActiveAVConverterCore::ThreadCleanUp() {
  // Takes the locks in the same order as PlanAndPut. The planner is reset along with the queue, so
  // that neither keeps anything from this run for the next start.
  CAutoCS fields(&m_csFields);
  {
    CAutoCS rate(&m_csRate);
    m_pRatePlanner->Close();
    m_pRatePlanner->Reset();
  }
  m_deqFields.clear();
}
