// MediaPlaylist: the entry vector with its starts, fixed entries, breaks that split the running
// entry and the re-joining of split parts, under one reader/writer lock; and the node and text forms
// of the playlist's records.
#include "src/complex/playlist/media_playlist.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"

namespace nvkit {
namespace {

// How long the media plays: its out point (or duration) less its in point.
double PlayLength(const Media& media) { return media.out.value_or(media.duration) - media.in.value_or(0); }

bool IsFixed(const PlaylistItem& item) { return item.fixed_pos_sec.has_value(); }
bool HasFlag(const PlaylistItem& item, uint32_t flag) { return (item.flags & flag) != 0; }

template <class T>
nvbase::NvResult<T> Fail(NvError error) {
  return nvbase::NvResult<T>(make_error_code(error));
}

// A failure passed on; Unexpected when it carries no code.
template <class T, class U>
nvbase::NvResult<T> FailWith(nvbase::NvResult<U>& failed) {
  if (!failed.Error()) return Fail<T>(NvError::Unexpected);
  return failed.template ErrorPass<T>();
}

}  // namespace
}  // namespace nvkit

namespace nvkit::impl {

// The starts are cached in the entries, so a change to order, length or fixed time must be
// followed by Reflow_ from the first index it touches. The helpers whose names end in an
// underscore take no lock themselves: public methods lock first, change and reflow, read the
// result, unlock, and only then notify.
class MediaPlaylist final : public IPlaylist {
 public:
  MediaPlaylist(Notification notification, std::shared_ptr<INode> props)
      : notification_(std::move(notification)), props_(std::move(props)) {}

  nvbase::NvResult<PlaylistItemInfo> PlaylistItemAdd(PlaylistItem& item, std::optional<double> position) override;
  nvbase::NvResult<ItemPosition> PlaylistItemPlace(uint64_t uid, std::optional<uint32_t> flags,
                                                   std::optional<double> position, std::optional<bool> fixed) override;
  nvbase::NvResult<PlaylistItemInfo> PlaylistItemMediaSet(
      uint64_t uid, const std::optional<Media>& media, const std::optional<std::shared_ptr<INode>>& playProps) override;
  nvbase::NvResult<PlaylistItem> PlaylistItemRemove(uint64_t uid) override;
  nvbase::NvResult<PlaylistItemInfo> PlaylistItemGet(uint64_t uid) const override;
  nvbase::NvResult<PlaylistItemInfo> PlaylistItemAt(double time) const override;
  std::vector<PlaylistItemInfo> PlaylistItemsGet(std::optional<double> from, std::optional<double> to) const override;
  nvbase::NvResult<PlaylistItem> BackgroundSet(const Media& media, std::shared_ptr<INode> playProps) override;
  std::optional<PlaylistItem> BackgroundGet() const override;
  std::pair<double, size_t> PlaylistDurationGet() const override;
  std::shared_ptr<INode> PlaylistPropsGet() const override { return props_; }

 private:
  static constexpr size_t npos = std::numeric_limits<size_t>::max();

  // Only the start is stored; the end comes from End_, so a changed in or out point shows at once
  // while the starts behind it stay stale until Reflow_.
  struct Entry {
    double start = 0;
    PlaylistItem item;
  };
  // The index is where the splitting item has to go. An empty remainder means nothing was cut and
  // the item simply goes in front of or behind the entry.
  struct Split {
    size_t index = 0;
    std::optional<PlaylistItem> remainder;
  };
  // An index equal to the entry count means that no fixed entry lies ahead; the time is then the
  // largest double.
  struct FixedMark {
    double time = 0;
    size_t index = 0;
  };

  double End_(size_t i) const;
  // The background reports entries_.size() and a missing uid reports npos, so <= covers both the
  // entries and the background. With < the background's uid could be given out twice.
  bool UidTaken_(uint64_t uid) const { return IndexOfUidOrBackground_(uid) <= entries_.size(); }
  void Notify_(size_t index) const {
    if (notification_) notification_(index);
  }

  size_t IndexAtTime_(double x) const;
  size_t IndexOfUid_(uint64_t uid) const;
  size_t IndexOfUidOrBackground_(uint64_t uid) const;
  static std::error_code ValidateMedia_(const Media& media);
  size_t InsertEntry_(size_t index, PlaylistItem item, std::optional<double> start);
  Split SplitEntry_(size_t n, double x, bool pin);
  size_t InsertSplitting_(size_t n, double x, PlaylistItem item);
  bool FixedAt_(size_t n, double x) const;
  nvbase::NvResult<size_t> PlaceItem_(PlaylistItem item, std::optional<double> position);
  FixedMark NextFixedEntry_(size_t from) const;
  void Reflow_(size_t from);
  Entry TakeEntry_(size_t n);
  bool JoinSplitParts_(size_t n);
  std::vector<Entry> TakeFixedEntries_(size_t from);
  PlaylistItemInfo ItemPositionAt_(size_t n) const;

  // Mutable so that the const getters can take it shared.
  mutable std::shared_mutex lock_;
  std::vector<Entry> entries_;
  std::optional<PlaylistItem> background_;
  // The callback and the props pointer never change after construction, which is why they are read
  // without the lock.
  const Notification notification_;
  const std::shared_ptr<INode> props_;
};


// The natural end, not cut by a following entry that starts earlier. An entry at 10 with in 2 and
// out 7 ends at 15, even if the next one starts at 12.
double MediaPlaylist::End_(size_t i) const { return entries_[i].start + PlayLength(entries_[i].item); }

// Finds the first entry that ends after x and whose successor starts after x. Where entries
// overlap the later one wins: with 0-10 followed by 8-20, time 9 gives the second. In a gap the
// result is the entry behind the gap, so its start can lie after x and callers that care must
// compare. From the last end on the result is npos.
size_t MediaPlaylist::IndexAtTime_(double x) const {
  for (size_t n = 0; n < entries_.size(); ++n) {
    if (End_(n) > x && (n + 1 == entries_.size() || entries_[n + 1].start > x)) return n;
  }
  return npos;
}

size_t MediaPlaylist::IndexOfUid_(uint64_t uid) const {
  for (size_t n = 0; n < entries_.size(); ++n) {
    if (entries_[n].item.reserved == uid) return n;
  }
  return npos;
}

// The value for the background is entries_.size(), a marker and not an index into entries_.
// Callers that need a real entry use IndexOfUid_, which does not see the background.
size_t MediaPlaylist::IndexOfUidOrBackground_(uint64_t uid) const {
  if (background_ && background_->reserved == uid) return entries_.size();
  return IndexOfUid_(uid);
}

std::error_code MediaPlaylist::ValidateMedia_(const Media& media) {
  if (media.url.empty()) return make_error_code(NvError::OpenUrlMissed);
  // Written as negated comparisons so that a NaN is refused like 0. One positive value is enough:
  // no out with duration 30 passes, as does out 12 with duration 0.
  if (!(media.out.value_or(0) > 0) && !(media.duration > 0)) return make_error_code(NvError::DurationOrOutRequired);
  return {};
}

// An index past the end, npos included, appends. Without a start the entry begins at the natural
// end of the one before it, or at 0 when it is first. The entries behind keep their old starts, so
// the caller has to reflow.
size_t MediaPlaylist::InsertEntry_(size_t index, PlaylistItem item, std::optional<double> start) {
  const size_t k = std::min(index, entries_.size());
  const double at = start ? *start : k > 0 ? End_(k - 1) : 0.0;
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(k), Entry{at, std::move(item)});
  return k;
}

// Splits entry n at playlist time x unless x lies within 10 ms of either end.
MediaPlaylist::Split MediaPlaylist::SplitEntry_(size_t n, double x, bool pin) {
  constexpr double kMargin = 0.01;
  PlaylistItem& item = entries_[n].item;
  const double d = x - entries_[n].start;
  // Also taken when x lies in the gap before the entry, where d is negative: the new item then
  // goes in front of it uncut.
  if (d <= kMargin) return {n, std::nullopt};
  if (d + kMargin >= PlayLength(item)) return {n + 1, std::nullopt};
  // An id that is already there is kept, so an entry cut twice yields three parts with one common
  // id, and JoinSplitParts_ can put them together again in steps.
  if (!item.split_uid) item.split_uid = item.reserved;
  // Copied before the out point changes, so the remainder keeps the original out. With in unset,
  // duration 20 and d = 5, the first part gets out 5 and the remainder in 5 with no out, which
  // leaves it 15 s to play.
  PlaylistItem remainder = item;
  remainder.in = item.in.value_or(0) + d;
  // Both parts stay reachable by uid: the first keeps the old one, the remainder needs its own.
  remainder.reserved = NextUid();
  // Only the first part stays anchored. A remainder with the same fixed time would be pulled back
  // to the start of the first part instead of following the inserted item.
  remainder.fixed_pos_sec.reset();
  if (pin) remainder.flags |= PlaylistItem::kPin;
  item.out = item.in.value_or(0) + d;
  return {n + 1, std::move(remainder)};
}

size_t MediaPlaylist::InsertSplitting_(size_t n, double x, PlaylistItem item) {
  // The pin flag is read here because the next statement moves the item away.
  Split split = SplitEntry_(n, x, HasFlag(item, PlaylistItem::kPin));
  InsertEntry_(split.index, std::move(item), x);
  // No start is given, so the remainder begins where the inserted item ends. The returned index is
  // that of the inserted item, not of the remainder.
  if (split.remainder) InsertEntry_(split.index + 1, std::move(*split.remainder), std::nullopt);
  return split.index;
}

// An exact comparison, meant for times copied from a fixed position rather than computed ones. The
// bounds check also makes npos a plain false.
bool MediaPlaylist::FixedAt_(size_t n, double x) const {
  return n < entries_.size() && IsFixed(entries_[n].item) && entries_[n].start == x;
}

// Puts the item into the vector and returns its index, leaving the starts behind it to Reflow_.
// Each refusal comes before the first change to entries_, so a failure here leaves the vector as
// it was found.
nvbase::NvResult<size_t> MediaPlaylist::PlaceItem_(PlaylistItem item, std::optional<double> position) {
  // An explicit position wins over the item's own fixed time, and a fixed item is anchored anew at
  // it.
  const std::optional<double> p = position ? position : item.fixed_pos_sec;
  if (IsFixed(item) && position) item.fixed_pos_sec = position;
  const bool isBreak = HasFlag(item, PlaylistItem::kBreak);
  if (!p) {
    if (isBreak) return Fail<size_t>(NvError::PositionRequired);
    return InsertEntry_(npos, std::move(item), std::nullopt);
  }
  const double x = std::max(*p, 0.0);
  size_t n = IndexAtTime_(x);
  // A break at a time past the last end has nothing to split and is handled below like another
  // item.
  if (isBreak && n != npos) {
    if (FixedAt_(n, x)) return Fail<size_t>(NvError::PositionTaken);
    return InsertSplitting_(n, x, std::move(item));
  }
  if (IsFixed(item)) {
    if (FixedAt_(n, x)) return Fail<size_t>(NvError::PositionTaken);
    // The entry running at x stays in front and is cut short by the fixed one, not split: with an
    // entry 0-10 and a fixed item at 4, the item goes to index 1 and starts at 4. If the found
    // entry only begins at or after x, the item goes in front of it.
    if (n != npos && x > entries_[n].start) ++n;
    return InsertEntry_(n, std::move(item), x);
  }
  // A plain item does not start at x but takes the place of the entry found there. With entries
  // 0-10 and 10-20, position 12 inserts at index 1 with start 10, and Reflow_ moves the second
  // entry back. With npos it is appended.
  return InsertEntry_(n, std::move(item), std::nullopt);
}

// Returns the first fixed entry at or behind the index, in vector order and not by the smallest
// time.
MediaPlaylist::FixedMark MediaPlaylist::NextFixedEntry_(size_t from) const {
  for (size_t i = from; i < entries_.size(); ++i) {
    if (IsFixed(entries_[i].item)) return {*entries_[i].item.fixed_pos_sec, i};
  }
  return {std::numeric_limits<double>::max(), entries_.size()};
}

// Lays the starts out again from `from` on: fixed entries at their times, the others end to end; a
// fixed entry that the entries before it would pass moves in front of them, and a fixed break
// splits the entry running at its time.
void MediaPlaylist::Reflow_(size_t from) {
  // Callers pass npos when nothing changed; the call then does nothing.
  if (from >= entries_.size()) return;
  FixedMark f = NextFixedEntry_(from);
  size_t i = from;
  while (i < entries_.size()) {
    if (IsFixed(entries_[i].item)) {
      // The start is set without regard to the entry before, so a gap or an overlap can arise
      // here.
      entries_[i].start = *entries_[i].item.fixed_pos_sec;
      f = NextFixedEntry_(i + 1);
      ++i;
      continue;
    }
    // The natural end of the entry before is the running time, even where that entry overlaps a
    // fixed one.
    const double c = i > 0 ? End_(i - 1) : 0.0;
    const bool fixedAhead = f.index < entries_.size();  // an endless entry must not pass the end
    // With a first entry 0-10, a second of 5 s and a fixed one at 8 behind them, the running time
    // at the second is 10. The fixed entry moves to index 1 with start 8, and the second follows
    // at its end.
    if (fixedAhead && c > f.time) {
      // The fixed entry lies behind i, so taking it out leaves i valid, even when its neighbours
      // are joined by that.
      Entry fixed = TakeEntry_(f.index);
      InsertEntry_(i, std::move(fixed.item), f.time);
      ++i;
      f = NextFixedEntry_(i);
      continue;
    }
    // Must be set before the split below, since End_ and SplitEntry_ both work from this start.
    entries_[i].start = c;
    if (fixedAhead && End_(i) > f.time && HasFlag(entries_[f.index].item, PlaylistItem::kBreak)) {
      // Taking the break out first lets the parts around it rejoin, so the split is made anew on
      // the whole entry rather than on an old part.
      Entry fixed = TakeEntry_(f.index);
      // Goes on behind the break, where the remainder gets its start in the next round. An entry
      // of 20 s at 0 with a break of 3 s at 5 becomes 0-5, the break 5-8 and the remainder 8-23.
      i = InsertSplitting_(i, f.time, std::move(fixed.item)) + 1;
      f = NextFixedEntry_(i);
    } else {
      ++i;
    }
  }
}

// Removes the entry and heals a split that it caused. No starts are updated, and references into
// entries_ are invalid afterwards.
MediaPlaylist::Entry MediaPlaylist::TakeEntry_(size_t n) {
  Entry taken = std::move(entries_[n]);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(n));
  // After the first erase n names the follower, so n-1 and n are the new neighbours. When they
  // join, the second is dropped and its uid goes with it.
  if (n < entries_.size() && JoinSplitParts_(n)) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(n));
  return taken;
}

// Entries n-1 and n are neighbouring parts of one split item: the first takes the second's out point.
bool MediaPlaylist::JoinSplitParts_(size_t n) {
  if (n == 0 || n >= entries_.size()) return false;
  PlaylistItem& first = entries_[n - 1].item;
  const PlaylistItem& second = entries_[n].item;
  if (!first.split_uid || !second.split_uid || *first.split_uid != *second.split_uid) return false;
  // The parts must still meet in the media. If the second part begins after the first one's out
  // point, for example because its in point was changed, joining would play material that neither
  // part contains.
  if (!first.out || !second.in || *second.in > *first.out) return false;
  // An empty out is copied too and means play to the full duration again.
  first.out = second.out;
  return true;
}

std::vector<MediaPlaylist::Entry> MediaPlaylist::TakeFixedEntries_(size_t from) {
  std::vector<Entry> fixed;
  size_t i = from;
  while (i < entries_.size()) {
    if (IsFixed(entries_[i].item)) {
      // The index stays, because the following entry has moved into this slot. Split parts rejoin
      // as their breaks are taken out, and the result keeps the vector order.
      fixed.push_back(TakeEntry_(i));
    } else {
      ++i;
    }
  }
  return fixed;
}

// Both gaps are measured from natural ends, so an overlap is negative. For an entry 0-10 with the
// next at 8, out_gap_sec is -2 and end_sec is cut to 8.
PlaylistItemInfo MediaPlaylist::ItemPositionAt_(size_t n) const {
  PlaylistItemInfo info;
  ItemPosition& pos = info.position;
  pos.index_from_start = n;
  pos.start_sec = entries_[n].start;
  pos.end_sec = End_(n);
  if (n > 0) {
    pos.previous_item = entries_[n - 1].item.reserved;
    pos.in_gap_sec = pos.start_sec - End_(n - 1);
  }
  if (n + 1 < entries_.size()) {
    const double nextStart = entries_[n + 1].start;
    pos.next_item = entries_[n + 1].item.reserved;
    // Has to come before the cut below; measured from the cut end, an overlap would show as a gap
    // of 0.
    pos.out_gap_sec = nextStart - pos.end_sec;
    pos.end_sec = std::min(nextStart, pos.end_sec);
  }
  info.item = entries_[n].item;
  return info;
}

nvbase::NvResult<PlaylistItemInfo> MediaPlaylist::PlaylistItemAdd(PlaylistItem& item, std::optional<double> position) {
  if (const std::error_code invalid = ValidateMedia_(item)) return nvbase::NvResult<PlaylistItemInfo>(invalid);
  std::unique_lock lock(lock_);
  if (item.reserved != 0 && UidTaken_(item.reserved)) return Fail<PlaylistItemInfo>(NvError::DuplicatedUid);
  // Written into the caller's item before placing, so the caller has the new uid even if the
  // placement is refused.
  if (item.reserved == 0) item.reserved = NextUid();
  // The item is passed as a copy, so the caller's object keeps its contents.
  auto placed = PlaceItem_(item, position);
  if (!placed) return FailWith<PlaylistItemInfo>(placed);
  const size_t n = placed.Value();
  Reflow_(n);
  PlaylistItemInfo info = ItemPositionAt_(n);
  // The result is built under the lock and the callback runs without it. A callback that calls
  // back into the playlist would otherwise lock a mutex that this thread already holds, which
  // std::shared_mutex does not allow.
  lock.unlock();
  Notify_(n);
  return info;
}

// Changes flags, fixed time and position in that order, then reflows from the lowest index
// touched. Only entries are found here; the background's uid gives NotFound.
nvbase::NvResult<ItemPosition> MediaPlaylist::PlaylistItemPlace(uint64_t uid, std::optional<uint32_t> flags,
                                                                std::optional<double> position,
                                                                std::optional<bool> fixed) {
  std::unique_lock lock(lock_);
  size_t n = IndexOfUid_(uid);
  if (n == npos) return Fail<ItemPosition>(NvError::NotFound);
  // A failed placement leaves the playlist as it was, the entry at its index, start and fixed time.
  const std::vector<Entry> before = position ? entries_ : std::vector<Entry>();
  // Stays npos when no change is asked for, so that neither a reflow nor a notification follows
  // and the call just reports the position.
  size_t b = npos;
  PlaylistItem& item = entries_[n].item;
  if (flags) {
    // Replaces the whole flag word; flags to be kept have to be passed again.
    item.flags = *flags;
    b = n;
  }
  if (fixed) {
    if (!*fixed) {
      item.fixed_pos_sec.reset();
    } else if (position) {
      item.fixed_pos_sec = position;
    } else if (!item.fixed_pos_sec) {
      // Fixing without a position anchors the entry where it now starts; an entry that is already
      // fixed keeps its time.
      item.fixed_pos_sec = entries_[n].start;
    }
    b = n;
  }
  if (position) {
    // The entry is taken out first so that it cannot collide with its own old place. The reference
    // above is invalid from here on. The others keep their starts meanwhile, so the position
    // refers to the old timeline: with three entries of 10 s, moving the first to 20 puts it
    // between the other two.
    Entry taken = TakeEntry_(n);
    auto placed = PlaceItem_(std::move(taken.item), position);
    if (!placed) {
      entries_ = before;
      return FailWith<ItemPosition>(placed);
    }
    // Both the old and the new place disturb what follows, so the layout restarts at the lower of
    // the two.
    b = std::min(placed.Value(), n);
    n = placed.Value();
  }
  Reflow_(b);
  ItemPosition result = ItemPositionAt_(n).position;
  const bool notify = b < entries_.size();
  lock.unlock();
  if (notify) Notify_(b);
  return result;
}

nvbase::NvResult<PlaylistItemInfo> MediaPlaylist::PlaylistItemMediaSet(
    uint64_t uid, const std::optional<Media>& media, const std::optional<std::shared_ptr<INode>>& playProps) {
  std::unique_lock lock(lock_);
  const size_t n = IndexOfUid_(uid);
  if (n == npos) return Fail<PlaylistItemInfo>(NvError::NotFound);
  PlaylistItem& item = entries_[n].item;
  if (media) {
    // Both checks come before the first assignment, so a refused media leaves the entry unchanged.
    if (const std::error_code invalid = ValidateMedia_(*media)) return nvbase::NvResult<PlaylistItemInfo>(invalid);
    if (media->reserved != 0 && media->reserved != uid && UidTaken_(media->reserved))
      return Fail<PlaylistItemInfo>(NvError::DuplicatedUid);
    // Assigns the Media part only; flags, fixed time, split id and play props stay.
    static_cast<Media&>(item) = *media;
    // A media uid of 0 keeps the entry's own: an entry with uid 0 could not be reached by uid again.
    if (item.reserved == 0) item.reserved = uid;
  }
  if (playProps) item.play_props = *playProps;
  // Starts at the entry itself, since a new in, out or duration changes where the entries behind
  // it begin.
  Reflow_(n);
  PlaylistItemInfo info = ItemPositionAt_(n);
  lock.unlock();
  Notify_(n);
  return info;
}

// Closes the hole left by the entry, while fixed entries behind it keep their times and breaks cut
// whatever now runs there.
nvbase::NvResult<PlaylistItem> MediaPlaylist::PlaylistItemRemove(uint64_t uid) {
  std::unique_lock lock(lock_);
  const size_t n = IndexOfUid_(uid);
  if (n == npos) return Fail<PlaylistItem>(NvError::NotFound);
  Entry removed = TakeEntry_(n);
  // With the fixed entries lifted out, split parts rejoin and the rest can close up. Take 0-10, a
  // removed entry 10-20, one split into 20-25 and 28-33, and a break at 25: the split entry
  // becomes whole at 10-20, and the break returns to 25 behind a gap of 5 s.
  std::vector<Entry> fixed = TakeFixedEntries_(n);
  // PlaceItem_ looks entries up by their starts, so these must be right before the fixed ones go
  // back.
  Reflow_(n);
  for (Entry& entry : fixed) PlaceItem_(std::move(entry.item), entry.start);
  // A second pass is needed for the entries that now follow the reinserted ones.
  Reflow_(n);
  lock.unlock();
  Notify_(n);
  // A member of a local is not moved on return by itself, hence the explicit move.
  return std::move(removed.item);
}

nvbase::NvResult<PlaylistItemInfo> MediaPlaylist::PlaylistItemGet(uint64_t uid) const {
  std::shared_lock lock(lock_);
  // The background has no place on the timeline, so its position record is left at the defaults.
  if (background_ && background_->reserved == uid) return PlaylistItemInfo{ItemPosition{}, *background_};
  const size_t n = IndexOfUid_(uid);
  if (n == npos) return Fail<PlaylistItemInfo>(NvError::NotFound);
  return ItemPositionAt_(n);
}

// Follows IndexAtTime_: a time inside a gap gives the entry behind the gap, and NotFound is left
// for times from the last end on.
nvbase::NvResult<PlaylistItemInfo> MediaPlaylist::PlaylistItemAt(double time) const {
  std::shared_lock lock(lock_);
  const size_t n = IndexAtTime_(time);
  if (n == npos) return Fail<PlaylistItemInfo>(NvError::NotFound);
  return ItemPositionAt_(n);
}

std::vector<PlaylistItemInfo> MediaPlaylist::PlaylistItemsGet(std::optional<double> from,
                                                              std::optional<double> to) const {
  std::shared_lock lock(lock_);
  std::vector<PlaylistItemInfo> infos;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const double start = entries_[i].start;
    // Uses the natural end, and an entry that ends exactly at from is left out.
    if (from && *from >= End_(i)) continue;
    // The second comparison lets from equal to to ask for a single instant: with both at 5, an
    // entry 5-10 is still returned although its start is not below to.
    if (to && start >= *to && start > from.value_or(0)) break;
    infos.push_back(ItemPositionAt_(i));
  }
  return infos;
}

// Replaces the background without a reflow or a notification, as it takes no room on the timeline.
// Unlike an entry it needs neither an out point nor a duration.
nvbase::NvResult<PlaylistItem> MediaPlaylist::BackgroundSet(const Media& media, std::shared_ptr<INode> playProps) {
  std::unique_lock lock(lock_);
  if (media.reserved != 0 && UidTaken_(media.reserved)) return Fail<PlaylistItem>(NvError::DuplicatedUid);
  std::optional<PlaylistItem> previous = std::move(background_);
  // Moving from an optional leaves it engaged with a moved-from item, so it has to be reset for
  // the removal case.
  background_.reset();
  if (!media.url.empty()) {
    PlaylistItem item;
    static_cast<Media&>(item) = media;
    if (item.reserved == 0) item.reserved = NextUid();
    item.flags = PlaylistItem::kBackground;
    item.play_props = std::move(playProps);
    item.split_uid = NextUid();
    background_ = std::move(item);
  }
  if (!previous) return {};
  return std::move(*previous);
}

std::optional<PlaylistItem> MediaPlaylist::BackgroundGet() const {
  std::shared_lock lock(lock_);
  return background_;
}

// The duration is the natural end of the last entry, gaps included, and not the sum of the
// lengths.
std::pair<double, size_t> MediaPlaylist::PlaylistDurationGet() const {
  std::shared_lock lock(lock_);
  if (entries_.empty()) return {0.0, 0};
  return {End_(entries_.size() - 1), entries_.size()};
}

}  // namespace nvkit::impl

namespace nvkit {

std::unique_ptr<IPlaylist> CreatePlaylist(IPlaylist::Notification notification, std::shared_ptr<INode> props) {
  return std::make_unique<impl::MediaPlaylist>(std::move(notification), std::move(props));
}

namespace {

constexpr int32_t kMapKind = 1;
constexpr int32_t kArrayKind = 2;

bool IsArray(const std::shared_ptr<INode>& node) { return node && node->NodeKind() == kArrayKind; }
// Anything that is not an array counts as a map here, not just nodes of kMapKind.
bool IsMap(const std::shared_ptr<INode>& node) { return node && node->NodeKind() != kArrayKind; }

NvValue ValueOf(const std::shared_ptr<INode>& node, std::string_view key) {
  return node->ValueGetConst(NvKey(key)).value;
}

// The child node under the key, as a modifiable reference; null when there is none.
std::shared_ptr<INode> ChildOf(const std::shared_ptr<INode>& node, std::string_view key) {
  return node->ValueGet(NvKey(key)).value.ToNode();
}

// The value when it is a number (a text or a flag does not count).
std::optional<double> NumberOf(const std::shared_ptr<INode>& node, std::string_view key) {
  const NvValue value = ValueOf(node, key);
  switch (value.KindGet()) {
    case NvValue::Kind::kInt64:
    case NvValue::Kind::kUint64:
    case NvValue::Kind::kDouble:
      return value.ToDouble(0);
    default:
      return std::nullopt;
  }
}

void Put(const std::shared_ptr<INode>& node, std::string_view key, const NvValue& value) {
  node->ValueSet(NvKey(key), value);
}

// A copy of a caller's node stored as a child, so that storing never moves the caller's node.
void PutChild(const std::shared_ptr<INode>& node, std::string_view key, const std::shared_ptr<INode>& child) {
  // When the copy fails, nothing is stored under the key.
  if (auto copy = NodeCopy(NvValue::FromObject(child), true, {}, key)) Put(node, key, NvValue::FromObject(copy));
}

std::shared_ptr<INode> MapTarget(const std::shared_ptr<INode>& node, std::string_view name) {
  return IsMap(node) ? node : NodeFactoryCreate(kMapKind, name);
}

std::shared_ptr<INode> ArrayTarget(const std::shared_ptr<INode>& node) {
  return IsArray(node) ? node : NodeFactoryCreate(kArrayKind, "playlist_items");
}

void Append(const std::shared_ptr<INode>& array, const std::shared_ptr<INode>& child) {
  // A null child is stored as a null value, so the array still gets one element for it.
  std::vector<NvValue> values{child ? NvValue::FromObject(child) : NvValue(NvValue::Null{})};
  array->ArrayInsert(NvKey(), values);
}

// The part of a URL after its last '/' or '\'.
std::string FileNameOf(const std::string& url) {
  const size_t slash = url.find_last_of("/\\");
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// hh:mm:ss.mmm of a clock time within its day.
std::string ClockText(int64_t t) {
  // One day in 100-ns ticks: 86400 s times 10,000,000.
  constexpr int64_t kDay = 864000000000;
  t %= kDay;
  char text[32];
  // Each remainder strips the larger unit before the division: 37230050000 ticks give
  // 01:02:03.005.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(t / 36000000000),
                static_cast<int>((t % 36000000000) / 600000000), static_cast<int>((t % 600000000) / 10000000),
                static_cast<int>((t % 10000000) / 10000));
  return text;
}

template <class... Args>
void AppendFormat(std::string& text, const char* format, Args... args) {
  // One call adds at most 511 characters; snprintf cuts longer output, such as a very long file
  // name, without overrunning the buffer.
  char part[512];
  std::snprintf(part, sizeof part, format, args...);
  text += part;
}

double AlignDown(double seconds, const OptRational& rate) {
  return RateAlignSeconds(seconds, rate, RateRound::Down).first;
}

}  // namespace

nvbase::NvResult<std::unique_ptr<IPlaylist>> CreatePlaylistFromState(const std::shared_ptr<INode>& state,
                                                                     IPlaylist::Notification notification) {
  const std::shared_ptr<INode> items = state ? ChildOf(state, "playlist_items") : nullptr;
  if (!items) return nvbase::NvResult<std::unique_ptr<IPlaylist>>(make_error_code(NvError::InvalidArgument));
  std::unique_ptr<IPlaylist> playlist = CreatePlaylist(std::move(notification), ChildOf(state, "playlist_props"));
  auto loaded = LoadPlaylistItems(items);
  if (!loaded) return loaded.ErrorPass<std::unique_ptr<IPlaylist>>();
  // Items go in stored order, each at its own fixed time or else at the end. The callback already
  // runs for each item added, before the caller has received the playlist.
  for (PlaylistItem& item : loaded.Value()) playlist->PlaylistItemAdd(item, std::nullopt);
  if (const std::shared_ptr<INode> background = ChildOf(state, "background")) {
    // BackgroundSet takes only the Media part, so the play props are handed over separately; it
    // also sets the background flag, which the node form does not carry.
    if (auto item = LoadPlaylistItem(background)) playlist->BackgroundSet(item.Value(), item.Value().play_props);
  }
  return playlist;
}

nvbase::NvResult<Media> LoadMedia(const std::shared_ptr<INode>& node) {
  if (!node) return nvbase::NvResult<Media>(make_error_code(NvError::NullPointer));
  Media media;
  media.url = ValueOf(node, "open_url").ToString("");
  if (media.url.empty()) return nvbase::NvResult<Media>(make_error_code(NvError::OpenUrlMissed));
  media.duration = ValueOf(node, "duration_sec").ToDouble(0);
  media.props = ChildOf(node, "open_hints");
  // Read as optionals so that a missing point stays different from 0: a missing out means the full
  // duration.
  media.in = NumberOf(node, "in_sec");
  media.out = NumberOf(node, "out_sec");
  media.reserved = ValueOf(node, "uid").ToUint64(0, 0);
  return media;
}

// Only values that are present are written, and nothing is removed, so a reused node keeps older
// optional keys.
std::shared_ptr<INode> StoreMedia(const Media& media, const std::shared_ptr<INode>& node) {
  std::shared_ptr<INode> target = MapTarget(node, "media");
  Put(target, "open_url", NvValue::FromString(media.url));
  if (media.duration > 0) Put(target, "duration_sec", media.duration);
  if (media.props) PutChild(target, "open_hints", media.props);
  if (media.in) Put(target, "in_sec", *media.in);
  if (media.out) Put(target, "out_sec", *media.out);
  Put(target, "uid", NvValue(media.reserved));
  return target;
}

nvbase::NvResult<PlaylistItem> LoadPlaylistItem(const std::shared_ptr<INode>& node) {
  if (!node) return nvbase::NvResult<PlaylistItem>(make_error_code(NvError::NullPointer));
  // A node without a media child fails here with LoadMedia's NullPointer error.
  auto media = LoadMedia(ChildOf(node, "media"));
  if (!media) return media.ErrorPass<PlaylistItem>();
  PlaylistItem item;
  static_cast<Media&>(item) = std::move(media.Value());
  item.fixed_pos_sec = NumberOf(node, "fixed_pos_sec");
  const NvValue split = ValueOf(node, "split_uid");
  // A value that is no integer leaves the item without a split id, and such an item never joins a
  // neighbour.
  if (split.IsInteger()) item.split_uid = split.ToUint64(0, 0);
  if (ValueOf(node, "break").ToBool(false)) item.flags |= PlaylistItem::kBreak;
  if (ValueOf(node, "pin").ToBool(false)) item.flags |= PlaylistItem::kPin;
  item.play_props = ChildOf(node, "play_props");
  return item;
}

nvbase::NvResult<std::vector<PlaylistItem>> LoadPlaylistItems(const std::shared_ptr<INode>& node) {
  if (!node) return nvbase::NvResult<std::vector<PlaylistItem>>(make_error_code(NvError::NullPointer));
  std::vector<PlaylistItem> items;
  node->ValuesForEach([&items](const NvKey&, INode::Timed& timed) {
    // A child that does not parse is skipped and the walk goes on, so one bad item does not lose
    // the rest.
    if (auto item = LoadPlaylistItem(timed.value.ToNode())) items.push_back(std::move(item.Value()));
    return nvnode::OnEachRes::kContinue;
  });
  return items;
}

std::shared_ptr<INode> StorePlaylistItem(const PlaylistItem& item, const std::shared_ptr<INode>& node) {
  std::shared_ptr<INode> target = MapTarget(node, item.url);
  if (item.fixed_pos_sec) Put(target, "fixed_pos_sec", *item.fixed_pos_sec);
  Put(target, "media", NvValue::FromObject(StoreMedia(item, nullptr)));
  if (item.split_uid) Put(target, "split_uid", NvValue(*item.split_uid));
  if (HasFlag(item, PlaylistItem::kBreak)) Put(target, "break", true);
  if (HasFlag(item, PlaylistItem::kPin)) Put(target, "pin", true);
  if (item.play_props) PutChild(target, "play_props", item.play_props);
  return target;
}

std::shared_ptr<INode> StorePlaylistItems(const std::vector<PlaylistItem>& items, const std::shared_ptr<INode>& node) {
  std::shared_ptr<INode> target = ArrayTarget(node);
  for (const PlaylistItem& item : items) Append(target, StorePlaylistItem(item, nullptr));
  return target;
}

// Stores the items without their positions.
std::shared_ptr<INode> StorePlaylistItemInfos(const std::vector<PlaylistItemInfo>& infos,
                                              const std::shared_ptr<INode>& node) {
  std::shared_ptr<INode> target = ArrayTarget(node);
  for (const PlaylistItemInfo& info : infos) Append(target, StorePlaylistItem(info.item, nullptr));
  return target;
}

std::shared_ptr<INode> StoreItemPosition(const ItemPosition& position, const std::shared_ptr<INode>& node) {
  std::shared_ptr<INode> target = MapTarget(node, std::to_string(position.index_from_start));
  Put(target, "index_from_start", NvValue(position.index_from_start));
  Put(target, "start_sec", position.start_sec);
  // This is the cut end, while the gaps are measured from natural ends; for an overlap, end_sec -
  // out_gap_sec gives the natural end back.
  Put(target, "end_sec", position.end_sec);
  if (position.previous_item) Put(target, "previous_item", NvValue(*position.previous_item));
  Put(target, "in_gap_sec", position.in_gap_sec);
  if (position.next_item) Put(target, "next_item", NvValue(*position.next_item));
  Put(target, "out_gap_sec", position.out_gap_sec);
  return target;
}

std::shared_ptr<INode> StorePlaylist(const IPlaylist* playlist) {
  if (!playlist) return nullptr;
  std::shared_ptr<INode> node = NodeFactoryCreate(kMapKind, "playlist");
  if (const std::shared_ptr<INode> props = playlist->PlaylistPropsGet()) PutChild(node, "playlist_props", props);
  if (const std::optional<PlaylistItem> background = playlist->BackgroundGet())
    Put(node, "background", NvValue::FromObject(StorePlaylistItem(*background, nullptr)));
  // Without bounds PlaylistItemsGet starts at 0 s. Split parts are written as separate items, each
  // with its split id, which lets them rejoin after loading.
  Put(node, "playlist_items",
      NvValue::FromObject(StorePlaylistItemInfos(playlist->PlaylistItemsGet(std::nullopt, std::nullopt), nullptr)));
  return node;
}

std::shared_ptr<INode> StorePlaylistStatus(const PlaylistStatus& status) {
  std::shared_ptr<INode> node = NodeFactoryCreate(kMapKind, "status");
  Put(node, "pos_in_sec", status.pos_in_sec);
  Put(node, "clock_timestamp", NvValue(status.clock_timestamp));
  if (status.playlist_start_timestamp) Put(node, "playlist_start_timestamp", NvValue(*status.playlist_start_timestamp));
  if (status.time_in_playlist_sec) Put(node, "time_in_playlist_sec", *status.time_in_playlist_sec);
  // The position in the item has a meaning only with a current item, so both are written together
  // or not at all.
  if (status.current) {
    Put(node, "current_item_uid", NvValue(status.current->item.reserved));
    Put(node, "pos_in_item_sec", status.pos_in_item_sec);
  }
  if (status.next) {
    Put(node, "next_item_uid", NvValue(status.next->item.reserved));
    if (status.until_next_sec) Put(node, "until_next_sec", *status.until_next_sec);
  }
  if (status.playlist_loop_counter) Put(node, "playlist_loop_counter", NvValue(*status.playlist_loop_counter));
  return node;
}

std::string PlaylistStatusText(const PlaylistStatus& status) {
  const std::string head = status.playlist_start_timestamp ? ClockText(*status.playlist_start_timestamp) : "-";
  const std::string loop = status.playlist_loop_counter ? std::to_string(*status.playlist_loop_counter) : "-";
  const double time = status.time_in_playlist_sec.value_or(-1.0);
  // How far the playlist time runs ahead of the position, in milliseconds: 12.040 against 12.000
  // shows as +40.0. Without a playlist time it is 0, and the time itself shows as -1.
  const double difference = status.time_in_playlist_sec ? (*status.time_in_playlist_sec - status.pos_in_sec) * 1000 : 0;
  std::string text;
  AppendFormat(text, "[Head:%s Clock:%s Pos:%.3f Time:%.3f (%+.1f msec) loop:%s]", head.c_str(),
               ClockText(status.clock_timestamp).c_str(), status.pos_in_sec, time, difference, loop.c_str());
  if (status.current) {
    const PlaylistItemInfo& current = *status.current;
    std::string prefix;
    // A background item has no index in the playlist, so its loop count is shown instead.
    if (HasFlag(current.item, PlaylistItem::kBackground)) {
      AppendFormat(prefix, "BG(x%zd): ", static_cast<std::ptrdiff_t>(status.current_loop_counter.value_or(0)));
    } else {
      AppendFormat(prefix, "#%zd: ", static_cast<std::ptrdiff_t>(current.position.index_from_start));
    }
    AppendFormat(text, " %s%s (%.3f)", prefix.c_str(), FileNameOf(current.item.url).c_str(), status.pos_in_item_sec);
  }
  if (status.next) {
    const PlaylistItemInfo& next = *status.next;
    std::string prefix;
    if (HasFlag(next.item, PlaylistItem::kBackground)) {
      prefix = "BG: ";
    } else {
      AppendFormat(prefix, "#%zd: ", static_cast<std::ptrdiff_t>(next.position.index_from_start));
    }
    AppendFormat(text, " -> (%.3f) %s%s", status.until_next_sec.value_or(-1.0), prefix.c_str(),
                 FileNameOf(next.item.url).c_str());
  }
  return text;
}

PlaylistItemInfo AlignItemInfo(const PlaylistItemInfo& info, const OptRational& rate) {
  PlaylistItemInfo aligned = info;
  if (!RateIsValid(rate)) return aligned;
  const ItemPosition& in = info.position;
  ItemPosition& out = aligned.position;
  // Start and end are rounded by the same rule, so entries that touch still touch afterwards.
  out.start_sec = AlignDown(in.start_sec, rate);
  out.end_sec = AlignDown(in.end_sec, rate);
  // The start less the gap is the previous entry's natural end. It is aligned by itself and the
  // gap taken anew: at 25 fps, start 10.05 and gap 0.03 become 10.04 - 10.00 = 0.04.
  if (in.previous_item) out.in_gap_sec = out.start_sec - AlignDown(in.start_sec - in.in_gap_sec, rate);
  if (in.out_gap_sec > 0) {
    // With a positive gap the end is uncut, so end plus gap is the next entry's start.
    out.out_gap_sec = AlignDown(in.end_sec + in.out_gap_sec, rate) - out.end_sec;
  } else if (in.out_gap_sec < 0) {
    // Overlapped by the next entry: end_sec is the cut point; the gap stays negative, measured to
    // the aligned natural end.
    out.out_gap_sec = out.end_sec - AlignDown(in.end_sec - in.out_gap_sec, rate);
  }
  if (info.item.in) aligned.item.in = AlignDown(*info.item.in, rate);
  if (info.item.out) {
    // A background item has no span on the timeline to derive its out point from, so the point
    // itself is aligned.
    if (HasFlag(info.item, PlaylistItem::kBackground)) {
      aligned.item.out = AlignDown(*info.item.out, rate);
    } else {
      // Derived from the aligned span, so the media length matches it and an overlapped entry ends
      // at its cut: in 1, out 11 on a span cut to 0-8 gives out 9.
      aligned.item.out = aligned.item.in.value_or(0) + (out.end_sec - out.start_sec);
    }
  }
  return aligned;
}

std::vector<PlaylistItemInfo> AlignItemInfos(const std::vector<PlaylistItemInfo>& infos, const OptRational& rate) {
  std::vector<PlaylistItemInfo> aligned;
  aligned.reserve(infos.size());
  for (const PlaylistItemInfo& info : infos) aligned.push_back(AlignItemInfo(info, rate));
  return aligned;
}

}  // namespace nvkit
