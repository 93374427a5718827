// Crews of kept threads for banded picture operations. A crew of N helpers serves calls of up to
// N + 1 bands at once: the caller publishes the call, bumps the crew's generation and wakes every
// helper with one notification. Everyone, the caller included, then claims bands one by one until
// none is left, so that a helper the system schedules late finds its share already done instead of
// holding the call up; the one that finishes the last band tells the caller. Idle crews wait in a
// registry by size; a call takes one (or makes one) and gives it back, so that concurrent and nested
// calls never share a crew. The registry and its threads live as long as the process.
#include "win/bands.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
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
  // Starts `helpers` threads; Ok() is false when one could not be started (the others are stopped).
  explicit Crew(int helpers) {
    try {
      for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      Stop();
    }
  }
  ~Crew() { Stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  bool Ok() const { return !stopped_; }
  int Helpers() const { return static_cast<int>(threads_.size()); }

  // Band 0 here, then bands [1, count) claimed by this thread and the helpers; returns when all
  // have returned.
  void Run(int count, const BandFn& band, uint32_t slowMs, void (*onSlow)(uint32_t)) {
    band_ = &band;
    left_.store(count, std::memory_order_relaxed);
    const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
    claims_.store(Claims(generation, 1, count), std::memory_order_relaxed);  // band 0 is this thread's
    generation_.store(generation, std::memory_order_release);
    generation_.notify_all();
    band(0);
    Finished();
    RunClaimed(generation);
    WaitBands(slowMs, onSlow);
  }

 private:
  // The state of a call's claims: its generation, the next band and the band count.
  static uint64_t Claims(uint32_t generation, uint32_t next, uint32_t count) {
    return uint64_t{generation} << 32 | next << 16 | count;
  }

  // Claims and runs bands of the call of `generation` while it has unclaimed ones. A claim succeeds
  // only while that call is in progress, and the call cannot end before its claimed bands are done,
  // so the band callable read after a claim is the call's own.
  void RunClaimed(uint32_t generation) {
    uint64_t c = claims_.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t next = (c >> 16) & 0xFFFF, count = c & 0xFFFF;
      if (c >> 32 != generation || next >= count) return;
      if (!claims_.compare_exchange_weak(c, Claims(generation, next + 1, count), std::memory_order_acq_rel)) continue;
      (*band_)(static_cast<int>(next));
      Finished();
      c = claims_.load(std::memory_order_acquire);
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

  void Work() {
    uint32_t seen = 0;
    for (;;) {
      auto moved = [&] { return generation_.load(std::memory_order_acquire) != seen; };
      if (!SpinFor(kHelperSpin, moved)) generation_.wait(seen, std::memory_order_acquire);
      seen = generation_.load(std::memory_order_acquire);
      if (stop_.load(std::memory_order_acquire)) return;
      RunClaimed(seen);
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

// Idle crews by number of helpers.
class Crews {
 public:
  static Crews& Get() {
    static Crews* crews = new Crews;  // never destroyed: its threads may be waiting at exit
    return *crews;
  }

  // An idle crew of `helpers`, or a new one; null when the thread budget is spent or threads fail.
  std::unique_ptr<Crew> Take(int helpers) {
    {
      const std::lock_guard guard(lock_);
      auto& idle = idle_[helpers];
      if (!idle.empty()) {
        std::unique_ptr<Crew> crew = std::move(idle.back());
        idle.pop_back();
        return crew;
      }
      if (threads_ + helpers > kMaxThreads) return nullptr;
      threads_ += helpers;
    }
    auto crew = std::make_unique<Crew>(helpers);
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
  std::unique_ptr<Crew> crew = helpers > 0 ? Crews::Get().Take(helpers) : nullptr;
  if (!crew) {
    for (int b = 0; b < count; ++b) band(b);
    return;
  }
  crew->Run(count, band, slowMs, onSlow);
  Crews::Get().Give(std::move(crew));
}

int BandThreadsGet() { return Crews::Get().Threads(); }

}  // namespace corvane::win
