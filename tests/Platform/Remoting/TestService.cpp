/*
 * Implements the operations the remote tests call, and the table that offers them by name.
 * Instances hold no data: what calls share lives in one process-wide object, guarded by one mutex
 * and announced through one condition variable. Calls that meet or hold block on that variable,
 * while tests in the same process release them or wait for histories through the static methods.
 * This state outlives each server, so a test that depends on it has to reset it first.
 */
#include "TestService.h"

#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "win/utf.h"

namespace corvane::test {

std::atomic<int> RemoteTestService::made{0};
std::atomic<int> RemoteTestService::alive{0};

RemoteTestService::RemoteTestService() {
  ++made;
  ++alive;
}
RemoteTestService::~RemoteTestService() { --alive; }

static std::u16string U16(const std::string& s) { return win::ToUtf16(s); }

remoting::TextList RemoteTestService::Mix(int32_t count, int64_t total, bool flag, double ratio, std::u16string name,
                                          remoting::TextList items) {
  char number[32];
  // to_chars writes the shortest text that reads back as the same double (1.5 gives "1.5") and no
  // terminating NUL, so the end pointer is needed to cut the string.
  auto end = std::to_chars(number, number + sizeof number, ratio).ptr;
  remoting::TextList out = {U16(std::to_string(count)), U16(std::to_string(total)), flag ? u"true" : u"false",
                            U16(std::string(number, end)), name};
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

int32_t RemoteTestService::Sleep(int32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return ms;
}

namespace {
// Bounds the waits in Meet and ObjectHold, so a party or a release that never comes cannot block a
// server thread for good.
constexpr auto kMeetingBound = std::chrono::seconds(20);

// What the Meet and Object calls share.
struct Objects {
  std::mutex mutex;
  std::condition_variable changed;
  int meeting = 0;
  bool released = false;
  std::map<int32_t, remoting::TextList> histories;
};

Objects& TheObjects() {
  static Objects objects;
  return objects;
}

void AddToHistory(int32_t id, std::u16string item) {
  auto& o = TheObjects();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.histories[id].push_back(std::move(item));
  // Wakes all waiters, since they share the variable but wait for different things: a meeting, the
  // release, or the length of some history.
  o.changed.notify_all();
}
}  // namespace

bool RemoteTestService::Meet(int32_t parties) {
  auto& o = TheObjects();
  std::unique_lock<std::mutex> lock(o.mutex);
  // The count is not lowered when a call leaves. With parties = 12, eleven calls sleep and the
  // twelfth wakes them all; a later Meet(12) would return true at once unless ResetObjects ran in
  // between.
  ++o.meeting;
  o.changed.notify_all();
  return o.changed.wait_for(lock, kMeetingBound, [&] { return o.meeting >= parties; });
}

int32_t RemoteTestService::ObjectHold(int32_t id) {
  {
    auto& o = TheObjects();
    std::unique_lock<std::mutex> lock(o.mutex);
    // The block ends the lock before AddToHistory takes the same non-recursive mutex. The result
    // of the wait is not looked at, so "held" is added after a time-out too.
    o.changed.wait_for(lock, kMeetingBound, [&] { return o.released; });
  }
  AddToHistory(id, u"held");
  return id;
}

void RemoteTestService::ObjectMark(int32_t id, int32_t value) { AddToHistory(id, U16(std::to_string(value))); }

// Keeps only the length in UTF-16 units, so a note of 1u << 20 characters leaves the short item
// "1048576".
void RemoteTestService::ObjectNote(int32_t id, std::u16string note) { AddToHistory(id, U16(std::to_string(note.size()))); }

void RemoteTestService::ObjectBusy(int32_t, int32_t micros) {
  // Spins instead of sleeping, so the call really occupies its thread and a processor for the time
  // given.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  while (std::chrono::steady_clock::now() < until) {
  }
}

remoting::TextList RemoteTestService::ObjectHistory(int32_t id) {
  auto& o = TheObjects();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.histories[id];
}

void RemoteTestService::ResetObjects() {
  auto& o = TheObjects();
  // Nobody is notified here, as clearing cannot make a waiter's condition true. Setting released
  // back to false is what lets the next ObjectHold wait again.
  std::lock_guard<std::mutex> lock(o.mutex);
  o.meeting = 0;
  o.released = false;
  o.histories.clear();
}

void RemoteTestService::ReleaseObjects() {
  auto& o = TheObjects();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.released = true;
  o.changed.notify_all();
}

bool RemoteTestService::WaitForHistory(int32_t id, size_t count, std::chrono::milliseconds timeout) {
  auto& o = TheObjects();
  std::unique_lock<std::mutex> lock(o.mutex);
  // operator[] adds an empty history for an unknown id, so a test can start waiting before the
  // object's first call.
  return o.changed.wait_for(lock, timeout, [&] { return o.histories[id].size() >= count; });
}

void RemoteTestService::Fail(std::u16string message) { throw std::runtime_error(win::ToUtf8(message)); }

std::shared_ptr<remoting::ServiceDefinition> MakeRemoteTestService() {
  auto service = std::make_shared<remoting::ServiceDefinition>(remoting::TarvoServiceIdentity());
  using S = RemoteTestService;
  // The names stand in the order of the method's arguments; swapping two of them would hand values
  // to the wrong argument.
  remoting::ServiceClass<S>(*service)
      .Operation("EchoInt32", &S::EchoInt32, {"Value"})
      .Operation("EchoInt64", &S::EchoInt64, {"Value"})
      .Operation("EchoBool", &S::EchoBool, {"Value"})
      .Operation("EchoDouble", &S::EchoDouble, {"Value"})
      .Operation("EchoText", &S::EchoText, {"Value"})
      .Operation("EchoList", &S::EchoList, {"Value"})
      .Operation("Mix", &S::Mix, {"Count", "Total", "Flag", "Ratio", "Name", "Items"})
      .Operation("Sleep", &S::Sleep, {"Ms"})
      .Operation("Fail", &S::Fail, {"Message"})
      .Operation("Nothing", &S::Nothing, {})
      .Operation("Meet", &S::Meet, {"Parties"})
      .Operation("ObjectHold", &S::ObjectHold, {"ID"})
      .Operation("ObjectMark", &S::ObjectMark, {"ID", "Value"})
      .Operation("ObjectNote", &S::ObjectNote, {"ID", "Note"})
      .Operation("ObjectBusy", &S::ObjectBusy, {"ID", "Micros"})
      .Operation("ObjectHistory", &S::ObjectHistory, {"ID"});
  service->AddFamily({.prefix = "Object", .title = "Objects", .intro = "Objects that keep a history of their calls."});
  return service;
}

}  // namespace corvane::test
