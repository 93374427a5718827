#include "src/containers/active_handler.h"

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodePath.h"
#include "src/links/LinksImpl.h"

namespace nvkit::impl {

ActiveInputEx::ActiveInputEx(ILink::DataCallback callback, std::shared_ptr<IScheduler> scheduler,
                             std::shared_ptr<INode> node)
    : callback_(std::move(callback)),
      scheduler_(std::move(scheduler)),
      node_(std::move(node)),
      links_(std::make_shared<LinksImpl>()),
      agent_(CreateMediaUnitAgent({}, false, "active_input")) {}

nvbase::NvResult<uint64_t> ActiveInputEx::LinkAdd(uint64_t dest, const std::shared_ptr<ILink>& link,
                                                  std::optional<size_t> maxCount) {
  return links_->LinkAdd(dest, link, maxCount);
}
size_t ActiveInputEx::LinksCount(std::optional<uint64_t> dest) const { return links_->LinksCount(dest); }
std::vector<std::shared_ptr<const ILink>> ActiveInputEx::LinksGet(std::optional<uint64_t> dest) const {
  return std::as_const(*links_).LinksGet(dest);
}
std::vector<std::shared_ptr<ILink>> ActiveInputEx::LinksGet(std::optional<uint64_t> dest) {
  return links_->LinksGetActive(dest);
}
std::vector<std::shared_ptr<ILink>> ActiveInputEx::LinksRemove(std::optional<uint64_t> dest, bool allExcept) {
  return links_->LinksRemove(dest, allExcept);
}
ILinks::LinkWithKeys ActiveInputEx::LinkRemove(uint64_t uid, std::optional<uint64_t> dest) {
  return links_->LinkRemove(uid, dest);
}

bool ActiveInputEx::IsExclusive() const { return agent_->IsExclusive(); }
MediaUnits ActiveInputEx::CheckMediaUnits(MediaUnits& units) const { return agent_->CheckMediaUnits(units); }
MediaUnitsChange ActiveInputEx::SetMediaUnits(MediaUnits& units, ModificationType mode) {
  return agent_->SetMediaUnits(units, mode);
}
MediaUnits ActiveInputEx::GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const {
  return agent_->GetMediaUnits(kind, std::move(list), merge);
}
MediaUnitsChange ActiveInputEx::SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                                      std::optional<uint64_t> subscriber) {
  return agent_->SubscribeToMediaUnits(units, mode, subscriber);
}
MediaUnits ActiveInputEx::GetSubscribedMediaUnits(MediaUnits list, MediaUnitsMerge merge,
                                                  std::optional<uint64_t> subscriber) const {
  return agent_->GetSubscribedMediaUnits(std::move(list), merge, subscriber);
}
MediaUnitState ActiveInputEx::GetMediaUnitState(uint64_t streamUid, std::optional<uint64_t> subscriber) const {
  return agent_->GetMediaUnitState(streamUid, subscriber);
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
