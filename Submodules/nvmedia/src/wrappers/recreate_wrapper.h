// The recreation wrapper keeps one wrapped handler alive across failures: a broken connection
// reported by the handler, or a network time-out of its initialisation, closes it and initialises
// it again in the background, on the scheduler, with a retry delay that grows from a minimum to a
// maximum. It keeps what the new handler needs to come up like the old one (the open target, the
// init props refreshed from the old handler, the input streams with every stream that arrived
// meanwhile) and answers the media path itself while the handler is away.
#pragma once
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvkit/runtime/Scheduler.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::impl::wrappers {

class RecreateWrapper final : public MediaHandlerWrapper<RecreateWrapper> {
 public:
  // The scheduler of the attempts is the pipeline's (the events data's IScheduler entry), else the
  // process-wide one.
  RecreateWrapper(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                  std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props);

  // Keeps the target, a copy of the props and the streams; with "async_init", or when the handler's
  // Init times out on the network, starts a re-creation at once and answers success with no streams.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // Stops a re-creation (waiting for a running attempt), then closes the handler.
  int64_t Close() override;
  State HandlerStateGet() const override;
  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> InputStreamGet(uint64_t streamUid) const override;
  // During a re-creation a unit of a new stream is recorded (success), any other RecreationInProgress.
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;
  // Starts a re-creation on the events that call for one; never consumes the event.
  bool OnWrappedEvent(const std::shared_ptr<IMediaHandler>& sender, MediaEvent event,
                      const std::shared_ptr<INode>& details);

 private:
  // The retry delay in seconds after `attempt` counted runs.
  double RecreationDelay_(uint64_t attempt) const;
  // Claims and schedules a re-creation; when one is under way already, a forced start makes its
  // waiting task due now.
  void StartRecreation_(bool force, const std::shared_ptr<INode>& details);
  static std::optional<int64_t> RecreationTask_(const std::weak_ptr<RecreateWrapper>& weak,
                                                const IScheduler::TaskInfo* info);
  std::optional<int64_t> NextRun_(const std::error_code& result, const IScheduler::TaskInfo* info);
  std::error_code TryInitialize_();
  // Keeps the handler's input streams and current props for the next attempt, then closes it.
  void Close_();
  void StopRecreation_(bool wait);
  void WaitForRun_(const std::shared_future<void>& run);

  NvValue Setting_(const char* key) const;
  std::string LogName_() const;
  std::string OpenUrl_() const;
  // Takes the open url of the kept target and props; called with recreate_lock_ held.
  void OpenUrlKeep_();

  IScheduler::SPtr scheduler_;
  std::atomic<uint64_t> task_uid_{0};
  // The thread of the running attempt: a Close from inside it (an event listener) does not wait for itself.
  std::atomic<std::thread::id> task_thread_{};
  mutable std::shared_mutex recreate_lock_;  // guards the four members below
  IContainerScheme::Source init_target_;
  std::shared_ptr<INode> init_props_;
  StreamUnits input_streams_;
  std::set<MediaEvent> recreate_events_;
  // The open url of the log lines, readable with or without recreate_lock_ held.
  mutable std::mutex url_lock_;
  std::string open_url_;
};

}  // namespace nvkit::impl::wrappers
