// What the real-clock benchmarks share: a load that keeps cores busy, how the threads of this
// process are scheduled, read back from /proc, and percentiles of a sample.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

namespace {

// `threads` threads that compute without pause until Stop (or destruction).
class CoreLoad {
 public:
  explicit CoreLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
      m_threads.emplace_back([this, i] {
        volatile double x = 1.0 + i;
        while (!m_done.load(std::memory_order_relaxed))
          for (int k = 0; k < 1000; ++k) x = std::sqrt(x * x + 1.0);
      });
  }
  ~CoreLoad() { Stop(); }
  void Stop() {
    m_done = true;
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
  }

 private:
  std::atomic<bool> m_done{false};
  std::vector<std::thread> m_threads;
};

// How a thread of this process is scheduled, from /proc.
struct Scheduling {
  std::string tid;
  std::string name;
  int nice = 0;
  int rtPriority = 0;
  int policy = SCHED_OTHER;
};

inline bool ReadScheduling(const std::string& tid, Scheduling* out) {
  std::ifstream stat("/proc/self/task/" + tid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  out->tid = tid;
  out->name = line.substr(open + 1, close - open - 1);
  // Fields after the name, from field 3 (state) on: nice is field 19, rt_priority 40, policy 41.
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < line.size()) {
    const size_t end = line.find(' ', at);
    fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (fields.size() < 39) return false;
  out->nice = std::atoi(fields[19 - 3].c_str());
  out->rtPriority = std::atoi(fields[40 - 3].c_str());
  out->policy = std::atoi(fields[41 - 3].c_str());
  return true;
}

// The threads whose scheduling differs from the main thread's (the ones that set a priority).
inline std::vector<Scheduling> RaisedThreads() {
  std::vector<Scheduling> raised;
  Scheduling main;
  if (!ReadScheduling(std::to_string(getpid()), &main)) return raised;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return raised;
  while (const dirent* entry = readdir(dir)) {
    Scheduling s;
    if (entry->d_name[0] != '.' && ReadScheduling(entry->d_name, &s) &&
        (s.policy != main.policy || s.nice != main.nice))
      raised.push_back(s);
  }
  closedir(dir);
  return raised;
}

inline std::string Describe(const Scheduling& s) {
  char text[160];
  if (s.policy == SCHED_RR || s.policy == SCHED_FIFO)
    std::snprintf(text, sizeof text, "real-time class %s priority %d (thread %s %s)",
                  s.policy == SCHED_RR ? "RR" : "FIFO", s.rtPriority, s.tid.c_str(), s.name.c_str());
  else
    std::snprintf(text, sizeof text, "nice %d (thread %s %s)", s.nice, s.tid.c_str(), s.name.c_str());
  return text;
}

inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[i];
}

}  // namespace
