// One client connection of the server: the handshake, frames in, calls out to the workers and
// replies back in the order the requests came. Everything here runs in its lane's I/O loop
// handlers except EndCall, Hold, Flush and Answer, which the threads that ran the calls call: a
// reply waits for the replies of the requests before it, and the thread that completes a run of
// them sends it itself when nothing else is being written, saving the trip through the I/O loop,
// and queues it for the loop otherwise. Calls on one object start in the order they came; calls on
// others run beside them.
#pragma once
#include <array>
#include <asio.hpp>
#include <deque>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "remoting/Wire.h"
#include "ServerCore.h"

namespace corvane::remoting {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerCore> core, size_t lane, asio::ip::tcp::socket socket);
  size_t LaneIndex() const { return lane_; }
  void Start();
  // The call has run: the calls on its object that waited for it and may start now.
  std::vector<std::unique_ptr<CallJob>> EndCall(const CallJob& job);
  // Keeps the reply of the request `seq` until Flush.
  void Hold(uint64_t seq, std::string frame);
  // Sends the replies kept whose requests' predecessors are all answered.
  void Flush();
  void Answer(uint64_t seq, std::string frame);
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
  void HandleRequest(Frame& frame, uint64_t seq);
  void SubmitCall(uint32_t id, uint64_t seq, const Operation* op, Arguments args, uint64_t bytes);
  bool MayStart(uint64_t seq, const ObjectKey& object, std::unique_ptr<CallJob>&& job);
  // A frame outside the requests' order (the hello, a refusal).
  void Queue(std::string frame);
  void Send(std::unique_lock<std::mutex>& lock, std::string frames, uint32_t calls);  // writeMutex_ held
  void WriteMore();
  void StartWrite();  // with writeMutex_ held
  void OnWritten(const asio::error_code& ec);
  void CallsReplied(uint32_t calls);
  // The arguments of a call that held `bytes` request bytes are freed: reading may resume.
  void BytesFreed(uint64_t bytes);
  void Resume();
  bool Paused() const;

  std::shared_ptr<ServerCore> core_;
  const size_t lane_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;  // the handshake's time, then the idle time, then the linger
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
  uint64_t nextSeq_ = 0;  // of the next request read
  // Calls on an object that have not ended, in the order they came; a job is set while the call
  // waits for one before it on its object.
  struct OnObject {
    uint64_t seq = 0;
    ObjectKey object;
    std::unique_ptr<CallJob> waiting;
  };
  std::mutex objectsMutex_;
  std::deque<OnObject> onObjects_;  // under objectsMutex_
  std::mutex writeMutex_;  // guards the five below, shared with the workers
  uint64_t answered_ = 0;        // requests before this one have their replies sent or queued
  std::deque<std::string> held_;  // replies of the requests from `answered_` on; empty: not yet
  std::deque<Outgoing> writeQueue_;
  size_t writingFrames_ = 0;  // frames at the front of the queue that the current write sends
  bool sendClosed_ = false;   // nothing more goes out on the socket
  bool closeWhenFlushed_ = false;
  bool lingering_ = false;
  std::string closeReason_;
};

}  // namespace corvane::remoting
