// The common part of every handler: its own copy of the type record, a configuration node of its
// own, its props node, its events (through a notificator over the events data it was given), its
// state and its uid. A handler class derives from MediaHandlerBase<Itself, Interface> and adds
// Init, the media operations and the stream lists.
#pragma once
#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"
#include "src/handlers/base/MediaHandler.h"
#include "src/utilities/events_notificator_impl.h"

namespace nvkit::impl {

// The descriptive part of a type record (no creator, accept or configuration).
inline IMediaHandler::Specs SpecsDescription(const IMediaHandler::Specs& specs) {
  IMediaHandler::Specs own;
  own.category = specs.category;
  own.type_name = specs.type_name;
  own.protocol = specs.protocol;
  own.input_types = specs.input_types;
  own.output_types = specs.output_types;
  own.description = specs.description;
  return own;
}

// The node at the path below `root`; `root` itself for an empty path.
inline std::shared_ptr<INode> NodeBelow(const std::shared_ptr<INode>& root, NvKeyPath path) {
  return path.empty() ? root : NodeAtPathCreate(root, path, std::nullopt, false);
}

template <class Impl, class Iface = IMediaHandler>
class MediaHandlerBase : public Iface, public std::enable_shared_from_this<Impl> {
 public:
  MediaHandlerBase(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
                   std::shared_ptr<const IData> events, std::shared_ptr<INode> props)
      : specs_(SpecsDescription(specs)),
        config_(NodeFactoryCreate(1, name)),
        props_(props ? std::move(props) : NodeFactoryCreate(1, name)),
        stat_(NodeFactoryCreate(1, name)),
        events_(std::move(events)),
        notificator_(CreateEventsNotificator(events_)),
        uid_(NextUid()) {
    if (config) NodeMergeInto(config, config_, true);
  }

  uint64_t UidGet() const override { return uid_; }
  std::any Query(uint64_t iid) override {
    const std::shared_ptr<Impl> self = this->weak_from_this().lock();
    if (iid == InterfaceId<IObject>) return std::shared_ptr<IObject>(self);
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(self);
    if (iid == InterfaceId<IMediaInput>) return std::shared_ptr<IMediaInput>(self);
    if (iid == InterfaceId<IMediaOutput>) return std::shared_ptr<IMediaOutput>(self);
    if (iid == InterfaceId<Iface>) return std::shared_ptr<Iface>(self);
    return {};
  }
  std::any QueryConst(uint64_t iid) const override {
    const std::shared_ptr<const Impl> self = this->weak_from_this().lock();
    if (iid == InterfaceId<const IObject>) return std::shared_ptr<const IObject>(self);
    if (iid == InterfaceId<const IMediaHandler>) return std::shared_ptr<const IMediaHandler>(self);
    if (iid == InterfaceId<const Iface>) return std::shared_ptr<const Iface>(self);
    return {};
  }

  IMediaHandler::Specs SpecsGet() const override { return specs_; }
  State HandlerStateGet() const override { return state_.load(); }
  std::shared_ptr<INode> StatGet(NvKeyPath path) const override { return NodeBelow(stat_, std::move(path)); }
  std::shared_ptr<INode> PropsGet(NvKeyPath path) const override { return PropsAtPath(std::move(path)); }
  // The props node itself for an empty path; the notificator prints its name as the source.
  std::shared_ptr<INode> PropsAtPath(NvKeyPath path) const { return NodeBelow(props_, std::move(path)); }

  int64_t Close() override {
    HandlerStateSet(State::Closed, "MediaHandlerBase::Close");
    // A closed handler may report every event again.
    if (notificator_) notificator_->EventCountsReset();
    return 0;
  }

 protected:
  // Sends the event with this handler as its source; maximum 0 is none.
  std::pair<std::error_code, uint64_t> Notify(MediaEvent event, const std::shared_ptr<INode>& details,
                                              uint64_t maximum = 0) {
    if (!notificator_) return {make_error_code(NvError::NoEventsHanders), 0};
    return notificator_->NotifyEvent(this->weak_from_this().lock(), event, details, maximum);
  }
  void HandlerStateSet(State state, std::string_view text) {
    state_.store(state);
    auto details = NodeFactoryCreate(1);
    details->ValueSet(NvKey("state"), NvValue::FromString(StateName2(state)));
    details->ValueSet(NvKey("text"), NvValue::FromString(text));
    Notify(MediaEvent::kStateChanged, details);
  }
  const std::shared_ptr<INode>& ConfigNode() const { return config_; }
  const std::shared_ptr<const IData>& EventsData() const { return events_; }

 private:
  const IMediaHandler::Specs specs_;
  const std::shared_ptr<INode> config_;
  const std::shared_ptr<INode> props_;
  const std::shared_ptr<INode> stat_;
  const std::shared_ptr<const IData> events_;
  const std::unique_ptr<IEventsNotificator> notificator_;
  const uint64_t uid_;
  std::atomic<State> state_{State::Blank};
};

}  // namespace nvkit::impl
