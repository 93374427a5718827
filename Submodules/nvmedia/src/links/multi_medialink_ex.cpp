// The multi media link: a multi link behind the proxy whose destinations are stream uids. Stream
// information goes to the automatic links (destination 1), which subscribe here; their
// subscriptions register them (or a clone per stream) under the streams' uids.
#include <mutex>
#include <shared_mutex>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "src/links/ActiveLinkProxy.h"
#include "src/links/LinkLog.h"
#include "src/links/MediaLink.h"

namespace nvkit {

namespace impl {

namespace {

constexpr const char* kSource = "links/multi_medialink_ex";
constexpr const char* kStreamsInfoForward = "nvkit::impl::MultiMedialinkEx::StreamsInfoForward_";

using Links = std::vector<std::shared_ptr<ILink>>;

nvbase::NvResult<size_t> Failure(NvError error) { return nvbase::NvResult<size_t>(make_error_code(error)); }

std::string UnitText(const std::shared_ptr<const IMediaObject>& unit) { return ObjectDump(unit, false); }

}  // namespace

// Joins a fan-out link, which delivers by stream uid, to an agent that knows the published
// streams. Stream information is put into the automatic links, and those that accept it cause the
// stream to be published. When such a link subscribes, it is registered under the stream's uid,
// and later units of that stream reach it through the fan-out link. Unsubscribing, or removing the
// stream with SetMediaUnits, takes the registration back.
class MultiMedialinkEx final : public ActiveLinkProxy<IMediaLink>, public ILinks {
 public:
  MultiMedialinkEx(std::shared_ptr<ILink> link, bool exclusive, MediaUnitsCheck check,
                   std::shared_ptr<IMediaUnitAgent> upstream)
      : ActiveLinkProxy(std::move(link)), upstream_(std::move(upstream)),
        agent_(CreateMediaUnitAgent(std::move(check), exclusive, Inner()->PropsGet()->NameGet())) {}
  // Stops the links and waits before the members are destroyed, since a callback still running
  // could use the agent through this object.
  ~MultiMedialinkEx() override { Inner()->Stop(false, true); }

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  nvbase::NvResult<size_t> Put(const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t> dest,
                               const std::optional<DeqProps>& over) override;

  bool IsExclusive() const override { return agent_->IsExclusive(); }
  MediaUnits CheckMediaUnits(MediaUnits& units) const override { return agent_->CheckMediaUnits(units); }
  MediaUnitsChange SetMediaUnits(MediaUnits& units, ModificationType mode) override;
  MediaUnits GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const override;
  MediaUnitsChange SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                         std::optional<uint64_t> subscriber) override;
  MediaUnits GetSubscribedMediaUnits(MediaUnits list, MediaUnitsMerge merge,
                                     std::optional<uint64_t> subscriber) const override {
    return agent_->GetSubscribedMediaUnits(std::move(list), merge, subscriber);
  }
  MediaUnitState GetMediaUnitState(uint64_t streamUid, std::optional<uint64_t> subscriber) const override {
    return agent_->GetMediaUnitState(streamUid, subscriber);
  }

  nvbase::NvResult<uint64_t> LinkAdd(uint64_t dest, const std::shared_ptr<ILink>& link,
                                     std::optional<size_t> maxCount) override;
  size_t LinksCount(std::optional<uint64_t> dest) const override { return InnerLinks()->LinksCount(dest); }
  std::vector<std::shared_ptr<const ILink>> LinksGet(std::optional<uint64_t> dest) const override {
    return InnerLinks()->LinksGet(dest);
  }
  Links LinksGetActive(std::optional<uint64_t> dest) override { return InnerLinks()->LinksGetActive(dest); }
  LinkWithKeys LinkFind(uint64_t uid, std::optional<uint64_t> dest) const override {
    return InnerLinks()->LinkFind(uid, dest);
  }
  Links LinksRemove(std::optional<uint64_t> dest, bool allExcept) override {
    return InnerLinks()->LinksRemove(dest, allExcept);
  }
  LinkWithKeys LinkRemove(uint64_t uid, std::optional<uint64_t> dest) override {
    return InnerLinks()->LinkRemove(uid, dest);
  }

 private:
  // The same fan-out link seen through its registration interface. The methods that use it rely on
  // the inner link offering ILinks, as the one made by CreateMultiLink does.
  std::shared_ptr<ILinks> InnerLinks() const { return QueryPtr<ILinks>(Inner()); }
  std::string Name() const { return PropsGet()->NameGet(); }
  nvbase::NvResult<size_t> StreamsInfoForward_(const std::shared_ptr<const IMediaUnit>& unit,
                                               const std::optional<DeqProps>& over);
  // Puts the stream information into one automatic link; its count, or nothing when it took none.
  std::optional<size_t> AutoLinkPut_(const std::shared_ptr<ILink>& link, const std::shared_ptr<const IMediaUnit>& info,
                                     size_t index, size_t count, const std::optional<DeqProps>& over);
  // Registers the subscriber's automatic link for the added streams and takes it (and its clones)
  // from the removed ones; the links taken out, to be let go outside the lock.
  Links UpdateLinks_(uint64_t subscriber, const MediaUnits& added, const MediaUnits& removed);
  void UpstreamRefresh_(MediaUnitsChange& result);

  mutable std::mutex lock_;  // subscription and unit-set changes, automatic links joining
  // May be null. When set, the upstream decides which units exist: SetMediaUnits here does
  // nothing, GetMediaUnits copies the upstream's set first, and each subscription change is passed
  // up.
  const std::shared_ptr<IMediaUnitAgent> upstream_;
  const std::unique_ptr<IMediaUnitAgent> agent_;
};

std::any MultiMedialinkEx::Query(uint64_t iid) {
  if (iid == InterfaceId<ILinks>) return std::shared_ptr<ILinks>(shared_from_this(), static_cast<ILinks*>(this));
  if (iid == InterfaceId<IMediaUnitAgent>)
    return std::shared_ptr<IMediaUnitAgent>(shared_from_this(), static_cast<IMediaUnitAgent*>(this));
  return ActiveLinkProxy::Query(iid);
}

std::any MultiMedialinkEx::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const ILinks>)
    return std::shared_ptr<const ILinks>(shared_from_this(), static_cast<const ILinks*>(this));
  if (iid == InterfaceId<const IMediaUnitAgent>)
    return std::shared_ptr<const IMediaUnitAgent>(shared_from_this(), static_cast<const IMediaUnitAgent*>(this));
  return ActiveLinkProxy::QueryConst(iid);
}

// Sorts units by kind: stream information goes to the automatic links, everything else to the
// links registered for its stream. A unit must have a stream uid, even if a destination is given.
nvbase::NvResult<size_t> MultiMedialinkEx::Put(const std::shared_ptr<const IMediaObject>& unit,
                                               std::optional<uint64_t> dest, const std::optional<DeqProps>& over) {
  // A null unit has no uids to read, so it goes straight to the fan-out link.
  if (!unit) return Inner()->Put(unit, dest, over);
  const std::optional<uint64_t> stream = unit->UidsGet().stm_uid;
  if (!stream) return Failure(NvError::MissedStreamUid);
  // Anything addressed to the automatic destination is treated as stream information, whatever its
  // flags say.
  if (dest == kAutoDetectStreams || IsStreamInfo(unit, false)) {
    const auto media = QueryConstPtr<IMediaUnit>(unit);
    if (!media) return Failure(NvError::MediaNotSuitable);
    return StreamsInfoForward_(media, over);
  }
  if (IsEndOfStream(unit, false)) {
    if (const auto media = QueryConstPtr<IMediaUnit>(unit)) {
      MediaUnits ended = {media};
      // Done on agent_ directly and not through SetMediaUnits, which would also unregister the
      // stream's links; they must still be there for the end-of-stream unit put below.
      agent_->SetMediaUnits(ended, ModificationType::kRemoveFromCurrent);
    }
  }
  // An explicit destination wins; otherwise the stream uid is the destination.
  return Inner()->Put(unit, dest ? dest : stream, over);
}

nvbase::NvResult<size_t> MultiMedialinkEx::StreamsInfoForward_(const std::shared_ptr<const IMediaUnit>& unit,
                                                               const std::optional<DeqProps>& over) {
  const Links autos = InnerLinks()->LinksGetActive(kAutoDetectStreams);
  NVLINK_LOG(6, kSource, kStreamsInfoForward, "(%p) auto_links:%zd media:%s", static_cast<const void*>(this),
             autos.size(), UnitText(unit));
  if (autos.empty()) return Failure(NvError::NoAutomaticLinks);
  // One clone flagged as stream information serves all automatic links.
  const std::shared_ptr<const IMediaUnit> info = unit->Clone({}, nullptr, NvMediaFlags::kStreamInfo);
  // Kept optional to tell a link that took the unit with a count of 0 from no link taking it at
  // all.
  std::optional<size_t> best;
  for (size_t i = 0; i < autos.size(); ++i) {
    const auto count = AutoLinkPut_(autos[i], info, i, autos.size(), over);
    if (count) best = std::max(best.value_or(0), *count);
  }
  if (!best) return Failure(NvError::MediaNotSuitable);
  return *best;
}

// Asks the link whether the stream suits it, publishes the stream, then delivers the information.
// A refusal or a failed put gives no value, and the caller goes on with the next link.
std::optional<size_t> MultiMedialinkEx::AutoLinkPut_(const std::shared_ptr<ILink>& link,
                                                     const std::shared_ptr<const IMediaUnit>& info, size_t index,
                                                     size_t count, const std::optional<DeqProps>& over) {
  // A link registered for all destinations may have no agent: it takes every unit, so it is given
  // the stream information unasked and publishes nothing here.
  if (const auto agent = QueryPtr<IMediaUnitAgent>(link)) {
    // The check moves accepted units out of the list it is given, so publishing below needs a list
    // of its own.
    MediaUnits offered = {info};
    if (agent->CheckMediaUnits(offered).empty()) {
      NVLINK_LOG(6, kSource, kStreamsInfoForward, "(%p) auto_link:%zd/%zd (NvError::MediaNotSuitable) media:%s",
                 static_cast<const void*>(this), index, count, UnitText(info));
      return {};
    }
    MediaUnits published = {info};
    // Published before the put, because the link may subscribe from its callback while handling
    // the information, and a subscription finds only published streams. It goes to agent_ itself,
    // since SetMediaUnits of this class does nothing when an upstream is set.
    agent_->SetMediaUnits(published, ModificationType::kAddToCurrent);
  }
  const auto put = link->Put(info, kAutoDetectStreams, over);
  if (!put.HasValue()) {
    NVLINK_LOG(3, kSource, kStreamsInfoForward, "(%p) auto_link(%zd/%zd)->Put()=%s media:%s",
               static_cast<const void*>(this), index, count, ErrorText(put.Error()), UnitText(info));
    return {};
  }
  NVLINK_LOG(6, kSource, kStreamsInfoForward, "(%p) auto_link:%zd/%zd OK(deq:%zd) media:%s",
             static_cast<const void*>(this), index, count, put.Value(), UnitText(info));
  return put.Value();
}

MediaUnitsChange MultiMedialinkEx::SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                                         std::optional<uint64_t> subscriber) {
  // Declared before the lock so that it is destroyed after it. Dropping the last reference to a
  // media link runs its destructor, which may withdraw subscriptions here and would then wait for
  // a lock this thread still holds.
  Links released;
  std::unique_lock lock(lock_);
  NVLINK_LOG(6, kSource, "nvkit::impl::MultiMedialinkEx::SubscribeToMediaUnits", "(%s) SUB_UID:%zd %s %s", Name(),
             subscriber.value_or(0), ModificationTypeText(mode), UnitsDump(units, true));
  // After this call units holds only what was not subscribed; the result lists what was, and the
  // registrations below follow the result.
  MediaUnitsChange result = agent_->SubscribeToMediaUnits(units, mode, subscriber);
  if (upstream_) UpstreamRefresh_(result);
  // Links are found by the subscriber's uid, so a call without one changes subscriptions but no
  // registrations.
  if (subscriber) released = UpdateLinks_(*subscriber, result.added, result.removed);
  lock.unlock();
  return result;
}

void MultiMedialinkEx::UpstreamRefresh_(MediaUnitsChange& result) {
  // With no subscriber given this collects the streams that anybody here subscribes to, so the
  // upstream is asked once for all of them.
  MediaUnits wanted = agent_->GetSubscribedMediaUnits({}, MediaUnitsMerge::kAddMissing, {});
  MediaUnits asked = wanted;
  // Replacing rather than adding also lets go of streams that nobody here wants any more. It runs
  // with lock_ held, so the upstream must not call back into this object from it.
  upstream_->SubscribeToMediaUnits(asked, ModificationType::kReplaceCurrent, {});
  if (wanted.empty()) return;
  const MediaUnitsChange gone = agent_->SubscribeToMediaUnits(wanted, ModificationType::kRemoveFromCurrent, {});
  result.removed.insert(result.removed.begin(), gone.removed.begin(), gone.removed.end());
  for (const auto& unit : gone.removed) TakeByUid(result.added, unit->UidsGet().stm_uid);
}

// Turns a subscription change into registrations in the fan-out link. The caller holds lock_ and
// must keep the returned links until it has released it.
Links MultiMedialinkEx::UpdateLinks_(uint64_t subscriber, const MediaUnits& added, const MediaUnits& removed) {
  Links released;
  if (added.empty() && removed.empty()) return released;
  const auto links = InnerLinks();
  // Only a subscriber that is itself an automatic link is registered by stream; for any other uid
  // there is nothing to do.
  const auto found = links->LinkFind(subscriber, kAutoDetectStreams);
  if (!found.link) return released;
  const std::shared_ptr<ILink>& autoLink = found.link;
  NVLINK_LOG(6, kSource, "nvkit::impl::MultiMedialinkEx::UpdateLinks_", "(%s) SUB_UID:%zd auto_link:%s Added:%s Removed:%s",
             Name(), subscriber, LinkName(autoLink.get()), UnitsDump(added, true), UnitsDump(removed, true));
  // Removals come first, so that registrations made for the added streams below are not taken out
  // again.
  for (const auto& unit : removed) {
    const uint64_t stream = unit->UidsGet().stm_uid.value_or(0);
    // The link itself and the clones made of it for the stream.
    for (const auto& link : links->LinksGet(stream)) {
      // Links of other subscribers on the same stream are passed over. Clones have uids of their
      // own, so they are recognised by the uid of the link they came from.
      if (link->Uid() != autoLink->Uid() && LinkClonedFromUid(link.get()) != autoLink->Uid()) continue;
      // Taken out for this stream only: the link keeps its automatic registration and its other
      // streams.
      auto taken = links->LinkRemove(link->Uid(), stream);
      if (taken.link) released.push_back(std::move(taken.link));
    }
  }
  // Off unless the link's properties set it. When on, each stream gets a clone of the link;
  // otherwise one link serves all its streams.
  const bool perStream = autoLink->PropsGet()->ValueGet("thread_per_stream").value.ToBool(false);
  for (const auto& unit : added) {
    std::shared_ptr<ILink> link = autoLink;
    if (perStream) {
      // The clone's properties record the uid of its source, which ties it to the automatic link
      // when the stream is removed.
      INode::Batch origin = {{NvKey("cloned_from_uid"), NvValue(uint64_t{autoLink->Uid()})}};
      auto clone = autoLink->Clone({}, NodeCreateMap(origin), {});
      // If cloning fails, link still points to the automatic link, which then takes the stream
      // itself.
      if (clone.HasValue() && clone.Value()) link = std::move(clone).Value();
    }
    links->LinkAdd(unit->UidsGet().stm_uid.value_or(0), link, {});
  }
  return released;
}

MediaUnitsChange MultiMedialinkEx::SetMediaUnits(MediaUnits& units, ModificationType mode) {
  // The set comes from the upstream, so a caller cannot change it here: the change is empty and
  // the list stays untouched.
  if (upstream_) return {};
  Links released;
  std::unique_lock lock(lock_);
  MediaUnitsChange result = agent_->SetMediaUnits(units, mode);
  const auto links = InnerLinks();
  for (const auto& unit : result.removed) {
    // A stream that is gone loses all its registered links, whoever subscribed them. As in
    // SubscribeToMediaUnits, they are kept in released until the lock is free.
    Links gone = links->LinksRemove(unit->UidsGet().stm_uid.value_or(0), false);
    released.insert(released.end(), gone.begin(), gone.end());
  }
  lock.unlock();
  return result;
}

// Without an upstream this just reads the agent. With one, the agent's set is brought up to date
// first, so even this const call changes stored state and takes lock_.
MediaUnits MultiMedialinkEx::GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const {
  if (upstream_) {
    std::unique_lock lock(lock_);
    MediaUnits all = upstream_->GetMediaUnits(MediaUnitsKind::kAll, {}, MediaUnitsMerge::kAddMissing);
    // Replacing drops streams the upstream no longer has, together with their subscribers; streams
    // still present keep theirs. The agent's input check applies here too, so a refused unit is
    // not added.
    agent_->SetMediaUnits(all, ModificationType::kReplaceCurrent);
  }
  return agent_->GetMediaUnits(kind, std::move(list), merge);
}

nvbase::NvResult<uint64_t> MultiMedialinkEx::LinkAdd(uint64_t dest, const std::shared_ptr<ILink>& link,
                                                     std::optional<size_t> maxCount) {
  if (!link) return nvbase::NvResult<uint64_t>(make_error_code(NvError::NullPointer));
  // A link for a plain destination needs no agent and is registered as it is, without lock_.
  if (dest != kAutoDetectStreams) return InnerLinks()->LinkAdd(dest, link, maxCount);
  const auto client = QueryPtr<IMediaUnitClient>(link);
  // An automatic link must be able to take an agent, because it gets its streams by subscribing
  // here.
  if (!client) return nvbase::NvResult<uint64_t>(make_error_code(NvError::MediaLinkRequired));
  // Handed over before the lock: a client already attached here withdraws its subscriptions from
  // this link, which takes the lock.
  client->SetMediaUnitAgent(std::shared_ptr<IMediaUnitAgent>(shared_from_this(), static_cast<IMediaUnitAgent*>(this)));
  // Taken only for the registration, so that no subscription change searches for the automatic
  // link while it is being added.
  std::unique_lock lock(lock_);
  return InnerLinks()->LinkAdd(dest, link, maxCount);
}

}  // namespace impl

namespace nvlink {

// Builds an empty fan-out link and wraps it; links are added later through the ILinks interface.
// The object must be owned by a shared_ptr, because Query and LinkAdd hand out references made
// from shared_from_this.
MediaLinkResult CreateMultiMedialinkEx(const std::shared_ptr<INode>& props, bool exclusive, MediaUnitsCheck check,
                                       std::shared_ptr<IMediaUnitAgent> upstream, const DeqProps& deq) {
  // CreateMultiLink takes its list by reference and edits it, so a named empty one is needed.
  std::vector<std::pair<uint64_t, std::shared_ptr<ILink>>> none;
  auto link = CreateMultiLink(props, deq, none);
  // As in CreateMedialinkEx, a null link without an error code is reported as Unexpected.
  if (!link.HasValue() || !link.Value()) {
    const std::error_code error = link.Error();
    return MediaLinkResult(error ? error : make_error_code(NvError::Unexpected));
  }
  return MediaLinkResult(std::shared_ptr<IMediaLink>(std::make_shared<impl::MultiMedialinkEx>(
      std::move(link).Value(), exclusive, std::move(check), std::move(upstream))));
}

}  // namespace nvlink

}  // namespace nvkit
