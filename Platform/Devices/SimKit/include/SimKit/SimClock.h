// The frame clock every simulated kit has: the real time, a manual clock that a test steps, or a
// virtual clock that every wait advances (faster than real time, nothing ever waits).
#pragma once
#include <condition_variable>
#include <mutex>
#include <string_view>

enum class SimClockKind { Real, Manual, Virtual };

// "real", "manual" or "virtual"; false for any other text.
bool SimClockKindFromText(std::string_view text, SimClockKind* kind);

class SimClock {
 public:
  // Time in 100-ns units.
  static constexpr long long kTicksPerMs = 10000;

  SimClockKind Kind() const;
  // Changes the kind; the manual and virtual clocks go on from the time reached so far (from the
  // real time when they take over from it).
  void KindSet(SimClockKind kind);
  // Back to `kind` at time 0, waking every waiter.
  void Reset(SimClockKind kind);

  // The clock's time: the steady clock in real time, else the time reached so far.
  long long Now() const;
  // Returns once the clock reached `time`: real time sleeps, the virtual clock moves there at once,
  // the manual clock waits for the test's steps (false when none came within `realLimitMs`).
  bool WaitUntil(long long time, int realLimitMs = 30000);
  bool Sleep(long long ms) { return WaitUntil(Now() + ms * kTicksPerMs); }
  // Moves the manual or virtual clock forward (never back) and wakes the waiters.
  void Advance(long long ticks);
  void AdvanceTo(long long time);

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  SimClockKind m_kind = SimClockKind::Real;
  long long m_now = 0;
  unsigned m_generation = 0;  // a reset releases the waiters of the old time line
};
