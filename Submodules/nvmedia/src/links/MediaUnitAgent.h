// Media unit agents: the bookkeeping through which a link's producer publishes the streams it can
// deliver (one unit per stream) and consumers subscribe to single streams under a subscriber uid.
// An agent only stores and answers: every change returns what it added and removed, and the caller
// acts on that. Media links are links that are also agents; their clients are given the agent to
// which they report their subscriptions.
// Other pieces' names: AgentFlagGet is IsExclusive, MediaUnitsGet is GetMediaUnits,
// SubscribedUnitsGet is GetSubscribedMediaUnits, SubscriptionGet is GetMediaUnitState, AgentSet is
// SetMediaUnitAgent, MediaUnitIsSuitable is LinkFilterCheck.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/handlers/base/MediaHandler.h"
#include "src/links/Link.h"

namespace nvkit {

namespace nvmedia {
// Only the lowest bit is tested: set rejects the unit.
enum class IsSuitableRes : int32_t { kNotSuitable = 1, kSuitable = 2 };
}  // namespace nvmedia

using MediaUnits = StreamUnits;

enum class MediaUnitsKind : int32_t { kAll = 0, kAvailable = 1, kNotSubscribed = 2, kSubscribed = 3 };
// How a result joins the caller's list; other values act as kAddMissing.
enum class MediaUnitsMerge : int32_t { kAppend = 0, kReplaceSame = 1, kAddMissing = 2 };

// (units the candidate would join, index there of the unit of its stream or npos, candidate).
using MediaUnitsCheck = std::function<nvmedia::IsSuitableRes(const MediaUnits& others, size_t index,
                                                             const std::shared_ptr<const IMediaUnit>& unit)>;

struct MediaUnitsChange {
  MediaUnits added;
  MediaUnits removed;
};

struct MediaUnitState {
  bool subscribed = false;
  std::shared_ptr<const IMediaUnit> unit;  // empty for an unknown stream
};

class IMediaUnitAgent {
 public:
  virtual ~IMediaUnitAgent() = default;
  virtual bool IsExclusive() const = 0;
  // The units the check accepts; `units` keeps the rejected ones.
  virtual MediaUnits CheckMediaUnits(MediaUnits& units) const = 0;
  // Changes the published list; `units` keeps what was not taken.
  virtual MediaUnitsChange SetMediaUnits(MediaUnits& units, ModificationType mode) = 0;
  virtual MediaUnits GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const = 0;
  // Changes one subscriber's subscriptions (the agent's own uid without one); `units` keeps what
  // was not taken.
  virtual MediaUnitsChange SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                                 std::optional<uint64_t> subscriber = {}) = 0;
  // The units with a subscriber (or this subscriber) merged into the list.
  virtual MediaUnits GetSubscribedMediaUnits(MediaUnits list, MediaUnitsMerge merge,
                                             std::optional<uint64_t> subscriber = {}) const = 0;
  virtual MediaUnitState GetMediaUnitState(uint64_t streamUid, std::optional<uint64_t> subscriber = {}) const = 0;

  bool AgentFlagGet() const { return IsExclusive(); }
  MediaUnits MediaUnitsGet(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const {
    return GetMediaUnits(kind, std::move(list), merge);
  }
  MediaUnits SubscribedUnitsGet(MediaUnits list, MediaUnitsMerge merge, std::optional<uint64_t> subscriber = {}) const {
    return GetSubscribedMediaUnits(std::move(list), merge, subscriber);
  }
  MediaUnitState SubscriptionGet(uint64_t streamUid, std::optional<uint64_t> subscriber = {}) const {
    return GetMediaUnitState(streamUid, subscriber);
  }
};

// A media link's face towards the agent it reports its subscriptions to (held weakly).
class IMediaUnitClient {
 public:
  virtual ~IMediaUnitClient() = default;
  // The agent it had before (empty when none or gone); its subscriptions there are dropped.
  virtual std::shared_ptr<IMediaUnitAgent> SetMediaUnitAgent(std::shared_ptr<IMediaUnitAgent> agent) = 0;
  std::shared_ptr<IMediaUnitAgent> AgentSet(std::shared_ptr<IMediaUnitAgent> agent) {
    return SetMediaUnitAgent(std::move(agent));
  }
};

class IMediaLink : public ILink, public IMediaUnitAgent {};

// A new agent; its own uid (from NextUid) is the subscriber when callers name none.
std::unique_ptr<IMediaUnitAgent> CreateMediaUnitAgent(MediaUnitsCheck check, bool exclusive, std::string name);

// The object's IMediaUnitAgent, or null.
std::shared_ptr<IMediaUnitAgent> MediaUnitAgentOf(const std::shared_ptr<IObject>& object);

// Whether an input filter takes the candidate into the units already taken (the candidate counts
// in every total, in place of the entry at `index` or added when `index` is past the end): the
// object types, source uids, stream uids, PIDs and program numbers it lists, and its maxima of
// streams, video, audio, subtitle streams and programs. No filter or no candidate: accepted.
bool LinkFilterCheck(const std::shared_ptr<const INode>& filter, const MediaUnits& units, size_t index,
                     const std::shared_ptr<const IMediaUnit>& candidate);

// Takes out of the list, from `start` on, the first object of that stream uid (both absent counts
// as equal) and returns it; null when none.
template <class P>
P TakeByUid(std::vector<P>& list, std::optional<uint64_t> uid, size_t start = 0) {
  for (size_t i = start; i < list.size(); ++i) {
    if (!list[i] || list[i]->UidsGet().stm_uid != uid) continue;
    P taken = std::move(list[i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    return taken;
  }
  return P();
}

}  // namespace nvkit
