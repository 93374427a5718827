// Crews of kept threads for banded picture operations. A crew of N helpers serves calls of up to
// N + 1 bands at once: the caller publishes the call, bumps the crew's generation and wakes every
// helper with one notification. Each of the first N + 1 bands is the home band of one thread (band 0
// the caller's, band i helper i's), so that successive splits of one picture keep every band on the
// core whose cache holds it. Everyone first claims its home band, then the bands past the homes one
// by one, then the home bands nobody has claimed yet, so that a helper the system schedules late
// finds its share already done instead of holding the call up; the one that finishes the last band
// tells the caller. Idle crews wait in a registry by size; a call takes one (or makes one) and gives
// it back, so that concurrent and nested calls never share a crew. A crew's helpers run at the
// scheduling of the threads it serves (crews are kept apart by it): a time-critical caller whose
// bands went to normal helpers would wait behind whatever else the machine runs. The registry and
// its threads live as long as the process.
#include "win/bands.h"

#include "kernel/priority.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::win {
namespace {

using Clock = std::chrono::steady_clock;

// How long a side spins before it sleeps: the caller for helpers finishing bands about as long as
// its own, a helper for the next call of a split that comes back to back.
constexpr auto kCallerSpin = std::chrono::microseconds(100);
constexpr auto kHelperSpin = std::chrono::microseconds(20);
// Threads all crews together may hold; beyond it calls run their bands on the calling thread.
constexpr int kMaxThreads = 256;
// Bands of one call (the claims count them in 16 bits).
constexpr int kMaxCount = 0xFFFF;
static_assert(kBandThreadsMax <= 16, "the claims hold one bit a home band in 16 bits");

// Spins until `done()` or until `limit` has passed; true when done.
template <class Done>
bool SpinFor(Clock::duration limit, Done&& done) {
  const auto end = Clock::now() + limit;
  for (int i = 0;; ++i) {
    if (done()) return true;
    _mm_pause();
    if ((i & 63) == 63 && Clock::now() >= end) return done();
  }
}

class Crew {
 public:
  // Starts `helpers` threads at `scheduling`; Ok() is false when one could not be started (the
  // others are stopped).
  Crew(int helpers, const ThreadScheduling& scheduling) : scheduling_(scheduling) {
    try {
      for (int i = 0; i < helpers; ++i)
        threads_.emplace_back([this, i] {
          CallingThreadSchedulingSet(scheduling_);
          Work(i + 1);
        });
    } catch (const std::system_error&) {
      Stop();
    }
  }
  ~Crew() { Stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  bool Ok() const { return !stopped_; }
  int Helpers() const { return static_cast<int>(threads_.size()); }
  const ThreadScheduling& Scheduling() const { return scheduling_; }

  // Band 0 here, then bands [1, count) claimed by this thread and the helpers; returns when all
  // have returned.
  void Run(int count, const BandFn& band, uint32_t slowMs, void (*onSlow)(uint32_t)) {
    band_ = &band;
    left_.store(count, std::memory_order_relaxed);
    const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
    const uint32_t homes = static_cast<uint32_t>(std::min(count, Helpers() + 1));
    // Band 0 is this thread's; the claims carry the call's band count so that a claim can never be
    // taken against another call's count.
    claims_.store(Claims{generation, static_cast<uint32_t>(count), 1u, homes}.Word(), std::memory_order_release);
    generation_.store(generation, std::memory_order_release);
    generation_.notify_all();
    band(0);
    Finished();
    RunClaimed(generation, 0);
    WaitBands(slowMs, onSlow);
  }

 private:
  // The state of a call's claims in one word: the low 16 bits of its generation, its band count,
  // the home bands taken (one bit each) and the next band past the homes.
  struct Claims {
    uint32_t generation, count, homesTaken, next;
    static Claims From(uint64_t w) {
      return {static_cast<uint32_t>(w >> 48), static_cast<uint32_t>(w >> 32) & 0xFFFF,
              static_cast<uint32_t>(w >> 16) & 0xFFFF, static_cast<uint32_t>(w) & 0xFFFF};
    }
    uint64_t Word() const {
      return uint64_t{generation & 0xFFFF} << 48 | uint64_t{count} << 32 | uint64_t{homesTaken} << 16 | next;
    }
    bool Of(uint32_t call) const { return generation == (call & 0xFFFF); }
  };

  // The band that the thread of home band `home` takes next from `c`, or -1: its home band, then
  // the next band past the homes, then the lowest home band nobody took.
  static int Pick(const Claims& c, uint32_t home, uint32_t homes) {
    if (home < homes && !(c.homesTaken >> home & 1)) return static_cast<int>(home);
    if (c.next < c.count) return static_cast<int>(c.next);
    const uint32_t free = ~c.homesTaken & ((1u << homes) - 1);
    return free ? std::countr_zero(free) : -1;
  }

  // Claims and runs bands of the call of `generation` while it has unclaimed ones. A claim succeeds
  // only while that call is in progress (its word holds what the pick read), and the call cannot end
  // before its claimed bands are done, so the band callable read after a claim is the call's own.
  void RunClaimed(uint32_t generation, uint32_t home) {
    uint64_t w = claims_.load(std::memory_order_acquire);
    for (;;) {
      Claims c = Claims::From(w);
      if (!c.Of(generation)) return;
      const uint32_t homes = std::min(c.count, static_cast<uint32_t>(Helpers() + 1));
      const int band = Pick(c, home, homes);
      if (band < 0) return;
      if (static_cast<uint32_t>(band) < homes)
        c.homesTaken |= 1u << band;
      else
        ++c.next;
      if (!claims_.compare_exchange_weak(w, c.Word(), std::memory_order_acq_rel)) continue;
      (*band_)(band);
      Finished();
      w = claims_.load(std::memory_order_acquire);
    }
  }

  // One band done; the last one wakes a caller that sleeps.
  void Finished() {
    if (left_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::lock_guard guard(lock_);
    finished_.notify_one();
  }

  void WaitBands(uint32_t slowMs, void (*onSlow)(uint32_t)) {
    auto done = [this] { return left_.load(std::memory_order_acquire) == 0; };
    if (SpinFor(kCallerSpin, done)) return;
    std::unique_lock guard(lock_);
    if (slowMs && onSlow) {
      if (finished_.wait_for(guard, std::chrono::milliseconds(slowMs), done)) return;
      guard.unlock();
      onSlow(slowMs);
      guard.lock();
    }
    finished_.wait(guard, done);
  }

  void Work(uint32_t home) {
    uint32_t seen = 0;
    for (;;) {
      auto moved = [&] { return generation_.load(std::memory_order_acquire) != seen; };
      if (!SpinFor(kHelperSpin, moved)) generation_.wait(seen, std::memory_order_acquire);
      seen = generation_.load(std::memory_order_acquire);
      if (stop_.load(std::memory_order_acquire)) return;
      RunClaimed(seen, home);
    }
  }

  void Stop() {
    stopped_ = true;
    stop_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  const ThreadScheduling scheduling_;
  std::vector<std::thread> threads_;
  std::atomic<uint32_t> generation_{0};
  std::atomic<uint64_t> claims_{0};
  std::atomic<int> left_{0};
  std::atomic<bool> stop_{false};
  bool stopped_ = false;
  const BandFn* band_ = nullptr;  // the call in progress, published by the generation
  std::mutex lock_;
  std::condition_variable finished_;
};

// Idle crews by number of helpers and scheduling.
class Crews {
 public:
  static Crews& Get() {
    static Crews* crews = new Crews;  // never destroyed: its threads may be waiting at exit
    return *crews;
  }

  // An idle crew of `helpers` at `scheduling`, or a new one; null when the thread budget is spent
  // or threads fail.
  std::unique_ptr<Crew> Take(int helpers, const ThreadScheduling& scheduling) {
    {
      const std::lock_guard guard(lock_);
      auto& idle = idle_[helpers];
      const auto same = std::find_if(idle.rbegin(), idle.rend(),
                                     [&](const std::unique_ptr<Crew>& c) { return c->Scheduling() == scheduling; });
      if (same != idle.rend()) {
        std::unique_ptr<Crew> crew = std::move(*same);
        idle.erase(std::next(same).base());
        return crew;
      }
      if (threads_ + helpers > kMaxThreads) return nullptr;
      threads_ += helpers;
    }
    auto crew = std::make_unique<Crew>(helpers, scheduling);
    if (crew->Ok()) return crew;
    const std::lock_guard guard(lock_);
    threads_ -= helpers;
    return nullptr;
  }

  void Give(std::unique_ptr<Crew> crew) {
    const std::lock_guard guard(lock_);
    idle_[crew->Helpers()].push_back(std::move(crew));
  }

  int Threads() {
    const std::lock_guard guard(lock_);
    return threads_;
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<Crew>> idle_[kBandThreadsMax];
  int threads_ = 0;
};

}  // namespace

void BandsRunFn(int count, const BandFn& band, uint32_t slowMs, void (*onSlow)(uint32_t)) {
  if (count <= 0) return;
  count = std::min(count, kMaxCount);
  const int helpers = std::min(count, kBandThreadsMax) - 1;
  std::unique_ptr<Crew> crew = helpers > 0 ? Crews::Get().Take(helpers, CallingThreadScheduling()) : nullptr;
  if (!crew) {
    for (int b = 0; b < count; ++b) band(b);
    return;
  }
  crew->Run(count, band, slowMs, onSlow);
  Crews::Get().Give(std::move(crew));
}

int BandThreadsGet() { return Crews::Get().Threads(); }

}  // namespace corvane::win
