#include "src/containers/active_handler.h"

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodePath.h"
#include "src/links/MediaLink.h"

namespace nvkit::impl {

namespace {

// The link's check: suitable when the input filter takes the unit; empty without a filter.
MediaUnitsCheck FilterCheck(const std::shared_ptr<INode>& config) {
  auto filter = config->ValueGetConst(NvKey("filter")).value.ToConstNode();
  if (!filter) return {};
  return [filter](const MediaUnits& others, size_t index, const std::shared_ptr<const IMediaUnit>& unit) {
    return LinkFilterCheck(filter, others, index, unit) ? nvmedia::IsSuitableRes::kSuitable
                                                       : nvmedia::IsSuitableRes::kNotSuitable;
  };
}

template <class L>
void CloseAll(const std::vector<L>& links, bool flush) {
  for (const auto& link : links) link->Close(flush, true);
}

}  // namespace

ActiveInputEx::ActiveInputEx(ILink::DataCallback callback, std::shared_ptr<IScheduler> scheduler,
                             std::shared_ptr<INode> node)
    : callback_(std::move(callback)), scheduler_(std::move(scheduler)), node_(std::move(node)) {}

ActiveInputEx::~ActiveInputEx() { LinksRemove(true, std::nullopt); }

nvbase::NvResult<std::shared_ptr<IMediaLink>> ActiveInputEx::LinkAdd(const std::shared_ptr<INode>& config,
                                                                     IWorker::SPtr worker) {
  if (!config) return make_error_code(NvError::NullPointer);
  const DeqProps props = DeqPropsFromNode(config->ValueGetConst(NvKey("link_props")).value.ToConstNode());
  auto made = nvlink::CreateMedialinkEx(callback_, FilterCheck(config), config, props, std::move(worker), scheduler_);
  if (!made.HasValue() || !made.Value()) {
    return made.Error() ? made.Error() : make_error_code(NvError::Unexpected);
  }
  std::unique_lock guard(lock_);
  links_.emplace(config->NameGet(), made.Value());
  return made.Value();
}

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

std::shared_ptr<IMediaLink> ActiveInputEx::LinkRemove(bool flush, uint64_t uid) {
  std::shared_ptr<IMediaLink> removed;
  {
    std::unique_lock guard(lock_);
    for (auto it = links_.begin(); it != links_.end(); ++it) {
      if (it->second->Uid() != uid) continue;
      removed = it->second;
      links_.erase(it);
      break;
    }
  }
  if (removed) removed->Close(flush, true);
  return removed;
}

bool ActiveInputEx::IsExclusive() const { return false; }

MediaUnits ActiveInputEx::CheckMediaUnits(MediaUnits& units) const { return std::exchange(units, {}); }

MediaUnitsChange ActiveInputEx::SetMediaUnits(MediaUnits&, ModificationType) { return {}; }

MediaUnits ActiveInputEx::GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const {
  std::shared_lock guard(lock_);
  for (const auto& [name, link] : links_) list = link->GetMediaUnits(kind, std::move(list), merge);
  return list;
}

MediaUnitsChange ActiveInputEx::SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                                      std::optional<uint64_t>) {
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

// The "input_links" child of the props the creator was given; none without props.
std::shared_ptr<INode> InputLinksNode(const std::shared_ptr<INode>& props) {
  if (!props) return nullptr;
  NvKeyPath path;
  path.push_back(NvKey("input_links"));
  return NodeAtPathCreate(props, path, 1, false);
}

}  // namespace

ActiveHandlerWrapper::ActiveHandlerWrapper(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                                           std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props)
    : MediaHandlerWrapper(target, config, events, props) {
  auto scheduler = DataObjectGet<IScheduler>(events.get(), InterfaceId<IScheduler>);
  // The input holds the wrapper by a plain pointer: it does not keep the wrapper alive.
  ILink::DataCallback callback = [this](const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                                        std::optional<uint64_t> dest) { return OnActiveInput(info, unit, dest); };
  active_input_ = ActiveInputExCreate(callback, std::move(scheduler), InputLinksNode(props));
}

ActiveHandlerWrapper::~ActiveHandlerWrapper() {
  Close();
  active_input_.reset();
  std::atomic_store(&active_output_, std::shared_ptr<IActiveOutput>());
}

std::any ActiveHandlerWrapper::Query(uint64_t iid) {
  // Not owned by a shared pointer: an empty answer, as for the other own interfaces.
  if (iid == InterfaceId<IActiveOutput>) return std::shared_ptr<IActiveOutput>(weak_from_this().lock());
  return MediaHandlerWrapper::Query(iid);
}

std::any ActiveHandlerWrapper::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IActiveOutput>) return std::shared_ptr<const IActiveOutput>(weak_from_this().lock());
  return MediaHandlerWrapper::QueryConst(iid);
}

std::error_code ActiveHandlerWrapper::OutputStart(LinkFactory factory, std::shared_ptr<void> worker,
                                                  std::optional<std::vector<uint64_t>> selection) {
  const auto output = Output();
  if (!output) return make_error_code(NvError::InBlankState);
  return output->OutputStart(std::move(factory), std::move(worker), std::move(selection));
}

std::shared_ptr<INode> ActiveHandlerWrapper::OutputHintsSet(const std::shared_ptr<INode>& hints) {
  const auto output = Output();
  return output ? output->OutputHintsSet(hints) : nullptr;
}

void ActiveHandlerWrapper::OutputStop(bool flush, bool wait) {
  if (const auto output = Output()) output->OutputStop(flush, wait);
}

std::error_code ActiveHandlerWrapper::OutputUpdateStreams(const StreamUnits& units) {
  const auto output = Output();
  return output ? output->OutputUpdateStreams(units) : make_error_code(NvError::NotInitialized);
}

std::shared_ptr<ILinks> ActiveHandlerWrapper::OutputLinksGet() {
  const auto output = Output();
  return output ? output->OutputLinksGet() : nullptr;
}

std::shared_ptr<const ILinks> ActiveHandlerWrapper::OutputLinksGet() const {
  const auto output = Output();
  return output ? std::as_const(*output).OutputLinksGet() : nullptr;
}

int64_t ActiveHandlerWrapper::Close() {
  OutputStop(false, false);
  WrapperClose();
  OutputStop(false, false);
  EventCountsReset();
  return 0;
}

std::optional<ILink::OnDataRes> ActiveHandlerWrapper::OnActiveInput(const ILink::Info*,
                                                                    const std::shared_ptr<const IMediaObject>& unit,
                                                                    std::optional<uint64_t>) {
  // Until the item's run-time behaviour comes, a delivery is put into the wrapped handler.
  ILink::OnDataRes res;
  res.repeat = MediaPut(unit, nullptr) == make_error_code(NvError::Repeat);
  return res;
}

WrapperCreator ActiveHandlerWrapperCreator() { return MakeWrapper<ActiveHandlerWrapper>; }

}  // namespace wrappers
}  // namespace nvkit::impl
