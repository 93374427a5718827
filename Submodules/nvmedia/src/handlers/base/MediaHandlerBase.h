// The common part of every handler: its uid and type record, its props node (holding a copy of its
// type's configuration) and status node, its state (recorded in the status node, traced and sent
// as an event on every change), its input and output stream stores, the interface query, the
// props-change veto while it runs, the activity transitions, the base close step and the default
// answers of every optional operation. A handler class derives from
// MediaHandlerBase<Itself, Interface> and adds Init, Close and what else it serves; its destructor
// first runs CloseForTeardown, then releases its own members, then the base tears down.
#pragma once
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/base/TypeName.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"
#include "src/handlers/base/HandlerStreamsProps.h"
#include "src/handlers/base/MediaHandler.h"
#include "src/utilities/events_notificator_impl.h"

namespace nvkit::impl::handlers {

// The node at the path below `root`; `root` itself for an empty path; null when there is none.
std::shared_ptr<INode> NodeBelow(const std::shared_ptr<INode>& root, NvKeyPath path);

// Props nodes a handler subscribed to, by node address, with the subscription ids.
using SubscriptionsMap = std::map<std::shared_ptr<INode>, uint64_t>;

// The value under the key, looked up with the lock shared; when missing and `make` is given,
// made by `make` under the lock held alone (after a second look) and inserted. (value, inserted);
// (0, false) for a missing key without `make`.
std::pair<uint64_t, bool> FindOrInsertLocked(std::shared_mutex& lock, SubscriptionsMap& map,
                                             const std::shared_ptr<INode>& key, const std::function<uint64_t()>& make);

// Counts the error under "error" and the path of the status node (made as needed): "counter" up
// by one, "description" its text, and for an FFmpeg error "log" the calling thread's FFmpeg log line
// of the last 3 ms. Traces the node and returns it.
std::shared_ptr<INode> ErrorToStat(const std::shared_ptr<INode>& stat, NvKeyPath path, const std::error_code& error);

// Writes one state change into the status node's "state" child and traces it; the child.
std::shared_ptr<INode> StateChangeRecord(const std::shared_ptr<INode>& stat, const std::string& function, State from,
                                         State to, std::string_view details);

// Cancels every subscription of the map, under the lock held alone.
void SubscriptionsCancel(std::shared_mutex& lock, const SubscriptionsMap& map);

template <class Impl, class Iface = IMediaHandler>
class MediaHandlerBase : public Iface, public IActiveItem, public std::enable_shared_from_this<MediaHandlerBase<Impl, Iface>> {
 public:
  // The statistics node, when given, is taken over and emptied; the creation data may be empty
  // (then the handler's events go nowhere).
  MediaHandlerBase(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
                   std::shared_ptr<const IData> data, std::shared_ptr<INode>&& stat)
      : props_(NodeFactoryCreate(1, name)),
        stat_(stat ? std::move(stat) : NodeFactoryCreate(1, name)),
        data_(std::move(data)),
        streams_props_in_(CreateHandlerStreamsProps()),
        streams_props_out_(CreateHandlerStreamsProps()),
        events_notificator_(CreateEventsNotificator(data_)),
        uid_(NextUid()),
        specs_(SpecsDescription(specs)) {
    if (config) NodeMergeInto(config, props_, true, false);
    stat_->ValuesClear();
  }
  MediaHandlerBase(const MediaHandlerBase&) = delete;
  MediaHandlerBase& operator=(const MediaHandlerBase&) = delete;

  ~MediaHandlerBase() override {
    SubscriptionsCancel(subscriptions_lock_, props_subscriptions_);
    stat_->ParentReset();
  }

  uint64_t UidGet() const override { return uid_; }
  // Shared pointers to this handler's interfaces that keep it alive; an empty pointer of the
  // interface before a shared owner holds the handler; nothing for another id.
  std::any Query(uint64_t iid) override {
    if (!Answers(iid, false)) return {};
    const std::shared_ptr<MediaHandlerBase> self = this->weak_from_this().lock();
    if (iid == InterfaceId<IObject>) return std::shared_ptr<IObject>(std::shared_ptr<IMediaHandler>(self));
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(self);
    if (iid == InterfaceId<IMediaInput>) return std::shared_ptr<IMediaInput>(self);
    if (iid == InterfaceId<IMediaOutput>) return std::shared_ptr<IMediaOutput>(self);
    if (iid == InterfaceId<IActiveItem>) return std::shared_ptr<IActiveItem>(self);
    return std::shared_ptr<Iface>(self);
  }
  std::any QueryConst(uint64_t iid) const override {
    if (!Answers(iid, true)) return {};
    const std::shared_ptr<const MediaHandlerBase> self = this->weak_from_this().lock();
    if (iid == InterfaceId<const IObject>) return std::shared_ptr<const IObject>(std::shared_ptr<const IMediaHandler>(self));
    if (iid == InterfaceId<const IMediaHandler>) return std::shared_ptr<const IMediaHandler>(self);
    if (iid == InterfaceId<const IMediaInput>) return std::shared_ptr<const IMediaInput>(self);
    if (iid == InterfaceId<const IMediaOutput>) return std::shared_ptr<const IMediaOutput>(self);
    if (iid == InterfaceId<const IActiveItem>) return std::shared_ptr<const IActiveItem>(self);
    return std::shared_ptr<const Iface>(self);
  }

  IMediaHandler::Specs SpecsGet() const override { return specs_; }
  State HandlerStateGet() const override { return state_.load(); }
  std::shared_ptr<INode> StatGet(NvKeyPath path) const override { return NodeBelow(stat_, std::move(path)); }
  // The props node itself for an empty path; the notificator prints its name as the source.
  std::shared_ptr<INode> PropsGet(NvKeyPath path) const override { return NodeBelow(props_, std::move(path)); }
  nvbase::NvResult<std::shared_ptr<INode>> CommandsExecute(const std::shared_ptr<INode>&) override {
    return make_error_code(NvError::CommandsNotSupported);
  }
  uint64_t PropsSet(INode::Batch values, NvKeyPath path) override {
    const auto node = NodeAtPathCreate(props_, path, 1, false);
    if (!node) return 0;
    PropsSubscribe_(node);
    return node->ValuesSet(values);
  }
  INode::SetRes PropValueSet(NvKeyPath path, const NvValue& value) override {
    if (path.empty()) return {};
    const NvKey key = path.back();
    path.pop_back();
    const auto node = NodeAtPathCreate(props_, path, 1, false);
    if (!node) return {};
    PropsSubscribe_(node);
    return node->ValueSet(key, value);
  }
  // The base close step; a second call changes nothing.
  int64_t Close() override {
    HandlerStateSet(State::Closed, "MediaHandlerBase::Close");
    // A closed handler may report every event again.
    if (events_notificator_) events_notificator_->EventCountsReset();
    return 0;
  }

  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override {
    return Selected(*streams_props_in_, selection);
  }
  std::shared_ptr<const IMediaUnit> InputStreamGet(uint64_t streamUid) const override {
    return streams_props_in_->StreamPropsGet(streamUid).stream;
  }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>&, const std::shared_ptr<INode>&) override {
    return make_error_code(NvError::NoInputStreams);
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override {
    return Selected(*streams_props_out_, selection);
  }
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override {
    return streams_props_out_->StreamPropsGet(streamUid).stream;
  }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    return make_error_code(NvError::NoOutputStreams);
  }

  // The handler never pushes its output by itself.
  bool ActivePushSet(ActivePush) override { return false; }
  nvbase::NvResult<State> OnActiveStart(std::string_view details) override {
    const State now = state_.load();
    if (now == State::Running) return State::Running;
    if (now != State::Ready) return make_error_code(NvError::NotInitialized);
    return HandlerStateSet(State::Running, details);
  }
  nvbase::NvResult<State> OnActiveStop(std::string_view details) override {
    if (state_.load() != State::Running) return make_error_code(NvError::NotRunning);
    return HandlerStateSet(State::Ready, details);
  }

  // The verdict on a change of a subscribed props node: allowed while Blank or Closed.
  virtual bool OnPropsChange(INode::CallbackReason, const std::shared_ptr<const INode>&, const NvKey&,
                             const INode::Timed&, const INode::Timed&) {
    const State now = state_.load();
    return now == State::Blank || now == State::Closed;
  }

 protected:
  // Sets the state and answers the previous one; a change is recorded in the status node's "state"
  // child, traced and sent as kStateChanged. The same state again does nothing. Any thread.
  State HandlerStateSet(State next, std::string_view details) {
    const State previous = state_.exchange(next);
    if (previous == next) return previous;
    const auto node = StateChangeRecord(stat_, StateSetFunction(), previous, next, details);
    NotifyEvent(MediaEvent::kStateChanged, node, 0);
    return previous;
  }
  // Sends the event with this handler as its source; maximum 0 is none. (error, times sent).
  std::pair<std::error_code, uint64_t> NotifyEvent(MediaEvent event, const std::shared_ptr<INode>& details,
                                                   uint64_t maximum = 0) {
    if (!events_notificator_) return {make_error_code(NvError::NoEventsHanders), 0};
    const std::shared_ptr<MediaHandlerBase> self = this->weak_from_this().lock();
    return events_notificator_->NotifyEvent(std::shared_ptr<IMediaHandler>(self), event, details, maximum);
  }

  // Lets the event be sent again up to a maximum; the count it had.
  uint64_t EventForget(MediaEvent event) {
    return events_notificator_ ? events_notificator_->EventCountReset(event) : 0;
  }

  // A concrete handler's destructor calls this first: its own Close, whatever the state, with
  // nothing let out.
  void CloseForTeardown() noexcept {
    try {
      this->Close();
    } catch (...) {
    }
  }
  IHandlerStreamsProps& InputStreams() const { return *streams_props_in_; }
  IHandlerStreamsProps& OutputStreams() const { return *streams_props_out_; }
  const std::shared_ptr<const IData>& CreationData() const { return data_; }

 private:
  static bool Answers(uint64_t iid, bool constant) {
    if (constant)
      return iid == InterfaceId<const IObject> || iid == InterfaceId<const IMediaHandler> ||
             iid == InterfaceId<const IMediaInput> || iid == InterfaceId<const IMediaOutput> ||
             iid == InterfaceId<const IActiveItem> || iid == InterfaceId<const Iface>;
    return iid == InterfaceId<IObject> || iid == InterfaceId<IMediaHandler> || iid == InterfaceId<IMediaInput> ||
           iid == InterfaceId<IMediaOutput> || iid == InterfaceId<IActiveItem> || iid == InterfaceId<Iface>;
  }
  // The store's units, all or those of the selected stream uids in selection order.
  static StreamUnits Selected(const IHandlerStreamsProps& store, const std::vector<uint64_t>& selection) {
    if (selection.empty()) return store.StreamsGet({});
    StreamUnits units;
    for (uint64_t uid : selection)
      if (auto unit = store.StreamPropsGet(uid).stream) units.push_back(std::move(unit));
    return units;
  }
  // The function named in the state line, per instance.
  static const std::string& StateSetFunction() {
    static const std::string text = std::string("nvkit::impl::handlers::MediaHandlerBase<class ") +
                                    std::string(nvbase::TypeName<Impl>()) + ",class " +
                                    std::string(nvbase::TypeName<Iface>()) + ">::HandlerStateSet";
    return text;
  }
  // Subscribes this handler once to changes of the node, holding only a weak reference to it.
  void PropsSubscribe_(const std::shared_ptr<INode>& node) {
    FindOrInsertLocked(subscriptions_lock_, props_subscriptions_, node, [this, &node] {
      std::weak_ptr<MediaHandlerBase> weak = this->weak_from_this();
      return node->CallbackAdd([weak](INode::CallbackReason reason, const std::shared_ptr<const INode>& changed,
                                      const NvKey& key, const INode::Timed& current,
                                      const INode::Timed& proposed) -> std::optional<bool> {
        const auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->OnPropsChange(reason, changed, key, current, proposed);
      });
    });
  }

  const std::shared_ptr<INode> props_;
  const std::shared_ptr<INode> stat_;
  const std::shared_ptr<const IData> data_;
  const std::unique_ptr<IHandlerStreamsProps> streams_props_in_;
  const std::unique_ptr<IHandlerStreamsProps> streams_props_out_;
  const std::unique_ptr<IEventsNotificator> events_notificator_;
  const uint64_t uid_;
  const IMediaHandler::Specs specs_;
  std::atomic<State> state_{State::Blank};
  std::shared_mutex subscriptions_lock_;
  SubscriptionsMap props_subscriptions_;
};

}  // namespace nvkit::impl::handlers
