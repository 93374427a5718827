// The single media link: an active link behind the proxy, with a unit agent of its own and, once
// attached, an upstream agent in which it subscribes under its own uid.
#include <shared_mutex>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "src/links/ActiveLinkProxy.h"
#include "src/links/LinkLog.h"
#include "src/links/MediaLink.h"

namespace nvkit {

namespace impl {

namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/links/media_link_ex";

using AgentCell = std::shared_ptr<std::weak_ptr<IMediaUnitAgent>>;

// The consumer's callback; a subscription request in its answer acts on the media link's agent face
// (the cell's), for the delivered unit's stream.
ILink::DataCallback Subscribing(ILink::DataCallback callback, AgentCell cell) {
  // The link holds this callback and the media link holds the link, so the cell carries only a
  // weak reference; a strong one would close a cycle that is never freed.
  return [callback = std::move(callback), cell = std::move(cell)](
             const ILink::Info* info, const std::shared_ptr<const IMediaObject>& object,
             std::optional<uint64_t> dest) -> std::optional<ILink::OnDataRes> {
    std::optional<ILink::OnDataRes> answer = callback(info, object, dest);
    if (!answer || !answer->subscribe) return answer;
    const auto agent = cell->lock();
    // The request names the stream of a media unit: an empty object or another kind has none.
    const auto unit = QueryConstPtr<IMediaUnit>(object);
    // The lock fails until CreateMedialinkEx has filled the cell, and again once the media link is
    // gone; the consumer's answer then passes through with no subscription made.
    if (!agent || !unit) return answer;
    NVLINK_LOG(6, kSource, "nvkit::nvlink::CreateMedialinkEx::<lambda>", "SUBSRIBE/UNSUBSCRIBE via link CB(%s):%s",
               ModificationTypeText(*answer->subscribe), ObjectDump(object, false));
    MediaUnits units = {unit};
    // No subscriber is named: with an upstream attached the media link puts in its own uid, and
    // without one it ignores the call and returns an empty change.
    agent->SubscribeToMediaUnits(units, *answer->subscribe, {});
    return answer;
  };
}

}  // namespace

// Each agent call first takes a strong reference to the upstream. If there is one, the call goes
// to it under this link's uid, whatever subscriber the caller named; if not, agent_ answers. Two
// calls differ: CheckMediaUnits stays with agent_, which holds this link's input check, and
// SetMediaUnits does nothing while attached.
class MediaLinkEx final : public ActiveLinkProxy<IMediaLink>, public IMediaUnitClient {
 public:
  // The base is initialised before agent_, so Inner() already holds the moved link when its name
  // is read for the agent.
  MediaLinkEx(std::shared_ptr<ILink> link, MediaUnitsCheck check, bool exclusive)
      : ActiveLinkProxy(std::move(link)),
        agent_(CreateMediaUnitAgent(std::move(check), exclusive, Inner()->PropsGet()->NameGet())) {}
  ~MediaLinkEx() override { SetMediaUnitAgent({}); }

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  void Close(bool flush, bool wait) override {
    // The link closes while still attached, so a subscription request answered during the close
    // can still reach the upstream; the subscriptions are withdrawn only afterwards.
    Inner()->Close(flush, wait);
    SetMediaUnitAgent({});
  }

  bool IsExclusive() const override {
    const auto up = Upstream();
    return up ? up->IsExclusive() : agent_->IsExclusive();
  }
  MediaUnits CheckMediaUnits(MediaUnits& units) const override { return agent_->CheckMediaUnits(units); }
  MediaUnitsChange SetMediaUnits(MediaUnits& units, ModificationType mode) override {
    // While attached, the set of units belongs to the upstream: the change is empty and the
    // caller's list stays as it was.
    if (Upstream()) return {};
    return agent_->SetMediaUnits(units, mode);
  }
  MediaUnits GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const override;
  MediaUnitsChange SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                         std::optional<uint64_t> subscriber) override;
  MediaUnits GetSubscribedMediaUnits(MediaUnits list, MediaUnitsMerge merge,
                                     std::optional<uint64_t> subscriber) const override {
    const auto up = Upstream();
    if (up) return up->GetSubscribedMediaUnits(std::move(list), merge, UidGet());
    return agent_->GetSubscribedMediaUnits(std::move(list), merge, subscriber);
  }
  MediaUnitState GetMediaUnitState(uint64_t streamUid, std::optional<uint64_t> subscriber) const override {
    const auto up = Upstream();
    return up ? up->GetMediaUnitState(streamUid, UidGet()) : agent_->GetMediaUnitState(streamUid, subscriber);
  }

  std::shared_ptr<IMediaUnitAgent> SetMediaUnitAgent(std::shared_ptr<IMediaUnitAgent> agent) override;

 private:
  // A strong reference to the upstream, taken under the lock and used outside it.
  std::shared_ptr<IMediaUnitAgent> Upstream() const {
    std::shared_lock lock(upstream_lock_);
    return upstream_.lock();
  }

  const std::unique_ptr<IMediaUnitAgent> agent_;
  mutable std::shared_mutex upstream_lock_;
  // Weak, because the upstream may itself hold this link, as a multi media link does with its
  // registered links. Once the upstream is destroyed, Upstream() gives null and calls fall back to
  // agent_.
  std::weak_ptr<IMediaUnitAgent> upstream_;
};

// The returned pointers share ownership with the whole link but point at one face of it. std::any
// is read back by exact type, hence the explicit shared_ptr of the interface asked for.
std::any MediaLinkEx::Query(uint64_t iid) {
  if (iid == InterfaceId<IMediaUnitAgent>)
    return std::shared_ptr<IMediaUnitAgent>(shared_from_this(), static_cast<IMediaUnitAgent*>(this));
  if (iid == InterfaceId<IMediaUnitClient>)
    return std::shared_ptr<IMediaUnitClient>(shared_from_this(), static_cast<IMediaUnitClient*>(this));
  return ActiveLinkProxy::Query(iid);
}

std::any MediaLinkEx::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IMediaUnitAgent>)
    return std::shared_ptr<const IMediaUnitAgent>(shared_from_this(), static_cast<const IMediaUnitAgent*>(this));
  if (iid == InterfaceId<const IMediaUnitClient>)
    return std::shared_ptr<const IMediaUnitClient>(shared_from_this(), static_cast<const IMediaUnitClient*>(this));
  return ActiveLinkProxy::QueryConst(iid);
}

MediaUnits MediaLinkEx::GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const {
  const auto up = Upstream();
  if (!up) return agent_->GetMediaUnits(kind, std::move(list), merge);
  MediaUnits offered = up->GetMediaUnits(kind, {}, MediaUnitsMerge::kAddMissing);
  // The check moves the units this link can take out of the offered list; those it rejects stay
  // behind there and are dropped.
  const MediaUnits supported = agent_->CheckMediaUnits(offered);
  list.insert(list.end(), supported.begin(), supported.end());
  return list;
}

// Without an upstream a caller must name a subscriber, or nothing happens. With one, the named
// subscriber is replaced by this link's uid, so the upstream sees the link as a single subscriber.
MediaUnitsChange MediaLinkEx::SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                                    std::optional<uint64_t> subscriber) {
  const auto up = Upstream();
  if (up) return up->SubscribeToMediaUnits(units, mode, UidGet());
  if (!subscriber) return {};
  return agent_->SubscribeToMediaUnits(units, mode, subscriber);
}

std::shared_ptr<IMediaUnitAgent> MediaLinkEx::SetMediaUnitAgent(std::shared_ptr<IMediaUnitAgent> agent) {
  std::shared_ptr<IMediaUnitAgent> previous;
  {
    // Only the swap happens under the lock. The withdrawal below runs outside it, because the
    // previous agent takes locks of its own and may call further.
    std::unique_lock lock(upstream_lock_);
    previous = upstream_.lock();
    upstream_ = agent;
  }
  if (previous) {
    // Replacing with an empty list removes every subscription held under this uid. This also
    // happens when the same agent is set again.
    MediaUnits none;
    previous->SubscribeToMediaUnits(none, ModificationType::kReplaceCurrent, UidGet());
  }
  return previous;
}

}  // namespace impl

namespace nvlink {

MediaLinkResult CreateMedialinkEx(ILink::DataCallback callback, MediaUnitsCheck check,
                                  const std::shared_ptr<INode>& props, const DeqProps& deq, IWorker::SPtr worker,
                                  IScheduler::SPtr scheduler) {
  // The callback is needed to create the link, and the link to create the media link, so the cell
  // is made empty first and filled last.
  auto cell = std::make_shared<std::weak_ptr<IMediaUnitAgent>>();
  auto link = CreateActiveLink(impl::Subscribing(std::move(callback), cell), props, deq, std::move(worker),
                               std::move(scheduler));
  // A result can also hold a null link with no error code; Unexpected stands in then, so the
  // caller gets a real error.
  if (!link.HasValue() || !link.Value()) {
    const std::error_code error = link.Error();
    return MediaLinkResult(error ? error : make_error_code(NvError::Unexpected));
  }
  auto media = std::make_shared<impl::MediaLinkEx>(std::move(link).Value(), std::move(check), false);
  *cell = std::shared_ptr<IMediaUnitAgent>(media, static_cast<IMediaUnitAgent*>(media.get()));
  return MediaLinkResult(std::shared_ptr<IMediaLink>(std::move(media)));
}

}  // namespace nvlink

}  // namespace nvkit
