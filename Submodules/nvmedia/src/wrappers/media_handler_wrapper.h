// The handler wrappers: a wrapper stands in for another handler (its wrapped handler) and adds one
// behaviour around it. MediaHandlerWrapper is what every kind shares: its name, its configuration
// and props nodes, its events, the wrapped handler (given, or made from an item description at
// Init) and the interface queries, which it answers for its own interfaces and passes on to the
// wrapped handler for every other one. The kinds add their own state on top.
#pragma once
#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Clock.h"
#include "src/containers/ActiveHandler.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/handlers/base/HandlerStreamsProps.h"
#include "src/utilities/events_notificator_impl.h"
#include "src/utilities/pts_corrector.h"

namespace nvkit::impl::wrappers {

// The parts of a wrapper that do not depend on its kind.
class WrapperCore {
 public:
  WrapperCore(WrapperTarget& target, const std::shared_ptr<const INode>& config, std::shared_ptr<const IData> events,
              const std::shared_ptr<INode>& props);
  ~WrapperCore();

  uint64_t uid_;
  std::string name_;
  std::shared_ptr<INode> props_;  // the wrapper's own copy of its configuration
  std::shared_ptr<INode> stat_;   // the props node: the caller's, or one of its own
  HandlerInfo specs_;
  std::shared_ptr<const IData> events_data_;
  std::unique_ptr<IContainerScheme::ItemDesc> item_desc_;
  std::unique_ptr<IEventsNotificator> notificator_;
  mutable std::shared_mutex lock_;  // guards wrapped_
  std::shared_ptr<IMediaHandler> wrapped_;
  // Touched only with the atomic shared-pointer operations, never under lock_.
  std::shared_ptr<IMediaHandler> initializing_handler_;

  // The handler made by WrappedCreate and the output streams its Init gave.
  using Created = std::pair<std::shared_ptr<IMediaHandler>, StreamUnits>;

  std::shared_ptr<IMediaHandler> Wrapped() const;
  std::shared_ptr<IMediaHandler> InitializingTake();
  // The rest of the path when its first key is the wrapper's name: the wrapper's own props.
  std::optional<NvKeyPath> OwnRest(const NvKeyPath& path) const;
  // True when a handler being initialised was closed.
  bool WrappedInitCancel();
  void Close();
  // Init with a wrapped handler forwards; without one it makes the handler from the description,
  // reporting its events to `self`.
  nvbase::NvResult<StreamUnits> Init(const std::shared_ptr<IMediaNotification>& self, IContainerScheme::Source source,
                                     const std::shared_ptr<INode>& initProps, const StreamUnits& streams);
  // Makes and initialises a bare handler from the description; with keep_initializing the handler
  // stays cancellable (initializing_handler_) after its Init returned.
  nvbase::NvResult<Created> WrappedCreate(const std::shared_ptr<IMediaNotification>& self,
                                          IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                          const StreamUnits& streams, const std::shared_ptr<INode>& stat,
                                          bool keepInitializing);
  IMediaHandler::Specs SpecsGet() const;
  std::shared_ptr<INode> StatGet(NvKeyPath path) const;
  std::shared_ptr<INode> PropsGet(NvKeyPath path) const;
  uint64_t PropsSet(INode::Batch values, NvKeyPath path);
  INode::SetRes PropValueSet(NvKeyPath path, const NvValue& value);
  // The notificator's (error, count); NoEventsHanders without one.
  std::pair<std::error_code, uint64_t> EventForward(const std::shared_ptr<IMediaHandler>& sender, MediaEvent event,
                                                    const std::shared_ptr<INode>& details, uint64_t limit);
};

// The query ids a wrapper answers with itself.
template <class I>
bool IsOwnInterface(uint64_t iid) {
  return iid == InterfaceId<IObject> || iid == InterfaceId<IMediaHandler> || iid == InterfaceId<IMediaInput> ||
         iid == InterfaceId<IMediaOutput> || iid == InterfaceId<IActiveItem> || iid == InterfaceId<IMediaNotification> ||
         iid == InterfaceId<I>;
}

template <class I>
bool IsOwnConstInterface(uint64_t iid) {
  return iid == InterfaceId<const IObject> || iid == InterfaceId<const IMediaHandler> ||
         iid == InterfaceId<const IMediaInput> || iid == InterfaceId<const IMediaOutput> ||
         iid == InterfaceId<const IActiveItem> || iid == InterfaceId<const I>;
}

template <class W, class I = IMediaHandler>
class MediaHandlerWrapper : public I,
                            public IActiveItem,
                            public IMediaNotification,
                            public std::enable_shared_from_this<W> {
 public:
  MediaHandlerWrapper(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                      std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props)
      : core_(target, config, std::move(events), props) {}
  ~MediaHandlerWrapper() override { core_.Close(); }

  uint64_t UidGet() const override { return core_.uid_; }
  std::any Query(uint64_t iid) override {
    if (IsOwnInterface<I>(iid)) return OwnAnswer(iid);
    const auto wrapped = core_.Wrapped();
    return wrapped ? wrapped->Query(iid) : std::any();
  }
  std::any QueryConst(uint64_t iid) const override {
    if (IsOwnConstInterface<I>(iid)) return OwnConstAnswer(iid);
    const auto wrapped = core_.Wrapped();
    return wrapped ? wrapped->QueryConst(iid) : std::any();
  }

  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override {
    const auto wrapped = core_.Wrapped();
    return wrapped ? wrapped->InputStreamsGet(selection) : StreamUnits{};
  }
  std::shared_ptr<const IMediaUnit> InputStreamGet(uint64_t streamUid) const override {
    const auto wrapped = core_.Wrapped();
    return wrapped ? wrapped->InputStreamGet(streamUid) : nullptr;
  }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override {
    const auto wrapped = core_.Wrapped();
    return wrapped ? wrapped->MediaPut(unit, hints) : make_error_code(NvError::InBlankState);
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override {
    const auto wrapped = core_.Wrapped();
    return wrapped ? wrapped->OutputStreamsGet(selection) : StreamUnits{};
  }
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override {
    const auto wrapped = core_.Wrapped();
    return wrapped ? wrapped->OutputStreamGet(streamUid) : nullptr;
  }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override {
    const auto wrapped = core_.Wrapped();
    if (!wrapped) return make_error_code(NvError::InBlankState);
    return wrapped->MediaGet(streamUid, hints);
  }
  IMediaHandler::Specs SpecsGet() const override { return core_.SpecsGet(); }
  State HandlerStateGet() const override {
    const auto wrapped = core_.Wrapped();
    return wrapped ? wrapped->HandlerStateGet() : State::Blank;
  }
  std::shared_ptr<INode> StatGet(NvKeyPath path) const override { return core_.StatGet(std::move(path)); }
  std::shared_ptr<INode> PropsGet(NvKeyPath path) const override { return core_.PropsGet(std::move(path)); }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override {
    return core_.Init(Self(), std::move(source), initProps, streams);
  }
  nvbase::NvResult<std::shared_ptr<INode>> CommandsExecute(const std::shared_ptr<INode>& commands) override {
    const auto wrapped = core_.Wrapped();
    if (!wrapped) return make_error_code(NvError::InBlankState);
    return wrapped->CommandsExecute(commands);
  }
  uint64_t PropsSet(INode::Batch values, NvKeyPath path) override {
    return core_.PropsSet(std::move(values), std::move(path));
  }
  INode::SetRes PropValueSet(NvKeyPath path, const NvValue& value) override {
    return core_.PropValueSet(std::move(path), value);
  }
  int64_t Close() override {
    core_.Close();
    return 0;
  }

  // The active face asks the wrapped handler for its own every time: the handler may change.
  bool ActivePushSet(ActivePush push) override {
    const auto item = QueryPtr<IActiveItem>(core_.Wrapped());
    return item && item->ActivePushSet(std::move(push));
  }
  nvbase::NvResult<State> OnActiveStart(std::string_view details) override {
    return ActiveTransition(details, &IActiveItem::OnActiveStart);
  }
  nvbase::NvResult<State> OnActiveStop(std::string_view details) override {
    return ActiveTransition(details, &IActiveItem::OnActiveStop);
  }

  // The kind's OnWrappedEvent first; what it does not consume goes to the wrapper's listeners.
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                    const std::shared_ptr<INode>& details) override {
    if (!static_cast<W*>(this)->OnWrappedEvent(source, event, details)) EventForward(event, details, 0, source);
  }
  // The kinds that react to the wrapped handler's events hide this one; true consumes the event.
  bool OnWrappedEvent(const std::shared_ptr<IMediaHandler>&, MediaEvent, const std::shared_ptr<INode>&) {
    return false;
  }

  const std::string& NameGet() const { return core_.name_; }
  const std::shared_ptr<INode>& ConfigGet() const { return core_.props_; }
  const std::shared_ptr<INode>& PropsNodeGet() const { return core_.stat_; }
  const std::shared_ptr<const IData>& EventsDataGet() const { return core_.events_data_; }
  const IContainerScheme::ItemDesc* ItemDescGet() const { return core_.item_desc_.get(); }
  std::shared_ptr<IMediaHandler> WrappedGet() const { return core_.Wrapped(); }
  bool WrappedInitCancel() { return core_.WrappedInitCancel(); }
  nvbase::NvResult<WrapperCore::Created> WrappedCreate(IContainerScheme::Source source,
                                                       const std::shared_ptr<INode>& initProps,
                                                       const StreamUnits& streams, const std::shared_ptr<INode>& stat,
                                                       bool keepInitializing) {
    return core_.WrappedCreate(Self(), std::move(source), initProps, streams, stat, keepInitializing);
  }
  // Publishes the event to the wrapper's listeners; an empty sender is the wrapper itself.
  std::pair<std::error_code, uint64_t> EventForward(MediaEvent event, const std::shared_ptr<INode>& details,
                                                    uint64_t limit, const std::shared_ptr<IMediaHandler>& sender) {
    return core_.EventForward(sender ? sender : std::shared_ptr<IMediaHandler>(this->weak_from_this().lock()), event,
                              details, limit);
  }

 protected:
  // The template's Close, for kinds whose own Close runs more.
  void WrapperClose() { core_.Close(); }
  void EventCountsReset() {
    if (core_.notificator_) core_.notificator_->EventCountsReset();
  }
  void EventCountReset(MediaEvent event) {
    if (core_.notificator_) core_.notificator_->EventCountReset(event);
  }

 private:
  std::shared_ptr<IMediaNotification> Self() {
    return std::shared_ptr<IMediaNotification>(this->weak_from_this().lock());
  }
  nvbase::NvResult<State> ActiveTransition(std::string_view details,
                                           nvbase::NvResult<State> (IActiveItem::*transition)(std::string_view)) {
    const auto wrapped = core_.Wrapped();
    if (!wrapped) return make_error_code(NvError::InBlankState);
    const auto item = QueryPtr<IActiveItem>(wrapped);
    if (!item) return make_error_code(NvError::InvalidCast);
    return ((*item).*transition)(details);
  }

  // A pointer to the asked interface of this wrapper; empty before a shared pointer owns it.
  std::any OwnAnswer(uint64_t iid) {
    const std::shared_ptr<W> self = this->weak_from_this().lock();
    if (iid == InterfaceId<IObject>) return std::shared_ptr<IObject>(std::static_pointer_cast<I>(self));
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(self);
    if (iid == InterfaceId<IMediaInput>) return std::shared_ptr<IMediaInput>(self);
    if (iid == InterfaceId<IMediaOutput>) return std::shared_ptr<IMediaOutput>(self);
    if (iid == InterfaceId<IActiveItem>) return std::shared_ptr<IActiveItem>(self);
    if (iid == InterfaceId<IMediaNotification>) return std::shared_ptr<IMediaNotification>(self);
    return std::shared_ptr<I>(self);
  }
  std::any OwnConstAnswer(uint64_t iid) const {
    const std::shared_ptr<const W> self = this->weak_from_this().lock();
    if (iid == InterfaceId<const IObject>) return std::shared_ptr<const IObject>(std::static_pointer_cast<const I>(self));
    if (iid == InterfaceId<const IMediaHandler>) return std::shared_ptr<const IMediaHandler>(self);
    if (iid == InterfaceId<const IMediaInput>) return std::shared_ptr<const IMediaInput>(self);
    if (iid == InterfaceId<const IMediaOutput>) return std::shared_ptr<const IMediaOutput>(self);
    if (iid == InterfaceId<const IActiveItem>) return std::shared_ptr<const IActiveItem>(self);
    return std::shared_ptr<const I>(self);
  }

  WrapperCore core_;
};

// Trims a handler's output to the segment its units carry: units before the segment are dropped,
// units after its end become end-of-stream copies, and a source that ends early has its streams'
// last units repeated up to the segment end.
class EosWrapper final : public MediaHandlerWrapper<EosWrapper> {
 public:
  using MediaHandlerWrapper::MediaHandlerWrapper;
  void SetUp();
  const IHandlerStreamsProps* StreamsPropsGet() const { return streams_props_.get(); }

  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // Empties the store; the wrapped handler stays open.
  int64_t Close() override;
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

 private:
  // What replaces a unit of the wrapped handler; empty to drop it.
  std::shared_ptr<const IMediaUnit> SegmentUnit(const std::shared_ptr<const IMediaUnit>& unit) const;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> EndOfFileUnit_() const;
  std::shared_ptr<const IMediaUnit> HandOut(std::shared_ptr<const IMediaUnit> unit);

  std::unique_ptr<IHandlerStreamsProps> streams_props_;
};

// One handler of the wrapped type per stream uid, each initialised with its one stream; units are
// routed by their stream, gets come from one stream or from all in turn.
class MultistreamWrapper final : public MediaHandlerWrapper<MultistreamWrapper> {
 public:
  using MediaHandlerWrapper::MediaHandlerWrapper;
  ~MultistreamWrapper() override { Close(); }

  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  State HandlerStateGet() const override;
  // Closes every per-stream handler.
  int64_t Close() override;
  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override;
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

 private:
  struct Rotated {
    std::shared_ptr<IMediaHandler> handler;
    size_t start_index = 0;  // output streams of the handlers before it
  };
  using Handlers = std::map<uint64_t, std::shared_ptr<IMediaHandler>>;
  std::shared_ptr<IMediaHandler> HandlerFind_(uint64_t streamUid) const;
  // The streams of every handler on one side, in uid order.
  StreamUnits StreamsOfAll(StreamUnits (IMediaHandler::*side)(const std::vector<uint64_t>&) const,
                           const std::vector<uint64_t>& selection) const;
  std::vector<Rotated> HandlersRotated_();
  // The stream's statistics child, made when missing.
  std::shared_ptr<INode> StreamStat(const std::shared_ptr<const IMediaUnit>& stream);
  void StreamStatDrop(const std::shared_ptr<INode>& child);
  // The handler made for one stream at Init; empty when it failed or left the stream untaken.
  std::shared_ptr<IMediaHandler> InitStream(const IContainerScheme::Source& source,
                                            const std::shared_ptr<INode>& initProps,
                                            const std::shared_ptr<const IMediaUnit>& stream, uint64_t uid);
  std::error_code PutNew(const std::shared_ptr<const IMediaUnit>& unit, uint64_t uid,
                         const std::shared_ptr<INode>& hints);
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> GetAny(const std::shared_ptr<INode>& hints);
  std::string LogName() const;
  size_t HandlersCount() const;

  mutable std::shared_mutex handlers_lock_;  // guards handlers_ and initialized_
  Handlers handlers_;
  std::atomic<uint64_t> next_start_{0};
  bool initialized_ = false;
};

// One stream's pacer: blocks the putting thread until the clock is near a target time.
class NvRateBasic {
 public:
  // Sleeps on `cv` (the lock held on entry and on return) for up to `micros` microseconds; may
  // return early once `stopped` is set. Sync measures the clock again after every call.
  using WaitHook = std::function<void(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t micros,
                                      const bool& stopped)>;
  // The default: the steady-clock wait, ended early only by `stopped`.
  static void SteadyWait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t micros,
                         const bool& stopped);

  NvRateBasic(std::shared_ptr<IClock> clock, WaitHook wait);
  ~NvRateBasic();
  NvRateBasic(const NvRateBasic&) = delete;
  NvRateBasic& operator=(const NvRateBasic&) = delete;

  // Waits until the clock is within `tolerance` of `target`; the lead the target had at the call
  // (missing without a clock or target). A lead of 0 or less counts the unit late.
  int64_t Sync(int64_t target, int64_t tolerance);
  uint64_t LateCountGet() const { return late_count_.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<IClock> clock_;
  WaitHook wait_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::atomic<uint64_t> late_count_{0};
};

class RateControlWrapper final : public MediaHandlerWrapper<RateControlWrapper> {
 public:
  struct RateState {
    // The stream's pacer and the time corrector of the current period, both made on first use.
    std::pair<std::shared_ptr<NvRateBasic>, std::shared_ptr<PtsCorrectorSync>> Get(uint64_t streamUid);
    // Drops every pacer and the corrector: the next unit re-anchors the time line at the clock.
    void Reset();
    // The smallest count of consecutive late units over the streams; 0 without streams.
    uint64_t LateCountMin() const;

    mutable std::shared_mutex lock;  // guards rates and sync
    std::map<uint64_t, std::shared_ptr<NvRateBasic>> rates;
    std::shared_ptr<IClock> clock;
    std::shared_ptr<PtsCorrectorSync> sync;
    int64_t start_delay = 0;
    int64_t max_jump = 50000000;  // 5 s in 100-ns units
    NvRateBasic::WaitHook wait = NvRateBasic::SteadyWait;
  };
  using MediaHandlerWrapper::MediaHandlerWrapper;
  void SetUp();
  // Paces a timed unit by its corrected time, then forwards it as the template does.
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  const RateState* RateStateGet() const { return rate_.get(); }
  // The wait of the pacers made from now on (a test's virtual clock).
  void WaitHookSet(NvRateBasic::WaitHook wait) { rate_->wait = std::move(wait); }

 private:
  void Pace(const std::shared_ptr<const IMediaObject>& unit, int64_t pts);

  std::unique_ptr<RateState> rate_;
};

class TimesCorrectorWrapper final : public MediaHandlerWrapper<TimesCorrectorWrapper> {
 public:
  enum class CorrectionSide : int32_t { kOutput = 0, kInput = 1 };
  // Where a stream's output is expected to continue: base + scale * count / rate.
  struct StreamClock {
    int64_t base = 0;
    uint64_t count = 0;  // audio samples or video frames since base
    int64_t scale = 0;   // 10000000 for audio, the frame-rate denominator times 10000000 for video
    int64_t rate = 0;    // the sample rate, or the frame-rate numerator
  };
  struct SegmentOffset {
    NvTime::Segment segment;  // the input segment, as its first unit gave it
    int64_t offset = 0;       // added to the times of every unit of the segment
  };
  using MediaHandlerWrapper::MediaHandlerWrapper;
  void SetUp();
  CorrectionSide CorrectionSideGet() const { return side_; }

  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // Forgets the segments and the stream clocks; the wrapped handler stays open.
  int64_t Close() override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

 private:
  struct Corrected {
    std::optional<NvTime> time;
    int64_t difference = 0;
  };
  // The unit on the output time line; empty when it is dropped.
  std::shared_ptr<const IMediaUnit> CorrectUnitTimeLocked_(const std::shared_ptr<const IMediaUnit>& unit);
  Corrected CorrectedTime_(const std::shared_ptr<const IMediaUnit>& unit, uint64_t key, StreamClock& clock);
  SegmentOffset& SegmentFor(const std::shared_ptr<const IMediaUnit>& unit, uint64_t key, int64_t t,
                            const StreamClock& clock);
  std::shared_ptr<const IMediaUnit> AudioCut(const std::shared_ptr<const IMediaUnit>& unit, uint64_t key,
                                             const Corrected& result, StreamClock& clock);
  int64_t ExpectedTime(const StreamClock& clock) const;

  std::mutex times_lock_;  // guards everything below but side_
  std::map<uint64_t, StreamClock> stream_clocks_;
  std::deque<SegmentOffset> segments_;
  std::optional<NvTime::Segment> output_segment_;
  CorrectionSide side_ = CorrectionSide::kOutput;
};

template <class W>
concept HasSetUp = requires(W& wrapper) { wrapper.SetUp(); };

// Makes the kind in the form the target selects, hands it to its shared owner, then runs its set-up.
template <class W>
std::shared_ptr<IMediaHandler> MakeWrapper(WrapperTarget&& target, const std::shared_ptr<const INode>& config,
                                           const std::shared_ptr<const IData>& events,
                                           const std::shared_ptr<INode>& props) {
  if (target.valueless_by_exception()) return {};
  std::shared_ptr<W> wrapper(new W(target, config, events, props));
  if constexpr (HasSetUp<W>) wrapper->SetUp();
  return wrapper;
}

// The creator of the wrapper type, or an empty callable for a type without one.
WrapperCreator WrapperCreatorFor(std::string_view wrapperType);

}  // namespace nvkit::impl::wrappers
