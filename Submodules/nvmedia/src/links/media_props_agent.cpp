// The media unit agent: one entry per published stream with its subscribers, under one reader/
// writer lock; and the input filter check that links' agents are made with.
#include <algorithm>
#include <set>
#include <shared_mutex>

#include "nvkit/base/Enums.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/runtime/Time.h"
#include "src/links/LinkLog.h"
#include "src/links/MediaUnitAgent.h"

namespace nvkit {

namespace impl {

namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/links/media_props_agent";
// The largest size_t is never a valid index. WithCandidate relies on this: an index past the end
// means the candidate is appended.
constexpr size_t kNpos = static_cast<size_t>(-1);

using UnitPtr = std::shared_ptr<const IMediaUnit>;

// Units must not be null here. Two units without a stream uid compare equal, so in the lookups
// they count as the same stream.
std::optional<uint64_t> StreamOf(const UnitPtr& unit) { return unit->UidsGet().stm_uid; }

// The index of the first unit of the stream, or kNpos.
template <class List, class Get>
size_t FindStream(const List& list, const std::optional<uint64_t>& stream, Get unitOf) {
  for (size_t i = 0; i < list.size(); ++i)
    if (StreamOf(unitOf(list[i])) == stream) return i;
  return kNpos;
}

size_t FindInUnits(const MediaUnits& units, const std::optional<uint64_t>& stream) {
  return FindStream(units, stream, [](const UnitPtr& unit) -> const UnitPtr& { return unit; });
}

// Only the lowest bit decides: an answer of 2 accepts, 3 rejects.
bool Rejects(nvmedia::IsSuitableRes answer) { return (static_cast<int32_t>(answer) & 1) != 0; }

// Joins the selected units to the caller's list by stream. With a list of A1 and a selection of A2
// (same stream) and B, kAppend gives A1, A2, B; kReplaceSame gives A2, B; any other mode keeps the
// caller's unit and gives A1, B.
MediaUnits Merged(MediaUnits list, const MediaUnits& selected, MediaUnitsMerge merge) {
  for (const UnitPtr& unit : selected) {
    if (merge == MediaUnitsMerge::kAppend) {
      list.push_back(unit);
      continue;
    }
    const size_t at = FindInUnits(list, StreamOf(unit));
    if (at == kNpos) {
      list.push_back(unit);
    } else if (merge == MediaUnitsMerge::kReplaceSame) {
      list[at] = unit;
    }
  }
  return list;
}

std::string Dump(const MediaUnits& units) { return UnitsDump(units, true); }

}  // namespace

// Holds the published streams and who subscribes to each. Publishing adds or refreshes entries,
// subscribing only marks existing ones, and removing an entry drops its subscribers with it. The
// changing calls rewrite the caller's list: what was dealt with is taken out, and what was refused
// or not found stays in. The change they return lists the units as stored in the entries. Changes
// hold the lock exclusively and reads share it.
class MediaUnitAgent final : public IMediaUnitAgent {
 public:
  MediaUnitAgent(MediaUnitsCheck check, bool exclusive, std::string name)
      : exclusive_(exclusive), check_(std::move(check)), uid_(NextUid()), name_(std::move(name)) {}

  bool IsExclusive() const override { return exclusive_; }
  MediaUnits CheckMediaUnits(MediaUnits& units) const override;
  MediaUnitsChange SetMediaUnits(MediaUnits& units, ModificationType mode) override;
  MediaUnits GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const override;
  MediaUnitsChange SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                         std::optional<uint64_t> subscriber) override;
  MediaUnits GetSubscribedMediaUnits(MediaUnits list, MediaUnitsMerge merge,
                                     std::optional<uint64_t> subscriber) const override;
  MediaUnitState GetMediaUnitState(uint64_t streamUid, std::optional<uint64_t> subscriber) const override;

 private:
  struct Entry {
    UnitPtr unit;
    // A set, so subscribing twice under one uid counts once. In an exclusive agent it never holds
    // more than one uid.
    std::set<uint64_t> subscribers;
  };

  // Takes no lock itself, as with EntryUnits and the helpers ending in an underscore: the caller
  // must hold it. The index is valid only until entries_ changes.
  size_t FindEntry(const std::optional<uint64_t>& stream) const {
    return FindStream(entries_, stream, [](const Entry& entry) -> const UnitPtr& { return entry.unit; });
  }
  MediaUnits EntryUnits() const;
  void Publish_(MediaUnits& units, ModificationType mode, MediaUnitsChange& change);
  void Unsubscribe_(MediaUnits& units, uint64_t subscriber, MediaUnitsChange& change);
  void Subscribe_(MediaUnits& units, ModificationType mode, uint64_t subscriber, MediaUnitsChange& change);
  bool SubscriberAdd(Entry& entry, uint64_t subscriber) const;
  template <class Keep>
  MediaUnits Select(Keep keep) const;

  const bool exclusive_;
  const MediaUnitsCheck check_;
  // Stands in as the subscriber when a subscription call names none.
  const uint64_t uid_;
  // Not recursive: a public method that holds it must not call another that takes it.
  mutable std::shared_mutex lock_;
  std::vector<Entry> entries_;
  const std::string name_;
};

// Splits the list by the check without publishing anything. It reads only constant members, so it
// takes no lock.
MediaUnits MediaUnitAgent::CheckMediaUnits(MediaUnits& units) const {
  // Without a check everything is supported, and the caller's list is left empty, just as when a
  // check accepts all.
  if (!check_) {
    MediaUnits all;
    all.swap(units);
    return all;
  }
  MediaUnits supported;
  MediaUnits rejected;
  for (UnitPtr& unit : units) {
    // Each unit is checked against those accepted before it, so order matters: under a limit of
    // one video stream, the first of two video units is supported and the second rejected.
    if (Rejects(check_(supported, kNpos, unit))) {
      rejected.push_back(std::move(unit));
    } else {
      supported.push_back(std::move(unit));
    }
  }
  units.swap(rejected);
  NVLINK_LOG(6, kSource, "nvkit::impl::MediaUnitAgent::CheckMediaUnits", "(%s) (with pf) Supported:%s Rejected:%s",
             name_, Dump(supported), Dump(units));
  return supported;
}

MediaUnits MediaUnitAgent::EntryUnits() const {
  MediaUnits units;
  units.reserve(entries_.size());
  for (const Entry& entry : entries_) units.push_back(entry.unit);
  return units;
}

MediaUnitsChange MediaUnitAgent::SetMediaUnits(MediaUnits& units, ModificationType mode) {
  // Held during the check callback too, so the check must not call back into this agent.
  std::unique_lock lock(lock_);
  NVLINK_LOG(6, kSource, "nvkit::impl::MediaUnitAgent::SetMediaUnits", "(%s) %s %s ", name_,
             ModificationTypeText(mode), Dump(units));
  MediaUnitsChange change;
  if (mode == ModificationType::kRemoveFromCurrent) {
    MediaUnits kept;
    for (UnitPtr& unit : units) {
      const size_t at = FindEntry(StreamOf(unit));
      if (at == kNpos) {
        kept.push_back(std::move(unit));
        continue;
      }
      // The stored unit is reported, not the caller's, and must be copied before the erase
      // destroys the entry.
      change.removed.push_back(entries_[at].unit);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    units.swap(kept);
  } else {
    Publish_(units, mode, change);
  }
  NVLINK_LOG(6, kSource, "nvkit::impl::MediaUnitAgent::SetMediaUnits", "(%s) %s ADDED:%s REMOVED:%s", name_,
             ModificationTypeText(mode), Dump(change.added), Dump(change.removed));
  return change;
}

// Adds or refreshes entries with the lock already held. Each unit is checked against the set as it
// stands at that moment, including units accepted earlier in the same call.
void MediaUnitAgent::Publish_(MediaUnits& units, ModificationType mode, MediaUnitsChange& change) {
  if (mode == ModificationType::kReplaceCurrent) {
    // Streams not in the new list go before the new units are checked, so the places they free
    // under a limit can be used at once. Entries that stay keep their subscribers.
    std::erase_if(entries_, [&](const Entry& entry) {
      if (FindInUnits(units, StreamOf(entry.unit)) != kNpos) return false;
      change.removed.push_back(entry.unit);
      return true;
    });
  }
  MediaUnits kept;
  for (UnitPtr& unit : units) {
    const size_t at = FindEntry(StreamOf(unit));
    // The index tells the check which entry the unit would replace, so a republished stream is not
    // counted twice. If the check rejects it, the earlier unit stays published.
    if (check_ && Rejects(check_(EntryUnits(), at, unit))) {
      kept.push_back(std::move(unit));
      continue;
    }
    if (at != kNpos) {
      entries_[at].unit = std::move(unit);  // republished: the subscribers stay
    } else {
      // Copied into the change before the move empties the pointer. Refreshed streams are not
      // reported as added.
      change.added.push_back(unit);
      entries_.push_back({std::move(unit), {}});
    }
  }
  units.swap(kept);
}

// In an exclusive agent the first subscriber owns the entry: others get false until it
// unsubscribes. True means the uid is subscribed now, even if it already was.
bool MediaUnitAgent::SubscriberAdd(Entry& entry, uint64_t subscriber) const {
  if (exclusive_ && !entry.subscribers.empty()) return entry.subscribers.count(subscriber) != 0;
  entry.subscribers.insert(subscriber);
  return true;
}

MediaUnitsChange MediaUnitAgent::SubscribeToMediaUnits(MediaUnits& units, ModificationType mode,
                                                       std::optional<uint64_t> subscriber) {
  std::unique_lock lock(lock_);
  // A call without a subscriber acts under the agent's own uid, not for all subscribers.
  const uint64_t who = subscriber.value_or(uid_);
  const char* mark = subscriber ? "" : " (DEF)";
  NVLINK_LOG(6, kSource, "nvkit::impl::MediaUnitAgent::SubscribeToMediaUnits", "(%s) SUB_UID:%zd%s %s %s", name_, who,
             mark, ModificationTypeText(mode), Dump(units));
  MediaUnitsChange change;
  if (mode == ModificationType::kRemoveFromCurrent) {
    Unsubscribe_(units, who, change);
  } else {
    Subscribe_(units, mode, who, change);
  }
  NVLINK_LOG(6, kSource, "nvkit::impl::MediaUnitAgent::SubscribeToMediaUnits", "(%s) SUB_UID:%zd%s %s ADDED:%s REMOVED:%s",
             name_, who, mark, ModificationTypeText(mode), Dump(change.added), Dump(change.removed));
  return change;
}

void MediaUnitAgent::Unsubscribe_(MediaUnits& units, uint64_t subscriber, MediaUnitsChange& change) {
  MediaUnits kept;
  for (UnitPtr& unit : units) {
    const size_t at = FindEntry(StreamOf(unit));
    // The test for a missing entry must come first, since kNpos cannot be used as an index. A unit
    // this uid was not subscribed to stays in the caller's list.
    if (at == kNpos || entries_[at].subscribers.erase(subscriber) == 0) {
      kept.push_back(std::move(unit));
      continue;
    }
    change.removed.push_back(entries_[at].unit);
  }
  units.swap(kept);
}

// Subscribes to published streams only; a unit without an entry, or held by another subscriber in
// an exclusive agent, stays in the caller's list. In replace mode the uid first leaves the streams
// that are not listed, so an empty list just ends all its subscriptions.
void MediaUnitAgent::Subscribe_(MediaUnits& units, ModificationType mode, uint64_t subscriber,
                                MediaUnitsChange& change) {
  if (mode == ModificationType::kReplaceCurrent) {
    for (Entry& entry : entries_) {
      // The entry's key as a present value (0 without a stream uid) against the listed units' own.
      const std::optional<uint64_t> key = StreamOf(entry.unit).value_or(0);
      if (FindInUnits(units, key) != kNpos) continue;
      if (entry.subscribers.erase(subscriber) != 0) change.removed.push_back(entry.unit);
    }
  }
  MediaUnits kept;
  for (UnitPtr& unit : units) {
    const size_t at = FindEntry(StreamOf(unit));
    if (at == kNpos || !SubscriberAdd(entries_[at], subscriber)) {
      kept.push_back(std::move(unit));
      continue;
    }
    // The published unit is reported rather than the caller's, which may be another object for the
    // same stream. Streams the uid already had are listed here as well.
    change.added.push_back(entries_[at].unit);
  }
  units.swap(kept);
}

template <class Keep>
MediaUnits MediaUnitAgent::Select(Keep keep) const {
  // Covers only the copying of pointers; the callers merge the result after the lock is released.
  std::shared_lock lock(lock_);
  MediaUnits selected;
  for (const Entry& entry : entries_)
    if (keep(entry)) selected.push_back(entry.unit);
  return selected;
}

MediaUnits MediaUnitAgent::GetMediaUnits(MediaUnitsKind kind, MediaUnits list, MediaUnitsMerge merge) const {
  // Handled before Select, as the subscribed units need their own filter; with no subscriber
  // given, anyone's subscription counts.
  if (kind == MediaUnitsKind::kSubscribed) return GetSubscribedMediaUnits(std::move(list), merge, {});
  // In an agent that is not exclusive a subscribed stream can still be taken by others, so
  // available means all entries. In an exclusive one only entries without subscribers are left.
  const bool all = kind == MediaUnitsKind::kAll || (kind == MediaUnitsKind::kAvailable && !exclusive_);
  return Merged(std::move(list), Select([all](const Entry& entry) { return all || entry.subscribers.empty(); }), merge);
}

MediaUnits MediaUnitAgent::GetSubscribedMediaUnits(MediaUnits list, MediaUnitsMerge merge,
                                                   std::optional<uint64_t> subscriber) const {
  return Merged(std::move(list), Select([&](const Entry& entry) {
                  // With a subscriber, the entries that uid holds; without one, the entries held
                  // by anybody. This differs from subscribing, where a missing subscriber means
                  // the agent's own uid.
                  return subscriber ? entry.subscribers.count(*subscriber) != 0 : !entry.subscribers.empty();
                }),
                merge);
}

MediaUnitState MediaUnitAgent::GetMediaUnitState(uint64_t streamUid, std::optional<uint64_t> subscriber) const {
  std::shared_lock lock(lock_);
  const size_t at = FindEntry(streamUid);
  // An unpublished stream gives a default state.
  if (at == kNpos) return {};
  const Entry& entry = entries_[at];
  return {subscriber ? entry.subscribers.count(*subscriber) != 0 : !entry.subscribers.empty(), entry.unit};
}

}  // namespace impl

std::unique_ptr<IMediaUnitAgent> CreateMediaUnitAgent(MediaUnitsCheck check, bool exclusive, std::string name) {
  return std::make_unique<impl::MediaUnitAgent>(std::move(check), exclusive, std::move(name));
}

std::shared_ptr<IMediaUnitAgent> MediaUnitAgentOf(const std::shared_ptr<IObject>& object) {
  return QueryPtr<IMediaUnitAgent>(object);
}

namespace {

using UnitPtr = std::shared_ptr<const IMediaUnit>;

// The list's values; an absent key or a node that is no list gives none.
std::vector<NvValue> ListAt(const INode& filter, const char* key) {
  std::vector<NvValue> values;
  const auto list = filter.ValueGetConst(key).value.ToConstNode();
  if (!list) return values;
  list->ValuesForEachConst([&](const NvKey&, const INode::Timed& timed) {
    values.push_back(timed.value);
    return false;  // on to the next
  });
  return values;
}

bool ListHolds(const std::vector<NvValue>& list, uint64_t value) {
  return std::any_of(list.begin(), list.end(), [&](const NvValue& entry) { return NvValue::Equals(entry, NvValue(value)); });
}

// A name matches when all its bits are present in the type: a name worth 6 matches type 7 but not
// type 4. A value of 0 would match anything, so it is skipped.
bool TypesMatch(const std::vector<NvValue>& names, NvObjectType type) {
  const auto bits = static_cast<uint32_t>(type);
  return std::any_of(names.begin(), names.end(), [&](const NvValue& name) {
    const auto value =
        static_cast<uint32_t>(NvEnumReflector::FromText(std::string(name.StringView()), NvObjectType::None));
    return value != 0 && (value & bits) == value;
  });
}

// The units with the candidate in place of (or after) the entry at `index`.
MediaUnits WithCandidate(const MediaUnits& units, size_t index, const UnitPtr& candidate) {
  // Works on a copy, so a candidate that is then refused leaves the caller's units untouched.
  MediaUnits all = units;
  if (index < all.size()) {
    all[index] = candidate;
  } else {
    all.push_back(candidate);
  }
  return all;
}

// A maximum present in the filter that the count goes past.
bool OverMax(const INode& filter, const char* key, uint64_t count) {
  const NvValue max = filter.ValueGetConst(key).value;
  // An absent maximum sets no limit, and reaching it is allowed: with a maximum of 2, a count of 2
  // passes and 3 does not.
  return max.HasValue() && count > max.ToUint64(UINT64_MAX, 0);
}

// Each list that has entries must admit the candidate; an empty or absent list restricts nothing.
// The candidate must have a stream uid, which LinkFilterCheck tests before calling.
bool ListsPass(const INode& filter, const UnitPtr& candidate) {
  const IMediaObject::Uids uids = candidate->UidsGet();
  const auto types = ListAt(filter, "objects_type");
  if (!types.empty() && !TypesMatch(types, candidate->ObjectTypeGet())) return false;
  const auto sources = ListAt(filter, "source_uids");
  // A unit without a source uid is looked up as 0, so it passes only if the list holds 0.
  if (!sources.empty() && !ListHolds(sources, uids.src_uid.value_or(0))) return false;
  const auto streams = ListAt(filter, "stream_uids");
  if (!streams.empty() && !ListHolds(streams, *uids.stm_uid)) return false;
  const auto pids = ListAt(filter, "stream_pids");
  const NvStreamInfo* info = candidate->StreamInfoGet();
  // A unit without stream information or a pid gets 0xFFFFFFFF, so it is refused unless the list
  // names that very value.
  const uint64_t pid = info && info->pid ? *info->pid : 0xFFFFFFFFu;
  if (!pids.empty() && !ListHolds(pids, pid)) return false;
  const auto programs = ListAt(filter, "program_numbers");
  if (programs.empty()) return true;
  const auto own = candidate->ProgramsGet();
  // One listed program is enough. A unit that belongs to no program fails once the filter names
  // any.
  return std::any_of(own.begin(), own.end(), [&](const NvProgram& p) { return ListHolds(programs, p.program_num); });
}

// Counts over the whole set as it would be with the candidate in. Programs go into a set, so two
// streams of program 1 count as one program but two streams.
bool MaximaPass(const INode& filter, const MediaUnits& all) {
  std::set<uint32_t> programs;
  uint64_t video = 0, audio = 0, subtitles = 0;
  for (const UnitPtr& unit : all) {
    for (const NvProgram& program : unit->ProgramsGet()) programs.insert(program.program_num);
    const auto type = static_cast<uint32_t>(unit->ObjectTypeGet());
    // Each comparison adds 0 or 1. The tests are independent, so a type with several of these bits
    // counts under each.
    video += (type & static_cast<uint32_t>(NvObjectType::Video)) != 0;
    audio += (type & static_cast<uint32_t>(NvObjectType::Audio)) != 0;
    subtitles += (type & static_cast<uint32_t>(NvObjectType::Subtitle)) != 0;
  }
  return !OverMax(filter, "max_programs", programs.size()) && !OverMax(filter, "max_streams", all.size()) &&
         !OverMax(filter, "max_video", video) && !OverMax(filter, "max_audio", audio) &&
         !OverMax(filter, "max_subtitles", subtitles);
}

}  // namespace

// Decides whether the candidate may join the units, or replace the one at the index. With
// max_video at 1 and one video unit present, a second video unit at kNpos makes the count 2 and
// fails, while a new version of the first at index 0 keeps it at 1 and passes.
bool LinkFilterCheck(const std::shared_ptr<const INode>& filter, const MediaUnits& units, size_t index,
                     const std::shared_ptr<const IMediaUnit>& candidate) {
  if (!filter || !candidate) return true;
  // ListsPass reads the stream uid without testing it, so this refusal must come first.
  if (!candidate->UidsGet().stm_uid) return false;
  return ListsPass(*filter, candidate) && MaximaPass(*filter, WithCandidate(units, index, candidate));
}

}  // namespace nvkit
