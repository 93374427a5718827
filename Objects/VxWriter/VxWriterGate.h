// The writes a receiving thread makes straight to the back-end (direct mode, no queue): a stop
// closes the gate, so that no further write starts, waits for the writes that are in flight and
// only then closes the back-end. A frame is counted and handed over inside the gate; nothing in
// there raises an event, so a synchronous event handler never runs while a stop waits for it.
#pragma once
#include <mutex>

#include "windows.h"

class VxWriterGate {
 public:
  VxWriterGate() : m_hIdle(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
  ~VxWriterGate() {
    if (m_hIdle) CloseHandle(m_hIdle);
  }
  VxWriterGate(const VxWriterGate&) = delete;
  VxWriterGate& operator=(const VxWriterGate&) = delete;

  // A start opens the gate again.
  void Open() {
    std::lock_guard lock(m_lock);
    m_bClosed = false;
  }
  // Refuses the writes that come from now on.
  void Close() {
    std::lock_guard lock(m_lock);
    m_bClosed = true;
  }
  bool IsClosed() {
    std::lock_guard lock(m_lock);
    return m_bClosed;
  }
  // Whether the write may start (the gate is open); each admitted write ends with Leave.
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
  // Set while no write is in flight.
  HANDLE IdleEvent() const { return m_hIdle; }

 private:
  std::mutex m_lock;
  bool m_bClosed = false;
  int m_nInFlight = 0;
  HANDLE m_hIdle;
};
