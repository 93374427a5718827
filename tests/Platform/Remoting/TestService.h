// The test service of the remote layer, registered the way the engine's families register theirs:
// typed echoes, a call that sleeps, a call that fails and one that returns nothing, calls that meet
// each other, and a family of objects whose calls leave a history (one call holds until released).
#pragma once
#include <atomic>
#include <chrono>
#include <memory>

#include "remoting/Service.h"

namespace corvane::test {

class RemoteTestService {
 public:
  RemoteTestService();
  ~RemoteTestService();

  int32_t EchoInt32(int32_t value) { return value; }
  int64_t EchoInt64(int64_t value) { return value; }
  bool EchoBool(bool value) { return value; }
  double EchoDouble(double value) { return value; }
  std::u16string EchoText(std::u16string value) { return value; }
  remoting::TextList EchoList(remoting::TextList value) { return value; }
  // Every argument written as a text, one list item each.
  remoting::TextList Mix(int32_t count, int64_t total, bool flag, double ratio, std::u16string name,
                         remoting::TextList items);
  int32_t Sleep(int32_t ms);
  void Fail(std::u16string message);
  void Nothing() {}
  // Waits until `parties` calls of Meet are in at once: true, or false after 20 s.
  bool Meet(int32_t parties);
  // The "Object" family: ObjectHold waits until ReleaseObjects (at most 20 s), then adds "held" to
  // the object's history; ObjectMark adds the value; ObjectHistory gives the object's history;
  // ObjectNote adds the length of its text; ObjectBusy keeps its thread busy for the microseconds
  // given (a call as slow as one that logs).
  int32_t ObjectHold(int32_t id);
  void ObjectMark(int32_t id, int32_t value);
  void ObjectNote(int32_t id, std::u16string note);
  void ObjectBusy(int32_t id, int32_t micros);
  remoting::TextList ObjectHistory(int32_t id);

  // For the tests (in the same process): clears the histories, the meeting and the release.
  static void ResetObjects();
  static void ReleaseObjects();
  // Waits until the object's history has `count` items; false after `timeout`.
  static bool WaitForHistory(int32_t id, size_t count, std::chrono::milliseconds timeout);

  // Instances made (one per call) and alive now.
  static std::atomic<int> made;
  static std::atomic<int> alive;
};

std::shared_ptr<remoting::ServiceDefinition> MakeRemoteTestService();

}  // namespace corvane::test
