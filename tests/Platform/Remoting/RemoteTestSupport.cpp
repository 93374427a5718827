/*
 * Gives tests a running server on the loopback address and two ways to reach it: the real client,
 * and a raw socket that sends whatever bytes a test likes. The default log callback stores lines
 * and counts closes under one mutex, which the test's own queries take as well. Raw reads and the
 * wait for a connection count run against steady-clock deadlines, so a stalled server gives a
 * false or partial result instead of a hung test.
 */
#include "RemoteTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/Support.h"

namespace corvane::test {

namespace {

// Both parts are needed: "Connection refused: 2 connections are open already" has the prefix but
// no " closed: ", so it is not counted.
bool TellsOfAClose(const std::string& line) {
  return line.rfind("Connection ", 0) == 0 && line.find(" closed: ") != std::string::npos;
}

}  // namespace

TestServer::TestServer(remoting::ServerOptions options) {
  options.port = 0;
  if (!options.log) {
    // The callback holds its own shared_ptr to the log, so the log stays valid for as long as a
    // copy of the callback exists, even past this TestServer.
    options.log = [log = log_](remoting::LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->lines.push_back(line);
      if (TellsOfAClose(line)) ++log->closed;
    };
  }
  server_ = std::make_unique<remoting::RemoteServer>(MakeRemoteTestService(), std::move(options));
  const auto ec = server_->Start();
  EXPECT_FALSE(ec) << ec.message();
}

std::vector<std::string> TestServer::LogLines() const {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_->lines;
}

// Searches a copy taken by LogLines, so the mutex is not held during the search and the server can
// go on logging.
bool TestServer::Logged(const std::string& part) const {
  for (const auto& line : LogLines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

std::unique_ptr<remoting::RemoteClient> TestServer::Connect() {
  auto client = std::make_unique<remoting::RemoteClient>();
  std::string error;
  EXPECT_TRUE(client->Connect("127.0.0.1", Port(), &error, std::chrono::seconds(20))) << error;
  return client;
}

bool TestServer::WaitForConnections(size_t count, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Asks for the exact count, looking every 5 ms: a count that is reached and left again between
  // two looks goes unnoticed.
  while (server_->ConnectionCount() != count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

size_t TestServer::ClosedConnections() const {
  std::lock_guard<std::mutex> lock(log_->mutex);
  return log_->closed;
}

// The server writes a connection's line before it takes the connection off its count, so the
// count is looked at too.
bool TestServer::WaitForClosed(size_t count, int ms) {
  return Eventually([&] { return ClosedConnections() >= count && server_->ConnectionCount() == 0; },
                    static_cast<unsigned>(ms));
}

RawPeer::RawPeer(uint16_t port, int receiveBuffer) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Before the connection, so that the window the peer announces is this small from the start.
  if (fd_ >= 0 && receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect leaves fd_ at -1, which is how Ok() tells the test about it.
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

RawPeer::~RawPeer() { Close(); }

void RawPeer::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawPeer::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return; without it SIGPIPE would end the whole test program.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string RawPeer::ReadUntilClosed(int ms, bool* closed) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  if (closed) *closed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which alone decides when
    // to give up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

bool RawPeer::ReadFrame(remoting::Frame* frame, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::string error;
    // The decoder is asked before the socket, because one recv can bring several frames. If three
    // replies arrive together, the next two calls return theirs without reading; polling first
    // would wait for bytes that have already come.
    if (decoder_.Next(frame, &error) == remoting::FrameDecoder::Status::Frame) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    decoder_.Feed(buf, static_cast<size_t>(n));
  }
}

uint16_t RawPeer::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace corvane::test
