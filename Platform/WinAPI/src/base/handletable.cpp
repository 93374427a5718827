#include "win/handletable.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace corvane::win {

namespace {
struct Table {
  std::shared_mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handle values are multiples of 4 as on Windows, counted up and never reused, so a stale
  // handle fails instead of reaching a newer object.
  uintptr_t next = 0x100;
};
// Never destroyed: handles may still be closed by threads or static destructors at exit.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}
}  // namespace

HANDLE HandleInsert(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  Table& t = TheTable();
  std::unique_lock guard(t.lock);
  const uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> HandleLookup(HANDLE handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || handle == INVALID_HANDLE_VALUE) return nullptr;
  Table& t = TheTable();
  std::shared_lock guard(t.lock);
  auto it = t.objects.find(value);
  return it == t.objects.end() ? nullptr : it->second;
}

bool HandleRemove(HANDLE handle) {
  std::shared_ptr<KernelObject> last;  // released after the table lock is let go
  Table& t = TheTable();
  {
    std::unique_lock guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    last = std::move(it->second);
    t.objects.erase(it);
  }
  return true;
}

}  // namespace corvane::win
