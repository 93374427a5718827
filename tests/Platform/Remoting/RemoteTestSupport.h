// A server of the test service on a free loopback port, its log lines, and a raw socket for
// peers that do not follow the protocol.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestService.h"
#include "remoting/Client.h"
#include "remoting/Server.h"

namespace corvane::test {

class TestServer {
 public:
  explicit TestServer(remoting::ServerOptions options = {});
  remoting::RemoteServer& Server() { return *server_; }
  uint16_t Port() { return server_->Port(); }
  std::vector<std::string> LogLines() const;
  bool Logged(const std::string& part) const;
  // A client connected to it (fails the test when it cannot connect).
  std::unique_ptr<remoting::RemoteClient> Connect();
  // Waits until the server has `count` connections open; false after `ms`.
  bool WaitForConnections(size_t count, int ms = 20000);
  // Connections the server has closed since it started, served or refused, counted from its log
  // lines ("Connection N from P closed: R"; none when the options bring a log of their own). It
  // only grows, while the count of open connections reads 0 whenever the server has closed all it
  // took so far, with connections still waiting in its listen queue.
  size_t ClosedConnections() const;
  // Waits until the server has closed `count` connections since it started and has none open;
  // false after `ms`.
  bool WaitForClosed(size_t count, int ms = 20000);

 private:
  struct Log {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    size_t closed = 0;  // lines that tell of a connection closed
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::unique_ptr<remoting::RemoteServer> server_;
};

// A plain TCP connection to the loopback address; with `receiveBuffer` set, its receive window is
// that small (a peer that reads slowly).
class RawPeer {
 public:
  explicit RawPeer(uint16_t port, int receiveBuffer = 0);
  ~RawPeer();
  bool Ok() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Everything until the peer closes, or what came before `ms` passed (then *closed is false).
  std::string ReadUntilClosed(int ms = 10000, bool* closed = nullptr);
  // One frame, within `ms`.
  bool ReadFrame(remoting::Frame* frame, int ms = 10000);
  uint16_t LocalPort() const;
  int Fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
  remoting::FrameDecoder decoder_{1u << 30};
};

}  // namespace corvane::test
