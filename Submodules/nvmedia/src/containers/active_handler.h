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
  const std::shared_ptr<ActiveInputEx>& ActiveInputExGet() const { return active_input_; }

 private:
  std::shared_ptr<IActiveOutput> Output() const { return std::atomic_load(&active_output_); }

  std::shared_ptr<ActiveInputEx> active_input_;
  std::shared_ptr<IActiveOutput> active_output_;  // made by Init; touched atomically
  struct KeyedStore {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint64_t, std::shared_ptr<const IMediaObject>> entries;
  } keyed_store_;
};

WrapperCreator ActiveHandlerWrapperCreator();

}  // namespace wrappers
}  // namespace nvkit::impl
