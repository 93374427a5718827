/*
 * Turns a wrapped handler into a container item that is fed by links and offers an output of its
 * own. Links in an ActiveInputEx deliver units through one callback into OnActiveInput, which puts
 * them into the wrapped handler and answers each link with go on, repeat later or drop. Results
 * leave through the ActiveOutput that Init makes, or through MediaGet, whose two modes share a
 * buffer of latest units. Input links must be added before Init if their offers are to decide
 * which streams the handler opens on. The output pointer is swapped atomically, while the link map
 * has a lock of its own that is released before links are closed.
 */
#include "src/containers/active_handler.h"

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/media/Dumps.h"
#include "src/links/LinkLog.h"
#include "src/links/MediaLink.h"
#include "src/utilities/commands_executor.h"

namespace nvkit::impl {

namespace {

// The link's check: suitable when the input filter takes the unit; empty without a filter.
MediaUnitsCheck FilterCheck(const std::shared_ptr<INode>& config) {
  // The lambda below holds this node by shared pointer, so the filter lives as long as the check
  // does.
  auto filter = config->ValueGetConst(NvKey("filter")).value.ToConstNode();
  if (!filter) return {};
  // The verdict depends on the units already chosen (others) and the candidate's index as well as
  // on the unit, so all three go to the filter.
  return [filter](const MediaUnits& others, size_t index, const std::shared_ptr<const IMediaUnit>& unit) {
    return LinkFilterCheck(filter, others, index, unit) ? nvmedia::IsSuitableRes::kSuitable
                                                       : nvmedia::IsSuitableRes::kNotSuitable;
  };
}

// Closes the links one after another and waits for each, so a caller must not hold lock_ here.
template <class L>
void CloseAll(const std::vector<L>& links, bool flush) {
  for (const auto& link : links) link->Close(flush, true);
}

}  // namespace

// Stores its arguments and makes no link. Every link added later shares this one callback and
// scheduler, so the callback must stay callable until the last link is closed.
ActiveInputEx::ActiveInputEx(ILink::DataCallback callback, std::shared_ptr<IScheduler> scheduler,
                             std::shared_ptr<INode> node)
    : callback_(std::move(callback)), scheduler_(std::move(scheduler)), node_(std::move(node)) {}

// Closes with flush and waits, so no link task can call callback_ once the members are gone.
ActiveInputEx::~ActiveInputEx() { LinksRemove(true, std::nullopt); }

// Makes a link from its config and files it under the config node's name. Names need not be
// unique: two configs called "a" give two entries, and a lookup by "a" finds both.
nvbase::NvResult<std::shared_ptr<IMediaLink>> ActiveInputEx::LinkAdd(const std::shared_ptr<INode>& config,
                                                                     IWorker::SPtr worker) {
  if (!config) return make_error_code(NvError::NullPointer);
  const DeqProps props = DeqPropsFromNode(config->ValueGetConst(NvKey("link_props")).value.ToConstNode());
  auto made = nvlink::CreateMedialinkEx(callback_, FilterCheck(config), config, props, std::move(worker), scheduler_);
  // A result without an error but with a null link also counts as failure and becomes Unexpected,
  // so links_ never holds a null pointer and the loops here need no check.
  if (!made.HasValue() || !made.Value()) {
    return made.Error() ? made.Error() : make_error_code(NvError::Unexpected);
  }
  // The lock is taken only now, so making the link does not block readers of the map.
  std::unique_lock guard(lock_);
  links_.emplace(config->NameGet(), made.Value());
  return made.Value();
}

// Copies the pointers under the lock, so the caller can use the links after it is released, even
// if they are removed meanwhile. No name means every link; an unknown name gives an empty list.
std::vector<std::shared_ptr<IMediaLink>> ActiveInputEx::Links(const std::optional<std::string>& name) const {
  std::shared_lock guard(lock_);
  std::vector<std::shared_ptr<IMediaLink>> found;
  auto [first, last] = name ? links_.equal_range(*name) : std::pair(links_.begin(), links_.end());
  for (auto it = first; it != last; ++it) found.push_back(it->second);
  return found;
}

size_t ActiveInputEx::LinksCount(const std::optional<std::string>& name) const {
  std::shared_lock guard(lock_);
  return name ? links_.count(*name) : links_.size();
}
std::vector<std::shared_ptr<const IMediaLink>> ActiveInputEx::LinksGet(const std::optional<std::string>& name) const {
  const auto links = Links(name);
  return {links.begin(), links.end()};
}
std::vector<std::shared_ptr<IMediaLink>> ActiveInputEx::LinksGet(const std::optional<std::string>& name) {
  return Links(name);
}

// Takes the named links, or all of them without a name, out of the map first and closes them
// afterwards. With links "a", "a" and "b", removing "a" returns two closed links and leaves "b".
std::vector<std::shared_ptr<IMediaLink>> ActiveInputEx::LinksRemove(bool flush, const std::optional<std::string>& name) {
  std::vector<std::shared_ptr<IMediaLink>> removed;
  {
    std::unique_lock guard(lock_);
    auto [first, last] = name ? links_.equal_range(*name) : std::pair(links_.begin(), links_.end());
    for (auto it = first; it != last; ++it) removed.push_back(it->second);
    links_.erase(first, last);
  }
  // Closing waits for the links' tasks, which may be asking this input's agent side.
  CloseAll(removed, flush);
  return removed;
}

// Searches link by link, because the map is keyed by name and not by uid. Null when no link has
// the uid.
std::shared_ptr<IMediaLink> ActiveInputEx::LinkRemove(bool flush, uint64_t uid) {
  std::shared_ptr<IMediaLink> removed;
  {
    std::unique_lock guard(lock_);
    for (auto it = links_.begin(); it != links_.end(); ++it) {
      if (it->second->Uid() != uid) continue;
      removed = it->second;
      links_.erase(it);
      // The loop has to end here: erase has made the iterator invalid.
      break;
    }
  }
  // Closed outside the lock for the same reason as in LinksRemove.
  if (removed) removed->Close(flush, true);
  return removed;
}

bool ActiveInputEx::IsExclusive() const { return false; }

// Checks nothing: the whole list is handed back and the caller's own list is left empty.
MediaUnits ActiveInputEx::CheckMediaUnits(MediaUnits& units) const { return std::exchange(units, {}); }

// The input keeps no units of its own, so there is nothing to set; what it reports comes from its
// links.
MediaUnitsChange ActiveInputEx::SetMediaUnits(MediaUnits&, ModificationType) { return {}; }

// Passes the list through the links in name order, each adding its units by the merge rule.
// Without links the given list comes back unchanged.
MediaUnits ActiveInputEx::GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const {
  std::shared_lock guard(lock_);
  for (const auto& [name, link] : links_) list = link->GetMediaUnits(kind, std::move(list), merge);
  return list;
}

// Offers the same units object to each link in turn and joins their changes into one. Init reads
// what remains in units afterwards as the streams no link could supply. The subscriber argument is
// not passed on.
MediaUnitsChange ActiveInputEx::SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                                      std::optional<uint64_t>) {
  // A shared lock is enough: the subscription changes the links, not the map that lock_ guards.
  std::shared_lock guard(lock_);
  MediaUnitsChange all;
  for (const auto& [name, link] : links_) {
    auto change = link->SubscribeToMediaUnits(units, mode, std::nullopt);
    all.added.insert(all.added.end(), change.added.begin(), change.added.end());
    all.removed.insert(all.removed.end(), change.removed.begin(), change.removed.end());
  }
  return all;
}

MediaUnits ActiveInputEx::GetSubscribedMediaUnits(MediaUnits list, MediaUnitsMerge merge,
                                                  std::optional<uint64_t>) const {
  std::shared_lock guard(lock_);
  for (const auto& [name, link] : links_) list = link->GetSubscribedMediaUnits(std::move(list), merge, std::nullopt);
  return list;
}

// The first link in name order that knows the stream answers; a state without a unit means none
// does.
MediaUnitState ActiveInputEx::GetMediaUnitState(uint64_t streamUid, std::optional<uint64_t> subscriber) const {
  std::shared_lock guard(lock_);
  for (const auto& [name, link] : links_) {
    auto state = link->GetMediaUnitState(streamUid, subscriber);
    if (state.unit) return state;
  }
  return {};
}

std::shared_ptr<ActiveInputEx> ActiveInputExCreate(ILink::DataCallback callback, std::shared_ptr<IScheduler> scheduler,
                                                   std::shared_ptr<INode> node) {
  return std::shared_ptr<ActiveInputEx>(new ActiveInputEx(std::move(callback), std::move(scheduler), std::move(node)));
}

namespace wrappers {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/containers/active_handler";
// The method must be a string literal, since it is joined to the class prefix at compile time.
#define ACTIVE_LOG(level, method, ...) \
  NVLINK_LOG(level, kSource, "nvkit::impl::wrappers::ActiveHandlerWrapper::" method, __VA_ARGS__)

constexpr int64_t kRepeatDelay = 100000;  // 10 ms

// The node at the path below the props, made when missing; none without props.
std::shared_ptr<INode> NodeMade(const std::shared_ptr<INode>& props, NvKeyPath path) {
  return props ? NodeAtPathCreate(props, path, 1, false) : nullptr;
}

NvKeyPath KeyPath(std::initializer_list<std::string> names) {
  NvKeyPath path;
  for (const auto& name : names) path.push_back(NvKey::FromString(name));
  return path;
}

// Pull failures that are part of a normal run: no event for them.
bool IsQuietGetError(const std::error_code& error) {
  for (const NvError quiet : {NvError::Repeat, NvError::EndOfFile, NvError::StreamFinished, NvError::InvalidIndex,
                              NvError::NoOutputStreams}) {
    if (error == make_error_code(quiet)) return true;
  }
  return false;
}

// States in which a delivery is worth repeating. Error is left out on purpose: OnActiveInput drops
// the link for it.
bool IsBlankOrClosing(State state) {
  return state == State::Blank || state == State::Closed || state == State::Closing;
}

std::string Dump(const std::shared_ptr<const IMediaObject>& unit) { return ObjectDump(unit, false); }

}  // namespace

// The input exists from construction on, so links can be added before Init asks them for their
// streams. The output stays empty until Init succeeds.
ActiveHandlerWrapper::ActiveHandlerWrapper(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                                           std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props)
    : MediaHandlerWrapper(target, config, events, props),
      scheduler_(DataObjectGet<IScheduler>(events.get(), InterfaceId<IScheduler>)) {
  // The input holds the wrapper by a plain pointer: it does not keep the wrapper alive.
  ILink::DataCallback callback = [this](const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                                        std::optional<uint64_t> dest) { return OnActiveInput(info, unit, dest); };
  active_input_ = ActiveInputExCreate(callback, scheduler_, NodeMade(props, KeyPath({"input_links"})));
}

// The input is dropped explicitly after Close: its links call back through a plain pointer to this
// wrapper, so they must be closed while all members are still alive.
ActiveHandlerWrapper::~ActiveHandlerWrapper() {
  Close();
  active_input_.reset();
  std::atomic_store(&active_output_, std::shared_ptr<ActiveOutput>());
}

// The wrapper itself answers for IActiveOutput, not the current active_output_, so a pointer a
// caller keeps stays usable when Init replaces the output.
std::any ActiveHandlerWrapper::Query(uint64_t iid) {
  // Not owned by a shared pointer: an empty answer, as for the other own interfaces.
  if (iid == InterfaceId<IActiveOutput>) return std::shared_ptr<IActiveOutput>(weak_from_this().lock());
  return MediaHandlerWrapper::Query(iid);
}

std::any ActiveHandlerWrapper::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IActiveOutput>) return std::shared_ptr<const IActiveOutput>(weak_from_this().lock());
  return MediaHandlerWrapper::QueryConst(iid);
}

std::string ActiveHandlerWrapper::HandlerName() const {
  const auto props = PropsGet({});
  return props ? props->NameGet() : std::string();
}

// What the links offer takes precedence; the caller's list counts only when they offer nothing,
// for instance when there are no links.
StreamUnits ActiveHandlerWrapper::UnitsInUse(const StreamUnits& given) const {
  auto offered = active_input_->GetMediaUnits(MediaUnitsKind::kAvailable, {}, MediaUnitsMerge::kAddMissing);
  return offered.empty() ? given : offered;
}

// Closes the wrapped handler and opens it with the subscribed streams only. It succeeds only if
// this second open also rejects none of them, as there is no third attempt.
bool ActiveHandlerWrapper::ReopenOnSubscribed(const IContainerScheme::Source& source,
                                              const std::shared_ptr<INode>& initProps, const StreamUnits& wanted,
                                              const StreamUnits& subscribed) {
  ACTIVE_LOG(3, "Init", "(%s:%zd) Not all props subscribed (rest:%zd):%s", HandlerName().c_str(),
             static_cast<size_t>(UidGet()), wanted.size(), UnitsDump(wanted, true).c_str());
  WrapperClose();
  auto again = MediaHandlerWrapper::Init(source, initProps, subscribed);
  return again.KindGet() != nvbase::NvResult<StreamUnits>::Kind::kError && (!again.HasValue() || again.Value().empty());
}

// Makes an output over the wrapped handler's streams but does not publish it; Init does that once
// MediaUnitsInit has succeeded, so other threads never see a half-made output.
nvbase::NvResult<std::shared_ptr<ActiveOutput>> ActiveHandlerWrapper::OutputMake() {
  const auto stat = StatGet({});
  auto output = std::make_shared<ActiveOutput>(this, (stat ? stat->NameGet() : std::string()) + "_out", nullptr,
                                               scheduler_, NodeMade(PropsNodeGet(), KeyPath({NameGet(), "output_links"})));
  auto declared = output->MediaUnitsInit();
  if (declared.KindGet() == nvbase::NvResult<StreamUnits>::Kind::kError) return declared.Error();
  return output;
}

nvbase::NvResult<StreamUnits> ActiveHandlerWrapper::Init(IContainerScheme::Source source,
                                                         const std::shared_ptr<INode>& initProps,
                                                         const StreamUnits& streams) {
  // The "open_url" property is used only when the caller gives no source; an explicit source wins.
  if (std::holds_alternative<std::monostate>(source) && initProps) {
    std::string url = initProps->ValueGetConst(NvKey("open_url")).value.ToString({});
    if (!url.empty()) source = std::move(url);
  }
  const StreamUnits inUse = UnitsInUse(streams);
  ACTIVE_LOG(3, "Init", "(%s:%zd) IN:%s", HandlerName().c_str(), static_cast<size_t>(UidGet()),
             UnitsDump(inUse, true).c_str());
  auto first = MediaHandlerWrapper::Init(source, initProps, inUse);
  if (first.KindGet() == nvbase::NvResult<StreamUnits>::Kind::kError) return first;
  const auto wrapped = WrappedGet();
  StreamUnits wanted = wrapped ? wrapped->InputStreamsGet({}) : StreamUnits{};
  // This replaces earlier subscriptions and shortens wanted to what was not found. If the handler
  // wants streams 1 and 2 and the links offer only 1, added holds 1 and wanted keeps 2, which
  // leads to the reopening below.
  const auto subscribed = active_input_->SubscribeToMediaUnits(wanted, ModificationType::kReplaceCurrent, std::nullopt);
  if (!wanted.empty() && !ReopenOnSubscribed(source, initProps, wanted, subscribed.added)) {
    return make_error_code(NvError::Unexpected);
  }
  ACTIVE_LOG(6, "Init", "(%s:%zd) SUBSCRIBE TO Streams:%s", HandlerName().c_str(), static_cast<size_t>(UidGet()),
             UnitsDump(subscribed.added, true).c_str());
  auto output = OutputMake();
  if (!output.HasValue()) return output.Error();
  // Published last, since OutputStart and the other output calls treat an empty pointer as not
  // initialized.
  std::atomic_store(&active_output_, std::move(output).Value());
  // The rejected streams are those of the first open, even if the handler was opened again.
  return first.HasValue() ? std::move(first).Value() : StreamUnits{};
}

// Direct units and link deliveries exclude each other: one existing link is enough to refuse the
// call.
std::error_code ActiveHandlerWrapper::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                               const std::shared_ptr<INode>& hints) {
  if (active_input_->LinksCount(std::nullopt) > 0) return make_error_code(NvError::LinksUsed);
  return MediaHandlerWrapper::MediaPut(unit, hints);
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> ActiveHandlerWrapper::MediaGet(std::optional<uint64_t> streamUid,
                                                                                   const std::shared_ptr<INode>& hints) {
  // The hint separates a pull from the handler from a read of the buffer; without hints the buffer
  // is read.
  const bool pull = hints && hints->ValueGetConst(NvKey("active_output_req")).value.ToBool(false);
  return pull ? PullGet(streamUid, hints) : TakeGet(hints);
}

// Asks the wrapped handler for a unit and stores it, so that a later TakeGet can find it. A
// success also restarts the count of get errors.
nvbase::NvResult<std::shared_ptr<const IMediaUnit>> ActiveHandlerWrapper::PullGet(std::optional<uint64_t> streamUid,
                                                                                  const std::shared_ptr<INode>& hints) {
  auto got = MediaHandlerWrapper::MediaGet(streamUid, hints);
  if (got.HasValue() && got.Value()) {
    EventCountReset(MediaEvent::kMediaGetError);
    latest_units_.Put(got.Value());
    return got;
  }
  const std::error_code error = got.Error();
  ACTIVE_LOG(3, "MediaGet", "(%s:%zd) MediaGet() Error:%s", HandlerName().c_str(), static_cast<size_t>(UidGet()),
             ErrorText(error).c_str());
  // A result with neither unit nor error is logged and returned, but raises no event.
  if (error && !IsQuietGetError(error)) {
    EventForward(MediaEvent::kMediaGetError, ErrorNode(error, {}, {{KeyPath({"hints"}), NvValue::FromObject(hints)}}),
                 1, nullptr);
  }
  return got;
}

// Reads the buffer without touching the wrapped handler. The stream is chosen by the "stream_uid"
// hint, not by MediaGet's argument. Without hints it takes from any stream, does not wait and
// removes the unit.
nvbase::NvResult<std::shared_ptr<const IMediaUnit>> ActiveHandlerWrapper::TakeGet(const std::shared_ptr<INode>& hints) {
  std::optional<uint64_t> stream;
  uint32_t timeoutMs = 0;
  bool keep = false;
  if (hints) {
    stream = hints->ValueGetConst(NvKey("stream_uid")).value.ToUint64Opt();
    timeoutMs = static_cast<uint32_t>(hints->ValueGetConst(NvKey("timeout_msec")).value.ToUint64(0, 0));
    keep = hints->ValueGetConst(NvKey("keep_media")).value.ToBool(false);
  }
  auto got = latest_units_.Get(!keep, timeoutMs, stream);
  if (!got.HasValue()) return got.Error();
  return QueryConstPtr<IMediaUnit>(got.Value().unit.get());
}

// Asks the link to deliver again after the delay. With the clock at 5000000 the next time is
// 5100000; without info or a clock the base is 0, giving 100000.
ILink::OnDataRes ActiveHandlerWrapper::RepeatAt(const ILink::Info* info) const {
  const int64_t now = info && info->task.clock ? info->task.clock->TimeGet() : 0;
  ILink::OnDataRes res;
  res.next_time = now + kRepeatDelay;
  res.repeat = true;
  return res;
}

std::optional<ILink::OnDataRes> ActiveHandlerWrapper::OnActiveInput(const ILink::Info* info,
                                                                    const std::shared_ptr<const IMediaObject>& unit,
                                                                    std::optional<uint64_t> dest) {
  const auto media = QueryConstPtr<IMediaUnit>(unit.get());
  // An object that is not a media unit ends the link. A null unit is different: it goes on to the
  // wrapped handler as null.
  if (unit && !media) return std::nullopt;
  const auto wrapped = WrappedGet();
  // A missing wrapped handler is treated as Error, so the link is dropped instead of repeating
  // forever.
  const State state = wrapped ? wrapped->HandlerStateGet() : State::Error;
  if (state == State::Error) {
    ACTIVE_LOG(2, "OnActiveInput", "(%s:%zd) Wrapped closed -> DESTROY LINK (IN:%s)", HandlerName().c_str(),
               static_cast<size_t>(UidGet()), Dump(unit).c_str());
    return std::nullopt;
  }
  if (IsBlankOrClosing(state)) {
    ACTIVE_LOG(3, "OnActiveInput", "(%s:%zd) Wrapped not ready(%s) -> REPEAT (IN:%s)", HandlerName().c_str(),
               static_cast<size_t>(UidGet()), std::string(StateName2(state)).c_str(), Dump(unit).c_str());
    return RepeatAt(info);
  }
  const std::error_code put = wrapped->MediaPut(media, nullptr);
  ACTIVE_LOG(6, "OnActiveInput", "(%s:%zd) wrapped->MediaPut()=%s (IN:%s)", HandlerName().c_str(),
             static_cast<size_t>(UidGet()), ErrorText(put).c_str(), Dump(unit).c_str());
  // Only errors that ask for it cause a repeat. Any other put error is logged, and the link goes
  // on with its next unit.
  if (nvlink::AsksToRepeat(put)) return RepeatAt(info);
  // With automatic stream detection a stream is subscribed on its first accepted unit, and only
  // after the put, so a refused unit leaves no subscription.
  if (!put && media && dest == ILinks::kAutoDetectStreams) {
    MediaUnits announced{media};
    const auto added = active_input_->SubscribeToMediaUnits(announced, ModificationType::kAddToCurrent, std::nullopt);
    ACTIVE_LOG(6, "OnActiveInput", "(%s:%zd) SUBSCRIBE TO Stream(added:%zd):%s", HandlerName().c_str(),
               static_cast<size_t>(UidGet()), added.added.size(), Dump(unit).c_str());
  }
  return ILink::OnDataRes{};
}

// Needs a successful Init. Starts this output first, then the wrapped handler's own if that is
// active too; a failure of the inner start is only logged and the call still succeeds.
std::error_code ActiveHandlerWrapper::OutputStart(LinkFactory factory, std::shared_ptr<void> worker,
                                                  std::optional<std::vector<uint64_t>> selection) {
  const auto output = Output();
  if (!output) return make_error_code(NvError::NotInitialized);
  if (const auto error = output->OutputStart(std::move(factory), std::move(worker), std::move(selection))) {
    ACTIVE_LOG(2, "OutputStart", "(%s:%zd) active_output_->OutputStart() FAILED:%s", HandlerName().c_str(),
               static_cast<size_t>(UidGet()), ErrorText(error).c_str());
    return error;
  }
  if (const auto inner = QueryPtr<IActiveHandler>(WrappedGet())) {
    const auto started = inner->OutputStart({}, nullptr, std::nullopt);
    ACTIVE_LOG(6, "OutputStart", "(%s:%zd) START inner handler:%s", HandlerName().c_str(),
               static_cast<size_t>(UidGet()), ErrorText(started).c_str());
  }
  return {};
}

std::shared_ptr<INode> ActiveHandlerWrapper::OutputHintsSet(const std::shared_ptr<INode>& hints) {
  const auto output = Output();
  return output ? output->OutputHintsSet(hints) : nullptr;
}

// Stops in the reverse order of OutputStart, inner handler first. Harmless before Init, when there
// is no output to stop.
void ActiveHandlerWrapper::OutputStop(bool flush, bool wait) {
  if (const auto inner = QueryPtr<IActiveHandler>(WrappedGet())) {
    inner->OutputStop(flush, wait);
    ACTIVE_LOG(6, "OutputStop", "(%s:%zd) STOP inner handler", HandlerName().c_str(), static_cast<size_t>(UidGet()));
  }
  if (const auto output = Output()) {
    output->OutputStop(flush, wait);
    ACTIVE_LOG(6, "OutputStop", "(%s:%zd) STOP output", HandlerName().c_str(), static_cast<size_t>(UidGet()));
  }
}

std::error_code ActiveHandlerWrapper::OutputUpdateStreams(const StreamUnits& units) {
  const auto output = Output();
  return output ? output->OutputUpdateStreams(units) : make_error_code(NvError::InBlankState);
}

std::shared_ptr<ILinks> ActiveHandlerWrapper::OutputLinksGet() {
  const auto output = Output();
  return output ? output->OutputLinksGet() : nullptr;
}

std::shared_ptr<const ILinks> ActiveHandlerWrapper::OutputLinksGet() const {
  const auto output = Output();
  return output ? std::as_const(*output).OutputLinksGet() : nullptr;
}

// The first stop does not wait, because an output task may still be busy in the wrapped handler;
// the second waits for the tasks once that handler is closed.
int64_t ActiveHandlerWrapper::Close() {
  OutputStop(true, false);
  WrapperClose();
  OutputStop(true, true);
  EventCountsReset();
  return 0;
}

bool ActiveHandlerWrapper::OnWrappedEvent(const std::shared_ptr<IMediaHandler>&, MediaEvent event,
                                          const std::shared_ptr<INode>&) {
  const auto output = Output();
  // A handler made anew may have other output streams, so the output is given the current list;
  // with no wrapped handler the list is empty.
  if (event == MediaEvent::kRecreationSucceeded && output) {
    const auto wrapped = WrappedGet();
    output->OutputUpdateStreams(wrapped ? wrapped->OutputStreamsGet({}) : StreamUnits{});
  }
  return false;
}

WrapperCreator ActiveHandlerWrapperCreator() { return MakeWrapper<ActiveHandlerWrapper>; }

}  // namespace wrappers
}  // namespace nvkit::impl
