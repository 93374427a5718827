// A call read from a connection: run where the I/O loop left it or on a pool worker, its reply
// handed back to the connection.
#pragma once
#include <cstdint>
#include <memory>

#include "remoting/Service.h"

namespace corvane::remoting {

class Connection;
class ServerCore;

struct CallJob {
  // Released when the job is gone, after its arguments: tells the connection their bytes are free.
  std::shared_ptr<void> bytesHeld;
  std::shared_ptr<ServerCore> core;
  std::shared_ptr<Connection> connection;
  uint32_t id = 0;
  const Operation* op = nullptr;
  Arguments args;
};

// Runs the call on this thread: the frame of its reply, an error reply when it threw.
std::string Execute(CallJob& job);
// Runs the call on this thread and sends its reply.
void RunCall(std::unique_ptr<CallJob> job);
// Runs the call on a worker of its own; when none can be started, the reply is an error.
void RunCallOnPool(std::unique_ptr<CallJob> job);

}  // namespace corvane::remoting
