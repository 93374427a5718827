// Serves a handler's output from per-stream buffers: consumers read a StreamBufferOutput the wrapper
// owns; a read that finds nothing pulls the next unit from the wrapped handler on the reader's
// thread, and with "active_buffers_max" (main stream) or "active_buffers_min" (every audio and video
// stream that has not ended) a scheduler task pulls ahead until the buffers hold that much, then
// sleeps until a read wants more. A unit the full buffers refuse is kept and put first next time.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "nvkit/runtime/Scheduler.h"
#include "src/common/stream_buffer_output.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::impl::wrappers {

class StreamBufferWrapper final : public MediaHandlerWrapper<StreamBufferWrapper> {
 public:
  struct Settings {
    bool dynamic_streams = true;
    uint64_t active_buffers_max = 0;
    uint64_t active_buffers_min = 0;
  };
  using MediaHandlerWrapper::MediaHandlerWrapper;
  ~StreamBufferWrapper() override;
  // Run by the creator once the wrapper is shared-owned.
  void SetUp() { CreateBufferOutput_(); }

  // The wrapped handler's Init, then its output streams declared in the buffers and, when
  // pre-buffering is set, the pull task started.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // Ends the pull task, closes the wrapped handler and drops the buffers; a pull under way is
  // awaited.
  int64_t Close() override;
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;
  // A re-created handler starts a new media: what was buffered is flushed. Never consumes the event.
  bool OnWrappedEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                      const std::shared_ptr<INode>& details);

  Settings SettingsGet() const { return settings_; }
  uint64_t MainStreamUidGet() const { return main_stream_uid_.load(); }
  uint64_t PullTaskIdGet() const { return pull_task_id_.load(); }
  parts::StreamBufferOutput& BufferOutputGet() const { return *streams_buffer_out_; }

 private:
  void CreateBufferOutput_();
  std::error_code TakeAndPutNext_(std::optional<uint64_t> streamUid, const std::shared_ptr<const INode>& hints);
  // Buffers a unit of the wrapped handler; one refused as full is kept as the pending unit.
  std::error_code Put_(const std::shared_ptr<const IMediaUnit>& unit, uint64_t stream,
                       const std::shared_ptr<const INode>& hints);
  std::shared_ptr<const IMediaUnit> PendingTake_();
  void PendingKeep_(std::shared_ptr<const IMediaUnit> unit);
  bool NeedMoreUnits_() const;
  bool PrebufferingEnabled_() const;
  bool WakePullTask_();
  bool RequestUnit_(std::optional<uint64_t> streamUid, const std::shared_ptr<const INode>& hints);
  std::optional<int64_t> PullTask_(const IScheduler::TaskInfo* info);
  // Removes the pull task; the completion of a run under way, else an invalid future.
  std::shared_future<void> PullTaskRemove_();

  std::unique_ptr<parts::StreamBufferOutput> streams_buffer_out_;
  Settings settings_;
  std::atomic<uint64_t> main_stream_uid_{0};
  std::atomic<uint64_t> pull_task_id_{0};
  std::mutex pull_lock_;
  // The unit taken from the wrapped handler that the buffers had no room for.
  std::mutex pending_lock_;
  std::shared_ptr<const IMediaUnit> pending_;
  // The scheduler the events data offers (a test's manual clock), else the process-wide one.
  IScheduler::SPtr scheduler_;
};

}  // namespace nvkit::impl::wrappers
