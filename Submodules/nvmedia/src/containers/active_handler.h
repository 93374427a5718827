// The active-handler wrapper: it makes the wrapped handler an active item of a container, taking
// units from links through an active input of its own and offering an active output.
#pragma once
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "nvkit/runtime/Scheduler.h"
#include "src/containers/active_output.h"
#include "src/containers/latest_unit_buffer.h"
#include "src/links/MediaUnitAgent.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::impl {

// The active input of a container item: the media links that deliver to it, by name, and the
// union of their agents. Made, it starts nothing; its links are started by the owner.
class ActiveInputEx final : public IActiveInput, public IMediaUnitAgent {
 public:
  ActiveInputEx(ILink::DataCallback callback, std::shared_ptr<IScheduler> scheduler, std::shared_ptr<INode> node);
  // Closes every link.
  ~ActiveInputEx() override;

  nvbase::NvResult<std::shared_ptr<IMediaLink>> LinkAdd(const std::shared_ptr<INode>& config,
                                                        IWorker::SPtr worker) override;
  size_t LinksCount(const std::optional<std::string>& name) const override;
  std::vector<std::shared_ptr<const IMediaLink>> LinksGet(const std::optional<std::string>& name) const override;
  std::vector<std::shared_ptr<IMediaLink>> LinksGet(const std::optional<std::string>& name) override;
  std::vector<std::shared_ptr<IMediaLink>> LinksRemove(bool flush, const std::optional<std::string>& name) override;
  std::shared_ptr<IMediaLink> LinkRemove(bool flush, uint64_t uid) override;

  bool IsExclusive() const override;
  MediaUnits CheckMediaUnits(MediaUnits& units) const override;
  MediaUnitsChange SetMediaUnits(MediaUnits& units, ModificationType mode) override;
  MediaUnits GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const override;
  MediaUnitsChange SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                         std::optional<uint64_t> subscriber) override;
  MediaUnits GetSubscribedMediaUnits(MediaUnits list, MediaUnitsMerge merge,
                                     std::optional<uint64_t> subscriber) const override;
  MediaUnitState GetMediaUnitState(uint64_t streamUid, std::optional<uint64_t> subscriber) const override;

  const std::shared_ptr<IScheduler>& SchedulerGet() const { return scheduler_; }
  const std::shared_ptr<INode>& NodeGet() const { return node_; }
  const ILink::DataCallback& CallbackGet() const { return callback_; }

 private:
  std::vector<std::shared_ptr<IMediaLink>> Links(const std::optional<std::string>& name) const;

  ILink::DataCallback callback_;
  std::shared_ptr<IScheduler> scheduler_;
  std::shared_ptr<INode> node_;
  mutable std::shared_mutex lock_;  // guards links_
  std::multimap<std::string, std::shared_ptr<IMediaLink>> links_;
};

std::shared_ptr<ActiveInputEx> ActiveInputExCreate(ILink::DataCallback callback, std::shared_ptr<IScheduler> scheduler,
                                                   std::shared_ptr<INode> node);

namespace wrappers {

class ActiveHandlerWrapper final : public MediaHandlerWrapper<ActiveHandlerWrapper, IActiveHandler> {
 public:
  ActiveHandlerWrapper(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                       std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props);
  ~ActiveHandlerWrapper() override;

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  IActiveInput* ActiveInputGet() override { return active_input_.get(); }

  // Opens the wrapped handler on the streams the input links offer, subscribes the input to the
  // streams it takes (opening it again on those alone when some are not offered) and makes a new
  // active output over its output streams. The input streams the handler rejected.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // LinksUsed while input links deliver.
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  // With "active_output_req": the wrapped handler's unit, kept as its stream's latest; otherwise the
  // latest unit of "stream_uid" (or the oldest), waiting up to "timeout_msec", left with "keep_media".
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

  std::error_code OutputStart(LinkFactory factory, std::shared_ptr<void> worker,
                              std::optional<std::vector<uint64_t>> selection) override;
  std::shared_ptr<INode> OutputHintsSet(const std::shared_ptr<INode>& hints) override;
  void OutputStop(bool flush, bool wait) override;
  std::error_code OutputUpdateStreams(const StreamUnits& units) override;
  std::shared_ptr<ILinks> OutputLinksGet() override;
  std::shared_ptr<const ILinks> OutputLinksGet() const override;

  // Stops the output, closes as every wrapper does, stops again and resets the event counts.
  int64_t Close() override;
  // One delivery from a link into the wrapped handler.
  std::optional<ILink::OnDataRes> OnActiveInput(const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                                                std::optional<uint64_t> dest);
  // A re-created handler's output streams are announced again; never consumes the event.
  bool OnWrappedEvent(const std::shared_ptr<IMediaHandler>& sender, MediaEvent event,
                      const std::shared_ptr<INode>& details);
  const std::shared_ptr<ActiveInputEx>& ActiveInputExGet() const { return active_input_; }

 private:
  std::shared_ptr<ActiveOutput> Output() const { return std::atomic_load(&active_output_); }
  std::string HandlerName() const;
  StreamUnits UnitsInUse(const StreamUnits& given) const;
  // The wrapped handler opened again on the subscribed streams alone; false when that fails.
  bool ReopenOnSubscribed(const IContainerScheme::Source& source, const std::shared_ptr<INode>& initProps,
                          const StreamUnits& wanted, const StreamUnits& subscribed);
  nvbase::NvResult<std::shared_ptr<ActiveOutput>> OutputMake();
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> PullGet(std::optional<uint64_t> streamUid,
                                                              const std::shared_ptr<INode>& hints);
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> TakeGet(const std::shared_ptr<INode>& hints);
  ILink::OnDataRes RepeatAt(const ILink::Info* info) const;

  std::shared_ptr<IScheduler> scheduler_;
  std::shared_ptr<ActiveInputEx> active_input_;
  std::shared_ptr<ActiveOutput> active_output_;  // made by Init; touched atomically
  LatestUnitBuffer latest_units_;
};

WrapperCreator ActiveHandlerWrapperCreator();

}  // namespace wrappers
}  // namespace nvkit::impl
