// An FFmpeg I/O context over functions of the pipeline: the demultiplexer pulls its bytes from a read
// function, the multiplexer pushes its bytes into a write function. The object keeps the stream
// position itself, tells the function where each transfer starts, and attaches the I/O context to a
// format context as its `pb`.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct AVFormatContext;
struct AVIOContext;

namespace nvkit::impl::handlers {

class CallbackIoContext {
 public:
  // (stream position where the transfer starts, byte count, buffer) -> bytes transferred, or a
  // negative value for a failure. A call with 0 bytes and no buffer tells that the position moved;
  // a negative answer to it refuses the seek.
  using Transfer = std::function<int(int64_t position, int64_t size, uint8_t* buffer)>;

  // Buffer size 0 gives a direct context: each FFmpeg transfer reaches the function at once, with no
  // buffer for a reader and a buffer of kWriteBufferSize for a writer (FFmpeg's muxers need one for
  // their small writes). A write function gets a write flag on the context. Null when FFmpeg gives
  // no context.
  static constexpr int kWriteBufferSize = 32 * 1024;
  static std::unique_ptr<CallbackIoContext> Create(Transfer read, Transfer write, int bufferSize);
  ~CallbackIoContext() { Destroy(); }
  CallbackIoContext(const CallbackIoContext&) = delete;
  CallbackIoContext& operator=(const CallbackIoContext&) = delete;

  // Detaches from an earlier format context, then becomes the `pb` of this one; false (nothing
  // changed) when it already has a `pb` of its own. A null context only detaches.
  bool AttachTo(AVFormatContext* context);
  // Clears the `pb` of the attached context when it is still this I/O context.
  bool Detach();
  // Forgets the attached context without touching it: FFmpeg frees the context of a failed open.
  void AttachedFreed() { attached_ = nullptr; }

  AVIOContext* IoContext() const { return io_; }
  int64_t Position() const { return position_.load(); }

 private:
  CallbackIoContext(Transfer read, Transfer write) : read_(std::move(read)), write_(std::move(write)) {}
  void Destroy();
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int Write(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);
  int Transferred_(const Transfer& transfer, uint8_t* buffer, int size);
  int64_t SeekTo_(int64_t offset, int whence);

  Transfer read_;
  Transfer write_;
  uint8_t* buffer_ = nullptr;
  std::atomic<int64_t> position_{0};
  int64_t total_size_ = 0;  // 0: unknown
  AVIOContext* io_ = nullptr;
  AVFormatContext* attached_ = nullptr;
};

}  // namespace nvkit::impl::handlers
