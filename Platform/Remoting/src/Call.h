// A call read from a connection: run where the I/O loop left it or on a pool worker, its reply
// handed back to the connection.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remoting/Service.h"

namespace corvane::remoting {

class Connection;
class ServerCore;

// The object a call touches: the value of its ID parameter within the family of its operation
// (-1: an operation outside every family). Calls of one connection on one object run in the order
// they were sent.
struct ObjectKey {
  int family = -1;
  int64_t id = 0;
  bool operator==(const ObjectKey&) const = default;
};

struct CallJob {
  // Released when the job is gone, after its arguments: tells the connection their bytes are free.
  std::shared_ptr<void> bytesHeld;
  std::shared_ptr<ServerCore> core;
  std::shared_ptr<Connection> connection;
  uint32_t id = 0;
  const Operation* op = nullptr;
  Arguments args;
  uint64_t seq = 0;                  // its place among the connection's requests
  std::optional<ObjectKey> object;  // what it touches, if anything
};

using CallJobs = std::vector<std::unique_ptr<CallJob>>;

// Runs the call on this thread: the frame of its reply, an error reply when it threw.
std::string Execute(CallJob& job);
// Runs the call on this thread and hands its reply to the connection: the calls its end lets go,
// which the caller runs in its turn.
[[nodiscard]] CallJobs RunOne(std::unique_ptr<CallJob> job);
// Ends the call without running it, with an error reply of that message: the calls its end lets go.
[[nodiscard]] CallJobs EndOne(std::unique_ptr<CallJob> job, const std::string& message);
// Runs the call on this thread and sends its reply, then the calls its end lets go
// (ServerCore::RunReleased).
void RunCall(std::unique_ptr<CallJob> job);
// Runs the call on a worker of its own; when none can be started, the reply is an error.
void RunCallOnPool(std::unique_ptr<CallJob> job);

}  // namespace corvane::remoting
