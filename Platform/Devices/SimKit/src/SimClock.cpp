/*
 * Keeps one time line that is either read from the steady clock or stored in m_now and moved by
 * callers. The mutex guards the kind, the stored time and the generation, and changes to them wake
 * the waiters so that they test their condition again.
 */
#include "SimKit/SimClock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

long long SteadyTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

}  // namespace

bool SimClockKindFromText(std::string_view text, SimClockKind* kind) {
  if (text == "real")
    *kind = SimClockKind::Real;
  else if (text == "manual")
    *kind = SimClockKind::Manual;
  else if (text == "virtual")
    *kind = SimClockKind::Virtual;
  else
    return false;
  return true;
}

SimClockKind SimClock::Kind() const {
  std::lock_guard lock(m_lock);
  return m_kind;
}

void SimClock::KindSet(SimClockKind kind) {
  std::lock_guard lock(m_lock);
  // Leaving the real time, the clock goes on from where the real time was.
  if (m_kind == SimClockKind::Real && kind != SimClockKind::Real) m_now = std::max(m_now, SteadyTicks());
  m_kind = kind;
  m_changed.notify_all();
}

void SimClock::Reset(SimClockKind kind) {
  std::lock_guard lock(m_lock);
  m_kind = kind;
  m_now = 0;
  // Time restarts at 0, so a waiter could not tell a reset from its time alone; the new generation
  // makes its wait end with false.
  ++m_generation;
  m_changed.notify_all();
}

long long SimClock::Now() const {
  std::lock_guard lock(m_lock);
  return m_kind == SimClockKind::Real ? SteadyTicks() : m_now;
}

bool SimClock::WaitUntil(long long time, int realLimitMs) {
  std::unique_lock lock(m_lock);
  switch (m_kind) {
    case SimClockKind::Real: {
      // Sleeping with the lock held would block every other user of the clock.
      lock.unlock();
      const long long wait = time - SteadyTicks();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait * 100));
      return true;
    }
    case SimClockKind::Virtual:
      if (time > m_now) m_now = time;
      m_changed.notify_all();
      return true;
    case SimClockKind::Manual:
      break;
  }
  // Remembered before waiting: the wait also ends on a reset, and the comparison afterwards tells
  // that apart from reaching the time.
  const unsigned generation = m_generation;
  return m_changed.wait_for(lock, std::chrono::milliseconds(realLimitMs), [&] {
    return m_now >= time || m_generation != generation || m_kind != SimClockKind::Manual;
  }) && m_generation == generation;
}

void SimClock::Advance(long long ticks) {
  std::lock_guard lock(m_lock);
  // Zero or negative steps leave the time alone. In real time m_now moves unseen by Now(), though
  // KindSet still takes the larger of it and the steady clock.
  if (ticks > 0) m_now += ticks;
  m_changed.notify_all();
}

void SimClock::AdvanceTo(long long time) {
  std::lock_guard lock(m_lock);
  if (time > m_now) m_now = time;
  m_changed.notify_all();
}
