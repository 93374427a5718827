// The floor of the FFmpeg wrappers: owning holders of FFmpeg objects (each freed by its own free
// function, once), the "av_error" category of FFmpeg return codes, and the bridge of FFmpeg's log
// into the framework logger with a per-thread history of the latest lines, which a caller reads
// right after an FFmpeg call failed on its thread to quote FFmpeg's own message.
// Other pieces' names: AvLogHookEnsure is avlog_set_level, AvErrorResult is AVErrorResult.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "nvkit/base/NvResult.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVCodecParameters;
struct AVDictionary;
struct AVFilterGraph;
struct AVFilterInOut;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;
struct AVChannelLayout;
struct AVAudioFifo;

namespace nvkit {
class INode;
}

namespace nvkit::av_lib {

// The holder form of an FFmpeg type T freed by F(T**): F clears a local copy, never the holder.
template <class T, void (*F)(T**)>
struct BaseAV {
  struct Deleter {
    void operator()(T* object) const noexcept {
      if (!object) return;
      T* local = object;
      F(&local);
    }
  };
  // Exclusive owner.
  using Ptr = std::unique_ptr<T, Deleter>;
  // Shared owner holding the exclusive owner, made in one allocation.
  using SharedPtr = std::shared_ptr<Ptr>;
  // A shared owner of the object (empty for null).
  static std::shared_ptr<T> Share(T* object) {
    return object ? std::shared_ptr<T>(object, Deleter()) : std::shared_ptr<T>();
  }
  // The exclusive owner of the object moved into a shared one (empty for null).
  static SharedPtr ShareOwner(T* object) {
    return object ? std::make_shared<Ptr>(object) : SharedPtr();
  }
};

// Owners of FFmpeg objects freed by a function of the plain pointer: called only for non-null ones.
template <class T, void (*F)(T*)>
struct PlainAV {
  struct Deleter {
    void operator()(T* object) const noexcept {
      if (object) F(object);
    }
  };
  using Ptr = std::unique_ptr<T, Deleter>;
};

void FreeFrame(AVFrame** frame);
void FreePacket(AVPacket** packet);
void FreeBuffer(AVBufferRef** buffer);
void FreeCodecContext(AVCodecContext** context);
void FreeCodecParams(AVCodecParameters** params);
void FreeDictionary(AVDictionary** dictionary);
void FreeInput(AVFormatContext** context);
void FreeFilterGraph(AVFilterGraph** graph);
void FreeFilterInOut(AVFilterInOut** inOut);
void FreeSwr(SwrContext** context);
void FreeSws(SwsContext** context);
void FreeChannelLayout(AVChannelLayout** layout);
void FreeAudioFifo(AVAudioFifo* fifo);
void FreeMemory(void* memory);

using AVFramePtr = BaseAV<AVFrame, FreeFrame>::Ptr;
using AVPacketPtr = BaseAV<AVPacket, FreePacket>::Ptr;
using AVBufferRefPtr = BaseAV<AVBufferRef, FreeBuffer>::Ptr;
using AVCodecContextPtr = BaseAV<AVCodecContext, FreeCodecContext>::Ptr;
using AVCodecParamsPtr = BaseAV<AVCodecParameters, FreeCodecParams>::Ptr;
using AVDictionaryPtr = BaseAV<AVDictionary, FreeDictionary>::Ptr;
using AVFormatInputPtr = BaseAV<AVFormatContext, FreeInput>::Ptr;
using AVFilterGraphPtr = BaseAV<AVFilterGraph, FreeFilterGraph>::Ptr;
using AVFilterInOutPtr = BaseAV<AVFilterInOut, FreeFilterInOut>::Ptr;
using SwrContextPtr = BaseAV<SwrContext, FreeSwr>::Ptr;
using SwsContextPtr = BaseAV<SwsContext, FreeSws>::Ptr;
// A heap channel layout: uninitialised, then deleted.
using AVChannelLayoutPtr = BaseAV<AVChannelLayout, FreeChannelLayout>::Ptr;
using AVAudioFifoPtr = PlainAV<AVAudioFifo, FreeAudioFifo>::Ptr;
// Memory from av_malloc.
using AVMemoryPtr = PlainAV<void, FreeMemory>::Ptr;
// Shared owners: of a frame and a packet in one allocation, and a shared list of buffers.
using AVFrameSharedPtr = BaseAV<AVFrame, FreeFrame>::SharedPtr;
using AVPacketSharedPtr = BaseAV<AVPacket, FreePacket>::SharedPtr;
using AVBufferRefList = std::shared_ptr<std::vector<AVBufferRefPtr>>;

// A buffer holder's copy: a new reference to the same buffer (empty for an empty holder).
AVBufferRefPtr BufferRefCopy(const AVBufferRef* buffer);

// The error code of an FFmpeg return code (the value unchanged).
std::error_code AVErrorCode(int code) noexcept;
// Whether the code is of the "av_error" category (by the category's identity).
bool IsAVError(const std::error_code& error) noexcept;
// A failed result holding the FFmpeg code.
template <class T = bool>
nvbase::NvResult<T> AvErrorResult(int code) {
  return nvbase::NvResult<T>(AVErrorCode(code));
}

// Sets the base up once per process, on its first use: installs the framework's log callback with
// FFmpeg's level at AV_LOG_ERROR, so that failure lines can quote FFmpeg's message from the first
// failure on, and registers FFmpeg's device formats ("lavfi" among them), so that inputs and outputs
// find them by name. Every entry point of the base calls it; calling it again does nothing.
void AvBaseEnsure();

// Installs the framework's log callback on the first call and raises FFmpeg's log level to the
// given one when it is higher than any asked before; the level never goes down.
void avlog_set_level(int level);
inline void AvLogHookEnsure(int level) { avlog_set_level(level); }
// The callback given to FFmpeg: traces each line it lets through (level 6) and records it in the
// calling thread's history.
void avlog_cb(void* context, int level, const char* format, va_list args);
// The newest line of the calling thread's history ("HH:MM:SS.mmm " and FFmpeg's line) when it is at
// most `maxAge` 100-ns units old, else "".
std::string avlog_last_line(int64_t maxAge);
// The lines the calling thread's history holds, oldest first (at most kLogHistoryDepth).
std::vector<std::string> avlog_thread_lines();
inline constexpr size_t kLogHistoryDepth = 32;
// The number of threads whose history is held; a thread's history goes when the thread ends.
size_t avlog_history_threads();
// The history's time in 100-ns units since it was made; a test may shift it forward to age the
// lines recorded so far (0 restores the steady clock alone).
void avlog_history_shift(int64_t shift);

// The framework's end-of-stream code, an FFmpeg-style tag of 'E', 'O', 'S', ' ' that FFmpeg never
// returns.
inline constexpr int kAVErrorEndOfStream = -static_cast<int>(0x20534F45u);

// Owned codec parameters: new ones, or those of a codec context (null when FFmpeg fails).
AVCodecParamsPtr CodecParamsAlloc();
AVCodecParamsPtr CodecParamsFromContext(const AVCodecContext* context);
// A map node with the dictionary's entries as text values (DictToNode without a node); empty
// for a null or empty dictionary.
std::shared_ptr<INode> NodeFromDictionary(const AVDictionary* dictionary);

}  // namespace nvkit::av_lib

namespace nvkit::impl {

class AVErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override;
  // FFmpeg's text of the code, else the framework's name for it, else "UNKNOWN_AVERROR:<code>".
  std::string message(int code) const override;
};

const std::error_category& AVErrorCategoryGet() noexcept;

}  // namespace nvkit::impl
