// The calls that a sending thread makes into what a stop closes (a writer's back-end in direct
// mode, a renderer's device): a stop closes the gate, so that no further call starts, waits for
// the calls in flight and only then closes what they go to. The owner keeps event raising out of
// the gate, so that a synchronous event handler never runs while a stop waits for it.
#pragma once
#include <mutex>

#include "windows.h"

class VxCallGate {
 public:
  VxCallGate() : m_hIdle(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
  ~VxCallGate() {
    if (m_hIdle) CloseHandle(m_hIdle);
  }
  VxCallGate(const VxCallGate&) = delete;
  VxCallGate& operator=(const VxCallGate&) = delete;

  // A start opens the gate again.
  void Open() {
    std::lock_guard lock(m_lock);
    m_bClosed = false;
  }
  // Refuses the calls that come from now on.
  void Close() {
    std::lock_guard lock(m_lock);
    m_bClosed = true;
  }
  bool IsClosed() {
    std::lock_guard lock(m_lock);
    return m_bClosed;
  }
  // Whether the call may start (the gate is open); each admitted call ends with Leave.
  bool Enter() {
    std::lock_guard lock(m_lock);
    if (m_bClosed) return false;
    if (m_nInFlight++ == 0) ResetEvent(m_hIdle);
    return true;
  }
  void Leave() {
    std::lock_guard lock(m_lock);
    if (--m_nInFlight == 0) SetEvent(m_hIdle);
  }
  int InFlight() {
    std::lock_guard lock(m_lock);
    return m_nInFlight;
  }
  // Set while no call is in flight.
  HANDLE IdleEvent() const { return m_hIdle; }

 private:
  std::mutex m_lock;
  bool m_bClosed = false;
  int m_nInFlight = 0;
  HANDLE m_hIdle;
};
