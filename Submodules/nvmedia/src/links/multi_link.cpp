// The fan-out link: each unit put into it goes to the running links registered for its destination
// and for all destinations, within one shared budget of waiting for room.
#include <cmath>

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/Clock.h"
#include "src/links/LinkBase.h"
#include "src/links/LinksImpl.h"

namespace nvkit {

namespace impl {

namespace {

constexpr int64_t kTicksPerMs = 10000;

}  // namespace

// Keeps its links in links_ and passes on to them what is done to it. Its own state gates the
// rest: Put works only while running, Start and Stop carry the links along, and a link added while
// running is started at once. Loops go over the list of active links returned by links_.
class MultiLink final : public LinkBase, public ILinks {
 public:
  MultiLink(std::shared_ptr<INode> props, const DeqProps& deq) : LinkBase(std::move(props), deq) {}
  ~MultiLink() override { Stop(false, true); }

  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<ILinks>) return std::shared_ptr<ILinks>(shared_from_this(), static_cast<ILinks*>(this));
    return LinkBase::Query(iid);
  }
  std::any QueryConst(uint64_t iid) const override {
    if (iid == InterfaceId<const ILinks>)
      return std::shared_ptr<const ILinks>(shared_from_this(), static_cast<const ILinks*>(this));
    return LinkBase::QueryConst(iid);
  }

  bool Start() override;
  nvbase::NvResult<size_t> Put(const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t> dest,
                               const std::optional<DeqProps>& over) override;
  size_t Flush(std::optional<uint64_t> mark) override;
  void Stop(bool flush, bool wait) override;
  void Close(bool flush, bool wait) override {
    Stop(flush, wait);
    // Start changes state only from kStopped, so a closed link does not run again.
    StateExchange(LinkState::kExpired);
  }

  nvbase::NvResult<uint64_t> LinkAdd(uint64_t dest, const std::shared_ptr<ILink>& link,
                                     std::optional<size_t> maxCount) override;
  size_t LinksCount(std::optional<uint64_t> dest) const override { return links_.LinksCount(dest); }
  std::vector<std::shared_ptr<const ILink>> LinksGet(std::optional<uint64_t> dest) const override {
    return links_.LinksGet(dest);
  }
  std::vector<std::shared_ptr<ILink>> LinksGetActive(std::optional<uint64_t> dest) override {
    return links_.LinksGetActive(dest);
  }
  // Looked up under every key, whatever the destination.
  LinkWithKeys LinkFind(uint64_t uid, std::optional<uint64_t>) const override { return links_.LinkFind(uid, {}); }
  std::vector<std::shared_ptr<ILink>> LinksRemove(std::optional<uint64_t> dest, bool allExcept) override {
    return links_.LinksRemove(dest, allExcept);
  }
  LinkWithKeys LinkRemove(uint64_t uid, std::optional<uint64_t> dest) override { return links_.LinkRemove(uid, dest); }

 private:
  static int64_t SteadyNow() { return SyncGeneratorStd().TimeGet(); }
  // Whole milliseconds to the deadline, to the nearest, never below 0.
  static uint32_t MsLeft(int64_t deadline) {
    // With 25000 ticks left the result is 2.5, rounded to 3 ms; with 4000 it is 0. A deadline
    // already past gives a negative number and so 0, and huge values are capped to fit the return
    // type.
    const double left = std::round(static_cast<double>(deadline - SteadyNow()) / kTicksPerMs);
    return left <= 0 ? 0u : static_cast<uint32_t>(std::min<double>(left, UINT32_MAX));
  }
  void StopEach(bool flush, bool wait) {
    for (const auto& link : links_.LinksGetActive({})) link->Stop(flush, wait);
  }

  LinksImpl links_;
};

// Succeeds if at least one running link took the unit, with the highest count any of them
// returned: results of 3, an error and 5 give 5. Errors of single links are not passed on.
nvbase::NvResult<size_t> MultiLink::Put(const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t> dest,
                                        const std::optional<DeqProps>& over) {
  if (StateGet() != LinkState::kRunning) return nvbase::NvResult<size_t>(make_error_code(NvError::NotRunning));
  DeqProps limits = DeqProps::Merge(*DeqPropsGet(), over);
  // One deadline for the whole call, so several full links cannot add up their waits. With a 50 ms
  // wait, if the first link uses 20 ms the second gets 30. The merged limits must contain a wait,
  // as it is read without a test.
  const int64_t deadline = SteadyNow() + static_cast<int64_t>(*limits.wait_for_free_msec) * kTicksPerMs;
  int32_t best = -1;
  std::vector<uint64_t> closed;
  for (const auto& link : links_.LinksGetActive(dest)) {
    const LinkState state = link->StatusGet().state;
    if (state == LinkState::kExpired) {
      // Expired links are only noted here and unregistered after the loop; links in other states
      // that are not running are skipped but stay registered.
      closed.push_back(link->Uid());
      continue;
    }
    if (state != LinkState::kRunning) continue;
    limits.wait_for_free_msec = MsLeft(deadline);
    const auto put = link->Put(unit, dest, limits);
    if (put.HasValue()) best = std::max(best, static_cast<int32_t>(put.Value()));
  }
  for (const uint64_t uid : closed) links_.LinkRemove(uid, {});
  // No link took it: an error without a code.
  if (best < 0) return nvbase::NvResult<size_t>(std::error_code());
  return static_cast<size_t>(best);
}

bool MultiLink::Start() {
  // Only the call that moves the state from stopped to running starts the links; in other states
  // nothing is done.
  if (!StateChange(LinkState::kStopped, LinkState::kRunning)) return true;
  const auto links = links_.LinksGetActive({});
  // All links are first stopped with waiting, so each one starts afresh even if it was running
  // before it was added.
  for (const auto& link : links) link->Stop(false, true);
  for (const auto& link : links) link->Start();
  return true;
}

void MultiLink::Stop(bool flush, bool wait) {
  if (StateChange(LinkState::kRunning, LinkState::kStopping)) {
    const auto links = links_.LinksGetActive({});
    // The first round asks all links to stop without waiting, so they wind down side by side; the
    // second waits for each. Waiting in the first round would make the times add up.
    for (const auto& link : links) link->Stop(flush, false);
    if (wait) {
      for (const auto& link : links) link->Stop(false, true);
    }
    StateSet(LinkState::kStopped);
    return;
  }
  // Another call has already stopped the links or is doing so; a caller that wants to wait still
  // waits for each link.
  if (wait) StopEach(flush, true);
}

size_t MultiLink::Flush(std::optional<uint64_t> mark) {
  size_t dropped = 0;
  // The mark serves twice: it selects the links by destination and is then passed to each of them.
  for (const auto& link : links_.LinksGetActive(mark)) dropped += link->Flush(mark);
  return dropped;
}

nvbase::NvResult<uint64_t> MultiLink::LinkAdd(uint64_t dest, const std::shared_ptr<ILink>& link,
                                              std::optional<size_t> maxCount) {
  if (!link) return nvbase::NvResult<uint64_t>(make_error_code(NvError::NullPointer));
  auto added = links_.LinkAdd(dest, link, maxCount);
  if (!added.HasValue()) return added;
  // The link is registered before it is started, and a failed start takes it out again, so a
  // caller that gets an error has nothing to undo.
  if (StateGet() == LinkState::kRunning && !link->Start()) {
    links_.LinkRemove(link->Uid(), {});
    return nvbase::NvResult<uint64_t>(make_error_code(NvError::StartError));
  }
  return added;
}

}  // namespace impl

namespace nvlink {

LinkResult CreateMultiLink(const std::shared_ptr<INode>& props, const DeqProps& deq,
                           std::vector<std::pair<uint64_t, std::shared_ptr<ILink>>>& links) {
  const auto multi = std::make_shared<impl::MultiLink>(props, deq);
  // Pairs that were added are erased, so afterwards the caller's vector holds just the refused
  // ones. A null link is among those, as LinkAdd returns an error for it.
  std::erase_if(links, [&](const std::pair<uint64_t, std::shared_ptr<ILink>>& pair) {
    return multi->LinkAdd(pair.first, pair.second, {}).HasValue();
  });
  return LinkResult(std::shared_ptr<ILink>(multi));
}

}  // namespace nvlink

}  // namespace nvkit
