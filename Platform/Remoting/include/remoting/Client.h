// The C++ client of the remote protocol: one connection, calls from any number of threads at
// once (pipelined on the connection, matched to their replies by request id), each with a
// time-out, and the service's description.
#pragma once
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "remoting/Protocol.h"
#include "remoting/Wire.h"

namespace corvane::remoting {

struct CallResult {
  bool ok = false;
  Value value;        // the result when ok
  std::string error;  // the error reply's message (or why there was no reply) otherwise
};

class RemoteClient {
 public:
  RemoteClient();
  ~RemoteClient();  // closes
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  // Connects, sends the preamble and reads the hello, all within the time-out. False with the
  // reason in `error` (the server's refusal text when it refused).
  bool Connect(const std::string& host, uint16_t port, std::string* error,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  const Hello& ServerHello() const;
  bool Connected() const;

  // Sends the call at once; the future holds its result when the reply comes or the connection ends.
  std::future<CallResult> CallAsync(const std::string& operation, const std::vector<NamedValue>& values);
  // Sends the call and waits for its reply at most `timeout`.
  CallResult Call(const std::string& operation, const std::vector<NamedValue>& values,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool Describe(Description* description, std::string* error,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::remoting
