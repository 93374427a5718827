// VxObjCounter<T>: how many objects of class T exist in this module and how many of them are open,
// published in the frame factory's side data as "<name>.total" and "<name>.open" for diagnostics of
// the whole process. Each object keeps two flags, so that a repeated or missing step is logged and
// leaves the counts as they were.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "objbase.h"

namespace VxObjCounterDetail {
// Sets "<name><suffix>" (suffix ".total" or ".open") to the count in the frame factory's side
// data; nothing without a frame factory.
void Publish(const std::u16string& name, LPCWSTR suffix, LONG count);
// A warning line with the counter's name as its argument.
void Warn(LPCWSTR format, const std::u16string& name);
}  // namespace VxObjCounterDetail

template <class T>
class VxObjCounter {
 public:
  // The class's counter name; the first name given in the module stays.
  static void NameSet(LPCWSTR name) {
    std::lock_guard guard(NameLock());
    if (NameRef().empty() && name) NameRef() = name;
  }
  static std::u16string Name() {
    std::lock_guard guard(NameLock());
    return NameRef();
  }
  static LONG TotalGet() { return Created().load(); }
  static LONG OpenGet() { return Opened().load(); }

  bool OnCreate(LONG* count = nullptr) {
    LONG expected = 0;
    if (!m_created.compare_exchange_strong(expected, 1)) {
      VxObjCounterDetail::Warn(u"(%ws) ALREADY CREATED", Name());
      if (count) *count = Created().load();
      return false;
    }
    const LONG now = ++Created();
    VxObjCounterDetail::Publish(Name(), u".total", now);
    if (count) *count = now;
    return true;
  }

  bool OnOpen(LONG* count = nullptr) {
    LONG expected = 0;
    if (!m_open.compare_exchange_strong(expected, 1)) {
      VxObjCounterDetail::Warn(u"(%ws) ALREADY OPENED", Name());
      if (count) *count = Opened().load();
      return false;
    }
    const LONG now = ++Opened();
    VxObjCounterDetail::Publish(Name(), u".open", now);
    if (count) *count = now;
    return true;
  }

  // With `destructor` the object is being destroyed: a close found necessary is logged, a missing
  // one is not.
  bool OnClose(bool destructor, LONG* count = nullptr) { return Close(destructor, !destructor, count); }

  // Uncounts the object, closing it first when it is still open.
  bool OnDestroy(bool destructor, LONG* count = nullptr) {
    if (Close(destructor, false, count)) VxObjCounterDetail::Warn(u"(%ws) NOT CLOSE BEFORE DECTROY", Name());
    LONG expected = 1;
    if (!m_created.compare_exchange_strong(expected, 0)) {
      if (!destructor) VxObjCounterDetail::Warn(u"(%ws) ALREADY DESTROYED", Name());
      if (count) *count = Created().load();
      return false;
    }
    const LONG now = --Created();
    VxObjCounterDetail::Publish(Name(), u".total", now);
    if (count) *count = now;
    if (destructor) VxObjCounterDetail::Warn(u"(%ws) NOT DESTOYED AT DESTRUCTOR", Name());
    return true;
  }

 private:
  bool Close(bool destructor, bool warnNotOpen, LONG* count) {
    LONG expected = 1;
    if (!m_open.compare_exchange_strong(expected, 0)) {
      if (warnNotOpen) VxObjCounterDetail::Warn(u"(%ws) ALREADY CLOSED", Name());
      return false;
    }
    const LONG now = --Opened();
    VxObjCounterDetail::Publish(Name(), u".open", now);
    if (count) *count = now;
    if (destructor) VxObjCounterDetail::Warn(u"(%ws) NOT CLOSED AT DESTRUCTOR", Name());
    return true;
  }

  static std::atomic<LONG>& Created() {
    static std::atomic<LONG> count{0};
    return count;
  }
  static std::atomic<LONG>& Opened() {
    static std::atomic<LONG> count{0};
    return count;
  }
  static std::u16string& NameRef() {
    static std::u16string name;
    return name;
  }
  static std::mutex& NameLock() {
    static std::mutex lock;
    return lock;
  }

  std::atomic<LONG> m_open{0};
  std::atomic<LONG> m_created{0};
};
