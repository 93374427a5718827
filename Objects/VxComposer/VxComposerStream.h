// One input of the composer between the thread that delivers its frames and the draw thread: its
// state (started, paused, at its end, flushing), the stream commands, the pause gate of its frames
// and the last frame that passed it.
//
// Locks, in this order: the put lock, the state lock.
#pragma once
#include "Base/VxAutoObj.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

class VxComposerStream : public AutoObjBase<VxComposerStream, IUnknown> {
 public:
  VxComposerStream();
  ~VxComposerStream() override;
  VxComposerStream(const VxComposerStream&) = delete;
  VxComposerStream& operator=(const VxComposerStream&) = delete;

  // ---- Commands ----
  // Leaves the stream at its end until a break frame; `flush` also drops what waits at the gate.
  void Stream_Flush(bool flush);
  void Stream_EOS();
  // seconds < 0 resumes; otherwise pauses, keeping `seconds` for the state.
  void Stream_PlayPause(double seconds);
  void Stream_Stop();
  void Stream_Start();
  // Stopped when not started, paused (with the pause time in seconds) or running.
  void StateGet(eVxState* state, double* seconds) const;

  // ---- Frames of the input ----
  // One frame: 0x80040226 when not started; S_FALSE for a frame held back by the pause gate (a
  // live frame is not waited for: the next frame then starts with a break), dropped by a flush or
  // at the end of stream; S_OK otherwise.
  HRESULT Mix_PutMedia(LPCWSTR name, IUnknown* frame);
  // The last frame that passed the pause gate; none before the first.
  CComPtr<IUnknown> FrameLast();
  bool IsEndOfStream() const;

 private:
  bool Paused() const;
  // Waits at the gate while paused; false when the frame is not taken.
  bool PauseGate(eVxFrameFlags flags);

  CComAutoCriticalSection m_csPut;
  mutable CComAutoCriticalSection m_csState;
  HANDLE m_shRun = nullptr;    // reset: paused
  HANDLE m_shFlush = nullptr;  // set: flushing or stopped
  bool m_bStarted = false;
  bool m_bEOS = false;
  bool m_bSetBreak = false;  // a live frame was held back: the next one starts a new stream
  LONGLONG m_rtPause = 0;
  SRWLOCK m_lockLast = SRWLOCK_INIT;
  CComPtr<IUnknown> m_cpFrameLast;
};
