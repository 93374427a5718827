// The threads that share large draws, mip generations and copies by bands of rows. They live as
// long as the process, so a job costs one wake instead of starting and joining threads; several
// callers may hand in jobs at once, and each caller works on its own job's bands too.
#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "Internal.h"

namespace corvane::d3d11 {
namespace {

constexpr unsigned kThreadsMax = 8;

class BandThreads {
 public:
  // Never destroyed: draws and textures may go while the process ends, after static objects went;
  // the threads end with the process.
  static BandThreads& Get() {
    static BandThreads* threads = new BandThreads;
    return *threads;
  }
  BandThreads(const BandThreads&) = delete;
  BandThreads& operator=(const BandThreads&) = delete;

  unsigned Count() const { return m_count; }

  void Run(unsigned count, const BandWork& work) {
    Job job{&work, count};
    std::unique_lock lock(m_lock);
    m_jobs.push_back(&job);
    m_wake.notify_all();
    while (job.next < job.count) {
      const unsigned band = Claim(job);
      lock.unlock();
      work(band);
      lock.lock();
      ++job.done;
    }
    m_finished.wait(lock, [&] { return job.done == job.count; });
  }

 private:
  struct Job {
    const BandWork* work;
    unsigned count;
    unsigned next = 0, done = 0;  // under m_lock
  };

  BandThreads() {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kThreadsMax);
    for (unsigned i = 1; i < threads; ++i) std::thread([this] { Serve(); }).detach();
    m_count = threads;
  }

  // The next band of the job; a job whose bands are all handed out leaves the queue. Under m_lock.
  unsigned Claim(Job& job) {
    const unsigned band = job.next++;
    if (job.next == job.count) m_jobs.remove(&job);
    return band;
  }

  void Serve() {
    std::unique_lock lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [&] { return !m_jobs.empty(); });
      Job& job = *m_jobs.front();
      const unsigned band = Claim(job);
      lock.unlock();
      (*job.work)(band);
      lock.lock();
      if (++job.done == job.count) m_finished.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake, m_finished;
  std::list<Job*> m_jobs;
  unsigned m_count = 1;  // the workers and the caller
};

}  // namespace

unsigned BandThreadCount() { return BandThreads::Get().Count(); }

void BandsRun(unsigned count, const BandWork& work) {
  if (count == 0) return;
  if (count == 1) return work(0);
  BandThreads::Get().Run(count, work);
}

}  // namespace corvane::d3d11
