// One client connection of the server.
#include "Connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Call.h"

namespace corvane::remoting {

namespace {

// Longest time Linger keeps reading after the sending side is shut; then its timer closes the
// socket.
constexpr auto kLinger = std::chrono::seconds(1);

std::string PeerText(const asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return "an unknown peer";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

Connection::Connection(std::shared_ptr<ServerCore> core, size_t lane, asio::ip::tcp::socket socket)
    : core_(std::move(core)),
      lane_(lane),
      socket_(std::move(socket)),
      timer_(core_->Io(lane_)),
      decoder_(core_->Options().maxFrameBytes) {
  // Taken once here, because Close logs the peer after the socket is closed, when its remote
  // endpoint can no longer be asked for.
  peer_ = PeerText(socket_);
  number_ = core_->NextConnectionNumber();
}

// Needs a shared_ptr to own the object already, since the handlers hold shared_from_this(); the
// constructor could not do this work.
void Connection::Start() {
  core_->Log(LogLevel::Info, "Connection " + std::to_string(number_) + " from " + peer_ + " opened");
  asio::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  timer_.expires_after(core_->Options().handshakeTimeout);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    // The state is checked as well as the error: a timer that has already expired can have its
    // handler queued when the preamble completes, and cancel() no longer stops it.
    if (!ec && self->state_ == State::Handshake) self->Close("no handshake in time");
  });
  ReadMore();
}

// Reaching either limit pauses. The check comes before a frame is taken, so the last request let
// in may carry the byte total past its limit.
bool Connection::Paused() const {
  return inFlight_ >= core_->Options().maxInFlight || inFlightBytes_ >= core_->Options().maxInFlightBytes;
}

// Keeps at most one read under way, as all reads share readBuffer_. Lingering overrides the pause
// and the Closing state, because that input is only thrown away.
void Connection::ReadMore() {
  if (reading_ || state_ == State::Closed) return;
  if (!lingering_ && (state_ == State::Closing || Paused())) return;
  reading_ = true;
  socket_.async_read_some(asio::buffer(readBuffer_),
                          [self = shared_from_this()](const asio::error_code& ec, size_t size) { self->OnRead(ec, size); });
}

void Connection::OnRead(const asio::error_code& ec, size_t size) {
  reading_ = false;
  if (state_ == State::Closed) return;
  if (ec) {
    // While lingering, an end of stream is the expected outcome, so the reason recorded earlier is
    // logged instead.
    Close(lingering_ ? closeReason_ : ec == asio::error::eof ? "closed by the peer" : ec.message());
    return;
  }
  if (lingering_) {  // what the peer still sends after a refusal is dropped
    ReadMore();
    return;
  }
  lastInput_ = std::chrono::steady_clock::now();
  if (state_ == State::Handshake) {
    TakePreamble(readBuffer_.data(), size);
  } else if (state_ == State::Open) {
    decoder_.Feed(readBuffer_.data(), size);
  }
  ProcessFrames();
  ReadMore();
}

// Checks the preamble byte by byte, so that a peer speaking something else is refused at once.
void Connection::TakePreamble(const char* data, size_t size) {
  // The preamble may arrive over several reads, so only the missing part is taken and positions
  // count from its start, not from the start of this read.
  const size_t take = std::min(size, kPreambleBytes - preamble_.size());
  for (size_t i = 0; i < take; ++i) {
    const size_t at = preamble_.size();
    preamble_.push_back(data[i]);
    constexpr size_t kReservedAt = sizeof kMagic + 2;  // after the magic and the version
    const bool bad = (at < sizeof kMagic && data[i] != kMagic[at]) || (at >= kReservedAt && data[i] != 0);
    if (bad) {
      // This text goes out as it is, not wrapped by EncodeError, since the peer has not shown that
      // it speaks the protocol.
      RefuseWith(std::string(kRefusalText), "not the protocol");
      return;
    }
  }
  if (preamble_.size() < kPreambleBytes) return;
  WireReader r(std::string_view(preamble_).substr(sizeof kMagic));
  uint16_t version = 0;
  r.U16(&version);
  if (version != kProtocolVersion) {
    RefuseWith(EncodeError(0, "Protocol version " + std::to_string(version) + " is not supported (the server speaks " +
                                  std::to_string(kProtocolVersion) + ")"),
               "protocol version " + std::to_string(version));
    return;
  }
  timer_.cancel();
  state_ = State::Open;
  // An unset option means the default timeout, while an explicit zero leaves the connection
  // without an idle timer.
  if (IdleTimeout().count() > 0) ArmIdle(IdleTimeout());
  // Queued before any frame is processed, so it precedes every answer: Send does not write
  // directly while something is queued.
  Queue(core_->HelloFrame());
  // Frames may follow the preamble in the same read. If 5 bytes were missing and 40 arrived, the
  // last 35 go to the decoder.
  decoder_.Feed(data + take, size - take);
}

std::chrono::milliseconds Connection::IdleTimeout() const {
  return core_->Options().idleTimeout.value_or(kDefaultIdleTimeout);
}

void Connection::ArmIdle(std::chrono::steady_clock::duration after) {
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->OnIdleTimer();
  });
}

// The timer is set once per idle period rather than at every read: it looks at the time of the
// last input when it fires and sets itself again for the rest. A call still running is no idleness.
void Connection::OnIdleTimer() {
  if (state_ != State::Open) return;
  const std::chrono::steady_clock::duration timeout = IdleTimeout();
  const auto idle = std::chrono::steady_clock::now() - lastInput_;
  if (idle < timeout) {
    // With a timeout of 60 s and the last input 20 s ago, the timer is set for the remaining 40 s.
    ArmIdle(timeout - idle);
    return;
  }
  if (inFlight_ > 0) {
    ArmIdle(timeout);
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(timeout).count();
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  RefuseWith(EncodeError(0, std::string("Connection closed: idle for ") + text + " s"), "idle");
}

// The id 0 marks an error that answers no particular request.
void Connection::Refuse(const std::string& message, const std::string& reason) {
  RefuseWith(EncodeError(0, message), reason);
}

// Sends the bytes, then closes; nothing more is read.
void Connection::RefuseWith(std::string bytes, const std::string& reason) {
  state_ = State::Closing;
  closeReason_ = reason;
  closeWhenFlushed_ = true;
  timer_.cancel();
  Queue(std::move(bytes));
}

// A pause leaves complete frames inside the decoder; they are taken up later by Resume or
// OnWritten, without new input.
void Connection::ProcessFrames() {
  while (state_ == State::Open && !Paused()) {
    Frame frame;
    std::string error;
    const auto status = decoder_.Next(&frame, &error);
    if (status == FrameDecoder::Status::NeedMore) return;
    if (status == FrameDecoder::Status::Error) {
      RefuseWith(EncodeError(0, error), error);
      return;
    }
    HandleFrame(frame);
  }
}

// Every frame, even one of unknown kind, takes a sequence number and counts as in flight, so each
// must get exactly one Answer. A number left unanswered would hold back all later replies, because
// Flush stops at the first gap.
void Connection::HandleFrame(Frame& frame) {
  ++inFlight_;
  const uint64_t seq = nextSeq_++;
  switch (static_cast<FrameKind>(frame.kind)) {
    case FrameKind::Request: HandleRequest(frame, seq); return;
    case FrameKind::Describe: Answer(seq, EncodeDescription(frame.id, core_->Service().Describe())); return;
    default: Answer(seq, EncodeError(frame.id, "Unknown frame kind " + std::to_string(frame.kind))); return;
  }
}

void Connection::HandleRequest(Frame& frame, uint64_t seq) {
  if (core_->Stopping()) {
    Answer(seq, EncodeError(frame.id, "The server is shutting down"));
    return;
  }
  Request request;
  const Operation* op = nullptr;
  Arguments args;
  std::string error;
  if (!DecodeRequest(frame.payload, &request, &error) || !core_->Service().Bind(request, &op, &args, &error)) {
    Answer(seq, EncodeError(frame.id, error));
    return;
  }
  SubmitCall(frame.id, seq, op, std::move(args), frame.payload.size());
}

void Connection::SubmitCall(uint32_t id, uint64_t seq, const Operation* op, Arguments args, uint64_t bytes) {
  core_->CallStarted();
  inFlightBytes_ += bytes;
  // A shared_ptr runs its deleter even for a null pointer, so the bytes are given back when the
  // last copy of held goes, normally with the job. They must be added before this.
  std::shared_ptr<void> held(nullptr, [self = shared_from_this(), bytes](void*) { self->BytesFreed(bytes); });
  // Must come before args is moved into the job.
  auto object = core_->ObjectOf(*op, args);
  auto job = std::make_unique<CallJob>(
      CallJob{std::move(held), core_, shared_from_this(), id, op, std::move(args), seq, object});
  // MayStart takes the job by rvalue reference and moves from it only when the call has to wait,
  // so on true it is still here to be deferred.
  if (object && !MayStart(seq, *object, std::move(job))) return;
  core_->Defer(lane_, std::move(job));
}

// Registers a call on its object; false when it must wait for one before it (the job then kept).
bool Connection::MayStart(uint64_t seq, const ObjectKey& object, std::unique_ptr<CallJob>&& job) {
  std::lock_guard<std::mutex> lock(objectsMutex_);
  // Waiting entries count as well as running ones, which keeps calls on one object in arrival
  // order. For calls A1, A2, B3, A2 waits for A1 while B3 starts at once.
  const bool free = std::none_of(onObjects_.begin(), onObjects_.end(),
                                 [&](const OnObject& earlier) { return earlier.object == object; });
  onObjects_.push_back({seq, object, free ? nullptr : std::move(job)});
  return free;
}

// Removes the ended call and hands the caller the jobs that may now run. Calls without an object
// were never registered, so they release nothing.
std::vector<std::unique_ptr<CallJob>> Connection::EndCall(const CallJob& job) {
  std::vector<std::unique_ptr<CallJob>> released;
  if (!job.object) return released;
  std::lock_guard<std::mutex> lock(objectsMutex_);
  const auto ended = std::find_if(onObjects_.begin(), onObjects_.end(),
                                  [&](const OnObject& entry) { return entry.seq == job.seq; });
  if (ended != onObjects_.end()) onObjects_.erase(ended);
  for (auto at = onObjects_.begin(); at != onObjects_.end(); ++at) {
    if (!at->waiting) continue;
    // Only earlier entries block. When A1 ends with A2 and A3 waiting, A2 is released, but its
    // entry stays in the list and keeps A3 back.
    const bool blocked =
        std::any_of(onObjects_.begin(), at, [&](const OnObject& earlier) { return earlier.object == at->object; });
    if (!blocked) released.push_back(std::move(at->waiting));
  }
  return released;
}

void Connection::BytesFreed(uint64_t bytes) {
  const uint64_t before = inFlightBytes_.fetch_sub(bytes);
  const uint64_t bound = core_->Options().maxInFlightBytes;
  // Posts only when this release crosses the bound: with a bound of 100, going from 120 to 90
  // resumes reading, going from 80 to 50 does not.
  if (before >= bound && before - bytes < bound) core_->Post(lane_, [self = shared_from_this()] { self->Resume(); });
}

// Slot 0 belongs to sequence number answered_. With answered_ at 5, the answer for 7 goes to slot
// 2. An empty slot means no answer yet, so a frame must not be empty.
void Connection::Hold(uint64_t seq, std::string frame) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  const size_t at = static_cast<size_t>(seq - answered_);
  if (held_.size() <= at) held_.resize(at + 1);
  held_[at] = std::move(frame);
}

void Connection::Answer(uint64_t seq, std::string frame) {
  Hold(seq, std::move(frame));
  Flush();
}

// Sends the unbroken run of answers at the front, in request order. If 6 and 7 are ready, nothing
// leaves until 5 is; then all three go as one string with calls at 3.
void Connection::Flush() {
  std::unique_lock<std::mutex> lock(writeMutex_);
  std::string frames;
  uint32_t calls = 0;
  for (; !held_.empty() && !held_.front().empty(); ++calls, ++answered_) {
    if (frames.empty()) frames.swap(held_.front());
    else frames += held_.front();
    held_.pop_front();
  }
  if (calls > 0) Send(lock, std::move(frames), calls);
}

// Entered with writeMutex_ held, and unlocks before calling on. The calling thread sends directly
// only when nothing is queued or being written, or its bytes would overtake earlier ones.
void Connection::Send(std::unique_lock<std::mutex>& lock, std::string frames, uint32_t calls) {
  if (sendClosed_) return;
  if (writingFrames_ == 0 && writeQueue_.empty()) {
    // The flags keep a full socket buffer from blocking the thread and a broken connection from
    // raising SIGPIPE. On failure the whole string is queued, and the asynchronous write reports a
    // lasting error.
    const ssize_t sent = ::send(socket_.native_handle(), frames.data(), frames.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(frames.size())) {
      lock.unlock();
      CallsReplied(calls);
      return;
    }
    // If 600 of 1000 bytes went out, the other 400 are queued, and the calls stay in flight until
    // those are written.
    if (sent > 0) frames.erase(0, static_cast<size_t>(sent));  // the rest goes first
  }
  writeQueue_.push_back({std::move(frames), calls});
  if (writingFrames_ > 0) return;  // the write under way sends it when it ends
  lock.unlock();
  core_->Post(lane_, [self = shared_from_this()] { self->WriteMore(); });
}

// Replies went out: fewer calls in flight, and reading resumes if it had paused for them.
void Connection::CallsReplied(uint32_t calls) {
  // fetch_sub returns the count before the subtraction, so only a drop from the limit posts a
  // Resume.
  if (inFlight_.fetch_sub(calls) < core_->Options().maxInFlight) return;
  core_->Post(lane_, [self = shared_from_this()] { self->Resume(); });
}

void Connection::Resume() {
  if (state_ == State::Closed) return;
  ProcessFrames();
  ReadMore();
}

void Connection::Queue(std::string frame) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  writeQueue_.push_back({std::move(frame), 0});
  StartWrite();
}

void Connection::WriteMore() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  StartWrite();
}

// Sends every queued frame in one write.
void Connection::StartWrite() {
  if (writingFrames_ > 0 || writeQueue_.empty() || sendClosed_) return;
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(writeQueue_.size());
  for (const auto& out : writeQueue_) buffers.push_back(asio::buffer(out.bytes));
  writingFrames_ = writeQueue_.size();
  asio::async_write(socket_, buffers,
                    [self = shared_from_this()](const asio::error_code& ec, size_t) { self->OnWritten(ec); });
}

void Connection::OnWritten(const asio::error_code& ec) {
  bool flushed = false;
  uint32_t replied = 0;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    // Removes just the frames of the finished write. If 3 were being written and 2 were added
    // meanwhile, those 2 remain and flushed is false.
    for (; writingFrames_ > 0; --writingFrames_) {
      replied += writeQueue_.front().calls;
      writeQueue_.pop_front();
    }
    flushed = writeQueue_.empty();
  }
  // No Resume is posted here, since this function goes on to process frames and read by itself.
  inFlight_.fetch_sub(replied);
  if (state_ == State::Closed) return;
  if (ec) {
    Close(ec.message());
    return;
  }
  if (closeWhenFlushed_ && flushed) {
    Linger();
    return;
  }
  WriteMore();
  ProcessFrames();
  ReadMore();
}

void Connection::CloseWhenFlushed() {
  if (state_ == State::Closed) return;
  closeWhenFlushed_ = true;
  if (closeReason_.empty()) closeReason_ = "server shutdown";
  bool flushed = false;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    flushed = writeQueue_.empty() && writingFrames_ == 0;
  }
  // Called after the lock is released, because Linger takes writeMutex_ again through StopSending.
  // If frames remain, OnWritten lingers after the last one.
  if (flushed) Linger();
}

// Taking the mutex waits for a direct send in progress, and later ones see the flag.
void Connection::StopSending() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  sendClosed_ = true;
}

// Ends sending and reads what the peer still sends until it closes (bounded), so that closing with
// unread input does not reset the connection before the peer has read the last frame.
void Connection::Linger() {
  if (lingering_ || state_ == State::Closed) return;
  // Set before ReadMore, which would otherwise refuse to read in the Closing state.
  lingering_ = true;
  state_ = State::Closing;
  StopSending();
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  // The one timer serves handshake, idleness and linger; setting a new expiry cancels the pending
  // wait, whose handler then gets an error and does nothing.
  timer_.expires_after(kLinger);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->Close(self->closeReason_);
  });
  ReadMore();
}

void Connection::Close(const std::string& reason) {
  if (state_ == State::Closed) return;
  // Set first, so that a second Close returns at once and handlers of the cancelled operations
  // find the connection closed.
  state_ = State::Closed;
  StopSending();  // no worker sends on the descriptor once it is closed
  asio::error_code ignored;
  timer_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  core_->Log(LogLevel::Info, "Connection " + std::to_string(number_) + " from " + peer_ + " closed: " + reason);
  core_->RemoveConnection(shared_from_this());
}

}  // namespace corvane::remoting
