#include "src/handlers/av/custom_io.h"

#include <cstdio>

extern "C" {
#include <libavformat/avio.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace nvkit::impl::handlers {

std::unique_ptr<CallbackIoContext> CallbackIoContext::Create(Transfer read, Transfer write, int bufferSize) {
  std::unique_ptr<CallbackIoContext> self(new CallbackIoContext(std::move(read), std::move(write)));
  // FFmpeg's muxers write single bytes through the buffer, so a writer always gets one; the
  // direct flag still sends large writes straight to the function.
  const bool direct = bufferSize <= 0;
  if (direct && self->write_) bufferSize = kWriteBufferSize;
  if (bufferSize > 0) {
    self->buffer_ = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(bufferSize)));
    if (!self->buffer_) return {};
  } else {
    bufferSize = 0;
  }
  self->io_ = avio_alloc_context(self->buffer_, bufferSize, self->write_ ? 1 : 0, self.get(), &CallbackIoContext::Read,
                                 &CallbackIoContext::Write, &CallbackIoContext::Seek);
  if (!self->io_) return {};
  // The context owns the buffer from here on (it may replace it).
  self->buffer_ = nullptr;
  if (direct) self->io_->direct = 1;
  return self;
}

void CallbackIoContext::Destroy() {
  Detach();
  attached_ = nullptr;
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  av_freep(&buffer_);
  read_ = nullptr;
  write_ = nullptr;
}

bool CallbackIoContext::AttachTo(AVFormatContext* context) {
  Detach();
  attached_ = nullptr;
  if (!context) return true;
  if (context->pb) return false;
  context->pb = io_;
  attached_ = context;
  return true;
}

bool CallbackIoContext::Detach() {
  if (!attached_ || attached_->pb != io_) return false;
  attached_->pb = nullptr;
  attached_ = nullptr;
  return true;
}

int CallbackIoContext::Read(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<CallbackIoContext*>(opaque);
  return self->Transferred_(self->read_, buffer, size);
}

int CallbackIoContext::Write(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<CallbackIoContext*>(opaque);
  return self->Transferred_(self->write_, buffer, size);
}

// The position moves on by the count before the call and is mended by what the function really
// moved, so the function always learns where its bytes belong.
int CallbackIoContext::Transferred_(const Transfer& transfer, uint8_t* buffer, int size) {
  if (!transfer || size < 0) return -1;
  const int64_t start = position_.fetch_add(size);
  const int result = transfer(start, size, buffer);
  if (result < 0)
    position_.fetch_sub(size);
  else if (result != size)
    position_.fetch_add(static_cast<int64_t>(result) - size);
  return result;
}

int64_t CallbackIoContext::Seek(void* opaque, int64_t offset, int whence) {
  return static_cast<CallbackIoContext*>(opaque)->SeekTo_(offset, whence);
}

int64_t CallbackIoContext::SeekTo_(int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) return total_size_;
  const int64_t previous = position_.load();
  int64_t next = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      next = offset;
      position_.store(next);
      break;
    case SEEK_CUR:
      next = position_.fetch_add(offset) + offset;
      break;
    case SEEK_END:
      if (total_size_ <= 0) return -1;
      next = total_size_ + offset < 0 ? 0 : total_size_ + offset;
      position_.store(next);
      break;
    default:
      return -1;
  }
  if (next < 0) return next;
  const Transfer& notify = write_ ? write_ : read_;
  if (!notify) return next;
  // A function that cannot move (a pipe) refuses: the position goes back to where it was.
  if (const int refused = notify(next, 0, nullptr); refused < 0) {
    position_.store(previous);
    return refused;
  }
  return next;
}

}  // namespace nvkit::impl::handlers
