// The frame-grab object of the file object: a second decoding object opened on the current file
// to fetch single frames at positions, held in process or in the host program (CComExternal), and
// the idle thread that closes it about a second after the last grab.
#pragma once
#include <functional>

#include "Base/VxThreads.h"
#include "Helpers/VxComExternal.h"

class VxFrameGrab {
 public:
  static constexpr LONG kIdleSteps = 10;      // steps of the idle thread between the last grab and the close
  static constexpr DWORD kIdleStepMs = 100;  // one step

  VxFrameGrab();
  // Stops the idle thread (waiting without limit) and releases the object.
  ~VxFrameGrab();
  VxFrameGrab(const VxFrameGrab&) = delete;
  VxFrameGrab& operator=(const VxFrameGrab&) = delete;

  // The frame-grab lock: held for a whole grab, by the idle closing and by Close.
  CRITICAL_SECTION* Lock() { return &m_lock; }
  // The holder of the object (under the lock).
  CComExternal<IVxFile>& Holder() { return m_holder; }
  // Closes the held object (logged with `text`, may be null) and destroys it, waiting up to
  // `waitMs` for its host. Takes the lock.
  void Close(LPCWSTR text, DWORD waitMs);
  // Closes and destroys the held object; the lock is held by the caller.
  void CloseHeld(LPCWSTR text, DWORD waitMs);
  // Closes the held object and keeps it (it opens another file next); the lock is held by the caller.
  void CloseObject(LPCWSTR text);
  // After a grab, under the lock: marks the object used, tops the idle counter up and starts or
  // wakes the idle thread.
  void Touch();
  LONG IdleCount();
  bool Used();
  // The kind of source the held object is (the owner's value, under the lock).
  void KindSet(INT kind) { m_nKind = kind; }
  INT KindGet() const { return m_nKind; }

  // The pause between two idle steps (Sleep); tests put a stepper of their own in its place.
  using Pause = std::function<void(DWORD ms)>;
  void PauseSet(Pause pause);

  // The idle thread's routine.
  DWORD RunThread();

 private:
  // One step of the idle thread, under the lock; true when it should step again.
  bool IdleStep();

  CRITICAL_SECTION m_lock;
  CComExternal<IVxFile> m_holder;
  LONG m_nIdle = 0;
  bool m_bUsed = false;
  INT m_nKind = 0;
  Pause m_pause;
  CSimpleThreadBase<VxFrameGrab> m_thread;
};
