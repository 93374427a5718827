// The active output of a container item: it moves the owner's units into a multi link that fans
// them out downstream, either by a pull task on a scheduler that calls the owner's MediaGet, or by
// a push function the owner calls for every unit it makes. It announces each new stream once per
// start (a dedicated link from the new-stream callback, else a stream-information unit for the
// automatic links) and keeps one-shot hints for the owner's next MediaGet.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "nvkit/runtime/Scheduler.h"
#include "src/containers/ActiveHandler.h"
#include "src/links/MediaUnitAgent.h"

namespace nvkit::impl {

class ActiveOutput final : public IActiveOutput, public std::enable_shared_from_this<ActiveOutput> {
 public:
  // The task id of push mode; 0 is stopped, any other value the pull task's id.
  static constexpr uint64_t kPushMode = 1;
  // The next due times of the pull task after a pass.
  static constexpr int64_t kAfterNothing = 100000;    // 10 ms: no unit, or no receiver took it
  static constexpr int64_t kAfterError = 1000000;     // 100 ms
  static constexpr int64_t kAfterEnd = 36000000000;   // one hour: end of file or of the stream

  // Owner (not owned, may be null), name for the log lines, the agent the multi link forwards its
  // subscriptions to, the scheduler of the pull task (empty: the process-wide one) and the props.
  ActiveOutput(IActiveHandler* owner, std::string_view name, std::shared_ptr<IMediaUnitAgent> upstream,
               std::shared_ptr<IScheduler> scheduler, std::shared_ptr<INode> props);
  ~ActiveOutput() override;

  // The worker, when given, is an IWorker.
  std::error_code OutputStart(LinkFactory factory, std::shared_ptr<void> worker,
                              std::optional<std::vector<uint64_t>> selection) override;
  std::shared_ptr<INode> OutputHintsSet(const std::shared_ptr<INode>& hints) override;
  void OutputStop(bool flush, bool wait) override;
  std::error_code OutputUpdateStreams(const StreamUnits& units) override;
  std::shared_ptr<ILinks> OutputLinksGet() override;
  std::shared_ptr<const ILinks> OutputLinksGet() const override;

  // Declares the owner's output streams as the multi link's media units, once.
  nvbase::NvResult<StreamUnits> MediaUnitsInit();
  // One pass of the pull task at `now`: the next due time.
  int64_t PullPass(int64_t now, const LinkFactory& callback, std::optional<uint64_t> selector);
  // What the push function does with the owner's unit; nothing when the multi link is not running.
  std::optional<std::error_code> PushUnit(const std::shared_ptr<const IMediaObject>& unit);

  const std::shared_ptr<INode>& PropsGet() const { return props_; }
  const std::shared_ptr<IMediaLink>& MultiLinkGet() const { return multi_link_; }
  uint64_t TaskIdGet() const { return task_id_.load(); }

 private:
  std::shared_ptr<IActiveItem> OwnerItem() const;
  IScheduler::SPtr Scheduler() const;
  bool LinkRunning() const;
  int64_t PullOnce(int64_t now, const LinkFactory& callback, std::optional<uint64_t> selector);
  std::shared_ptr<INode> RequestHints(const std::shared_ptr<INode>& taken) const;
  int64_t NoUnitDue(int64_t now, const std::error_code& error, bool selected) const;
  int64_t PutPulled(int64_t now, const std::shared_ptr<const IMediaObject>& unit);
  std::optional<std::error_code> PushMedia(const LinkFactory& callback, const std::shared_ptr<const IMediaObject>& unit);
  // True only when a dedicated link was added for the unit's stream.
  bool StreamAnnounce(const LinkFactory& callback, const std::shared_ptr<const IMediaObject>& unit);
  bool StreamLinkAdd(uint64_t stream, const std::shared_ptr<ILink>& link);
  void StreamInfoPut(const std::shared_ptr<const IMediaObject>& unit);
  std::shared_ptr<const IMediaObject> AsStreamInfo(const std::shared_ptr<const IMediaObject>& unit) const;
  void LinksRemoveAll();

  mutable std::shared_mutex lock_;  // starting, stopping, the kept callback and the stream links
  std::shared_ptr<INode> props_;
  std::string name_;
  std::shared_ptr<IScheduler> scheduler_;
  std::atomic<uint64_t> task_id_{0};
  std::shared_ptr<IMediaLink> multi_link_;
  IActiveHandler* owner_;
  LinkFactory new_stream_callback_;
  std::map<uint64_t, uint64_t> stream_links_;  // stream uid -> dedicated link uid, 0 for none
  std::shared_ptr<INode> output_hints_;        // touched atomically only
  std::shared_ptr<INode> request_hints_;
  std::atomic<std::thread::id> pass_thread_{};  // the thread of a running pull pass
};

}  // namespace nvkit::impl
