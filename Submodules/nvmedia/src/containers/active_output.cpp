/*
 * Moves media units from an owning container into a multi link, which hands them on downstream.
 * OutputStart first offers the owner's item a push function; failing that, it schedules a pull
 * task whose passes run through PullPass, PullOnce and PutPulled and return the next due time.
 * Both paths go through StreamAnnounce before the put, so a new stream gets its link or stream
 * information first. task_id_ tells the mode, lock_ guards start, stop and the stream links, and
 * hints reach a pull pass through an atomically swapped pointer.
 */
#include "src/containers/active_output.h"

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "src/links/LinkLog.h"
#include "src/links/MediaLink.h"

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/containers/active_output";
#define OUTPUT_LOG(level, method, ...) NVLINK_LOG(level, kSource, "nvkit::impl::ActiveOutput::" method, __VA_ARGS__)

std::string HintsJson(const std::shared_ptr<INode>& hints) { return hints ? NodeToJson(hints) : std::string("null"); }

// A put can fail without an error code; the log then says NO_RECEIVERS instead of an empty error
// text.
std::string PutErrorText(const std::error_code& error) { return error ? ErrorText(error) : std::string("NO_RECEIVERS"); }

// A null unit and a unit without a stream uid both give an empty result, so callers need no null
// check of their own.
std::optional<uint64_t> StreamOf(const std::shared_ptr<const IMediaObject>& unit) {
  return unit ? unit->UidsGet().stm_uid : std::nullopt;
}

// The second node's entries copied over a copy of the first; either alone when the other is
// missing or both are one node.
std::shared_ptr<INode> Merged(const std::shared_ptr<INode>& base, const std::shared_ptr<INode>& over) {
  // When both nodes are null the result is null. The merge goes into a copy because the inputs
  // stay in use, such as request_hints_, which serves every pass. With {a:1, b:2} and {b:3} the
  // result is {a:1, b:3}.
  if (!base || !over || base == over) return over ? over : base;
  auto merged = NodeCopy(NvValue::FromObject(base), true, {});
  NodeMergeInto(over, merged, true);
  return merged;
}

}  // namespace

ActiveOutput::ActiveOutput(IActiveHandler* owner, std::string_view name, std::shared_ptr<IMediaUnitAgent> upstream,
                           std::shared_ptr<IScheduler> scheduler, std::shared_ptr<INode> props)
    : props_(props ? std::move(props) : NodeFactoryCreate(1, "ActiveOutput")),
      name_(name),
      scheduler_(std::move(scheduler)),
      owner_(owner) {
  INode::Batch type{{NvKey("type"), NvValue::FromString("ActiveOutput")}};
  auto made = nvlink::CreateMultiMedialinkEx(NodeCreateMap(type, name_), false, {}, std::move(upstream), DeqProps{});
  // If the creation fails, multi_link_ stays empty for the life of the object, which is why the
  // methods test it and OutputStart answers StartError.
  if (made.HasValue()) multi_link_ = made.Value();
  INode::Batch request{{NvKey("active_output_req"), NvValue(true)}};
  request_hints_ = NodeCreateMap(request);
}

ActiveOutput::~ActiveOutput() {
  // Stopping with a wait comes before the links are closed, so that a pull pass on another thread
  // is not still putting units into them.
  OutputStop(true, true);
  LinksRemoveAll();
}

std::shared_ptr<IActiveItem> ActiveOutput::OwnerItem() const { return owner_ ? QueryPtr<IActiveItem>(owner_) : nullptr; }

IScheduler::SPtr ActiveOutput::Scheduler() const { return scheduler_ ? scheduler_ : SchedulerInstance(); }

bool ActiveOutput::LinkRunning() const { return multi_link_ && multi_link_->StatusGet().state == LinkState::kRunning; }

// Without an owner there is nothing to pull from or to push: the multi link is started, the
// factory is kept and task_id_ stays 0. With an owner, a nonzero task_id_ means a start is still
// in force and OutputStop has to come first.
std::error_code ActiveOutput::OutputStart(LinkFactory factory, std::shared_ptr<void> worker,
                                          std::optional<std::vector<uint64_t>> selection) {
  std::unique_lock guard(lock_);
  if (!owner_) {
    if (!multi_link_ || !multi_link_->Start()) return make_error_code(NvError::StartError);
    new_stream_callback_ = std::move(factory);
    return {};
  }
  if (task_id_.load() != 0) return make_error_code(NvError::AlreadyStarted);
  if (!multi_link_ || !multi_link_->Start()) return make_error_code(NvError::StartError);
  if (const auto item = OwnerItem()) {
    item->OnActiveStart("ActiveOutput::Start");
    // The push function and the pull task hold a weak pointer, so neither keeps the output alive;
    // once it is gone they return an empty result.
    std::weak_ptr<ActiveOutput> weak = weak_from_this();
    const bool pushed = item->ActivePushSet([weak](const std::shared_ptr<const IMediaObject>& unit) {
      const auto self = weak.lock();
      return self ? self->PushUnit(unit) : std::nullopt;
    });
    if (pushed) {
      // The factory is moved here only after the item accepted the push function, since the pull
      // task below needs it otherwise.
      new_stream_callback_ = std::move(factory);
      task_id_ = kPushMode;
      return {};
    }
  }
  std::optional<uint64_t> selector;
  // The pull task serves one stream at most: a selection of {7, 9} asks MediaGet for stream 7, and
  // an empty or absent selection leaves the choice to the owner.
  if (selection && !selection->empty()) selector = selection->front();
  IScheduler::Task task = [weak = weak_from_this(), callback = std::move(factory),
                           selector](const IScheduler::TaskInfo* info) -> std::optional<int64_t> {
    const auto self = weak.lock();
    if (!self) return std::nullopt;
    return self->PullPass(info && info->clock ? info->clock->TimeGet() : 0, callback, selector);
  };
  const uint64_t id =
      Scheduler()->TaskAdd(IScheduler::kAsap, std::move(task), std::nullopt, std::static_pointer_cast<IWorker>(worker));
  if (id == 0) return make_error_code(NvError::Unexpected);
  task_id_ = id;
  return {};
}

// The output's own request entry is merged last and wins over an entry of the same key in the
// taken hints. With no taken hints the shared request_hints_ node itself is passed on, not a copy.
std::shared_ptr<INode> ActiveOutput::RequestHints(const std::shared_ptr<INode>& taken) const {
  return Merged(taken, request_hints_);
}

// StreamFinished counts as an end only when one stream was selected; otherwise it is treated like
// other errors and asked again after 100 ms, as another stream may still deliver. An empty error
// means there was simply no unit: at now = 5000000 the next pass is due at 5100000. OutputHintsSet
// can wake the task before a long wait is over.
int64_t ActiveOutput::NoUnitDue(int64_t now, const std::error_code& error, bool selected) const {
  if (error == make_error_code(NvError::NoOutputStreams)) return IScheduler::kNever;
  if (error == make_error_code(NvError::EndOfFile) || (selected && error == make_error_code(NvError::StreamFinished))) {
    OUTPUT_LOG(6, "TakeAndPushMedia_", "(%s) EOF/EOS - postopone get task:%llu", name_.c_str(),
               static_cast<unsigned long long>(task_id_.load()));
    return now + kAfterEnd;
  }
  return now + (error ? kAfterError : kAfterNothing);
}

int64_t ActiveOutput::PullPass(int64_t now, const LinkFactory& callback, std::optional<uint64_t> selector) {
  // The thread id is kept for the length of the pass, so that OutputStop can tell a call made from
  // inside this pass from one made by another thread.
  pass_thread_ = std::this_thread::get_id();
  const int64_t due = PullOnce(now, callback, selector);
  pass_thread_ = std::thread::id();
  // Hints set while this pass ran could not wake the running task: they cut the wait short here.
  return std::atomic_load(&output_hints_) ? IScheduler::kAsap : due;
}

int64_t ActiveOutput::PullOnce(int64_t now, const LinkFactory& callback, std::optional<uint64_t> selector) {
  // The exchange takes the hints and clears them in one step, so they serve a single pass, and
  // hints set later in the pass remain for the next one.
  const auto taken = std::atomic_exchange(&output_hints_, std::shared_ptr<INode>());
  // The flush comes before MediaGet, so the unit fetched in this pass is put after it and is not
  // affected by it.
  if (taken && taken->ValueGetConst(NvKey("flush")).value.ToBool(false) && multi_link_) multi_link_->Flush();
  if (!owner_) return now + kAfterError;
  auto got = owner_->MediaGet(selector, RequestHints(taken));
  if (!got.HasValue() || !got.Value()) {
    const std::error_code error = got.Error();
    OUTPUT_LOG(3, "TakeAndPushMedia_", "(%s) MediaGet()=%s hints:%s", name_.c_str(), ErrorText(error).c_str(),
               HintsJson(taken).c_str());
    return NoUnitDue(now, error, selector.has_value());
  }
  const std::shared_ptr<const IMediaObject> unit = got.Value();
  OUTPUT_LOG(8, "TakeAndPushMedia_", "(%s) MediaGet(hints:%s)=%s", name_.c_str(), HintsJson(taken).c_str(),
             ObjectDump(unit, false).c_str());
  // While the link is not running the stream is left unannounced, so it can still be announced by
  // a later unit. The put is tried all the same and its result decides the next due time.
  if (LinkRunning()) StreamAnnounce(callback, unit);
  return PutPulled(now, unit);
}

// A refused unit is not kept here: the next pass, 10 ms later, asks the owner for a unit again.
// After an accepted unit the task is due at once, so the pace is set by the owner and the links.
int64_t ActiveOutput::PutPulled(int64_t now, const std::shared_ptr<const IMediaObject>& unit) {
  const auto put = multi_link_ ? multi_link_->Put(unit) : nvbase::NvResult<size_t>(make_error_code(NvError::NullPointer));
  const auto links = OutputLinksGet();
  const size_t count = links ? links->LinksCount() : 0;
  const auto stream = static_cast<size_t>(StreamOf(unit).value_or(0));
  if (!put.HasValue()) {
    OUTPUT_LOG(3, "TakeAndPushMedia_", "(%s, task:%zd) multi_link_p_->Put(%zd)=%s ILinks(%zd):%p %s", name_.c_str(),
               static_cast<size_t>(task_id_.load()), stream, PutErrorText(put.Error()).c_str(), count,
               static_cast<const void*>(links.get()), ObjectDump(unit, false).c_str());
    return now + kAfterNothing;
  }
  OUTPUT_LOG(6, "TakeAndPushMedia_", "(%s, task:%zd) multi_link_p_->Put(%zd) OK ILinks(%zd):%p %s", name_.c_str(),
             static_cast<size_t>(task_id_.load()), stream, count, static_cast<const void*>(links.get()),
             ObjectDump(unit, false).c_str());
  return IScheduler::kAsap;
}

std::optional<std::error_code> ActiveOutput::PushUnit(const std::shared_ptr<const IMediaObject>& unit) {
  LinkFactory callback;
  {
    std::shared_lock guard(lock_);
    // The callback is copied and the shared lock released before PushMedia, because StreamAnnounce
    // takes the same lock exclusively, and a thread that still held it shared would block itself.
    callback = new_stream_callback_;
    if (!LinkRunning()) return std::nullopt;
  }
  return PushMedia(callback, unit);
}

// Needs a multi link, which PushUnit has checked. A null unit is the owner's request to flush: it
// is passed on as a null put and reported as success whatever that put returns.
std::optional<std::error_code> ActiveOutput::PushMedia(const LinkFactory& callback,
                                                       const std::shared_ptr<const IMediaObject>& unit) {
  if (!unit) {
    OUTPUT_LOG(6, "PushMedia_", "(%s, task:%llu) FLUSH DATA", name_.c_str(),
               static_cast<unsigned long long>(task_id_.load()));
    multi_link_->Put(nullptr);
    return std::error_code();
  }
  StreamAnnounce(callback, unit);
  const auto put = multi_link_->Put(unit);
  if (put.HasValue()) return std::error_code();
  OUTPUT_LOG(3, "PushMedia_", "(%s, task:%llu) multi_link_p_->Put() Failed:%s ", name_.c_str(),
             static_cast<unsigned long long>(task_id_.load()), ErrorText(put.Error()).c_str());
  return put.Error();
}

bool ActiveOutput::StreamAnnounce(const LinkFactory& callback, const std::shared_ptr<const IMediaObject>& unit) {
  // A unit without a stream is not announced: the multi link refuses its put.
  const auto stream = StreamOf(unit);
  if (!stream) return false;
  // The lock stays held while the callback runs, so two units of one new stream cannot both create
  // a link. The callback must therefore not call OutputStart or OutputStop of this output, which
  // take the same lock.
  std::unique_lock guard(lock_);
  // An entry, even one with link uid 0, marks the stream as announced until OutputStop clears the
  // map.
  if (stream_links_.count(*stream)) return false;
  if (callback) {
    // The callback has three answers: no value declines a dedicated link for good and is recorded
    // as 0, a null link postpones the decision and records nothing, and a link is added for the
    // stream.
    const auto link = callback(unit);
    if (!link) {
      stream_links_[*stream] = 0;
      return false;
    }
    if (!*link) return false;  // asked again at the stream's next unit
    return StreamLinkAdd(*stream, *link);
  }
  stream_links_[*stream] = 0;
  // A unit that is itself stream information is not put here, as the caller puts it right
  // afterwards.
  if (!IsStreamInfo(unit, false)) StreamInfoPut(unit);
  return false;
}

// If the link cannot be added, the entry falls back to 0 and stays in the map, so the callback is
// not asked again for this stream before the next start.
bool ActiveOutput::StreamLinkAdd(uint64_t stream, const std::shared_ptr<ILink>& link) {
  stream_links_[stream] = link->Uid();
  const auto links = OutputLinksGet();
  if (links && links->LinkAdd(stream, link).HasValue()) return true;
  stream_links_[stream] = 0;
  return false;
}

std::shared_ptr<const IMediaObject> ActiveOutput::AsStreamInfo(const std::shared_ptr<const IMediaObject>& unit) const {
  const auto media = QueryConstPtr<IMediaUnit>(unit);
  if (!media) return unit;
  // The flag is added to those the unit already has, so the copy keeps its other flags. Objects
  // that are not media units cannot be cloned this way and are returned as they are.
  const auto flags = static_cast<NvMediaFlags>(static_cast<int32_t>(unit->FlagsGet()) |
                                               static_cast<int32_t>(NvMediaFlags::kStreamInfo));
  return media->Clone({}, nullptr, flags);
}

void ActiveOutput::StreamInfoPut(const std::shared_ptr<const IMediaObject>& unit) {
  const auto info = AsStreamInfo(unit);
  const auto put = multi_link_->Put(info, ILinks::kAutoDetectStreams);
  OUTPUT_LOG(6, "NewStreamCallback_", "(%s) multi_link_p_->Put(kAutoDetectStreams)=%s %s", name_.c_str(),
             ErrorText(put.HasValue() ? std::error_code() : put.Error()).c_str(), ObjectDump(unit, false).c_str());
}

std::shared_ptr<INode> ActiveOutput::OutputHintsSet(const std::shared_ptr<INode>& hints) {
  const auto pending = std::atomic_exchange(&output_hints_, std::shared_ptr<INode>());
  // Hints that no pass has taken yet are kept, and the new ones win on equal keys: pending {a:1}
  // and new {a:2, b:3} leave {a:2, b:3}.
  const auto merged = Merged(pending, hints);
  std::atomic_store(&output_hints_, merged);
  const uint64_t task = task_id_.load();
  OUTPUT_LOG(6, "OutputHintsSet", "(%s) media_get_task_id:%llu :%s", name_.c_str(),
             static_cast<unsigned long long>(task), HintsJson(merged).c_str());
  // Ids 0 (stopped) and 1 (push mode) have no scheduler task to wake; the hints then stay stored
  // until a pull pass takes them.
  if (task > kPushMode) Scheduler()->TaskWake(task, IScheduler::kAsap);
  return merged;
}

std::error_code ActiveOutput::OutputUpdateStreams(const StreamUnits& units) {
  if (units.empty() || !multi_link_) return {};
  OUTPUT_LOG(6, "OutputUpdateStreams", "(%s): %s", name_.c_str(), UnitsDump(units, true).c_str());
  for (const auto& unit : units) {
    multi_link_->Put(IsStreamInfo(unit, false) ? unit : AsStreamInfo(unit), ILinks::kAutoDetectStreams);
  }
  return {};
}

void ActiveOutput::OutputStop(bool flush, bool wait) {
  std::shared_future<void> running;
  {
    std::unique_lock guard(lock_);
    if (const auto item = OwnerItem()) {
      item->OnActiveStop("ActiveOutput::Stop");
      if (task_id_.load() == kPushMode) item->ActivePushSet({});
    }
    // The id is set to 0 in one step, so a second stop finds no task to remove. RemoveTask hands
    // back a future for a pass that may still be running.
    const uint64_t task = task_id_.exchange(0);
    if (task > kPushMode) running = Scheduler()->RemoveTask(task).second;
    const auto links = OutputLinksGet();
    for (const auto& [stream, link] : stream_links_) {
      if (links) links->LinkRemove(link);
    }
    stream_links_.clear();
    if (multi_link_) multi_link_->Stop(flush, false);
  }
  // Both waits happen after lock_ is released: a pass in progress may need that lock in
  // StreamAnnounce, and waiting with it held would block both threads.
  if (wait && multi_link_) multi_link_->Stop(flush, true);
  // A pass that stops its own output (or drops the last reference to it) cannot wait for itself.
  if (running.valid() && pass_thread_.load() != std::this_thread::get_id()) running.wait();
}

std::shared_ptr<ILinks> ActiveOutput::OutputLinksGet() {
  if (!multi_link_) return nullptr;
  const std::any answer = multi_link_->Query(InterfaceId<ILinks>);
  // The pointer form of any_cast gives null when the answer is empty or of another type, where the
  // value form would throw.
  const auto* links = std::any_cast<std::shared_ptr<ILinks>>(&answer);
  return links ? *links : nullptr;
}

std::shared_ptr<const ILinks> ActiveOutput::OutputLinksGet() const {
  return const_cast<ActiveOutput*>(this)->OutputLinksGet();
}

void ActiveOutput::LinksRemoveAll() {
  const auto links = OutputLinksGet();
  if (!links) return;
  for (const auto& link : links->LinksRemove(std::nullopt, false)) {
    if (link) link->Close(true, true);
  }
}

nvbase::NvResult<StreamUnits> ActiveOutput::MediaUnitsInit() {
  StreamUnits units = owner_ ? owner_->OutputStreamsGet({}) : StreamUnits{};
  if (!multi_link_) return make_error_code(NvError::NullPointer);
  IMediaUnitAgent& agent = *multi_link_;
  // Units already declared are left untouched and reported as AlreadyInit. Without an owner an
  // empty list is declared.
  if (!agent.GetMediaUnits(MediaUnitsKind::kAll, {}, MediaUnitsMerge::kAddMissing).empty()) {
    return make_error_code(NvError::AlreadyInit);
  }
  return agent.SetMediaUnits(units, ModificationType::kReplaceCurrent).added;
}

}  // namespace nvkit::impl
