// A bounded first-in-first-out queue for many producers and one consumer: a push waits a bounded
// time for room and drops its item after it, a pop waits a bounded time for an item.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace corvane::engine {

template <class T>
class TLogQueue {
 public:
  TLogQueue(size_t capacity, std::chrono::milliseconds pushWait, std::chrono::milliseconds popWait)
      : m_capacity(capacity), m_pushWait(pushWait), m_popWait(popWait) {}

  // False when the queue stayed full for the push wait, or is shut down: the item is dropped.
  bool Push(T item) {
    std::unique_lock lock(m_lock);
    if (!m_room.wait_for(lock, m_pushWait, [&] { return m_shut || m_items.size() < m_capacity; })) return false;
    if (m_shut) return false;
    m_items.push_back(std::move(item));
    m_ready.notify_one();
    return true;
  }
  // False when no item came within the pop wait.
  bool Pop(T* item) {
    std::unique_lock lock(m_lock);
    if (!m_ready.wait_for(lock, m_popWait, [&] { return m_shut || !m_items.empty(); }) || m_items.empty()) return false;
    *item = std::move(m_items.front());
    m_items.pop_front();
    m_room.notify_one();
    return true;
  }
  size_t Count() const {
    std::lock_guard lock(m_lock);
    return m_items.size();
  }
  // Releases waiting pushes; later pushes fail. Queued items can still be popped.
  void Shutdown() {
    std::lock_guard lock(m_lock);
    m_shut = true;
    m_room.notify_all();
    m_ready.notify_all();
  }

 private:
  const size_t m_capacity;
  const std::chrono::milliseconds m_pushWait;
  const std::chrono::milliseconds m_popWait;
  mutable std::mutex m_lock;
  std::condition_variable m_room;
  std::condition_variable m_ready;
  std::deque<T> m_items;
  bool m_shut = false;
};

}  // namespace corvane::engine
