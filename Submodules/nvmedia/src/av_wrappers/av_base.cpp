/*
 * Gives the owning holders their free functions and FFmpeg's return codes their error category,
 * and carries FFmpeg's log lines to the framework logger and a per-thread history. The first use
 * goes through AvBaseEnsure, which installs avlog_cb by way of LevelRaise; from then on FFmpeg
 * calls avlog_cb on whichever thread logs. The callback drops lines above the current level,
 * traces the rest and records them in AVLogHistory. avlog_last_line looks up the calling thread's
 * queue, so it has to run on the thread that made the failing FFmpeg call.
 */
#include "src/av_wrappers/av_base.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "nvkit/runtime/Clock.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Utils.h"
#include "src/av_wrappers/av_compat.h"
#include "windows.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace nvkit::av_lib {

void FreeFrame(AVFrame** frame) { av_frame_free(frame); }
void FreePacket(AVPacket** packet) { av_packet_free(packet); }
void FreeBuffer(AVBufferRef** buffer) { av_buffer_unref(buffer); }
void FreeCodecContext(AVCodecContext** context) { avcodec_free_context(context); }
void FreeCodecParams(AVCodecParameters** params) { avcodec_parameters_free(params); }
void FreeDictionary(AVDictionary** dictionary) { av_dict_free(dictionary); }
void FreeInput(AVFormatContext** context) { avformat_close_input(context); }
void FreeFilterGraph(AVFilterGraph** graph) { avfilter_graph_free(graph); }
void FreeFilterInOut(AVFilterInOut** inOut) { avfilter_inout_free(inOut); }
void FreeSwr(SwrContext** context) { swr_free(context); }
void FreeSws(SwsContext** context) {
  // sws_freeContext takes the plain pointer and can't clear the caller's variable, so that is done
  // by hand to match the other free functions.
  sws_freeContext(*context);
  *context = nullptr;
}
// The layout must come from new. Uninitialising first releases a custom channel map, which the
// delete alone would leak.
void FreeChannelLayout(AVChannelLayout** layout) {
  av_channel_layout_uninit(*layout);
  delete *layout;
  *layout = nullptr;
}

void FreeAudioFifo(AVAudioFifo* fifo) { av_audio_fifo_free(fifo); }
void FreeMemory(void* memory) { av_free(memory); }

// av_buffer_ref gives null when it runs out of memory, so an empty result for a non-null buffer
// means failure.
AVBufferRefPtr BufferRefCopy(const AVBufferRef* buffer) {
  return AVBufferRefPtr(buffer ? av_buffer_ref(buffer) : nullptr);
}

std::error_code AVErrorCode(int code) noexcept {
  AvBaseEnsure();
  return std::error_code(code, impl::AVErrorCategoryGet()); }

// Comparing addresses works because AVErrorCategoryGet hands out one static object; a generic
// EINVAL gives false even where the numbers match.
bool IsAVError(const std::error_code& error) noexcept { return &error.category() == &impl::AVErrorCategoryGet(); }

namespace {

// The latest FFmpeg lines of every thread that logs, each queue written and read only by its own
// thread; the map alone is shared. A thread's queue is dropped when the thread ends, so threads
// that come and go leave nothing behind. The history is never destroyed: threads may still log
// while the process ends.
class AVLogHistory {
 public:
  using Entry = std::pair<int64_t, std::string>;
  using Queue = std::deque<Entry>;

  static AVLogHistory& Instance() {
    static AVLogHistory* const history = new AVLogHistory();
    return *history;
  }

  // The wall-clock text is for the reader, while the Now() value beside it is what LastLine
  // measures age with.
  void Record(const char* line) {
    std::string text = nvutils::str_time_now(true, true, 0);
    text += ' ';
    text += line;
    Queue& queue = QueueEnsure();
    queue.emplace_back(Now(), std::move(text));
    // With 32 lines held, the 33rd pushes out the oldest.
    if (queue.size() > kLogHistoryDepth) queue.pop_front();
  }

  std::string LastLine(int64_t maxAge) const {
    const Queue* queue = QueueFind();
    if (!queue || queue->empty()) return {};
    const Entry& newest = queue->back();
    // A line exactly maxAge old still counts; a maxAge of 10000000 accepts lines up to one second
    // old.
    if (Now() - newest.first > maxAge) return {};
    return newest.second;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    if (const Queue* queue = QueueFind())
      for (const Entry& entry : *queue) lines.push_back(entry.second);
    return lines;
  }

  size_t Threads() const {
    std::shared_lock lock(lock_);
    return threads_.size();
  }

  void Shift(int64_t shift) { shift_.store(shift); }

  void Drop(uint32_t thread) {
    std::unique_lock lock(lock_);
    threads_.erase(thread);
  }

 private:
  // Drops its thread's queue when the thread ends.
  struct ThreadRelease {
    uint32_t thread = 0;
    ~ThreadRelease() {
      if (thread) Instance().Drop(thread);
    }
  };

  AVLogHistory() { ClockAnchor::Init(anchor_, 0); }

  int64_t Now() const { return ClockAnchor::Elapsed(anchor_) + shift_.load(); }

  // The pointer stays valid after the lock is released, because the entry is erased by its own
  // thread's end and inserts by other threads don't move it.
  const Queue* QueueFind() const {
    std::shared_lock lock(lock_);
    auto found = threads_.find(GetCurrentThreadId());
    return found == threads_.end() ? nullptr : found->second.get();
  }

  Queue& QueueEnsure() {
    const uint32_t thread = GetCurrentThreadId();
    {
      // This lock must be gone before the exclusive one below is taken: a shared_mutex can't be
      // upgraded, and holding both would deadlock.
      std::shared_lock lock(lock_);
      auto found = threads_.find(thread);
      if (found != threads_.end()) return *found->second;
    }
    // Reached on a thread's first line, so threads that never log register no destructor.
    thread_local ThreadRelease release;
    release.thread = thread;
    auto queue = std::make_shared<Queue>();
    std::unique_lock lock(lock_);
    return *threads_.try_emplace(thread, std::move(queue)).first->second;
  }

  mutable std::shared_mutex lock_;
  ClockAnchor anchor_;
  std::map<uint32_t, std::shared_ptr<Queue>> threads_;
  std::atomic<int64_t> shift_{0};
};

// -1 until the callback is installed, then the highest level asked for.
std::atomic<int32_t> installedLevel{-1};

}  // namespace

namespace {

// Installs the callback on the first call, then raises the level when it is higher than any
// installed before.
void LevelRaise(int level) {
  int32_t installed = -1;
  // On failure the exchange writes the current level into `installed`, which is where the loop
  // below starts.
  if (installedLevel.compare_exchange_strong(installed, level)) {
    av_log_set_callback(avlog_cb);
    av_log_set_level(level);
    return;
  }
  // With 16 installed, a request for 0 ends here and one for 32 swaps it in. A failed swap reloads
  // `installed`, so the loop also ends when another thread has raised the level far enough.
  while (installed < level) {
    if (installedLevel.compare_exchange_weak(installed, level)) {
      av_log_set_level(level);
      return;
    }
  }
}

}  // namespace

void AvBaseEnsure() {
  // The static's initialiser makes concurrent first callers wait until the callback and the
  // devices are in place.
  static const bool installed = [] {
    LevelRaise(AV_LOG_ERROR);
    avdevice_register_all();
    return true;
  }();
  (void)installed;
}

void avlog_set_level(int level) {
  AvBaseEnsure();
  LevelRaise(level);
}

// Must not call AvBaseEnsure: a line logged during avdevice_register_all would re-enter the
// static's initialisation.
void avlog_cb(void* context, int level, const char* format, va_list args) {
  // FFmpeg hands a custom callback every line whatever its level, so the filter has to be here;
  // higher numbers are less severe.
  if (level > av_log_get_level()) return;
  char line[1024] = {};
  int printPrefix = 1;
  // Text beyond 1023 characters is cut. printPrefix starts at 1 on each call, so continued lines
  // get the context prefix too.
  av_log_format_line(context, level, format, args, line, sizeof(line), &printPrefix);
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(6)) log.Trace(6, __LINE__, "av_wrappers/av_base", "nvkit::av_lib::avlog_cb", "%s", line);
  AVLogHistory::Instance().Record(line);
}

std::string avlog_last_line(int64_t maxAge) {
  AvBaseEnsure();
  return AVLogHistory::Instance().LastLine(maxAge);
}

std::vector<std::string> avlog_thread_lines() {
  AvBaseEnsure();
  return AVLogHistory::Instance().Lines();
}

size_t avlog_history_threads() { return AVLogHistory::Instance().Threads(); }

void avlog_history_shift(int64_t shift) { AVLogHistory::Instance().Shift(shift); }

AVCodecParamsPtr CodecParamsAlloc() {
  AvBaseEnsure();
  return AVCodecParamsPtr(avcodec_parameters_alloc()); }

AVCodecParamsPtr CodecParamsFromContext(const AVCodecContext* context) {
  AVCodecParamsPtr params = CodecParamsAlloc();
  // If the copy fails halfway, the holder frees the partly filled parameters.
  if (!params || !context || avcodec_parameters_from_context(params.get(), context) < 0) return {};
  return params;
}

}  // namespace nvkit::av_lib

namespace nvkit::impl {

const char* AVErrorCategory::name() const noexcept { return "av_error"; }

std::string AVErrorCategory::message(int code) const {
  char text[512] = {};
  // av_strerror writes a generic text even for codes it doesn't know, so its return value decides;
  // the framework's own end-of-stream code therefore reaches the switch.
  if (av_strerror(code, text, sizeof(text)) == 0) return text;
  switch (code) {
    case AVERROR_EOF: return "END_OF_FILE";
    case av_lib::kAVErrorEndOfStream: return "END_OF_STREAM";
    case AVERROR_OPTION_NOT_FOUND: return "OPTION_NOT_FOUND";
    case AVERROR_INVALIDDATA: return "INVALID_DATA";
    case AVERROR(EINVAL): return "INVALID_ARGS";
    case AVERROR(ENOENT): return "FILE_NOT_FOUND";
    default: return "UNKNOWN_AVERROR:" + std::to_string(code);
  }
}

const std::error_category& AVErrorCategoryGet() noexcept {
  static const AVErrorCategory category;
  return category;
}

}  // namespace nvkit::impl
