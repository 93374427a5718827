// Crews of kept threads for banded picture operations. A crew of N helpers serves calls of N + 1
// bands: the caller publishes the call, bumps the crew's generation and wakes every helper with one
// notification; helper i works band i and the last one to finish tells the caller. Idle crews wait
// in a registry by size; a call takes one (or makes one) and gives it back, so that concurrent and
// nested calls never share a crew. The registry and its threads live as long as the process.
#include "Video/VxBandCrew.h"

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

namespace {

using Clock = std::chrono::steady_clock;

// How long a side spins before it sleeps: the caller for helpers finishing bands about as long as
// its own, a helper for the next call of a split that comes back to back.
constexpr auto kCallerSpin = std::chrono::microseconds(100);
constexpr auto kHelperSpin = std::chrono::microseconds(20);
// Threads all crews together may hold; beyond it calls run their bands on the calling thread.
constexpr int kMaxThreads = 256;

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
      for (int i = 1; i <= helpers; ++i) threads_.emplace_back([this, i] { Work(i); });
    } catch (const std::system_error&) {
      Stop();
    }
  }
  ~Crew() { Stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  bool Ok() const { return !stopped_; }
  int Helpers() const { return static_cast<int>(threads_.size()); }

  // Bands [0, count) with band 0 here; count is at most Helpers() + 1 bands a round, more are folded.
  void Run(int count, const VxBandFn& band, uint32_t slowMs, void (*onSlow)(uint32_t)) {
    band_ = &band;
    count_ = count;
    left_.store(Helpers(), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    RunShare(0);
    WaitHelpers(slowMs, onSlow);
  }

 private:
  // Band `first` and every band a crew's width further.
  void RunShare(int first) {
    const int width = Helpers() + 1;
    for (int b = first; b < count_; b += width) (*band_)(b);
  }

  void WaitHelpers(uint32_t slowMs, void (*onSlow)(uint32_t)) {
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

  void Work(int index) {
    uint32_t seen = 0;
    for (;;) {
      auto moved = [&] { return generation_.load(std::memory_order_acquire) != seen; };
      if (!SpinFor(kHelperSpin, moved)) generation_.wait(seen, std::memory_order_acquire);
      seen = generation_.load(std::memory_order_acquire);
      if (stop_.load(std::memory_order_acquire)) return;
      RunShare(index);
      if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const std::lock_guard guard(lock_);
        finished_.notify_one();
      }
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
  std::atomic<int> left_{0};
  std::atomic<bool> stop_{false};
  bool stopped_ = false;
  const VxBandFn* band_ = nullptr;  // the call in progress, published by the generation
  int count_ = 0;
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
  std::vector<std::unique_ptr<Crew>> idle_[kVxMaxBands];
  int threads_ = 0;
};

}  // namespace

void VxBandsRunFn(int count, const VxBandFn& band, uint32_t slowMs, void (*onSlow)(uint32_t)) {
  if (count <= 0) return;
  const int helpers = std::min(count, kVxMaxBands) - 1;
  std::unique_ptr<Crew> crew = helpers > 0 ? Crews::Get().Take(helpers) : nullptr;
  if (!crew) {
    for (int b = 0; b < count; ++b) band(b);
    return;
  }
  crew->Run(count, band, slowMs, onSlow);
  Crews::Get().Give(std::move(crew));
}

int VxBandThreadsGet() { return Crews::Get().Threads(); }
