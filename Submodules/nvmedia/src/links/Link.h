// A link carries media units from the output of one pipeline unit to a consumer: the producer puts
// a unit, the link queues it and hands it to its data callback on a scheduler task (or at once in
// the producer's thread). This header holds the link interface with its records, the queue limits,
// the collection of links keyed by destination, the makers of the links library and the small link
// helpers other pieces call.
// Other pieces' names: LinkProps is DeqProps (its overflow action is on_full), DetailsGet is
// PropsGet, LinkGet is LinkFind, the mutable LinksGet is LinksGetActive, LinkQueueSettingsFromNode/
// ToNode are DeqPropsFromNode/ToNode, LinkOriginUid is LinkClonedFromUid.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/base/Object.h"
#include "nvkit/runtime/Scheduler.h"

namespace nvkit {

class IMediaObject;
class IMediaInput;
class INode;

enum class LinkState : int32_t { kDisabled = 0, kStopped = 1, kRunning = 2, kStopping = 3, kExpired = 4 };

struct LinkStatus {
  LinkState state = LinkState::kStopped;
  size_t queued = 0;
};

// What a put does when the queue is still full after its wait.
enum class DeqFullAction : int32_t { kFail = 0, kDropFront = 1, kDropBack = 2 };

// Queue limits; a link's own record has every field present.
struct DeqProps {
  static constexpr uint64_t kMinDefault = 0;
  static constexpr size_t kMaxDefault = 16;
  static constexpr uint32_t kWaitForever = UINT32_MAX;

  std::optional<uint64_t> min_deq_size;        // the task is woken only while more are queued
  std::optional<size_t> max_deq_size;          // queue bound; 0 delivers in the producer's thread
  std::optional<uint32_t> wait_for_free_msec;  // how long a put waits for room; 0 does not wait
  std::optional<DeqFullAction> on_full;

  // The fields of `over` that are present, the base's for the others.
  static DeqProps Merge(const DeqProps& base, const std::optional<DeqProps>& over);
  // Every absent field takes its default.
  static DeqProps Complete(const DeqProps& props);
};
using LinkProps = DeqProps;

// How a list of units changes a current set (unit agents, subscriptions).
enum class ModificationType : int32_t { kReplaceCurrent = 0, kAddToCurrent = 1, kRemoveFromCurrent = 2 };
// "kReplaceCurrent", "kAddToCurrent", "kRemoveFromCurrent", else "ModificationType::<n>".
std::string ModificationTypeText(ModificationType type);

class ILink : public IObject {
 public:
  // What a link tells its data callback with every delivery; valid for the call.
  struct Info {
    IScheduler::TaskInfo task;  // the delivering task; uid 0 and no due time in the producer's thread
    uint64_t link_uid = 0;
    std::shared_ptr<INode> props;
    size_t deq_rest = 0;   // units still queued after this one
    uint64_t dropped = 0;  // units refused or dropped by the queue bound since the link was made
    bool repeated = false; // the last delivered unit again, the queue being empty
  };
  // The data callback's answer; no answer at all expires the link.
  struct OnDataRes {
    std::optional<int64_t> next_time;  // absolute time on the task's clock of the next call
    bool repeat = false;               // the unit goes back to the front of the queue
    std::optional<ModificationType> subscribe;  // for media links: (un)subscribe the unit's stream
  };
  // (info, unit or null for a flush mark, destination).
  using DataCallback = std::function<std::optional<OnDataRes>(const Info*, const std::shared_ptr<const IMediaObject>&,
                                                              std::optional<uint64_t>)>;

  uint64_t Uid() const { return UidGet(); }
  virtual const DeqProps* DeqPropsGet() const = 0;
  // The link's property node (never null).
  virtual const std::shared_ptr<INode>& PropsGet() const = 0;
  const std::shared_ptr<INode>& DetailsGet() const { return PropsGet(); }
  virtual LinkStatus StatusGet() const = 0;
  // 100-ns units since the last put or delivery.
  virtual int64_t IdleTime() const = 0;
  virtual bool Start() = 0;
  // Queues the unit (null: a flush mark); the number of queued units after the put.
  virtual nvbase::NvResult<size_t> Put(const std::shared_ptr<const IMediaObject>& unit,
                                       std::optional<uint64_t> dest = {}, const std::optional<DeqProps>& over = {}) = 0;
  // Drops the queued units and queues a flush mark; the number dropped.
  virtual size_t Flush(std::optional<uint64_t> mark = {}) = 0;
  virtual void Stop(bool flush, bool wait) = 0;
  // Stop, then expired for good.
  virtual void Close(bool flush, bool wait) = 0;
  virtual nvbase::NvResult<std::shared_ptr<ILink>> Clone(const DeqProps& over = {},
                                                         const std::shared_ptr<INode>& props = {},
                                                         IWorker::SPtr worker = {}) = 0;
};

// A collection of links keyed by destination.
class ILinks {
 public:
  // Stream-information units go to the links under this key; links under the last take every unit.
  static constexpr uint64_t kAutoDetectStreams = 1;
  static constexpr uint64_t kAllDestinations = UINT64_MAX;

  struct LinkWithKeys {
    std::shared_ptr<ILink> link;  // empty when nothing matched
    std::vector<uint64_t> keys;
  };

  virtual ~ILinks() = default;
  // The link's uid; NullPointer, AlreadyExists, CloneAlreadyExist, MaxCountExceeded (0 counts as 1).
  virtual nvbase::NvResult<uint64_t> LinkAdd(uint64_t dest, const std::shared_ptr<ILink>& link,
                                             std::optional<size_t> maxCount = {}) = 0;
  // The entries under the key (all entries without one).
  virtual size_t LinksCount(std::optional<uint64_t> dest = {}) const = 0;
  // The links under the key followed by those under kAllDestinations; every entry without a key.
  virtual std::vector<std::shared_ptr<const ILink>> LinksGet(std::optional<uint64_t> dest = {}) const = 0;
  // The same, after every expired link has left the collection.
  virtual std::vector<std::shared_ptr<ILink>> LinksGetActive(std::optional<uint64_t> dest = {}) = 0;
  virtual LinkWithKeys LinkFind(uint64_t uid, std::optional<uint64_t> dest = {}) const = 0;
  LinkWithKeys LinkGet(uint64_t uid, std::optional<uint64_t> dest = {}) const { return LinkFind(uid, dest); }
  // The entries under the key (all without one); with allExcept those under every other key. Each
  // removed link once.
  virtual std::vector<std::shared_ptr<ILink>> LinksRemove(std::optional<uint64_t> dest, bool allExcept) = 0;
  // The link's entries under the key, or under every key.
  virtual LinkWithKeys LinkRemove(uint64_t uid, std::optional<uint64_t> dest = {}) = 0;
};

namespace nvlink {

// Links are owned through shared pointers. A running link's task holds it while it delivers, so a
// link let go meanwhile goes when that delivery ends, on the task's thread; Stop with a wait
// returns only once the task has let go of it.
using LinkResult = nvbase::NvResult<std::shared_ptr<ILink>>;

// A queued link over the callback (disabled without one), stopped; an empty scheduler is the
// process-wide one.
LinkResult CreateActiveLink(ILink::DataCallback callback, const std::shared_ptr<INode>& props, const DeqProps& deq,
                            IWorker::SPtr worker = {}, IScheduler::SPtr scheduler = {});
// A queued link that hands each unit to the target's MediaPut, trying again 10 ms later while it
// answers Repeat or "try again"; it expires when the target is gone. InvalidArgument without a target.
LinkResult CreateActiveLinkTo(std::weak_ptr<IMediaInput> target, const std::shared_ptr<INode>& props,
                              const DeqProps& deq, IWorker::SPtr worker = {}, IScheduler::SPtr scheduler = {});
// Whether a consumer's answer asks for the unit again later: Repeat, or FFmpeg's "try again".
bool AsksToRepeat(const std::error_code& answer);
// A fan-out link over a collection of links (its ILinks face); the pairs it took leave the list.
LinkResult CreateMultiLink(const std::shared_ptr<INode>& props, const DeqProps& deq,
                           std::vector<std::pair<uint64_t, std::shared_ptr<ILink>>>& links);

}  // namespace nvlink

// An active link that hands each unit put into it to the callback and keeps `owner` alive as long
// as the link; `name` is the link's property node, whose link limits ("min_deq_size",
// "max_deq_size", "wait_for_free_msec") are read from `props`. Fails only for lack of memory.
nvbase::NvResult<std::shared_ptr<ILink>> ActiveLinkCreate(ILink::DataCallback callback,
                                                          const std::shared_ptr<INode>& name, const ILink::Info& info,
                                                          const std::shared_ptr<INode>& props,
                                                          std::shared_ptr<void> owner);

// "min_deq_size", "max_deq_size" and "wait_for_free_msec" of the node, each when it holds a number
// (or a numeric text); on_full is never read.
DeqProps DeqPropsFromNode(const std::shared_ptr<const INode>& node);
// The present limits written as unsigned numbers into `node`, or a new map node "link_props".
std::shared_ptr<INode> DeqPropsToNode(const DeqProps& props, std::shared_ptr<INode> node = {});
// A link's bound and wait under "link_props".
std::shared_ptr<INode> DeqPropsToNode(const ILink& link);
// The link's "cloned_from_uid", else its uid; 0 for no link.
uint64_t LinkClonedFromUid(const ILink* link);
inline uint64_t LinkOriginUid(const ILink* link) { return LinkClonedFromUid(link); }
// Both links given and of one origin (a link and its clones).
bool IsSameLinkOrigin(const ILink* a, const ILink* b);
// The name of the link's property node, or "null_details".
std::string LinkName(const ILink* link);

}  // namespace nvkit
