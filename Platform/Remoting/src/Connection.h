// One client connection of the server: the handshake, frames in, calls out to the workers and
// replies back in the order they finish. Everything here runs in the I/O loop's handlers except
// SendReplies, which the thread that ran the calls calls: it sends the replies itself when nothing
// else is being written, saving the trip through the I/O loop, and queues them for the loop otherwise.
#pragma once
#include <array>
#include <asio.hpp>
#include <deque>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "remoting/Wire.h"
#include "ServerCore.h"

namespace corvane::remoting {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerCore> core, asio::ip::tcp::socket socket);
  void Start();
  // The reply frames of `calls` finished calls, one after the other (on the thread that ran them).
  void SendReplies(std::string frames, uint32_t calls);
  // Closes once the replies queued now are written (shutdown).
  void CloseWhenFlushed();
  void Close(const std::string& reason);
  // Answers a connection the server does not take with an error frame (request id 0) that says
  // why, and closes it; nothing it sends is read.
  void Refuse(const std::string& message, const std::string& reason);

 private:
  void Linger();
  // Closes the connection when it has been idle for the idle time-out (ArmIdle sets the timer).
  void ArmIdle(std::chrono::steady_clock::duration after);
  void OnIdleTimer();
  std::chrono::milliseconds IdleTimeout() const;
  void StopSending();
  enum class State { Handshake, Open, Closing, Closed };

  void ReadMore();
  void OnRead(const asio::error_code& ec, size_t size);
  void TakePreamble(const char* data, size_t size);
  void RefuseWith(std::string bytes, const std::string& reason);
  void ProcessFrames();
  void HandleFrame(Frame& frame);
  void HandleRequest(Frame& frame);
  void SubmitCall(uint32_t id, const Operation* op, Arguments args, uint64_t bytes);
  void Queue(std::string frame, uint32_t endsCalls);
  void WriteMore();
  void StartWrite();  // with writeMutex_ held
  void OnWritten(const asio::error_code& ec);
  void CallsReplied(uint32_t calls);
  // The arguments of a call that held `bytes` request bytes are freed: reading may resume.
  void BytesFreed(uint64_t bytes);
  void Resume();
  bool Paused() const;

  std::shared_ptr<ServerCore> core_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer handshakeTimer_;  // the handshake's time, then the idle time, then the linger
  std::chrono::steady_clock::time_point lastInput_;
  std::string peer_;
  uint64_t number_ = 0;
  State state_ = State::Handshake;
  std::string preamble_;
  FrameDecoder decoder_;
  std::array<char, 32 * 1024> readBuffer_;
  bool reading_ = false;
  // Calls (and describes, and error replies) read whose reply is not yet written.
  std::atomic<uint32_t> inFlight_{0};
  std::atomic<uint64_t> inFlightBytes_{0};  // request bytes of calls that have not ended
  struct Outgoing {
    std::string bytes;
    uint32_t calls = 0;  // in-flight calls that writing it ends
  };
  std::mutex writeMutex_;  // guards the three below, shared with the workers
  std::deque<Outgoing> writeQueue_;
  size_t writingFrames_ = 0;  // frames at the front of the queue that the current write sends
  bool sendClosed_ = false;   // nothing more goes out on the socket
  bool closeWhenFlushed_ = false;
  bool lingering_ = false;
  std::string closeReason_;
};

}  // namespace corvane::remoting
