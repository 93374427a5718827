// The C++ client: a reader thread matches replies to the calls waiting for them.
#include "remoting/Client.h"

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace corvane::remoting {

namespace {
// Replies are not bounded by the server's frame limit; this only guards against a broken stream.
constexpr uint32_t kMaxReplyBytes = 256u << 20;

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
}  // namespace

struct RemoteClient::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  Hello hello;
  FrameDecoder decoder{kMaxReplyBytes};
  std::mutex writeMutex;
  std::mutex pendingMutex;
  std::map<uint32_t, Completion> pending;  // under pendingMutex
  std::string closeReason;                 // under pendingMutex
  bool open = false;                       // under pendingMutex
  std::atomic<uint32_t> nextId{0};
  std::thread reader;

  bool ConnectSocket(const std::string& host, uint16_t port, std::chrono::steady_clock::time_point deadline,
                     std::string* error);
  bool ReadHello(std::chrono::steady_clock::time_point deadline, std::string* error);
  void ReadLoop();
  void Dispatch(Frame& frame);
  void FailAll(const std::string& reason);
  uint32_t Send(const std::function<std::string(uint32_t id)>& encode, Completion done);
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

void RemoteClient::Impl::ReadLoop() {
  char buffer[64 * 1024];
  std::string reason = "Connection closed";
  for (;;) {
    asio::error_code ec;
    const size_t size = socket.read_some(asio::buffer(buffer), ec);
    if (ec) break;
    decoder.Feed(buffer, size);
    Frame frame;
    std::string problem;
    FrameDecoder::Status status;
    while ((status = decoder.Next(&frame, &problem)) == FrameDecoder::Status::Frame) Dispatch(frame);
    if (status == FrameDecoder::Status::Error) {
      reason = "Connection closed: " + problem;
      break;
    }
  }
  // Tell the server at once that nothing more comes, rather than leaving it to its linger time.
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  FailAll(reason);
}

void RemoteClient::Impl::Dispatch(Frame& frame) {
  Completion done;
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (frame.id == 0) {  // the connection failed; the server closes it next
      if (frame.kind == static_cast<uint8_t>(FrameKind::Error)) DecodeError(frame.payload, &closeReason);
      return;
    }
    const auto it = pending.find(frame.id);
    if (it == pending.end()) return;  // the caller stopped waiting
    done = std::move(it->second);
    pending.erase(it);
  }
  done(&frame, {});
}

void RemoteClient::Impl::FailAll(const std::string& reason) {
  std::map<uint32_t, Completion> failed;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    open = false;
    failed.swap(pending);
    text = closeReason.empty() ? reason : reason + ": " + closeReason;
  }
  for (auto& [id, done] : failed) done(nullptr, text);
}

uint32_t RemoteClient::Impl::Send(const std::function<std::string(uint32_t id)>& encode, Completion done) {
  uint32_t id = 0;
  while ((id = ++nextId) == 0) {
  }
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (!open) {
      const std::string text = closeReason.empty() ? "Not connected" : "Not connected: " + closeReason;
      done(nullptr, text);
      return 0;
    }
    pending.emplace(id, std::move(done));
  }
  const std::string frame = encode(id);
  asio::error_code ec;
  {
    std::lock_guard<std::mutex> lock(writeMutex);
    asio::write(socket, asio::buffer(frame), ec);
  }
  if (ec) {
    Completion failed;
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      const auto it = pending.find(id);
      if (it != pending.end()) {
        failed = std::move(it->second);
        pending.erase(it);
      }
    }
    if (failed) failed(nullptr, "Sending failed: " + ec.message());
  }
  return id;
}

bool RemoteClient::Impl::Forget(uint32_t id) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  return pending.erase(id) > 0;
}

RemoteClient::RemoteClient() : impl_(std::make_unique<Impl>()) {}
RemoteClient::~RemoteClient() { Close(); }

bool RemoteClient::Connect(const std::string& host, uint16_t port, std::string* error,
                           std::chrono::milliseconds timeout) {
  Close();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  impl_->decoder = FrameDecoder(kMaxReplyBytes);
  if (!impl_->ConnectSocket(host, port, deadline, error)) return false;
  const std::string preamble = EncodePreamble();
  asio::error_code ec;
  asio::write(impl_->socket, asio::buffer(preamble), ec);
  if (ec || !impl_->ReadHello(deadline, error)) {
    if (ec) *error = "Sending the preamble failed: " + ec.message();
    impl_->socket.close(ec);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->pendingMutex);
    impl_->open = true;
    impl_->closeReason.clear();
  }
  impl_->reader = std::thread([impl = impl_.get()] { impl->ReadLoop(); });
  return true;
}

const Hello& RemoteClient::ServerHello() const { return impl_->hello; }

bool RemoteClient::Connected() const {
  std::lock_guard<std::mutex> lock(impl_->pendingMutex);
  return impl_->open;
}

std::future<CallResult> RemoteClient::CallAsync(const std::string& operation, const std::vector<NamedValue>& values) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto future = promise->get_future();
  const std::string service = impl_->hello.identity.service;
  impl_->Send([&](uint32_t id) { return EncodeRequest(id, service, operation, values); },
              [promise](const Frame* frame, const std::string& failure) { promise->set_value(ResultOf(frame, failure)); });
  return future;
}

CallResult RemoteClient::Call(const std::string& operation, const std::vector<NamedValue>& values,
                              std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto future = promise->get_future();
  const std::string service = impl_->hello.identity.service;
  const uint32_t id =
      impl_->Send([&](uint32_t i) { return EncodeRequest(i, service, operation, values); },
                  [promise](const Frame* frame, const std::string& failure) { promise->set_value(ResultOf(frame, failure)); });
  if (future.wait_for(timeout) == std::future_status::ready || !impl_->Forget(id)) return future.get();
  CallResult r;
  r.error = "No reply to " + operation + " within " + std::to_string(timeout.count()) + " ms";
  return r;
}

bool RemoteClient::Describe(Description* description, std::string* error, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  const uint32_t id = impl_->Send(
      [](uint32_t i) { return EncodeFrame(FrameKind::Describe, i, {}); },
      [promise, description](const Frame* frame, const std::string& failure) {
        std::string problem = failure;
        bool ok = false;
        if (frame && frame->kind == static_cast<uint8_t>(FrameKind::Description)) {
          ok = DecodeDescription(frame->payload, description, &problem);
        } else if (frame) {
          problem = ResultOf(frame, failure).error;
        }
        promise->set_value({ok, problem});
      });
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
  if (impl_->reader.joinable()) {
    impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    impl_->reader.join();
  }
  impl_->socket.close(ignored);
  impl_->FailAll("Connection closed");
}

}  // namespace corvane::remoting
