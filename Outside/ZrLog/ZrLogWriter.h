// The file side of a trace client: a bounded queue of formatted lines and the writer thread that
// empties it into rolling text files. Callers never wait on the disk: a line that does not fit
// into the queue is dropped and counted.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ZrLogLine.h"
#include "ZrLogOptions.h"

namespace corvane::zrlog {

class LogWriter {
 public:
  LogWriter(const ClientOptions& options, const LineFormat& format);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Creates the folder and the first file and starts the writer thread; false when no file.
  bool Start();
  // Queues one complete line; false when it was dropped (queue full) or the writer has stopped.
  // `order` (a monotonic time) puts the lines of different threads in order in the file.
  bool Push(std::string_view line, uint64_t order);
  // Writes what is queued, closes the file and ends the thread. Safe to call more than once.
  void Stop();
  // From a signal handler: writes what is queued to the current file, with bounded waits only.
  void CrashFlush();

 private:
  struct Entry {
    uint64_t order;
    uint32_t length;
  };
  // Threads append to one of several shards, so that they seldom meet on a lock.
  struct alignas(64) Shard {
    std::mutex lock;
    std::string data;  // complete lines, back to back
    std::vector<Entry> entries;
  };
  static constexpr size_t kShards = 16;

  void Run();
  bool AllEmpty();
  void Wake();
  // Moves every shard's lines into the batch at one moment; the bytes taken.
  size_t TakeBatch();
  void MergeInto(std::string& out, std::vector<uint32_t>& lengths);
  void WriteBatch(const std::string& data, const std::vector<uint32_t>& lengths);
  void WriteSpan(const char* data, size_t bytes, uint64_t lines);
  bool OpenNewFile();
  void PruneFiles();
  void ReportLost();

  const LineFormat& format_;
  const std::filesystem::path folder_;
  const std::string prefix_;  // the file name up to the time stamp ("name_" or "")
  const uint64_t rollBytes_;
  const uint32_t maxFiles_;
  const size_t capacity_;

  Shard shards_[kShards];
  std::atomic<size_t> queued_{0};  // bytes in the shards
  bool stopping_ = false;          // written under every shard lock, read under one
  std::atomic<bool> stopped_{false};
  std::atomic<bool> writerIdle_{false};  // the writer waits for a first line
  std::atomic<bool> crashing_{false};    // set by the crash handler
  std::atomic<bool> writing_{false};     // the writer holds a batch
  std::mutex wakeMutex_;
  std::condition_variable wake_;

  std::mutex stopMutex_;  // serialises Stop
  std::thread thread_;
  std::atomic<uint64_t> lost_{0};  // lines dropped or not written
  uint64_t reported_ = 0;

  // Writer thread only (and Start before the thread runs).
  std::vector<std::string> batchData_;
  std::vector<std::vector<Entry>> batchEntries_;
  std::atomic<int> fd_{-1};
  uint64_t fileBytes_ = 0;
  std::vector<std::string> ownFiles_;  // names of the files this client made, oldest first
  std::string lastBase_;               // name of the last file without its sequence number
  int lastSequence_ = 0;
};

}  // namespace corvane::zrlog
