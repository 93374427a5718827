#include "nvkit/runtime/Time.h"

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "windows.h"

namespace nvkit {

namespace {
constinit std::atomic<uint64_t> g_nextUid{1000};
// Taken while the module loads.
const int64_t g_moduleStartTime = SystemTimeNow();
}  // namespace

uint64_t NextUid() { return g_nextUid.fetch_add(1, std::memory_order_relaxed); }

uint64_t MappedUid(uint64_t scope, uint64_t value) {
  if (scope == 0 && value == 0) return NextUid();
  // Kept to the very end of the process: late callers at exit still find their uids.
  static auto& lock = *new std::shared_mutex;
  static auto& table = *new std::map<std::pair<uint64_t, uint64_t>, uint64_t>;
  const std::pair<uint64_t, uint64_t> key{scope, value};
  {
    std::shared_lock read(lock);
    if (auto it = table.find(key); it != table.end()) return it->second;
  }
  std::unique_lock write(lock);
  auto [it, added] = table.try_emplace(key, 0);
  if (added) it->second = NextUid();
  return it->second;
}

int64_t SystemTimeNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

int64_t ModuleStartTimeGet() { return g_moduleStartTime; }

}  // namespace nvkit
