// The C++ client: whoever reads matches replies to the calls waiting for them.
#include "remoting/Client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace corvane::remoting {

namespace {
// Replies are not bounded by the server's frame limit; this only guards against a broken stream.
constexpr uint32_t kMaxReplyBytes = 256u << 20;
// The longest that one receive blocks, so that a waiting reader sees its deadline.
constexpr int kReadSliceMs = 10;

// Reads block, at most a slice each; writes block until sent.
bool MakeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  const timeval slice{0, kReadSliceMs * 1000};
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0;
}

using Completion = std::function<void(const Frame* frame, const std::string& failure)>;

CallResult ResultOf(const Frame* frame, const std::string& failure) {
  CallResult r;
  if (!frame) {
    r.error = failure;
    return r;
  }
  if (frame->kind == static_cast<uint8_t>(FrameKind::Reply)) {
    r.ok = DecodeReply(frame->payload, &r.value, &r.error);
  } else if (frame->kind != static_cast<uint8_t>(FrameKind::Error) || !DecodeError(frame->payload, &r.error)) {
    r.error = "Unexpected frame kind " + std::to_string(frame->kind) + " in reply";
  }
  return r;
}

// A caller of Call waiting for its reply.
struct Waiter {
  std::condition_variable wake;
  bool done = false;
  bool gotFrame = false;
  Frame frame;
  std::string failure;
};

// A call sent whose reply has not come: a caller waiting in Call, or a completion.
struct Pending {
  Waiter* waiter = nullptr;
  Completion done;
};
}  // namespace

// Replies are read by one thread at a time, the reader: a caller waiting in Call reads the socket
// itself (the reply then costs no trip to another thread) and hands the reading on to another
// waiting caller once its own reply is in; the reader thread reads while only completions
// (CallAsync, Describe) wait, and otherwise watches for the server closing the connection, so that
// the client answers a close at once even when no call waits.
struct RemoteClient::Impl {
  enum class ReadOutcome { Data, Idle, Closed };

  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  Hello hello;
  FrameDecoder decoder{kMaxReplyBytes};   // the reader's
  std::vector<char> readBuffer;           // the reader's
  // Frames go out in the order they were queued, by one thread at a time: a caller whose call
  // nothing else waits on writes it at once; a frame queued while a write is under way goes out in
  // the next write, made by the writer thread, so that pipelined calls share writes.
  std::mutex writeMutex;
  std::condition_variable writerWake;
  std::string outgoing;               // frames queued and not yet written, under writeMutex
  std::vector<uint32_t> outgoingIds;  // their request ids, under writeMutex
  bool writing = false;               // a thread writes or the writer thread is asked to, under writeMutex
  bool writerWanted = false;          // under writeMutex
  bool writerStop = false;            // under writeMutex
  std::thread writer;
  std::mutex mutex;
  std::map<uint32_t, Pending> pending;  // under mutex
  size_t completions = 0;               // pending entries that are completions, under mutex
  bool reading = false;                 // some thread reads the socket, under mutex
  bool closing = false;                 // under mutex
  std::condition_variable readerWake;   // the reader thread's, and Close's wait for the reader
  bool watching = false;                // the reader thread waits in WatchForClose, under mutex
  bool hungUp = false;                  // the server closed its side, under mutex
  int wakeFd = -1;                      // ends the reader thread's watch
  std::string closeReason;              // under mutex
  bool open = false;                    // under mutex
  std::atomic<uint32_t> nextId{0};
  std::thread reader;

  bool ConnectSocket(const std::string& host, uint16_t port, std::chrono::steady_clock::time_point deadline,
                     std::string* error);
  bool ReadHello(std::chrono::steady_clock::time_point deadline, std::string* error);
  void ReaderThread();
  void WatchForClose(std::unique_lock<std::mutex>& lock);
  void WakeReaderThread();
  ReadOutcome ReadOnce(int timeoutMs, std::string* closedBecause);
  bool ReadAsReader(std::unique_lock<std::mutex>& lock, int timeoutMs);
  void PassReading();
  CallResult Wait(Waiter& waiter, uint32_t id, std::chrono::steady_clock::time_point deadline, bool* timedOut);
  void Dispatch(Frame& frame);
  void FailAll(const std::string& reason);
  // `encode(id)` gives the frame of the request id (called once, without a lock held).
  template <class Encode>
  uint32_t Send(const Encode& encode, Pending entry);
  void Queue(std::string frame, uint32_t id, bool handOver);
  void WriteFrames(const std::string& frames, const uint32_t* ids, size_t count);
  void WriterThread();
  void StopWriter();
  void FailSend(const uint32_t* ids, size_t count, const std::string& failure);
  bool Forget(uint32_t id);
};

// Runs the io context until `done` or the deadline; false at the deadline (the operation cancelled).
static bool RunUntil(asio::io_context& io, asio::ip::tcp::socket& socket, const bool& done,
                     std::chrono::steady_clock::time_point deadline) {
  io.restart();
  while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
  if (done) return true;
  asio::error_code ignored;
  socket.cancel(ignored);
  io.restart();
  io.run();
  return false;
}

bool RemoteClient::Impl::ConnectSocket(const std::string& host, uint16_t port,
                                       std::chrono::steady_clock::time_point deadline, std::string* error) {
  asio::ip::tcp::resolver resolver(io);
  asio::error_code ec;
  const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) {
    *error = "Cannot resolve " + host + ": " + ec.message();
    return false;
  }
  bool done = false;
  asio::async_connect(socket, endpoints, [&](const asio::error_code& e, const asio::ip::tcp::endpoint&) {
    ec = e;
    done = true;
  });
  if (!RunUntil(io, socket, done, deadline)) {
    *error = "Cannot connect to " + host + ":" + std::to_string(port) + ": timed out";
    return false;
  }
  if (ec) {
    *error = "Cannot connect to " + host + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  return true;
}

// Reads up to the hello frame; a refusal is what the server sent before it closed.
bool RemoteClient::Impl::ReadHello(std::chrono::steady_clock::time_point deadline, std::string* error) {
  std::string received;
  char buffer[4096];
  for (;;) {
    bool done = false;
    asio::error_code ec;
    size_t size = 0;
    socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& e, size_t n) {
      ec = e;
      size = n;
      done = true;
    });
    if (!RunUntil(io, socket, done, deadline)) {
      *error = "No hello from the server in time";
      return false;
    }
    received.append(buffer, size);
    decoder.Feed(buffer, size);
    Frame frame;
    std::string problem;
    const auto status = decoder.Next(&frame, &problem);
    if (status == FrameDecoder::Status::Frame) {
      if (frame.kind == static_cast<uint8_t>(FrameKind::Hello) && DecodeHello(frame.payload, &hello)) return true;
      if (frame.kind == static_cast<uint8_t>(FrameKind::Error) && DecodeError(frame.payload, error)) return false;
      *error = "The server's first frame is not a hello";
      return false;
    }
    if (status == FrameDecoder::Status::Error || ec) {
      *error = received.empty() ? "The server closed the connection" : "The server refused: " + received;
      return false;
    }
  }
}

// Reads what the socket holds within the time-out (-1: no bound) and dispatches the whole frames.
// A wait of a slice or more is a blocking receive, which returns after a slice at the latest
// (the socket's receive time-out); a shorter one polls first.
RemoteClient::Impl::ReadOutcome RemoteClient::Impl::ReadOnce(int timeoutMs, std::string* closedBecause) {
  int flags = 0;
  if (timeoutMs >= 0 && timeoutMs < kReadSliceMs) {
    pollfd p{socket.native_handle(), POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return ReadOutcome::Idle;
    flags = MSG_DONTWAIT;
  }
  const ssize_t size = ::recv(socket.native_handle(), readBuffer.data(), readBuffer.size(), flags);
  if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return ReadOutcome::Idle;
  if (size <= 0) {
    *closedBecause = "Connection closed";
    return ReadOutcome::Closed;
  }
  decoder.Feed(readBuffer.data(), static_cast<size_t>(size));
  Frame frame;
  std::string problem;
  FrameDecoder::Status status;
  while ((status = decoder.Next(&frame, &problem)) == FrameDecoder::Status::Frame) Dispatch(frame);
  if (status == FrameDecoder::Status::Error) {
    *closedBecause = "Connection closed: " + problem;
    return ReadOutcome::Closed;
  }
  return ReadOutcome::Data;
}

// Takes the reading (the lock held, released while reading); false once the connection ended.
bool RemoteClient::Impl::ReadAsReader(std::unique_lock<std::mutex>& lock, int timeoutMs) {
  reading = true;
  lock.unlock();
  std::string closedBecause;
  const ReadOutcome outcome = ReadOnce(timeoutMs, &closedBecause);
  if (outcome == ReadOutcome::Closed) {
    // Tell the server at once that nothing more comes, rather than leaving it to its linger time.
    asio::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    FailAll(closedBecause);
  }
  lock.lock();
  reading = false;
  if (closing || hungUp) readerWake.notify_all();
  return outcome != ReadOutcome::Closed;
}

// Hands the reading to a caller still waiting, else to the reader thread (the lock held).
void RemoteClient::Impl::PassReading() {
  for (auto& [id, entry] : pending) {
    if (entry.waiter && !entry.waiter->done) {
      entry.waiter->wake.notify_one();
      return;
    }
  }
  if (completions > 0) WakeReaderThread();
}

// (the lock held)
void RemoteClient::Impl::WakeReaderThread() {
  readerWake.notify_all();
  if (watching) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
}

// Waits, the lock released, until the server closes its side or WakeReaderThread is called.
void RemoteClient::Impl::WatchForClose(std::unique_lock<std::mutex>& lock) {
  watching = true;
  lock.unlock();
  pollfd p[2] = {{socket.native_handle(), POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
  const int ready = ::poll(p, 2, -1);
  if (ready > 0 && (p[1].revents & POLLIN)) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
  }
  lock.lock();
  watching = false;
  if (ready > 0 && (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR))) hungUp = true;
}

void RemoteClient::Impl::ReaderThread() {
  std::unique_lock<std::mutex> lock(mutex);
  while (!closing && open) {
    if (!reading && (completions > 0 || hungUp)) {
      if (!ReadAsReader(lock, -1)) return;
      PassReading();
    } else if (hungUp) {
      readerWake.wait(lock);  // whoever reads meets the close
    } else {
      WatchForClose(lock);
    }
  }
}

CallResult RemoteClient::Impl::Wait(Waiter& waiter, uint32_t id, std::chrono::steady_clock::time_point deadline,
                                    bool* timedOut) {
  std::unique_lock<std::mutex> lock(mutex);
  while (!waiter.done) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (!reading && open && !closing) {
      ReadAsReader(lock, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
      continue;
    }
    waiter.wake.wait_until(lock, deadline);
  }
  if (!waiter.done) pending.erase(id);
  if (!reading) PassReading();
  if (!waiter.done) {
    *timedOut = true;
    return {};
  }
  lock.unlock();
  return ResultOf(waiter.gotFrame ? &waiter.frame : nullptr, waiter.failure);
}

void RemoteClient::Impl::Dispatch(Frame& frame) {
  Completion done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (frame.id == 0) {  // the connection failed; the server closes it next
      if (frame.kind == static_cast<uint8_t>(FrameKind::Error)) DecodeError(frame.payload, &closeReason);
      return;
    }
    const auto it = pending.find(frame.id);
    if (it == pending.end()) return;  // the caller stopped waiting
    if (Waiter* w = it->second.waiter) {
      w->frame = std::move(frame);
      w->gotFrame = true;
      w->done = true;
      w->wake.notify_one();
    } else {
      done = std::move(it->second.done);
      --completions;
    }
    pending.erase(it);
  }
  if (done) done(&frame, {});
}

void RemoteClient::Impl::FailAll(const std::string& reason) {
  std::vector<Completion> failed;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
    text = closeReason.empty() ? reason : reason + ": " + closeReason;
    for (auto& [id, entry] : pending) {
      if (entry.waiter) {
        entry.waiter->failure = text;
        entry.waiter->done = true;
        entry.waiter->wake.notify_one();
      } else {
        failed.push_back(std::move(entry.done));
      }
    }
    pending.clear();
    completions = 0;
    readerWake.notify_all();
  }
  for (auto& done : failed) done(nullptr, text);
}

template <class Encode>
uint32_t RemoteClient::Impl::Send(const Encode& encode, Pending entry) {
  uint32_t id = 0;
  while ((id = ++nextId) == 0) {
  }
  // A call nobody waits on at once while others are in flight goes to the writer thread: its
  // caller goes on to make the next call, which then shares the write.
  bool handOver = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!open) {
      const std::string text = closeReason.empty() ? "Not connected" : "Not connected: " + closeReason;
      if (entry.waiter) {
        entry.waiter->failure = text;
        entry.waiter->done = true;
      } else {
        entry.done(nullptr, text);
      }
      return 0;
    }
    handOver = !entry.waiter && !pending.empty();
    // The reader thread sleeps while no completion waits; the first one wakes it.
    if (!entry.waiter && completions++ == 0 && !reading) WakeReaderThread();
    pending.emplace(id, std::move(entry));
  }
  Queue(encode(id), id, handOver);
  return id;
}

void RemoteClient::Impl::Queue(std::string frame, uint32_t id, bool handOver) {
  std::unique_lock<std::mutex> lock(writeMutex);
  if (writing || handOver) {
    outgoing += frame;
    outgoingIds.push_back(id);
    if (writing) return;  // the write under way is followed by one with this frame
    writing = true;
    writerWanted = true;
    writerWake.notify_one();
    return;
  }
  writing = true;
  lock.unlock();
  WriteFrames(frame, &id, 1);
  lock.lock();
  // What was queued meanwhile is the writer thread's, so that this caller waits for its reply.
  if (outgoing.empty()) {
    writing = false;
  } else {
    writerWanted = true;
    writerWake.notify_one();
  }
}

void RemoteClient::Impl::WriteFrames(const std::string& frames, const uint32_t* ids, size_t count) {
  asio::error_code ec;
  asio::write(socket, asio::buffer(frames), ec);
  if (ec) FailSend(ids, count, "Sending failed: " + ec.message());
}

// Writes what was queued, in as few writes as it comes; the buffers keep their room.
void RemoteClient::Impl::WriterThread() {
  std::string frames;
  std::vector<uint32_t> ids;
  std::unique_lock<std::mutex> lock(writeMutex);
  for (;;) {
    writerWake.wait(lock, [this] { return writerWanted || writerStop; });
    if (writerStop) return;
    while (!outgoing.empty()) {
      frames.swap(outgoing);
      ids.swap(outgoingIds);
      lock.unlock();
      WriteFrames(frames, ids.data(), ids.size());
      frames.clear();
      ids.clear();
      lock.lock();
    }
    writerWanted = false;
    writing = false;
  }
}

// Once the socket is shut down, a write under way ends.
void RemoteClient::Impl::StopWriter() {
  {
    std::lock_guard<std::mutex> lock(writeMutex);
    writerStop = true;
    writerWake.notify_one();
  }
  if (writer.joinable()) writer.join();
  std::lock_guard<std::mutex> lock(writeMutex);
  outgoing.clear();
  outgoingIds.clear();
  writing = writerWanted = writerStop = false;
}

void RemoteClient::Impl::FailSend(const uint32_t* ids, size_t count, const std::string& failure) {
  std::vector<Completion> failed;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < count; ++i) {
      const auto it = pending.find(ids[i]);
      if (it == pending.end()) continue;
      if (Waiter* w = it->second.waiter) {
        w->failure = failure;
        w->done = true;
        w->wake.notify_one();
      } else {
        failed.push_back(std::move(it->second.done));
        --completions;
      }
      pending.erase(it);
    }
  }
  for (auto& done : failed) done(nullptr, failure);
}

bool RemoteClient::Impl::Forget(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = pending.find(id);
  if (it == pending.end()) return false;
  if (!it->second.waiter) --completions;
  pending.erase(it);
  return true;
}

RemoteClient::RemoteClient() : impl_(std::make_unique<Impl>()) {
  impl_->readBuffer.resize(64 * 1024);
  impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}
RemoteClient::~RemoteClient() {
  Close();
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

bool RemoteClient::Connect(const std::string& host, uint16_t port, std::string* error,
                           std::chrono::milliseconds timeout) {
  Close();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  impl_->decoder = FrameDecoder(kMaxReplyBytes);
  if (!impl_->ConnectSocket(host, port, deadline, error)) return false;
  const std::string preamble = EncodePreamble();
  asio::error_code ec;
  asio::write(impl_->socket, asio::buffer(preamble), ec);
  if (ec || !impl_->ReadHello(deadline, error) || !MakeBlocking(impl_->socket.native_handle())) {
    if (ec) *error = "Sending the preamble failed: " + ec.message();
    else if (error->empty()) *error = "Setting up the socket failed";
    impl_->socket.close(ec);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->open = true;
    impl_->closing = false;
    impl_->hungUp = false;
    impl_->closeReason.clear();
  }
  impl_->reader = std::thread([impl = impl_.get()] { impl->ReaderThread(); });
  impl_->writer = std::thread([impl = impl_.get()] { impl->WriterThread(); });
  return true;
}

const Hello& RemoteClient::ServerHello() const { return impl_->hello; }

bool RemoteClient::Connected() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->open;
}

std::future<CallResult> RemoteClient::CallAsync(const std::string& operation, const std::vector<NamedValue>& values) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto future = promise->get_future();
  const std::string service = impl_->hello.identity.service;
  impl_->Send([&](uint32_t id) { return EncodeRequest(id, service, operation, values); },
              {nullptr, [promise](const Frame* frame, const std::string& failure) {
                 promise->set_value(ResultOf(frame, failure));
               }});
  return future;
}

CallResult RemoteClient::Call(const std::string& operation, const std::vector<NamedValue>& values,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string& service = impl_->hello.identity.service;
  Waiter waiter;
  const uint32_t id =
      impl_->Send([&](uint32_t i) { return EncodeRequest(i, service, operation, values); }, {&waiter, {}});
  bool timedOut = false;
  CallResult r = impl_->Wait(waiter, id, deadline, &timedOut);
  if (timedOut) r.error = "No reply to " + operation + " within " + std::to_string(timeout.count()) + " ms";
  return r;
}

bool RemoteClient::Describe(Description* description, std::string* error, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  const uint32_t id = impl_->Send(
      [](uint32_t i) { return EncodeFrame(FrameKind::Describe, i, {}); },
      {nullptr, [promise, description](const Frame* frame, const std::string& failure) {
        std::string problem = failure;
        bool ok = false;
        if (frame && frame->kind == static_cast<uint8_t>(FrameKind::Description)) {
          ok = DecodeDescription(frame->payload, description, &problem);
        } else if (frame) {
          problem = ResultOf(frame, failure).error;
        }
        promise->set_value({ok, problem});
      }});
  if (future.wait_for(timeout) != std::future_status::ready && impl_->Forget(id)) {
    *error = "No description within " + std::to_string(timeout.count()) + " ms";
    return false;
  }
  auto [ok, problem] = future.get();
  if (!ok) *error = problem;
  return ok;
}

void RemoteClient::Close() {
  asio::error_code ignored;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->closing = true;
    impl_->WakeReaderThread();
  }
  // Wakes whoever reads; the descriptor closes only once nobody does.
  impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  if (impl_->reader.joinable()) impl_->reader.join();
  impl_->StopWriter();
  {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->readerWake.wait(lock, [this] { return !impl_->reading; });
  }
  impl_->socket.close(ignored);
  impl_->FailAll("Connection closed");
}

}  // namespace corvane::remoting
