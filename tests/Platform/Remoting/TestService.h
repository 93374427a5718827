// The test service of the remote layer, registered the way the engine's families register theirs:
// typed echoes, a call that sleeps, a call that fails and one that returns nothing.
#pragma once
#include <atomic>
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

  // Instances made (one per call) and alive now.
  static std::atomic<int> made;
  static std::atomic<int> alive;
};

std::shared_ptr<remoting::ServiceDefinition> MakeRemoteTestService();

}  // namespace corvane::test
