// What the input streams of the mixer and the composer share: the stream's state (started, paused
// with its pause time, at its end, flushing) with the common part of the stream commands, the
// pause gate an input frame passes, the end of stream that lasts until a break frame, the last
// frame past the gate, the side data (captions) of the received frames and the input's sound.
//
// TStream derives from VxMixStreamBase<TStream> and gives:
//   static constexpr const char16_t* kLogName      its class name in the log lines
//   static constexpr const char16_t* kPutLogName   the frame call's name in them
//   static constexpr bool kFlushLeavesEnd          leaving a flush (even when none was under way)
//                                                  drops the side data and keeps the stream at its
//                                                  end until a break frame
//   void BreakPend()                               a frame was held back at the gate: the next
//                                                  frame that gets through starts with a break
//   bool BreakPending()
//
// Locks, in this order: the put lock, the state lock (recursive: a stream's command takes it
// around these steps to add its own), the audio lock. The gate waits with no lock held.
#pragma once
#include <cmath>

#include "Audio/VxAudioBase.h"
#include "Base/VxAutoObj.h"
#include "Base/VxClock.h"
#include "Base/VxDeqAnc.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

template <class TStream>
class VxMixStreamBase {
 public:
  VxMixStreamBase(const VxMixStreamBase&) = delete;
  VxMixStreamBase& operator=(const VxMixStreamBase&) = delete;

  void Stream_Start() {
    Log(eVxLL_Info, "Stream_Start", u"%ws(%08X)::Stream_Start()\n", TStream::kLogName, Id());
    Lock state(m_csState);
    ResetEvent(m_shFlush);
    m_bStarted = true;
  }
  // Stopped when not started, else paused (with the pause time in seconds) or running.
  void StateGet(eVxState* state, double* seconds) const {
    Lock lock(m_csState);
    const bool paused = Paused();
    if (state) *state = !m_bStarted ? eVxS_Stopped : paused ? eVxS_Paused : eVxS_Running;
    if (seconds) *seconds = m_bStarted && paused ? static_cast<double>(m_rtPause) / 1e7 : 0;
  }
  bool IsEndOfStream() const {
    Lock state(m_csState);
    return m_bEOS;
  }
  // The last frame that passed the pause gate; none before the first.
  CComPtr<IUnknown> FrameLast() {
    AcquireSRWLockShared(&m_lockLast);
    CComPtr<IUnknown> frame(m_cpFrameLast);
    ReleaseSRWLockShared(&m_lockLast);
    return frame;
  }
  // The side data (captions) of the received frames, for the frames the engine sends.
  VxDeqANC& Ancillary() { return m_deqANC; }
  // 0 none, 1 the last frame carried side data, 2 an element takes captions from this stream.
  INT Captions() const {
    Lock state(m_csState);
    return m_nCaptions;
  }

 protected:
  using Lock = CComCritSecLock<CComAutoCriticalSection>;

  VxMixStreamBase()
      : m_audBuffer(new VxAudioBuffer2),
        m_shRun(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
        m_shFlush(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        m_hTimer(CreateWaitableTimerW(nullptr, TRUE, nullptr)) {
    if (!m_shRun || !m_shFlush || !m_hTimer) {
      CloseHandles();
      throw static_cast<HRESULT>(E_OUTOFMEMORY);
    }
  }
  ~VxMixStreamBase() { CloseHandles(); }

  static bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
  bool Paused() const { return !IsSet(m_shRun); }
  DWORD Id() const { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(static_cast<const TStream*>(this))); }

  // A pause frame: its sound is not the input's.
  static bool PauseFrame(eVxFrameFlags flags) { return (flags & eQvF_Pause) == eQvF_Pause; }
  // One frame at `rate` in 100 ns units (333667 without a rate), snapped to the standard durations.
  static LONGLONG FrameDurationOf(double rate) {
    LONGLONG d = rate > 0 ? std::llround(1e7 / rate) : 333667;
    FrameDurationSnap(&d);
    return d;
  }
  // The format of the sound buffer: the engine's output format, 48 kHz and 16 bits where it gives
  // none, with `channels`.
  static VX_AUD_PROPS BufferFormat(const VX_AUD_PROPS& output, INT channels) {
    VX_AUD_PROPS format = output;
    if (format.nSamplesPerSec == 0) format.nSamplesPerSec = 48000;
    if (format.nBitsPerSample == 0) format.nBitsPerSample = 16;
    format.nChannels = channels;
    return format;
  }

  // ---- the commands' common part (each under the state lock) ----

  // seconds >= 0 pauses, keeping the time for the state; pausing a paused stream lets one frame
  // held at the gate pass (a pause at a new position shows its frame). seconds < 0 resumes. True
  // when a pause began.
  bool PlayPause(double seconds) {
    Lock state(m_csState);
    Log(eVxLL_Info, "Stream_PlayPause", u"%ws(%08X)::Stream_PlayPause(%.3f)\n", TStream::kLogName, Id(), seconds);
    if (seconds < 0) {
      SetEvent(m_shRun);
      m_rtPause = 0;
      return false;
    }
    const bool began = !Paused();
    if (began)
      ResetEvent(m_shRun);
    else
      PulseEvent(m_shRun);
    m_rtPause = std::llround(seconds * 1e7);
    return began;
  }
  // At its end until a break frame; a frame held at the gate of a paused stream goes on to meet it.
  void EndSet() {
    Lock state(m_csState);
    Log(eVxLL_Info, "Stream_EOS", u"%ws(%08X)::Stream_EOS()\n", TStream::kLogName, Id());
    m_bEOS = true;
    if (Paused()) PulseEvent(m_shRun);
  }
  // Not started and at its end; the gate lets everything through to be refused.
  void Stop() {
    Log(eVxLL_Info, "Stream_Stop", u"%ws(%08X)::Stream_Stop()\n", TStream::kLogName, Id());
    Lock state(m_csState);
    m_bStarted = false;
    m_bEOS = true;
    SetEvent(m_shFlush);
  }
  // Flushing: the side data and the buffered sound (its format kept) dropped, at its end.
  void FlushEnter() {
    Lock state(m_csState);
    m_deqANC.Clear();
    m_bEOS = true;
    SetEvent(m_shFlush);
    {
      Lock audio(m_csAudio);
      m_audBuffer.Peek()->Clear(false);
    }
    CaptionsEnd();
  }
  // Leaves a flush; false when nothing changed (not flushing, unless the stream keeps its end).
  bool FlushLeave() {
    Lock state(m_csState);
    if constexpr (TStream::kFlushLeavesEnd) {
      m_deqANC.Clear();
      m_bEOS = true;
    } else if (!IsSet(m_shFlush)) {
      return false;
    }
    ResetEvent(m_shFlush);
    CaptionsEnd();
    return true;
  }

  // ---- the steps of a frame ----

  // Not started: logged, true (the frame is refused with VFW_E_NOT_RUNNING).
  bool NotStarted(LPCWSTR name, const VX_TIME& time) {
    Lock state(m_csState);
    if (m_bStarted) return false;
    FrameLog(eVxLL_Warning, u"%ws(%08X)::%ws(%ws) NOT RUNNING !!! - EOS STATE In:%ws..%ws (%ws) Flags:%04X (EOS:%d) SET BREAK:%d\n",
             name, time);
    return true;
  }
  // A frame other than a break while the stream is not at its end waits while the stream is paused
  // (`noWait`: not at all; the frame is held back and the next one starts with a break). False
  // when the frame is not taken: held back or flushed.
  bool PauseGate(LPCWSTR name, const VX_TIME& time, bool noWait) {
    {
      Lock state(m_csState);
      if ((time.eFFlags & eQvF_Break) || m_bEOS) return true;
    }
    HANDLE handles[2] = {m_shFlush, m_shRun};
    const DWORD got = WaitForMultipleObjects(2, handles, FALSE, noWait ? 0 : INFINITE);
    if (got != WAIT_TIMEOUT) return got != WAIT_OBJECT_0;
    Lock state(m_csState);
    FrameLog(eVxLL_Debug, u"%ws(%08X)::%ws(%ws) - PAUSE STATE In:%ws..%ws (%ws) Flags:%04X (EOS:%d) SET BREAK:%d\n", name,
             time);
    Self().BreakPend();
    return false;
  }
  void FrameKeep(IUnknown* frame) {
    CComPtr<IUnknown> kept(frame);
    AcquireSRWLockExclusive(&m_lockLast);
    m_cpFrameLast.Attach(kept.Detach());
    ReleaseSRWLockExclusive(&m_lockLast);
  }
  // Under the put lock. At the end of stream a frame other than a break is skipped (false, logged);
  // a break ends the end. The side data of a taken frame is queued.
  bool FrameAdmit(LPCWSTR name, IUnknown* frame, const VX_TIME& time) {
    Lock state(m_csState);
    const bool isBreak = (time.eFFlags & eQvF_Break) != 0;
    if (m_bEOS && !isBreak) {
      FrameLog(eVxLL_Trace, u"%ws(%08X)::%ws(%ws) SKIP - EOS STATE In:%ws..%ws (%ws) Flags:%04X (EOS:%d) SET BREAK:%d\n",
               name, time);
      return false;
    }
    if (isBreak) {
      FrameLog(eVxLL_Info, u"%ws(%08X)::%ws(%ws) BREAK In:%ws..%ws (%ws) Flags:%04X (EOS:%d) SET BREAK:%d\n", name, time);
      m_bEOS = false;
    }
    if (m_deqANC.Put(frame) != 0 && m_nCaptions < 2) m_nCaptions = 1;
    return true;
  }

  CComAutoCriticalSection m_csPut;  // serialises the frame calls from the gate on
  mutable CComAutoCriticalSection m_csState;
  CComAutoCriticalSection m_csAudio;
  CAutoObj<VxAudioBuffer2> m_audBuffer;
  HANDLE m_shRun = nullptr;    // reset: paused
  HANDLE m_shFlush = nullptr;  // set: flushing or stopped
  HANDLE m_hTimer = nullptr;   // paces the frame calls
  bool m_bStarted = false;
  bool m_bEOS = false;
  LONGLONG m_rtPause = 0;  // 100 ns units; 0: a pause without end
  VxDeqANC m_deqANC;
  INT m_nCaptions = 0;

 private:
  template <class... Args>
  static void Log(eVxLogLevel level, const char* function, LPCWSTR format, Args... args) {
    VX_TRACE_AT("Include\\Classes\\VxMixStreamBase", level, function, format, args...);
  }
  // A frame's line: the stream, the call, the frame's times and flags, the end and the pending break.
  void FrameLog(eVxLogLevel level, LPCWSTR format, LPCWSTR name, const VX_TIME& time) {
    WCHAR from[64] = {}, to[64] = {}, tc[32] = {};
    RefTimeToStr(time.rtStartTime, from);
    RefTimeToStr(time.rtEndTime, to);
    TimecodeToStr(&time.tcFrame, tc);
    Log(level, "PutMedia", format, TStream::kLogName, Id(), TStream::kPutLogName, name, from, to, tc,
        static_cast<unsigned>(time.eFFlags), m_bEOS ? 1 : 0, Self().BreakPending() ? 1 : 0);
  }
  void CaptionsEnd() {
    if (m_nCaptions < 2) m_nCaptions = 0;
  }
  void CloseHandles() {
    for (HANDLE h : {m_shRun, m_shFlush, m_hTimer})
      if (h) CloseHandle(h);
  }
  TStream& Self() { return *static_cast<TStream*>(this); }

  SRWLOCK m_lockLast = SRWLOCK_INIT;
  CComPtr<IUnknown> m_cpFrameLast;
};
