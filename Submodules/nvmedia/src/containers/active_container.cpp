/*
 * Runs a graph of active handlers described by a scheme and presents it as one handler. Units
 * enter through the links of active_input_ or through MediaPut, pass the fan-out multi_link_input
 * into the items, and come back from the items' outputs through output_receiver_, which hands them
 * to the push function or serves active_output_. Init builds the items in scheme order and links
 * each to its sources, OutputStart sets units moving, and Close takes the parts out and stops
 * them. The item list, fan-out, output and push function are shared under lock_; unit callbacks
 * copy what they need under it and deliver without it, because closing a link waits for such
 * callbacks.
 */
#include "src/containers/active_container.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Worker.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/functions/config_functions.h"
#include "src/links/LinkLog.h"
#include "src/links/MediaLink.h"

namespace nvkit::impl::handlers {

namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/containers/active_container";
#define CONTAINER_LOG(level, method, ...) \
  NVLINK_LOG(level, kSource, "nvkit::impl::handlers::ActiveContainer::" method, __VA_ARGS__)

constexpr int64_t kRepeatDelay = 100000;  // 10 ms
// The largest size_t, so it fails each "index < items_.size()" test. ImplicitLinks_ relies on this
// to tell the container's sink from an item.
constexpr size_t kSinkIndex = static_cast<size_t>(-1);

using nvconfig::DataFlowMode;
using ItemRes = IContainerScheme::ItemRes;

std::string Dump(const std::shared_ptr<const IMediaObject>& unit) { return ObjectDump(unit, false); }

NvKey Key(std::string_view name) { return NvKey::FromString(std::string(name)); }

// The child of the status node named so, made when missing.
std::shared_ptr<INode> StatChild(const std::shared_ptr<INode>& stat, std::string_view name) {
  // Without a status node the result is null, and callers pass that null on as the status of what
  // they create.
  return stat ? NodeChildGetOrCreate(stat, Key(name), 1, false) : nullptr;
}

// The answer to a link whose unit met full buffers: repeat is set and next_time lies kRepeatDelay
// ahead. The delay of 100000 for 10 ms means clock units of 100 ns, so a clock at 5000000 gives
// 5100000. Without a task clock the base is 0.
ILink::OnDataRes RetryLater(const ILink::Info* info) {
  const int64_t now = info && info->task.clock ? info->task.clock->TimeGet() : 0;
  ILink::OnDataRes res;
  res.next_time = now + kRepeatDelay;
  res.repeat = true;
  return res;
}

bool IsBuffersFull(const std::error_code& error) { return error == make_error_code(NvError::BuffersAreFull); }

MediaUnits Units(const IMediaUnitAgent& agent, MediaUnitsKind kind) {
  return agent.GetMediaUnits(kind, {}, MediaUnitsMerge::kAddMissing);
}

// The units of the selected stream uids, in selection order; all of them for an empty selection.
StreamUnits UnitsSelected(StreamUnits units, const std::vector<uint64_t>& selection) {
  if (selection.empty()) return units;
  StreamUnits chosen;
  // A uid that has no unit is skipped without an error, so the result can be shorter than the
  // selection.
  for (uint64_t uid : selection)
    if (auto unit = TakeByUid(units, uid)) chosen.push_back(std::move(unit));
  return chosen;
}

// The units of a kind the links give, each stream once.
MediaUnits LinksUnits(const std::vector<std::shared_ptr<IMediaLink>>& links, MediaUnitsKind kind) {
  MediaUnits units;
  // The list moves into each link and comes back extended, so streams of earlier links stand
  // before those of later ones.
  for (const auto& link : links) units = link->GetMediaUnits(kind, std::move(units), MediaUnitsMerge::kAddMissing);
  return units;
}

// The links of the input from the source take the streams they offer that no link of the input
// has taken yet. One list goes through them in turn, so a stream uid is taken once, by the first
// link that offers it, as a subscription of the whole input does.
void LinksSubscribe(IActiveInput& input, const std::string& source) {
  const auto links = input.LinksGet(source);
  MediaUnits offered = LinksUnits(links, MediaUnitsKind::kAvailable);
  // Read over all links of the input, not only those from the source, so that a stream which
  // already arrives from elsewhere is not taken twice. With streams 1, 2 and 3 offered and 2
  // already taken, only 1 and 3 are subscribed.
  const MediaUnits taken = LinksUnits(input.LinksGet(), MediaUnitsKind::kSubscribed);
  std::erase_if(offered, [&taken](const auto& unit) {
    return std::any_of(taken.begin(), taken.end(),
                       [&unit](const auto& had) { return had->UidsGet().stm_uid == unit->UidsGet().stm_uid; });
  });
  for (const auto& link : links) {
    if (offered.empty()) return;
    // The mode adds to what the link already takes; replacing would cut off streams that are
    // flowing through it.
    link->SubscribeToMediaUnits(offered, ModificationType::kAddToCurrent, std::nullopt);
  }
}

void CloseLinks(const std::shared_ptr<ActiveInputEx>& input) {
  // Accepts an empty pointer. The input object itself stays usable, as only its links are removed
  // and closed.
  if (input) input->LinksRemove(true, std::nullopt);
}

// An item that will not run: closed, and the links into it gone from its sources.
void ItemDrop(const std::shared_ptr<IActiveHandler>& item) {
  // Must be called without lock_ once units may be flowing: closing waits for link tasks, and the
  // container's own callbacks take that lock. Within Init it runs under the lock, before
  // OutputStart has started anything.
  item->Close();
  if (IActiveInput* input = item->ActiveInputGet()) input->LinksRemove(true, std::nullopt);
}

// WaitForData does not count here, so Init, which must refuse that state too, tests for it
// separately.
bool IsReadyOrRunning(State state) { return state == State::Ready || state == State::Running; }

// The item's props: a copy of the init props with the container's props for the item over it, or
// whichever of the two exists.
std::shared_ptr<INode> ItemInitProps(const std::shared_ptr<INode>& initProps, const std::shared_ptr<INode>& itemProps) {
  // With only one of the two nodes, or the same node twice, that node itself is returned and not a
  // copy. The merge below works on a copy so that the init props kept in the scheme stay as they
  // were.
  if (!initProps || !itemProps || initProps == itemProps) return initProps ? initProps : itemProps;
  auto merged = NodeCopy(NvValue::FromObject(initProps), true, {});
  NodeMergeInto(itemProps, merged, true);
  return merged;
}

// The open target of an item: the container's "open_url" for it, its own source, or its init
// props' "open_url".
IContainerScheme::Source ItemSource(const IContainerScheme::ItemDesc& desc, const std::shared_ptr<INode>& itemProps) {
  const auto urlOf = [](const std::shared_ptr<INode>& props) {
    return props ? props->ValueGetConst(NvKey("open_url")).value.ToString("") : std::string();
  };
  // The first candidate that is not empty wins. If the container's props give no "open_url" and
  // the item's source is "a", the result is "a", whatever the init props say.
  if (std::string url = urlOf(itemProps); !url.empty()) return url;
  if (const auto* url = std::get_if<std::string>(&desc.source); url && !url->empty()) return *url;
  // A source that is neither absent nor a string is taken as it is and goes before the init props.
  // An empty string counts as no source and falls through.
  if (!std::holds_alternative<std::monostate>(desc.source) && !std::holds_alternative<std::string>(desc.source))
    return desc.source;
  if (std::string url = urlOf(desc.init_props); !url.empty()) return url;
  return {};
}


// One step of a close: it runs once, on the pool or, when the pool refused or dropped its task, on
// the closing thread; what it holds is released on the thread that ran it.
class CloseStep {
 public:
  explicit CloseStep(std::function<void()> step) : step_(std::move(step)) {}
  void Run() {
    // The first caller wins the exchange and runs the step. A later caller returns at once,
    // without waiting for the first to finish, so CloseStepsRun waits on the future before it
    // calls this.
    if (started_.exchange(true)) return;
    // Moved into a local so that the captured objects are released when Run returns, on this
    // thread, and not when the last pointer to the CloseStep goes.
    std::function<void()> step = std::move(step_);
    step();
  }

 private:
  std::atomic<bool> started_{false};
  // Touched only by the caller that won started_, which is why it needs no lock.
  std::function<void()> step_;
};

// Runs the steps side by side on the process pool and returns when every one has run.
void CloseStepsRun(std::vector<std::function<void()>> pieces) {
  std::vector<std::shared_ptr<CloseStep>> steps;
  for (auto& piece : pieces) steps.push_back(std::make_shared<CloseStep>(std::move(piece)));
  // Drops whatever the moved-from functions may still hold, leaving the steps as the only owners.
  pieces.clear();
  // Without a pool each future below stays invalid, and the steps run one after another in the
  // last loop.
  const IWorker::SPtr pool = WorkerPoolGet();
  std::vector<std::future<IWorker::FinishType>> done;
  for (const auto& step : steps)
    done.push_back(pool ? TaskAddWithFuture(*pool, [step] {
      // The task captures the shared pointer, so the step stays alive for as long as the pool
      // keeps the task.
      step->Run();
      return IWorker::RepeatType::kDone;
    })
                        : std::future<IWorker::FinishType>());
  for (size_t i = 0; i < steps.size(); ++i) {
    // wait() and not get(): a future whose task was dropped becomes ready with an exception, which
    // get() would throw. After the wait the step has either finished or will not be run by the
    // pool, so the call below is a no-op or the only run.
    if (done[i].valid()) done[i].wait();
    steps[i]->Run();  // a step whose task never ran
  }
}

}  // namespace

// ---- construction ----

ActiveContainer::ActiveContainer(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                                 std::string_view name, std::shared_ptr<const IData> events,
                                 std::shared_ptr<INode> stat)
    : ContainerSchemeProxy(specs, config, name, std::move(events), std::move(stat)) {
  // A type name that matches no flow mode gives a free container, where only links written in the
  // scheme exist.
  const DataFlowMode mode = nvconfig::ContainerTypeToFlowMode(specs.type_name).value_or(DataFlowMode::kFree);
  // The scheme may outlive the container: its creator reaches the container through a weak reference.
  auto self = self_;
  // self_ points to a shared slot that is still empty here, since an object has no weak reference
  // to itself during construction. CreateInputs_ fills it, and until then the creator below
  // answers Expired.
  auto scheme = CreateContainerScheme(mode, name.empty() ? std::nullopt : std::optional<std::string>(name),
                                      [self](DataFlowMode sub, std::string_view subName) {
                                        const auto container = self->lock();
                                        if (!container) return nvbase::NvResult<IContainerScheme::SPtr>(
                                            make_error_code(NvError::Expired));
                                        return container->SubcontainerCreate_(sub, subName);
                                      });
  if (scheme) scheme_ = std::move(scheme).Value();
}

ActiveContainer::~ActiveContainer() {
  // By now no weak reference to the container can be locked, so a unit that still arrives through
  // a Bound_ callback gets an empty answer and does not reach the members being torn down. The
  // links are closed first, then the items go.
  CloseForTeardown();
  CloseLinks(active_input_);
  CloseLinks(output_receiver_);
  subcontainers_.clear();
  items_.clear();
  on_push_media_pf = nullptr;
  // active_output_ was given a plain pointer to this container and a share of output_receiver_, so
  // it is released before that receiver and must not outlive the container.
  active_output_.reset();
  output_receiver_.reset();
  multi_link_input.reset();
  active_input_.reset();
}

std::shared_ptr<IScheduler> ActiveContainer::Scheduler_() const {
  return DataObjectGet<IScheduler>(CreationData().get(), InterfaceId<IScheduler>);
}

// Wraps a member function as a link callback. The container owns the inputs that hold these
// callbacks, so a strong reference inside them would form a cycle and keep the container alive.
// When the container is gone the answer is nullopt, the same one OnOutput uses to stop receiving.
ILink::DataCallback ActiveContainer::Bound_(std::optional<ILink::OnDataRes> (ActiveContainer::*method)(
    const ILink::Info*, const std::shared_ptr<const IMediaObject>&, std::optional<uint64_t>)) {
  std::weak_ptr<ActiveContainer> weak = std::static_pointer_cast<ActiveContainer>(weak_from_this().lock());
  return [weak, method](const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                        std::optional<uint64_t> dest) -> std::optional<ILink::OnDataRes> {
    const auto self = weak.lock();
    if (!self) return std::nullopt;
    return ((*self).*method)(info, unit, dest);
  };
}

void ActiveContainer::CreateInputs_() {
  *self_ = std::static_pointer_cast<ActiveContainer>(weak_from_this().lock());
  // Needs the container to be owned by a shared pointer already; otherwise the callbacks made
  // below would hold an empty weak reference and refuse every unit. Both inputs report under the
  // same status node.
  const auto node = StatChild(StatGet({}), "input_links");
  active_input_ = ActiveInputExCreate(Bound_(&ActiveContainer::OnActiveInput), Scheduler_(), node);
  // The container's sink: it receives what the items put out, while active_input_ receives what
  // comes from outside.
  output_receiver_ = ActiveInputExCreate(Bound_(&ActiveContainer::OnOutput), Scheduler_(), node);
}

// Called back by the scheme when it needs a sub-container. The handler is only made and remembered
// here; it joins items_ and is initialised later, through EmplaceActive_.
nvbase::NvResult<IContainerScheme::SPtr> ActiveContainer::SubcontainerCreate_(DataFlowMode mode,
                                                                             std::string_view name) {
  const std::string_view type = nvconfig::FlowModeToContainerType(mode).value_or("free_container");
  auto made = HandlersFactoryGet()->CreateByType(type, name, CreationData(), StatChild(StatGet({}), name));
  if (!made || !made.Value()) return OrUnexpected(made.Error());
  auto container = QueryPtr<IActiveContainer>(made.Value());
  if (!container) return make_error_code(NvError::InvalidCast);
  {
    // The lock is taken here, and the scheme can call this during an insert, so ItemInsert calls
    // the scheme before it takes lock_ itself.
    std::unique_lock guard(lock_);
    // The key is the address of the IContainerScheme base, because that is the pointer the scheme
    // stores as the item's handler and the one CreateItem_ and SubcontainerRuns_ look up.
    subcontainers_[IContainerScheme::SPtr(container).get()] = container;
  }
  return IContainerScheme::SPtr(container);
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateActiveContainer(const IMediaHandler::Specs& specs,
                                                                      const std::shared_ptr<const INode>& config,
                                                                      std::string_view name,
                                                                      std::shared_ptr<const IData> events,
                                                                      std::shared_ptr<INode> stat) {
  // Made in two steps: the callbacks in CreateInputs_ need a weak reference, which exists only
  // once make_shared has returned.
  auto container = std::make_shared<ActiveContainer>(specs, config, name, std::move(events), std::move(stat));
  container->CreateInputs_();
  return std::shared_ptr<IMediaHandler>(container);
}

std::any ActiveContainer::Query(uint64_t iid) {
  // Each result is cast to the exact pointer type of the interface before it goes into std::any,
  // as any_cast matches only the very type that was stored. Ids not handled here go to the base
  // class.
  const auto self = std::static_pointer_cast<ActiveContainer>(weak_from_this().lock());
  if (iid == InterfaceId<IActiveOutput>) return std::shared_ptr<IActiveOutput>(self);
  if (iid == InterfaceId<IActiveHandler>) return std::shared_ptr<IActiveHandler>(self);
  if (iid == InterfaceId<ISchemeAliases>) return std::shared_ptr<ISchemeAliases>(self);
  if (iid == InterfaceId<IContainerScheme>) return std::shared_ptr<IContainerScheme>(self);
  return ContainerSchemeProxy::Query(iid);
}

std::any ActiveContainer::QueryConst(uint64_t iid) const {
  const auto self = std::static_pointer_cast<const ActiveContainer>(weak_from_this().lock());
  if (iid == InterfaceId<const IActiveOutput>) return std::shared_ptr<const IActiveOutput>(self);
  if (iid == InterfaceId<const IActiveHandler>) return std::shared_ptr<const IActiveHandler>(self);
  if (iid == InterfaceId<const ISchemeAliases>) return std::shared_ptr<const ISchemeAliases>(self);
  if (iid == InterfaceId<const IContainerScheme>) return std::shared_ptr<const IContainerScheme>(self);
  return ContainerSchemeProxy::QueryConst(iid);
}

// ---- start-up ----

nvbase::NvResult<StreamUnits> ActiveContainer::Init(IContainerScheme::Source source,
                                                    const std::shared_ptr<INode>& initProps,
                                                    const StreamUnits& streams) {
  std::unique_lock guard(lock_);
  const State state = HandlerStateGet();
  // Any other state goes on, Closed included.
  if (state == State::WaitForData || IsReadyOrRunning(state)) return make_error_code(NvError::AlreadyInit);
  // Runs wholly under the exclusive lock. On failure everything made so far is undone and the
  // state is left as it was, so Init can be called again.
  if (const std::error_code error = InitLocked_(source, initProps, streams)) {
    InitUndo_();
    return error;
  }
  HandlerStateSet(State::Ready, "ActiveContainer::Init");
  // The result is the input streams that nothing inside the container has subscribed to.
  return Units(*multi_link_input, MediaUnitsKind::kNotSubscribed);
}

std::error_code ActiveContainer::InitLocked_(const IContainerScheme::Source& source,
                                             const std::shared_ptr<INode>& initProps, const StreamUnits& streams) {
  INode::Batch type{{NvKey("type"), NvValue::FromString("ContainerInput")}};
  // Decides the input mode for this run. With links already present, the fan-out gets its streams
  // from active_input_ and the streams argument is not used; without them the streams given here
  // are set on the fan-out and units come through MediaPut.
  const bool links = active_input_->LinksCount(std::nullopt) > 0;
  std::shared_ptr<IMediaUnitAgent> upstream;
  if (links) upstream = active_input_;
  auto made = nvlink::CreateMultiMedialinkEx(NodeCreateMap(type, Name() + "_container_in"),
                                             FlowModeGet() == DataFlowMode::kSelector, {}, upstream, DeqProps{});
  if (!made || !made.Value()) return OrUnexpected(made.Error());
  multi_link_input = std::move(made).Value();

  const auto props = PropsGet({});
  // Merged into the container's own props, not a copy, so the values also serve items inserted
  // later.
  if (initProps) NodeMergeInto(initProps, props, true);
  // Only a non-empty string source is stored as "open_url", replacing the one from the init props.
  if (const auto* url = std::get_if<std::string>(&source); url && !url->empty())
    props->ValueSet(NvKey("open_url"), NvValue::FromString(*url));
  if (!links) {
    MediaUnits given = streams;
    multi_link_input->SetMediaUnits(given, ModificationType::kReplaceCurrent);
  }
  CONTAINER_LOG(6, "Init", "(%s) %s Input props:%s", Name(), links ? "LINKS" : "DIRECT",
                UnitsDump(Units(*multi_link_input, MediaUnitsKind::kAvailable), true));

  // The items come first: a sink link looks up its source among items_, and SinkSubscribe_ below
  // can take only streams that connected links offer.
  if (const std::error_code error = ItemsMake_(PropsWithAliases_())) return error;
  SinkConnect_(std::nullopt);
  const auto outputs = StatChild(StatGet({}), "output_links");
  active_output_ = std::make_shared<ActiveOutput>(this, Name() + "_container_out", output_receiver_, Scheduler_(), outputs);
  SinkSubscribe_();
  return {};
}

std::error_code ActiveContainer::ItemsMake_(const std::shared_ptr<INode>& props) {
  for (const auto& desc : scheme_->ItemsGet()) {
    // The position is the count of items made so far, not the scheme's index. If the second of
    // three fails and "stop_at_error" is false, the third gets position 1 and, in a serial
    // container without explicit links, is fed by the first.
    auto emplaced = EmplaceActive_(desc, items_.size(), props);
    if (emplaced) continue;
    const std::error_code error = OrUnexpected(emplaced.Error());
    CONTAINER_LOG(2, "Init", "(%s) EmplaceActive_(%s) Failed:%s", Name(), desc->name, ErrorText(error));
    // A missing value counts as true, so by default one failed item fails the whole Init.
    if (PropsGet({})->ValueGetConst(NvKey("stop_at_error")).value.ToBool(true)) return error;
  }
  return {};
}

// What a failed Init made goes again: the items (closed, their input links with them), the input
// fan-out and the sink links.
void ActiveContainer::InitUndo_() {
  // Runs under the lock that Init holds. The links of active_input_ are not removed here: they
  // were there before Init and belong to whoever added them.
  std::vector<ItemPtr> made = std::move(items_);
  items_.clear();
  for (const auto& item : made) ItemDrop(item);
  CloseLinks(output_receiver_);
  if (multi_link_input) multi_link_input->Close(true, true);
  multi_link_input.reset();
  active_output_.reset();
}

std::shared_ptr<INode> ActiveContainer::PropsWithAliases_() const {
  const auto props = PropsGet({});
  std::shared_ptr<INode> copy;
  for (const auto& [name, alias] : scheme_->AliasesGet()) {
    // An alias counts only when the container's props hold a value under its name. That value is
    // moved in the copy from the top level to the alias path, so an alias "x" for path a/b turns
    // x=5 into a/b=5.
    const INode::Timed value = props->ValueGetConst(Key(name));
    if (!value.value.HasValue()) continue;
    // Copied at the first alias that has a value, so the container's own props keep the alias
    // form.
    if (!copy) copy = NodeCopy(NvValue::FromObject(props), true, {});
    copy->ValueRemove(Key(name));
    NvKeyPath path = alias.path;
    NodeValueSetAtPath(copy, path, value.value);
  }
  // With no alias in use this is the live props node, so callers should only read it.
  return copy ? copy : props;
}

nvbase::NvResult<ActiveContainer::Emplaced> ActiveContainer::EmplaceActive_(const ItemPropsPtr& desc, size_t index,
                                                                            const std::shared_ptr<INode>& props) {
  // The caller holds lock_ exclusively. The handler joins items_ only after its Init succeeded, so
  // while it is being linked items_[index - 1] is its predecessor and items_[index], if there is
  // one, is the item it will push back.
  auto made = CreateItem_(desc);
  if (!made || !made.Value()) return OrUnexpected(made.Error());
  const ItemPtr handler = std::move(made).Value();
  std::shared_ptr<INode> itemProps;
  // The container's props can hold a node under the item's name; its values override the item's
  // own init props.
  if (props) itemProps = props->ValueGet(Key(desc->name)).value.ToNode();
  auto started = InitItem_(desc, index, handler, itemProps);
  // Only a result that carries a real error fails the item. One with neither a value nor an error
  // counts as started, with no streams to report.
  if (started.KindGet() == nvbase::NvResult<StreamUnits>::Kind::kError && started.Error()) {
    ItemDrop(handler);
    return started.Error();
  }
  // The scheme's index can exceed the number of running items when some failed to start. Index 5
  // with 3 items appends at 3.
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), handler);
  return Emplaced{handler, started.HasValue() ? std::move(started).Value() : StreamUnits{}};
}

nvbase::NvResult<ActiveContainer::ItemPtr> ActiveContainer::CreateItem_(const ItemPropsPtr& desc) {
  if (const auto* sub = std::get_if<IContainerScheme::SPtr>(&desc->desc.handler)) {
    const auto found = subcontainers_.find(sub->get());
    // Only sub-containers made through SubcontainerCreate_ are known; any other scheme object used
    // as a handler is refused.
    if (found == subcontainers_.end()) return make_error_code(NvError::Unexpected);
    // The container runs under its item's name, which may differ from the one it was made with (an
    // appended one is made unnamed, a second one of a name gets a number).
    if (const auto props = found->second->PropsGet({}); props && props->NameGet() != desc->name)
      props->NameSet(desc->name, false);
    return ItemPtr(found->second);
  }
  // The changes below go into copies, the wrappers node included, so the description kept in the
  // scheme is not altered.
  IContainerScheme::ItemDesc copy = desc->desc;
  copy.name = desc->name;
  const auto wrappers = copy.wrappers ? NodeCopy(NvValue::FromObject(copy.wrappers), true, {}) : nullptr;
  // The "active_handler" wrapper is added because the result must offer IActiveHandler; the query
  // below fails with InvalidCast if it does not.
  copy.wrappers = EnsureWrappers(wrappers, {{"active_handler", nullptr}});
  copy = nvconfig::UpdateSchemeFromJson(copy).first;
  auto made = HandlersFactoryGet()->Create(copy, {}, CreationData(), StatChild(StatGet({}), desc->name));
  if (!made || !made.Value()) return OrUnexpected(made.Error());
  auto active = QueryPtr<IActiveHandler>(made.Value());
  if (!active) return make_error_code(NvError::InvalidCast);
  return active;
}

nvbase::NvResult<StreamUnits> ActiveContainer::InitItem_(const ItemPropsPtr& desc, size_t index,
                                                         const ItemPtr& handler,
                                                         const std::shared_ptr<INode>& itemProps) {
  // Links are made before Init because a handler may choose its input mode by them, as InitLocked_
  // does for a sub-container. That is also why the stream list passed to Init is empty.
  UpstreamConnect_(index, handler->ActiveInputGet(), desc->links, std::nullopt);
  return handler->Init(ItemSource(desc->desc, itemProps), ItemInitProps(desc->desc.init_props, itemProps), {});
}

// ---- links ----

std::vector<NodeCPtr> ActiveContainer::ImplicitLinks_(size_t index, const std::shared_ptr<ILinksScheme>& links,
                                                      const std::optional<std::string>& filter) const {
  // Derives the sources that the flow mode implies for an item, or for the sink when index is
  // kSinkIndex.
  std::vector<std::string> sources;
  switch (FlowModeGet()) {
    case DataFlowMode::kSerial:
      // With items A, B and C, index 1 gives A, and kSinkIndex, being out of range, gives the last
      // item C. A new item that is not in the list yet is handled the same way: index 3 also gives
      // C. The first item, or the sink of an empty container, takes the container's input.
      if (index != 0 && !items_.empty()) {
        sources.push_back(ItemName_(index < items_.size() ? items_[index - 1] : items_.back()));
      } else {
        sources.emplace_back(kContainerSource);
      }
      break;
    case DataFlowMode::kParallel:
    case DataFlowMode::kSelector:
      // Items of these modes stand side by side: each is fed from the container's input, and the
      // sink from each of them.
      if (index != kSinkIndex) {
        sources.emplace_back(kContainerSource);
        break;
      }
      for (const auto& item : items_) {
        std::string name = ItemName_(item);
        if (!filter || name == *filter) sources.push_back(std::move(name));
      }
      break;
    // Other modes imply nothing; their items are fed only by the links the scheme states.
    default:
      break;
  }
  std::vector<NodeCPtr> implicit;
  // An explicit link from the same source replaces the implicit one, since both together would
  // deliver each unit twice.
  for (const auto& source : sources)
    if ((!filter || source == *filter) && (!links || links->LinksCount(source) == 0))
      implicit.push_back(NodeFactoryCreate(1, source));
  return implicit;
}

size_t ActiveContainer::UpstreamConnect_(size_t index, IActiveInput* input, const std::shared_ptr<ILinksScheme>& links,
                                         const std::optional<std::string>& filter) {
  // With a filter only the links from that source: the others are connected already, and a second
  // link from the same source would deliver its units twice.
  std::vector<NodeCPtr> all = links ? links->LinksGet(filter) : LinkNodes{};
  for (auto& implicit : ImplicitLinks_(index, links, filter)) all.push_back(std::move(implicit));
  size_t connected = 0;
  // A link that cannot be made is logged and skipped, and the others are still tried. The count
  // returned is the only sign of it, so a missing source does not fail the item.
  for (const auto& desc : all) {
    const auto made = Connect_(input, desc);
    if (made) {
      CONTAINER_LOG(6, "UpstreamConnect_", "(%s) Connect to(%s:%s) OK", Name(), desc->NameGet(), NodeToJson(desc));
      ++connected;
    } else {
      CONTAINER_LOG(2, "UpstreamConnect_", "(%s) Connect to(%s:%s) failed:%s", Name(), desc->NameGet(),
                    NodeToJson(desc), ErrorText(OrUnexpected(made.Error())));
    }
  }
  return connected;
}

// Joins the two ends of a link: the input of the receiving item, or the sink, and the output links
// of the source.
nvbase::NvResult<uint64_t> ActiveContainer::Connect_(IActiveInput* input, const NodeCPtr& desc) {
  const std::string source = desc ? desc->NameGet() : std::string();
  if (source.empty()) return make_error_code(NvError::LinkSourceMissed);
  std::shared_ptr<ILinks> sourceLinks;
  if (source == kContainerSource) {
    sourceLinks = QueryPtr<ILinks>(multi_link_input);
  } else if (const auto index = ItemIndex_(Key(source))) {
    sourceLinks = items_[*index]->OutputLinksGet();
  }
  if (!sourceLinks || !input) return make_error_code(NvError::LinkSourceNotFound);
  auto config = NodeCopy(NvValue::FromConstObject(desc), true, {});
  // "link_details" of the container applies to each link made here and is merged over that link's
  // own settings, in a copy that leaves the scheme's node alone.
  if (const auto details = PropsGet({})->ValueGetConst(NvKey("link_details")).value.ToConstNode())
    NodeMergeInto(details, config, true);
  auto link = input->LinkAdd(config, {});
  if (!link || !link.Value()) return OrUnexpected(link.Error());
  // No stream is named: kAutoDetectStreams leaves it to the source to announce its streams, and
  // the callbacks log a unit with that destination as a new stream.
  return sourceLinks->LinkAdd(ILinks::kAutoDetectStreams, link.Value(), std::nullopt);
}

void ActiveContainer::SinkConnect_(const std::optional<std::string>& filter) {
  // Without a links entry for the sink nothing is connected, the implicit links included.
  if (const auto links = scheme_->ItemLinksGet(NvKeyPath{NvKey(kContainerSink)}))
    UpstreamConnect_(kSinkIndex, output_receiver_.get(), links, filter);
}

// The sink takes every stream its links offer, through its agent: the list goes from link to link,
// so of two items that deliver one stream uid only the first reaches the container's output.
void ActiveContainer::SinkSubscribe_() {
  MediaUnits units = Units(*output_receiver_, MediaUnitsKind::kAvailable);
  // Replacing fits here because this runs once per Init. Items inserted later go through
  // SinkSubscribeFrom_, which adds to the subscription. An empty list is not sent at all.
  if (!units.empty()) output_receiver_->SubscribeToMediaUnits(units, ModificationType::kReplaceCurrent, std::nullopt);
}

// The sink links from an inserted item take its streams that the sink has not taken yet.
void ActiveContainer::SinkSubscribeFrom_(const std::string& source) { LinksSubscribe(*output_receiver_, source); }

// ---- units ----

std::optional<ILink::OnDataRes> ActiveContainer::OnActiveInput(const ILink::Info* info,
                                                               const std::shared_ptr<const IMediaObject>& unit,
                                                               std::optional<uint64_t> dest) {
  // Copied under the lock and used after it: Put leads into other handlers, and Close must be able
  // to take the lock meanwhile. The copy keeps the fan-out alive until the call returns.
  std::shared_ptr<IMediaLink> input;
  {
    std::shared_lock guard(lock_);
    input = multi_link_input;
  }
  // There is no fan-out before Init and after Close; the empty answer then tells the link to stop.
  if (!input) return std::nullopt;
  if (dest == ILinks::kAutoDetectStreams)
    CONTAINER_LOG(6, "OnActiveInput", "(%s) NEW STREAM (kAutoDetectStreams):%s", Name(), Dump(unit));
  const auto put = input->Put(unit, dest, std::nullopt);
  CONTAINER_LOG(6, "OnActiveInput", "(%s) multi_link_input->Put(%s)=%s", Name(), Dump(unit),
                put.HasValue() ? std::to_string(put.Value()) : ErrorText(put.Error()));
  // Only full buffers lead to a repeat. Any other failure is logged and the unit counts as
  // handled, so one bad unit does not hold up the link.
  if (!put.HasValue() && IsBuffersFull(put.Error())) return RetryLater(info);
  return ILink::OnDataRes{};
}

std::optional<ILink::OnDataRes> ActiveContainer::OnOutput(const ILink::Info* info,
                                                          const std::shared_ptr<const IMediaObject>& unit,
                                                          std::optional<uint64_t> dest) {
  ActivePush push;
  {
    std::shared_lock guard(lock_);
    // The function is copied so that it is called without the lock and can be replaced by
    // ActivePushSet during the call.
    push = on_push_media_pf;
  }
  if (!push) {
    CONTAINER_LOG(6, "OnOutput", "(%s) NO RECEIVERS (stop receiving):%s", Name(), Dump(unit));
    return std::nullopt;
  }
  if (dest == ILinks::kAutoDetectStreams)
    CONTAINER_LOG(6, "OnOutput", "(%s) NEW STREAM (kAutoDetectStreams):%s", Name(), Dump(unit));
  const auto pushed = push(unit);
  // There are three outcomes: nullopt ends the delivery, full buffers ask for the same unit later,
  // and anything else, other errors included, counts as delivered.
  if (!pushed) {
    CONTAINER_LOG(6, "OnOutput", "(%s) on_push_media_pf->std::nullopt (stop receiving):%s", Name(), Dump(unit));
    return std::nullopt;
  }
  if (IsBuffersFull(*pushed)) {
    CONTAINER_LOG(6, "OnOutput", "(%s) (NvError::BuffersAreFull):%s", Name(), Dump(unit));
    return RetryLater(info);
  }
  CONTAINER_LOG(6, "OnOutput", "(%s) on_push_media_pf()=%s %s", Name(), ErrorText(*pushed), Dump(unit));
  return ILink::OnDataRes{};
}

std::error_code ActiveContainer::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                          const std::shared_ptr<INode>&) {
  std::shared_ptr<IMediaLink> input;
  {
    std::shared_lock guard(lock_);
    // State, links and fan-out are checked under one lock, and the copy is used afterwards, as in
    // OnActiveInput.
    if (!IsReadyOrRunning(HandlerStateGet())) return make_error_code(NvError::NotRunning);
    // Units come either through links or through this call, not both, so one link on the input is
    // enough to refuse it.
    if (active_input_->LinksCount(std::nullopt) > 0) return make_error_code(NvError::LinksUsed);
    if (!multi_link_input) return make_error_code(NvError::Stopped);
    input = multi_link_input;
  }
  const auto put = input->Put(unit, std::nullopt, std::nullopt);
  // Full buffers are returned to the caller like any other error; unlike OnActiveInput, nothing
  // here arranges a repeat.
  if (put.HasValue()) return {};
  return OrUnexpected(put.Error());
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> ActiveContainer::MediaGet(std::optional<uint64_t>,
                                                                              const std::shared_ptr<INode>&) {
  // Output cannot be read: units leave through the links of active_output_ or through the push
  // function.
  return std::make_error_code(std::errc::not_supported);
}

StreamUnits ActiveContainer::InputStreamsGet(const std::vector<uint64_t>& selection) const {
  std::shared_lock guard(lock_);
  if (!multi_link_input) return {};
  // Lists only the streams that something inside the container has taken, not all that are
  // offered.
  return UnitsSelected(Units(*multi_link_input, MediaUnitsKind::kSubscribed), selection);
}

StreamUnits ActiveContainer::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  // Needs no lock: output_receiver_ is set once in CreateInputs_ and stays until the destructor.
  return UnitsSelected(Units(*output_receiver_, MediaUnitsKind::kAll), selection);
}

// ---- output ----

bool ActiveContainer::ActivePushSet(ActivePush push) {
  std::unique_lock guard(lock_);
  // To take effect on the output it must be set before OutputStart, which leaves active_output_
  // unstarted when a push function exists. An empty function removes the receiver, and OnOutput
  // then stops its links.
  on_push_media_pf = std::move(push);
  return true;
}

std::error_code ActiveContainer::OutputStart(LinkFactory factory, std::shared_ptr<void> worker,
                                             std::optional<std::vector<uint64_t>> selection) {
  std::shared_lock guard(lock_);
  if (!multi_link_input || !active_output_) return make_error_code(NvError::NotInitialized);
  std::error_code result;
  if (!on_push_media_pf) {
    const auto output = active_output_;
    // The call runs without the lock, so the container may change or close meanwhile. The item
    // loop therefore starts only after relocking, and the fan-out is tested again before its
    // start.
    guard.unlock();
    result = output->OutputStart(std::move(factory), std::move(worker), std::move(selection));
    if (result) CONTAINER_LOG(2, "OutputStart", "(%s) active_output_->OutputStart() Failed:%s", Name(), ErrorText(result));
    guard.lock();
  }
  // Goes from the last item to the first, so that in a chain the receivers run before what feeds
  // them; three items start as 2, 1, 0. The fan-out starts last, once there is someone to take its
  // units. An item's failure is logged and does not change the result.
  for (size_t i = items_.size(); i-- > 0;) {
    if (const auto error = items_[i]->OutputStart({}, nullptr, std::nullopt))
      CONTAINER_LOG(3, "OutputStart", "(%s) item[%zd](%s)->OutputStart() Failed:%s", Name(), i, ItemName_(items_[i]),
                    ErrorText(error));
  }
  if (multi_link_input) multi_link_input->Start();
  return result;
}

std::shared_ptr<INode> ActiveContainer::OutputHintsSet(const std::shared_ptr<INode>& hints) {
  std::shared_ptr<ActiveOutput> output;
  {
    std::shared_lock guard(lock_);
    output = active_output_;
  }
  return output ? output->OutputHintsSet(hints) : nullptr;
}

void ActiveContainer::OutputStop(bool flush, bool wait) {
  std::shared_ptr<ActiveOutput> output;
  std::vector<ItemPtr> items;
  {
    // Output and items are copied so that stopping runs without the lock: a stop that waits for
    // running deliveries would otherwise block on callbacks that need it.
    std::shared_lock guard(lock_);
    output = active_output_;
    items = items_;
  }
  if (output) output->OutputStop(flush, wait);
  for (const auto& item : items) item->OutputStop(flush, wait);
}

std::error_code ActiveContainer::OutputUpdateStreams(const StreamUnits& units) {
  std::shared_ptr<ActiveOutput> output;
  {
    std::shared_lock guard(lock_);
    output = active_output_;
  }
  // Before Init and after Close there is no output, and the answer is InBlankState.
  return output ? output->OutputUpdateStreams(units) : make_error_code(NvError::InBlankState);
}

std::shared_ptr<ILinks> ActiveContainer::OutputLinksGet() {
  std::shared_lock guard(lock_);
  return active_output_ ? active_output_->OutputLinksGet() : nullptr;
}

std::shared_ptr<const ILinks> ActiveContainer::OutputLinksGet() const {
  std::shared_lock guard(lock_);
  return active_output_ ? std::as_const(*active_output_).OutputLinksGet() : nullptr;
}

// ---- items ----

std::optional<size_t> ActiveContainer::ItemIndex_(const NvKey& key) const {
  // The caller holds lock_. A numeric key is a position among the running items, which differs
  // from the scheme's when an item failed to start. A name gives the first item that has it.
  if (const auto index = key.Index()) {
    if (*index < items_.size()) return static_cast<size_t>(*index);
    return std::nullopt;
  }
  const auto name = key.Name();
  if (!name) return std::nullopt;
  for (size_t i = 0; i < items_.size(); ++i)
    if (ItemName_(items_[i]) == *name) return i;
  return std::nullopt;
}

std::string ActiveContainer::ItemName_(const ItemPtr& item) const {
  // The name is that of the handler's props node, which is why CreateItem_ renames a
  // sub-container's node to match its item.
  const auto props = item ? item->PropsGet({}) : nullptr;
  return props ? props->NameGet() : std::string();
}

std::vector<std::string> ActiveContainer::ItemNamesGet() const {
  std::shared_lock guard(lock_);
  std::vector<std::string> names;
  for (const auto& item : items_) names.push_back(ItemName_(item));
  return names;
}

std::shared_ptr<IMediaHandler> ActiveContainer::HandlerGet(const NvKeyPath& path) {
  if (path.empty()) return std::static_pointer_cast<ActiveContainer>(weak_from_this().lock());
  NvKeyPath rest = path;
  ItemPtr item;
  {
    std::shared_lock guard(lock_);
    // The first key picks an item here and the rest is resolved by that item after the lock is
    // released. For a/b, "a" is found in this list and "b" is asked of it; if "a" is not a
    // container, the result is null.
    const auto index = ItemIndex_(rest.TakeFront());
    if (!index) return nullptr;
    item = items_[*index];
  }
  if (rest.empty()) return item;
  const auto sub = QueryPtr<IActiveContainer>(item);
  return sub ? sub->HandlerGet(rest) : nullptr;
}

std::shared_ptr<const IMediaHandler> ActiveContainer::HandlerGet(const NvKeyPath& path) const {
  // The cast only reuses the lookup, which changes no member, and the result goes back as a
  // pointer to const.
  return const_cast<ActiveContainer*>(this)->HandlerGet(path);
}

std::error_code ActiveContainer::SchemeLoad(const IContainerScheme::SPtr& scheme) {
  if (!scheme) return make_error_code(NvError::NullPointer);
  // Changes only the scheme; handlers are made from it at Init. The former items are removed
  // before the copy, so a failed copy does not bring them back.
  scheme_->ItemsClear();
  auto copied = CopyScheme(scheme, scheme_);
  return copied ? std::error_code() : copied.Error();
}

nvbase::NvResult<ItemRes> ActiveContainer::ItemInsert(const ItemDesc& desc, std::optional<DataFlowMode> mode,
                                                      LinkNodes links, const NvKey& position) {
  const State state = HandlerStateGet();
  // A plain insert into a running chain would have to reroute its neighbours, so it is refused.
  // With a mode the item goes into a sub-container, whose wiring SubcontainerRun_ handles.
  if (FlowModeGet() == DataFlowMode::kSerial && IsReadyOrRunning(state) && !mode)
    return make_error_code(NvError::NotSupportedInSerialMode);
  // The item at the position before the insert: it tells an appended sub-container from one that
  // stood there or wraps it, and gives a wrapped item back on a failure.
  const ItemWithPos atPosition = mode && IsReadyOrRunning(state) ? scheme_->ItemGet(NvKeyPath{position}) : ItemWithPos{};
  auto inserted = scheme_->ItemInsert(desc, mode, std::move(links), position);
  if (!inserted) return OrUnexpected(inserted.Error());
  // Before Init the scheme entry is all that is needed, as ItemsMake_ makes the handler later.
  if (!IsReadyOrRunning(state)) return inserted;
  if (mode) {
    // The item sits in a sub-container: not to be looked up here by its name.
    if (const std::error_code error = SubcontainerRun_(inserted.Value(), atPosition)) return error;
    return inserted;
  }
  // Looked up by the name the scheme returned, which can differ from the one asked for, since a
  // second item of a name gets a number.
  const auto [props, index] = scheme_->ItemGet(NvKeyPath{Key(inserted.Value().name)});
  if (!props) return inserted;
  ItemPtr item;
  {
    std::unique_lock guard(lock_);
    auto emplaced = EmplaceActive_(props, static_cast<size_t>(index), PropsWithAliases_());
    if (!emplaced || !emplaced.Value().first) {
      // Released before the scheme is called to take the entry out again, so scheme and running
      // items agree after a failure.
      guard.unlock();
      scheme_->ItemRemove(NvKeyPath{Key(props->name)});
      return OrUnexpected(emplaced.Error());
    }
    item = emplaced.Value().first;
    // Only the sink links from the new item are made: the others exist already.
    SinkConnect_(props->name);
    SinkSubscribeFrom_(props->name);
  }
  // In Ready the item is left unstarted, because OutputStart starts all items later.
  if (HandlerStateGet() == State::Running) item->OutputStart({}, nullptr, std::nullopt);
  return inserted;
}

// After an insert with a sub-container mode. A sub-container that already runs took the item
// through its own ItemInsert. One this container does not run yet (appended, standing in the place
// of the plain item it wrapped, or one that did not start) is made, initialised and started here;
// the wrapped item's handler goes and the links from it come from the sub-container. A failure
// undoes the scheme insert and leaves the wrapped item running.
std::error_code ActiveContainer::SubcontainerRun_(const ItemRes& inserted, const ItemWithPos& atPosition) {
  // No entry means the sub-container is not a direct item here but sits deeper, and there is
  // nothing to wire at this level.
  const auto [props, index] = SubcontainerItemGet_(inserted.subcontainer);
  if (!props) return {};
  // Three cases follow from what stood at the position: nothing (appended), a plain item
  // (wrapped), or a sub-container (neither flag), which may or may not be running.
  const bool appended = !atPosition.props;
  const bool wrapped = atPosition.props && !std::holds_alternative<IContainerScheme::SPtr>(atPosition.props->desc.handler);
  const std::string& name = props->name;
  ItemPtr item;
  ItemPtr replaced;
  std::string formerLast;  // of a serial container, whose sink moves to the appended item
  std::vector<ItemPtr> fed;
  {
    std::unique_lock guard(lock_);
    if (SubcontainerRuns_(inserted.subcontainer)) {
      SinkSubscribeFrom_(name);  // the sink takes the new item's streams too
      return {};
    }
    // The sub-container carries the wrapped item's name, so the old handler is found by that name,
    // and this has to happen before the new one joins the list.
    if (const auto old = wrapped ? ItemIndex_(Key(name)) : std::nullopt) replaced = items_[*old];
    // Read before the new item is added, because afterwards items_.back() would be that new item.
    if (appended && FlowModeGet() == DataFlowMode::kSerial && !items_.empty()) formerLast = ItemName_(items_.back());
    auto emplaced = EmplaceActive_(props, index, PropsWithAliases_());
    if (!emplaced || !emplaced.Value().first) {
      guard.unlock();
      // Each case has its own undo: a wrapped item gets its props back, an appended entry is
      // removed, and from a sub-container that stood here already only the new inner item is
      // removed.
      if (wrapped) {
        ItemRestore_(*atPosition.props);
      } else if (appended) {
        scheme_->ItemRemove(NvKeyPath{Key(name)});
      } else {
        inserted.subcontainer->ItemRemove(NvKeyPath{Key(inserted.name)});
      }
      return OrUnexpected(emplaced.Error());
    }
    item = emplaced.Value().first;
    if (replaced) {
      // Found by pointer, because at this moment the old and the new handler have the same name.
      // With A, B, C and B wrapped, the list is briefly A, new B, old B, C.
      items_.erase(std::find(items_.begin(), items_.end(), replaced));
      // Collected after the erase, so the items behind index are exactly the later ones; in the
      // example that is C.
      fed = ItemsFedBy_(index, name);
    }
  }
  // Closing a link waits for its tasks, and those of the sink take the lock: closed without it.
  if (replaced) {
    // Links are removed by name and the new ones will carry the same name, so this must come
    // before the reconnect below or it would remove those too.
    output_receiver_->LinksRemove(true, name);
    for (const auto& later : fed) later->ActiveInputGet()->LinksRemove(true, name);
  }
  if (!formerLast.empty()) SerialSinkLeave_(formerLast);
  {
    // The lock was free for a while, so the list may have changed; FedReconnect_ therefore looks
    // up each item again.
    std::unique_lock guard(lock_);
    FedReconnect_(fed, name);
    SinkConnect_(name);
    SinkSubscribeFrom_(name);
  }
  // Dropped last and without the lock, when nothing is linked to it any more and its successor is
  // connected.
  if (replaced) ItemDrop(replaced);
  if (HandlerStateGet() == State::Running) item->OutputStart({}, nullptr, std::nullopt);
  return {};
}

bool ActiveContainer::SubcontainerRuns_(const IContainerScheme::SPtr& sub) const {
  const auto known = subcontainers_.find(sub.get());
  // Being known is not enough: a sub-container is in the map from its creation, and only
  // membership in items_ shows that it was initialised.
  return known != subcontainers_.end() && std::find(items_.begin(), items_.end(), ItemPtr(known->second)) != items_.end();
}

// The items after `index` that have links from the item of that name.
std::vector<ActiveContainer::ItemPtr> ActiveContainer::ItemsFedBy_(size_t index, const std::string& name) const {
  std::vector<ItemPtr> fed;
  for (size_t i = index + 1; i < items_.size(); ++i)
    if (IActiveInput* input = items_[i]->ActiveInputGet(); input && input->LinksCount(name) > 0) fed.push_back(items_[i]);
  return fed;
}

// Their links from that item made again, taking all its streams as the running items they are:
// they now come from the handler that took its place.
void ActiveContainer::FedReconnect_(const std::vector<ItemPtr>& fed, const std::string& name) {
  for (const auto& item : fed) {
    const auto at = std::find(items_.begin(), items_.end(), item);
    // An item removed while the lock was free is left out.
    if (at == items_.end()) continue;
    IActiveInput* input = item->ActiveInputGet();
    // The current position is passed because a serial item's implicit source depends on it: C at
    // index 2 gets items_[1], now the sub-container named B. The name filter keeps links from
    // other sources from being made twice.
    UpstreamConnect_(static_cast<size_t>(at - items_.begin()), input,
                     scheme_->ItemLinksGet(NvKeyPath{Key(ItemName_(item))}), name);
    // Needed because Init, where a handler picks its streams, does not run again for these items.
    LinksSubscribe(*input, name);
  }
}

// A serial container's sink follows its last item: the former last one's link to it goes, unless
// the scheme links it there itself.
void ActiveContainer::SerialSinkLeave_(const std::string& former) {
  const auto links = scheme_->ItemLinksGet(NvKeyPath{NvKey(kContainerSink)});
  // Called without lock_, since removing links waits for their tasks.
  if (!links || links->LinksCount(former) == 0) output_receiver_->LinksRemove(true, former);
}

// The item of this container whose handler is the sub-container, with its index.
IContainerScheme::ItemWithPos ActiveContainer::SubcontainerItemGet_(const IContainerScheme::SPtr& target) const {
  if (!target) return {};
  const auto items = scheme_->ItemsGet();
  for (size_t i = 0; i < items.size(); ++i) {
    const auto* sub = std::get_if<IContainerScheme::SPtr>(&items[i]->desc.handler);
    // Compared by pointer, so two sub-containers with equal contents are not confused.
    if (sub && *sub == target) return {items[i], i};
  }
  return {};
}

// A wrapped item gets its own props back in the scheme (under its name, with the links it kept).
void ActiveContainer::ItemRestore_(const ItemProps& wrapped) {
  // The description saved before the insert still holds the plain handler, so the update puts it
  // back in place of the sub-container.
  ItemDesc restored = wrapped.desc;
  restored.name.reset();  // the item keeps its name; asking for it again would be refused
  if (const auto back = scheme_->ItemUpdate(Key(wrapped.name), restored); !back)
    CONTAINER_LOG(2, "ItemInsert", "(%s) restoring item(%s) failed:%s", Name(), wrapped.name,
                  ErrorText(OrUnexpected(back.Error())));
}

nvbase::NvResult<ItemRes> ActiveContainer::ItemUpdate(const NvKey& key, const ItemDesc& desc) {
  // The update touches only the scheme, and a handler that already runs would not follow it, hence
  // the refusal.
  if (IsReadyOrRunning(HandlerStateGet())) return make_error_code(NvError::BlankStateRequired);
  return scheme_->ItemUpdate(key, desc);
}

std::shared_ptr<IContainerScheme::ItemProps> ActiveContainer::ItemRemove(NvKeyPath path) {
  // For a path a/b/c, the sub-container at a/b removes c, and this container's own items are not
  // touched.
  if (path.size() >= 2) {
    NvKey last = path.TakeBack();
    const auto sub = scheme_->SubcontainerGet(std::move(path));
    return sub ? sub->ItemRemove(NvKeyPath{std::move(last)}) : nullptr;
  }
  if (FlowModeGet() == DataFlowMode::kSerial && IsReadyOrRunning(HandlerStateGet())) return nullptr;
  // The scheme goes first, since it returns the item's name, by which the running handler is then
  // found. Before Init there is no handler and only the scheme changes.
  auto removed = scheme_->ItemRemove(std::move(path));
  if (!removed) return nullptr;
  ItemPtr item;
  {
    std::unique_lock guard(lock_);
    if (const auto index = ItemIndex_(Key(removed->name))) {
      item = items_[*index];
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*index));
    }
  }
  if (item) {
    // Outside the lock, as dropping waits for link tasks that may need it. The sink links from the
    // item go after it is closed.
    ItemDrop(item);
    if (output_receiver_) output_receiver_->LinksRemove(true, removed->name);
  }
  return removed;
}

std::vector<std::shared_ptr<IContainerScheme::ItemProps>> ActiveContainer::ItemsClear() {
  std::vector<ItemPtr> taken;
  {
    std::unique_lock guard(lock_);
    // Emptied in one step under the lock, so other calls see no items while these are being
    // dropped.
    taken.swap(items_);
  }
  for (auto& item : taken) {
    ItemDrop(item);
    // Gives up this reference before the next item is closed, so that handlers do not all pile up
    // until the end.
    item.reset();
  }
  CloseLinks(output_receiver_);
  return scheme_->ItemsClear();
}

// ---- closing ----

int64_t ActiveContainer::Close() {
  std::shared_ptr<IMediaLink> input;
  std::vector<ItemPtr> items;
  std::shared_ptr<ActiveOutput> output;
  {
    std::unique_lock guard(lock_);
    // Taking the parts out under the lock makes units that arrive from now on stop at a null
    // fan-out. A repeated Close finds these members empty and has only the two inputs to clear.
    input = std::move(multi_link_input);
    items.swap(items_);
    output = std::move(active_output_);
  }
  std::vector<std::function<void()>> pieces;
  // Each step owns the part it closes, so that part's last reference can go on the pool thread
  // that closed it.
  for (auto& item : items) pieces.emplace_back([item = std::move(item)] { item->Close(); });
  items.clear();
  // Both inputs are shared with their steps and stay members: only their links are closed, and
  // OutputStreamsGet can still use the receiver afterwards.
  if (active_input_) pieces.emplace_back([links = active_input_] { CloseLinks(links); });
  if (input) pieces.emplace_back([input = std::move(input)] { input->Stop(true, true); });
  if (output) pieces.emplace_back([output = std::move(output)] { output->OutputStop(true, true); });
  if (output_receiver_) pieces.emplace_back([links = output_receiver_] { CloseLinks(links); });
  // Runs without lock_, because the steps wait for deliveries whose callbacks take it. It returns
  // only when all steps have finished, so Closed is set when nothing taken out above is still
  // being stopped.
  CloseStepsRun(std::move(pieces));
  HandlerStateSet(State::Closed, "");
  return 0;
}

}  // namespace nvkit::impl::handlers
