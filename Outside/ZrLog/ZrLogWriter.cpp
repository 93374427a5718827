#include "ZrLogWriter.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "windows.h"

namespace corvane::zrlog {
namespace {

constexpr size_t kStampLength = 19;  // YYYYMMDD-HHMMSS-mmm
constexpr std::chrono::milliseconds kGatherTime{2};
constexpr size_t kGatherBytes = 64 * 1024;

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The sort key of a file name of this client's shape: its time stamp and sequence number.
bool FileKey(std::string_view name, std::string_view prefix, std::string* stamp, uint64_t* sequence) {
  if (name.size() < prefix.size() + kStampLength + 4 || name.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = name.substr(prefix.size());
  const std::string_view s = rest.substr(0, kStampLength);
  if (!AllDigits(s.substr(0, 8)) || s[8] != '-' || !AllDigits(s.substr(9, 6)) || s[15] != '-' ||
      !AllDigits(s.substr(16, 3)))
    return false;
  rest.remove_prefix(kStampLength);
  if (rest.size() < 4 || rest.substr(rest.size() - 4) != ".log") return false;
  rest.remove_suffix(4);
  *sequence = 0;
  if (!rest.empty()) {
    if (rest[0] != '_' || !AllDigits(rest.substr(1)) || rest.size() > 10) return false;
    *sequence = std::stoull(std::string(rest.substr(1)));
  }
  *stamp = s;
  return true;
}

}  // namespace

LogWriter::LogWriter(const ClientOptions& options, const LineFormat& format)
    : format_(format),
      folder_(LogFolder(options.dir)),
      prefix_(options.fileName.empty() ? std::string() : SafeFilePrefix(options.fileName) + "_"),
      rollBytes_(options.rollBytes),
      maxFiles_(options.files),
      capacity_(static_cast<size_t>(options.poolKb) * 1024) {}

LogWriter::~LogWriter() { Stop(); }

bool LogWriter::Start() {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (!OpenNewFile()) return false;
  batchData_.resize(kShards);
  batchEntries_.resize(kShards);
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool LogWriter::Push(std::string_view line, uint64_t order) {
  if (stopped_.load(std::memory_order_relaxed)) return false;
  const size_t n = line.size();
  const size_t before = queued_.fetch_add(n, std::memory_order_relaxed);
  if (before + n > capacity_) {
    queued_.fetch_sub(n, std::memory_order_relaxed);
    lost_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  static std::atomic<uint32_t> nextShard{0};
  thread_local const uint32_t t_shard = nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
  Shard& shard = shards_[t_shard];
  {
    std::lock_guard lock(shard.lock);
    if (stopping_) {
      queued_.fetch_sub(n, std::memory_order_relaxed);
      return false;
    }
    shard.data.append(line);
    shard.entries.push_back({order, static_cast<uint32_t>(n)});
  }
  // Pairs with the fence in Run: either the writer sees this line or this call sees it idle.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (writerIdle_.load(std::memory_order_relaxed) || (before < capacity_ / 2 && before + n >= capacity_ / 2)) Wake();
  return true;
}

void LogWriter::Wake() {
  std::lock_guard lock(wakeMutex_);
  wake_.notify_one();
}

void LogWriter::Stop() {
  std::lock_guard stopLock(stopMutex_);
  // Once every shard has seen the flag no line can come in; the writer then empties them.
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.lock);
    stopping_ = true;
  }
  stopped_.store(true);
  Wake();
  if (thread_.joinable()) thread_.join();
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void LogWriter::CrashFlush() {
  // The writer takes no new batch from now on; the one it holds is finished first (waits are
  // bounded: the crash may be on the writer thread itself, or inside a shard lock).
  crashing_.store(true);
  const timespec pause{0, 1000000};
  for (int i = 0; i < 1000 && writing_.load(); ++i) nanosleep(&pause, nullptr);
  const int fd = fd_.load();
  if (fd < 0) return;
  for (Shard& shard : shards_) {
    bool locked = false;
    for (int i = 0; i < 100 && !(locked = shard.lock.try_lock()); ++i) nanosleep(&pause, nullptr);
    if (!locked) continue;
    const char* p = shard.data.data();
    size_t left = shard.data.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    shard.data.clear();
    shard.entries.clear();
    shard.lock.unlock();
  }
}

bool LogWriter::AllEmpty() {
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.lock);
    if (!shard.entries.empty()) return false;
  }
  return true;
}

void LogWriter::Run() {
  std::string merged;
  std::vector<uint32_t> lengths;
  for (;;) {
    {
      std::unique_lock lock(wakeMutex_);
      writerIdle_.store(true, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      // The time-out is only a safety net; lines and Stop wake the writer.
      while (!stopped_.load() && AllEmpty()) wake_.wait_for(lock, std::chrono::seconds(1));
      writerIdle_.store(false, std::memory_order_relaxed);
      // A few lines gather for a moment, so that the writer does not wake for every single one;
      // under load it goes straight on.
      const size_t enough = std::min(capacity_ / 2, kGatherBytes);
      wake_.wait_for(lock, kGatherTime,
                     [&] { return stopped_.load() || queued_.load(std::memory_order_relaxed) >= enough; });
    }
    // Marked busy before looking at the crash flag (the handler sets the flag, then looks here).
    writing_.store(true);
    if (crashing_.load()) {
      writing_.store(false);
      return;  // the crash handler writes the rest
    }
    const size_t bytes = TakeBatch();
    queued_.fetch_sub(bytes, std::memory_order_relaxed);
    if (bytes == 0) {
      writing_.store(false);
      if (stopped_.load()) break;  // stopping, and everything written
      continue;
    }
    MergeInto(merged, lengths);
    WriteBatch(merged, lengths);
    writing_.store(false);
    merged.clear();
    lengths.clear();
    ReportLost();
  }
  ReportLost();
}

size_t LogWriter::TakeBatch() {
  // Every shard is locked before any is taken: a line queued after another line was queued on some
  // other shard can then never reach the file in an earlier batch than that line.
  std::unique_lock<std::mutex> locks[kShards];
  for (size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock(shards_[i].lock);
  size_t bytes = 0;
  for (size_t i = 0; i < kShards; ++i) {
    shards_[i].data.swap(batchData_[i]);
    shards_[i].entries.swap(batchEntries_[i]);
    bytes += batchData_[i].size();
  }
  return bytes;
}

void LogWriter::MergeInto(std::string& out, std::vector<uint32_t>& lengths) {
  // Each shard is in the order its threads wrote; the shards are merged by time.
  size_t next[kShards] = {};
  size_t offset[kShards] = {};
  for (;;) {
    size_t best = kShards;
    for (size_t i = 0; i < kShards; ++i) {
      if (next[i] >= batchEntries_[i].size()) continue;
      if (best == kShards || batchEntries_[i][next[i]].order < batchEntries_[best][next[best]].order) best = i;
    }
    if (best == kShards) break;
    const uint32_t length = batchEntries_[best][next[best]].length;
    out.append(batchData_[best], offset[best], length);
    lengths.push_back(length);
    offset[best] += length;
    ++next[best];
  }
  for (size_t i = 0; i < kShards; ++i) {
    batchData_[i].clear();
    batchEntries_[i].clear();
  }
}

void LogWriter::WriteBatch(const std::string& data, const std::vector<uint32_t>& lengths) {
  size_t spanStart = 0, offset = 0;
  uint64_t spanLines = 0;
  bool rollFailed = false;
  for (uint32_t length : lengths) {
    if (fileBytes_ > 0 && fileBytes_ + length > rollBytes_ && !rollFailed) {
      WriteSpan(data.data() + spanStart, offset - spanStart, spanLines);
      spanStart = offset;
      spanLines = 0;
      // When no new file can be made the current one goes on; the next batch tries again.
      rollFailed = !OpenNewFile();
    }
    fileBytes_ += length;
    offset += length;
    ++spanLines;
  }
  WriteSpan(data.data() + spanStart, offset - spanStart, spanLines);
}

void LogWriter::WriteSpan(const char* data, size_t bytes, uint64_t lines) {
  const int fd = fd_.load();
  size_t left = bytes;
  while (left > 0 && fd >= 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (left > 0 && lines > 0) {
    // Count the lines not (completely) written; at least one.
    const uint64_t missing = bytes == 0 ? 0 : std::max<uint64_t>(1, lines * left / bytes);
    lost_.fetch_add(missing, std::memory_order_relaxed);
  }
}

void LogWriter::ReportLost() {
  const uint64_t lost = lost_.load(std::memory_order_relaxed);
  if (lost == reported_) return;
  char16_t message[96];
  const uint64_t count = lost - reported_;
  reported_ = lost;
  swprintf_s(message, 96, u"%I64u lines lost (the queue was full or the file could not be written)", count);
  LineFields f;
  clock_gettime(CLOCK_REALTIME, &f.time);
  f.threadId = GetCurrentThreadId();
  f.level = 3;
  f.module = "ZrLog";
  f.file = "";
  f.function = "";
  f.message = message;
  std::string line;
  format_.Append(line, f);
  const uint32_t length = static_cast<uint32_t>(line.size());
  WriteBatch(line, {length});
}

bool LogWriter::OpenNewFile() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm {};
  localtime_r(&now.tv_sec, &tm);
  char stamp[96];
  snprintf(stamp, sizeof(stamp), "%04d%02d%02d-%02d%02d%02d-%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  const std::string base = prefix_ + stamp;
  // Within one millisecond the sequence goes on from the last file, even when that file is gone:
  // names keep sorting in the order the files were made.
  const int first = base == lastBase_ ? lastSequence_ + 1 : 0;
  for (int n = first; n < first + 10000; ++n) {
    const std::string name = n == 0 ? base + ".log" : base + "_" + std::to_string(n) + ".log";
    const std::string path = (folder_ / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const int old = fd_.exchange(fd);
    if (old >= 0) ::close(old);
    fileBytes_ = 0;
    lastBase_ = base;
    lastSequence_ = n;
    ownFiles_.push_back(name);
    PruneFiles();
    return true;
  }
  return false;
}

void LogWriter::PruneFiles() {
  struct Found {
    std::string stamp;
    uint64_t sequence;
    std::string name;
  };
  std::vector<Found> earlier;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    Found f{{}, 0, name};
    if (!FileKey(name, prefix_, &f.stamp, &f.sequence)) continue;
    if (std::find(ownFiles_.begin(), ownFiles_.end(), name) != ownFiles_.end()) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    earlier.push_back(std::move(f));
  }
  std::sort(earlier.begin(), earlier.end(), [](const Found& a, const Found& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.sequence < b.sequence;
  });
  size_t total = earlier.size() + ownFiles_.size();
  for (size_t i = 0; i < earlier.size() && total > maxFiles_; ++i, --total) {
    std::filesystem::remove(folder_ / earlier[i].name, ec);
  }
  // The current file (the last one) always stays.
  while (total > maxFiles_ && ownFiles_.size() > 1) {
    std::filesystem::remove(folder_ / ownFiles_.front(), ec);
    ownFiles_.erase(ownFiles_.begin());
    --total;
  }
}

}  // namespace corvane::zrlog
