/*
 * Queues media units per stream and hands them out in put order or by time, with optional waiting
 * on both sides. A put finds or creates the stream, gives the unit a global index and a position
 * within the stream, and wakes takers; a take selects a stream, removes or peeks at its front and
 * wakes putters. When a stream has run out, a take can continue it to the end of its segment and
 * then signal the end once. One mutex covers the streams, and methods whose names end in an
 * underscore expect it to be held. The total limit is checked against a shared count of regular
 * units, which has to be lowered whenever such a unit leaves a queue.
 */
#include "src/utilities/media_buffers_impl.h"

#include <algorithm>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit {
namespace impl {
namespace {

constexpr const char* kSource = "utilities/media_buffers_impl";
constexpr const char* kStream = "nvkit::impl::UnitsStreamsBuffers::UnitsStream_";
// Choosing among candidates starts from this bound: a value at or above it is never chosen.
constexpr int64_t kTimeBound = 0x3FFFFFFFFFFFFFFF;

using Entry = UnitsStreamsBuffers::Entry;
using UnitWithPos = IUnitsStreamsBuffers::UnitWithPos;

// The level test spares the formatting, but callers have already built their arguments, such as
// StateText(), by then.
template <class... A>
void Trace(uint32_t level, int line, const std::string& function, const char* format, const A&... args) {
  auto& log = LoggerLibrary::Instance();
  if (log.IsFit(level)) log.Trace(level, line, kSource, function.c_str(), format, args...);
}

// Appended to, not a chain of +, whose temporaries' moves g++ 12 reports as copies out of bounds.
std::string StreamFunction(const char* name) { return std::string(kStream).append("::").append(name); }
std::string BuffersFunction(const char* name) { return std::string("nvkit::impl::UnitsStreamsBuffers::") + name; }

// Adding to and subtracting from held_ both go through this test. If they differed, the count
// would drift and the total limit would refuse too early or too late.
bool IsCounted(const Entry& entry) {
  return entry && entry->unit && entry->unit->FlagsGet() == NvMediaFlags::kRegular;
}

int64_t TimeOf(const IMediaUnit* unit) {
  return unit ? UnitTimeGet(unit->TimeGet()).value_or(IUnitsStreamsBuffers::kNoTime) : IUnitsStreamsBuffers::kNoTime;
}

// A unit with a time record that carries no packet details, or a packet flagged key.
bool IsKeyUnit(const IMediaUnit& unit) {
  const NvTime* time = unit.TimeGet();
  if (!time) return false;
  const auto* packet = std::get_if<NvTime::Packet>(&time->details);
  return !packet || (static_cast<int32_t>(packet->pkt_flags) & 1) != 0;
}

// Whether the unit put after `back` begins a new segment. An end-of-stream unit closes the segment
// it names: its own time (a decoder's end made after a seek carries 0) is not compared, or the
// units still queued before it would be dropped.
bool StartsNewSegment(const std::shared_ptr<const IMediaUnit>& unit, const IMediaUnit& back) {
  const NvTime* time = unit->TimeGet();
  if (!time || !IsEndOfStream(unit, false)) return IsNewSegment(time, back.TimeGet());
  NvTime closing = *time;
  // Only the copy's ts is replaced, so the rest of the record still decides. With a back unit at
  // ts 5000 and an end unit at ts 0, the comparison sees 5000 for both.
  if (const NvTime* previous = back.TimeGet()) closing.ts = previous->ts;
  return IsNewSegment(&closing, back.TimeGet());
}

std::string UnitText(const Entry& entry) { return ObjectDump(entry ? entry->unit : nullptr, false); }
std::string FlagsText(const Entry& entry) {
  return entry && entry->unit ? NvEnumReflector::ToText(entry->unit->FlagsGet()) : std::string();
}
std::string TimeRecordText(const Entry& entry) {
  return entry && entry->unit ? TimeDump(entry->unit->TimeGet()) : std::string("null");
}

// The entry of a unit made at a take: the unit's time, the recent entry's places.
Entry MakeUnitWithPos(const Entry& recent, const std::shared_ptr<const IMediaUnit>& unit,
                      std::optional<uint64_t> position) {
  if (!recent) return nullptr;
  return std::make_shared<const UnitWithPos>(UnitWithPos{unit, unit ? TimeOf(unit.get()) : recent->time, recent->idx,
                                                         position.value_or(recent->stm), recent->key_stm});
}

// A missing entry becomes a default one, so the trace texts and stream infos can read its fields
// without a null check.
IUnitsStreamsBuffers::UnitWithPos ValuesOf(const Entry& entry) { return entry ? *entry : UnitWithPos{}; }

}  // namespace

// ---- one stream ----

UnitsStreamsBuffers::UnitsStream_::UnitsStream_(uint64_t uid, int64_t audioLead, std::atomic<uint64_t>& held)
    : uid_(uid), audio_lead_(audioLead), held_(held) {}

// The count belongs to the buffers and outlives the stream, so units still queued must be given
// back to it here.
UnitsStreamsBuffers::UnitsStream_::~UnitsStream_() { DropQueue(); }

// For entries that are dropped without being handed out. TakeUnit_ lowers the count itself for
// those it returns, so calling this for them too would subtract twice.
void UnitsStreamsBuffers::UnitsStream_::Forget(const Entry& entry) {
  if (IsCounted(entry)) held_.fetch_sub(1);
}

void UnitsStreamsBuffers::UnitsStream_::DropQueue() {
  for (const Entry& entry : queue_) Forget(entry);
  queue_.clear();
}

// Appends an entry and makes it the recent one. A unit that begins a new segment first empties the
// queue, so a queue does not mix the old segment with the new one.
uint64_t UnitsStreamsBuffers::UnitsStream_::PutBack(Entry entry) {
  if (!queue_.empty() && entry->unit && queue_.back()->unit && StartsNewSegment(entry->unit, *queue_.back()->unit)) {
    Trace(6, __LINE__, StreamFunction("PutBack"), "(%p) NEW SEGMENT (Clear deq) IN:%s BACK:%s", static_cast<const void*>(this),
          UnitText(entry), UnitText(queue_.back()));
    DropQueue();
  }
  // Units put later carry this position as key_stm: after a key unit at stm 1, the units at stm 2
  // and 3 refer back to 1.
  if (entry->unit && IsKeyUnit(*entry->unit)) key_position_ = entry->stm;
  queue_.push_back(entry);
  recent_ = std::move(entry);
  // New data reopens the stream, so its end may be signalled again later.
  eos_signalled_ = false;
  Trace(6, __LINE__, StreamFunction("PutBack"), "(%s)", StateText());
  return queue_.size();
}

Entry UnitsStreamsBuffers::UnitsStream_::GetFront(bool take) {
  if (queue_.empty()) return nullptr;
  if (!take) return queue_.front();
  // Moving the pointer out leaves a null entry at the front; the loop below pops it, along with
  // any null entries directly behind it.
  Entry front = std::move(queue_.front());
  while (!queue_.empty() && !queue_.front()) queue_.pop_front();
  UpdateFrontTime();
  return front;
}

// Gives the front as it is unless segment handling is asked for, the front is missing or an
// end-of-stream unit, and the recent unit is flagged ended or duplicated. In that case
// EndOfSegment decides what to return. With take set, the front has already left the queue by
// then.
Entry UnitsStreamsBuffers::UnitsStream_::TakeFront(bool take, bool segmentHandling) {
  if (!recent_) return nullptr;
  Entry front = GetFront(take);
  const bool frontUsable = front && front->unit && !IsEndOfStream(front->unit, false);
  if (!segmentHandling || frontUsable || !IsFinished(false)) {
    Trace(6, __LINE__, StreamFunction("TakeFront"), "%s: REGULAR %s", StateText(), UnitText(front));
    return front;
  }
  return EndOfSegment(take, front);
}

// The stream has nothing more to give: continue it to its segment end, then signal its end once.
Entry UnitsStreamsBuffers::UnitsStream_::EndOfSegment(bool take, const Entry& front) {
  const NvTime* time = recent_->unit ? recent_->unit->TimeGet() : nullptr;
  // Without a segment end there is nothing to continue towards, so the stream simply gives no
  // entry.
  if (!time || !time->seg.end) return nullptr;
  const auto [unit, place] = UnitRepeat(recent_->unit);
  const std::string function = StreamFunction("TakeFront");
  if (place == SegmentPlace::NoTime) {
    Trace(6, __LINE__, function, "%s: NOT READY %s", StateText(), UnitText(front));
    return nullptr;
  }
  if (place == SegmentPlace::NoSegment) {
    Trace(6, __LINE__, function, "%s: OPEN SEGMENT(EOS) %s", StateText(), UnitText(front));
    return front;
  }
  // No further unit can be made, either because none came back or because the recent one already
  // lies after the segment end. The recent entry is then returned once as the end signal; later
  // calls get null until PutBack or Clear resets the flag.
  if (!unit || (place == SegmentPlace::AfterEnd && unit == recent_->unit)) {
    if (eos_signalled_) {
      Trace(6, __LINE__, function, "%s: EOS (ALREADY SIGNALED) %s", StateText(), UnitText(recent_));
      return nullptr;
    }
    eos_signalled_ = true;
    Trace(6, __LINE__, function, "%s: SIGNAL EOS %s", StateText(), UnitText(recent_));
    return recent_;
  }
  // The made entry keeps the idx, stm and key_stm of the recent one, so filling up a segment uses
  // no positions and the next put unit continues the numbering.
  Entry made = MakeUnitWithPos(recent_, unit, std::nullopt);
  // Storing the made entry lets the next take continue from it, so repeated takes advance step by
  // step to the segment end. A peek leaves the stream where it was.
  if (take) recent_ = made;
  Trace(6, __LINE__, function, "%s: SEGMENT(EOS) %s", StateText(), UnitText(made));
  return made;
}

// Strict means drained: the queue is empty and the last unit was an end of stream. Otherwise it is
// enough that the recent unit is flagged ended or duplicated, even with units still queued. A
// stream without a recent unit is not finished in either sense.
bool UnitsStreamsBuffers::UnitsStream_::IsFinished(bool strict) const {
  if (!recent_ || !recent_->unit) return false;
  const NvMediaFlags flags = recent_->unit->FlagsGet();
  const bool eos = (static_cast<int32_t>(flags) & static_cast<int32_t>(NvMediaFlags::kEndOfStream)) != 0;
  if (strict) return queue_.empty() && eos;
  return eos || (static_cast<int32_t>(flags) & static_cast<int32_t>(NvMediaFlags::kDuplicated)) != 0;
}

Entry UnitsStreamsBuffers::UnitsStream_::FrontOrRecent() const { return queue_.empty() ? recent_ : queue_.front(); }

// The lead makes audio compete as if it were earlier: an audio front at 1000 with a lead of 300
// counts as 700 and goes before video at 800. The no-time mark is passed through, since
// subtracting from it would turn it into an ordinary time.
int64_t UnitsStreamsBuffers::UnitsStream_::FrontKey() const {
  return front_time_ == kNoTime ? kNoTime : front_time_ - audio_lead_;
}

// Counts on from the recent entry rather than the back of the queue, so taking every unit does not
// restart the numbering. The first unit gets 1.
uint64_t UnitsStreamsBuffers::UnitsStream_::NextPosition() const { return recent_ ? Position(recent_.get()) + 1 : 1; }

// The type comes from the recent unit, so it stays known after the queue has been emptied; it is 0
// before the first unit.
int32_t UnitsStreamsBuffers::UnitsStream_::MediaType() const {
  if (uid_ == 0) return static_cast<int32_t>(NvObjectType::AVS);
  return recent_ && recent_->unit ? static_cast<int32_t>(recent_->unit->ObjectTypeGet()) : 0;
}

// Gives a stream its recent unit without queuing anything. Units already queued win, because the
// recent entry must stay the last one put for positions to run on.
bool UnitsStreamsBuffers::UnitsStream_::SetRecentIfEmpty(Entry entry) {
  if (!queue_.empty()) return false;
  recent_ = std::move(entry);
  return true;
}

void UnitsStreamsBuffers::UnitsStream_::UpdateFrontTime() {
  front_time_ = !queue_.empty() && queue_.front() ? queue_.front()->time : kNoTime;
}

// Positions in a queue are consecutive, so an entry is found by subtraction. With a front at stm 5
// and three entries, 5 to 7 are valid; asking for 9 gives 7 when clamped and null otherwise.
Entry UnitsStreamsBuffers::UnitsStream_::UnitAtPosition(uint64_t position, bool clamp) const {
  if (queue_.empty()) return nullptr;
  const uint64_t first = Position(queue_.front().get());
  const uint64_t last = first + queue_.size() - 1;
  if (clamp) position = std::clamp(position, first, last);
  if (position < first || position > last) return nullptr;
  // Walks back from the wanted entry to the nearest one that holds a unit. The decrement sits in
  // the condition, so the body also sees offset 0 and the unsigned value cannot wrap before the
  // loop ends.
  for (uint64_t offset = position - first + 1; offset-- > 0;)
    if (queue_[offset] && queue_[offset]->unit) return queue_[offset];
  return nullptr;
}

// By key, an entry is compared with the time of the key unit it refers to. If that unit has left
// the queue, the entry's own time is used.
int64_t UnitsStreamsBuffers::UnitsStream_::CompareTime(const UnitWithPos& entry, bool byKey) const {
  if (!byKey) return entry.time;
  const Entry key = UnitAtPosition(entry.key_stm, false);
  return key ? key->time : entry.time;
}

// Finds the first entry whose compared time is not below the given one: times 0, 40 and 80 with 50
// asked give 80. The binary search needs these times not to fall from front to back. When every
// entry is earlier the result is null, or the front if fallback is set.
Entry UnitsStreamsBuffers::UnitsStream_::FindForTime(int64_t time, bool fallback, bool byKey) const {
  const auto found = std::lower_bound(queue_.begin(), queue_.end(), time, [&](const Entry& entry, int64_t t) {
    return entry && CompareTime(*entry, byKey) < t;
  });
  Entry result = found != queue_.end() ? *found : (fallback ? UnitAtPosition(0, true) : nullptr);
  return result && result->unit ? result : nullptr;
}

// Strictly after: indexes 4, 7 and 9 with 7 asked give 9. Gaps are normal because one counter
// numbers the units of all streams.
Entry UnitsStreamsBuffers::UnitsStream_::FindAfterIndex(uint64_t idx) const {
  const auto found = std::upper_bound(queue_.begin(), queue_.end(), idx,
                                      [](uint64_t i, const Entry& entry) { return entry && i < entry->idx; });
  return found != queue_.end() && *found && (*found)->unit ? *found : nullptr;
}

uint64_t UnitsStreamsBuffers::UnitsStream_::Clear(bool keepRecent) {
  const uint64_t removed = queue_.size();
  DropQueue();
  // The key unit is no longer queued, so units put from now on must not refer to its position.
  key_position_ = kNone;
  front_time_ = kNoTime;
  eos_signalled_ = false;
  if (keepRecent && recent_ && recent_->unit) {
    // The kept recent unit is a new one made from the old, wrapped in an entry without the old
    // time and places. It keeps the stream's type known after the clearing. If the factory fails,
    // the entry holds no unit.
    auto copy = ObjectsFactoryGet()->UnitCreateFrom(recent_->unit.get(), {}, {}, {}, {}, nullptr, nullptr, {});
    std::shared_ptr<const IMediaUnit> unit = copy.HasValue() ? copy.Value() : nullptr;
    recent_ = std::make_shared<const UnitWithPos>(UnitWithPos{std::move(unit)});
  } else {
    recent_ = nullptr;
  }
  Trace(6, __LINE__, StreamFunction("Clear"), "(%p UID:%zd) Removed:%zd recent:%s", static_cast<const void*>(this), uid_, removed,
        UnitText(recent_));
  return removed;
}

// Stops at the first entry whose idx reaches the bound; that entry stays. Dropped regular units
// are given back to the total count.
uint64_t UnitsStreamsBuffers::UnitsStream_::RemoveBefore(uint64_t idx) {
  uint64_t removed = 0;
  while (!queue_.empty() && (!queue_.front() || queue_.front()->idx < idx)) {
    Forget(queue_.front());
    queue_.pop_front();
    ++removed;
  }
  UpdateFrontTime();
  return removed;
}

std::string UnitsStreamsBuffers::UnitsStream_::StateText() const {
  const std::string type = NvEnumReflector::ToText(static_cast<NvObjectType>(MediaType()));
  if (!queue_.empty()) {
    const Entry& front = queue_.front();
    const Entry& back = queue_.back();
    return nvutils::str_format("(%s UID:%zd) DEQ:%zd [idx:%zd..%zd, stm:%zd..%zd] FRONT:%s %s BACK:%s %s", type, uid_,
                               queue_.size(), ValuesOf(front).idx, back->idx, ValuesOf(front).stm, back->stm,
                               FlagsText(front), TimeRecordText(front), FlagsText(back), TimeRecordText(back));
  }
  if (recent_)
    return nvutils::str_format("(%s UID:%zd) DEQ:Empty [idx:%zd stm:%zd] RECENT:%s %s", type, uid_, recent_->idx,
                               recent_->stm, FlagsText(recent_), TimeRecordText(recent_));
  return nvutils::str_format("(%s UID:%zd) DEQ:Empty / NO RECENT", type, uid_);
}

// ---- the buffers ----

UnitsStreamsBuffers::UnitsStreamsBuffers(UnitRequestCallback callback, int64_t audioLead)
    : callback_(std::move(callback)), audio_lead_(audioLead) {}

UnitsStreamsBuffers::~UnitsStreamsBuffers() = default;

// Looks the stream up and creates it only on request. Streams stay in creation order, and a
// returned pointer stays valid while others are added because each stream is allocated separately.
// The lead goes to audio streams alone; others get 0.
UnitsStreamsBuffers::UnitsStream_* UnitsStreamsBuffers::FindStream_(uint64_t uid, bool create, int32_t objectType) {
  for (const auto& stream : streams_)
    if (stream->Uid() == uid) return stream.get();
  if (!create) return nullptr;
  const bool audio = (objectType & static_cast<int32_t>(NvObjectType::Audio)) != 0;
  streams_.push_back(std::make_unique<UnitsStream_>(uid, audio ? audio_lead_ : 0, held_));
  return streams_.back().get();
}

// One attempt without waiting; the caller holds the lock. The limits are checked before an index
// is drawn, so a refused unit does not move put_counter_, which WaitOrRequestUnit_ reads as the
// sign of a successful put.
nvbase::NvResult<IUnitsStreamsBuffers::PutInfo> UnitsStreamsBuffers::PutUnit_(
    const std::shared_ptr<const IMediaUnit>& unit, uint32_t flags, std::optional<uint64_t> totalLimit,
    std::optional<uint64_t> streamLimit) {
  if (totalLimit && held_.load() >= *totalLimit) return make_error_code(NvError::BuffersAreFull);
  const auto type = static_cast<int32_t>(unit->ObjectTypeGet());
  UnitsStream_* stream = FindStream_(*unit->UidsGet().stm_uid, (flags & kPutCreateStream) != 0, type);
  if (!stream) return make_error_code(NvError::StreamNotInitialized);
  if (streamLimit && stream->Size() >= *streamLimit) return make_error_code(NvError::StreamBufferIsFull);
  auto entry = std::make_shared<const UnitWithPos>(
      UnitWithPos{unit, TimeOf(unit.get()), put_counter_.fetch_add(1), stream->NextPosition(), stream->KeyPosition()});
  // With exactly this flag the unit just introduces the stream: it may become the recent unit, but
  // it is neither queued nor counted, and the reported size is 0.
  if (flags == kPutCreateStream) {
    stream->SetRecentIfEmpty(entry);
    return PutInfo{*entry, 0};
  }
  const uint64_t size = stream->PutBack(entry);
  // Takers wait for lack of data, so the step from an empty queue to one entry is the one that
  // needs a signal.
  if (size == 1) data_event_.notify_all();
  if (IsCounted(entry)) held_.fetch_add(1);
  return PutInfo{*entry, size};
}

nvbase::NvResult<IUnitsStreamsBuffers::PutInfo> UnitsStreamsBuffers::PutUnit(
    const std::shared_ptr<const IMediaUnit>& unit, uint32_t flags, std::optional<uint32_t> timeoutMs,
    std::optional<uint64_t> totalLimit, std::optional<uint64_t> streamLimit) {
  if (!unit || !unit->UidsGet().stm_uid) return make_error_code(NvError::MissedStreamUid);
  Lock lock(mutex_);
  // Fixed once before the loop, so repeated wake-ups do not lengthen the total wait.
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs.value_or(0));
  if (flags == kPutClearFirst) ClearAll_(true);
  for (;;) {
    auto put = PutUnit_(unit, flags, totalLimit, streamLimit);
    if (put.HasValue()) return put;
    // Every wake-up leads to a new attempt, since another putter may have used the space first.
    // Without a timeout there is no wait at all.
    if (timeoutMs && space_event_.wait_until(lock, deadline) == std::cv_status::no_timeout) continue;
    // Reached once waiting is over or was not asked for. Each pass removes one unit and tries
    // again. Segment handling is left off, so the take returns queued entries and no made ones;
    // each pass therefore shortens a queue and the loop ends when nothing is left to drop.
    if ((flags & kPutDropOldest) != 0 && TakeUnit_(1, kTakeRemove, std::nullopt).entry) continue;
    return timeoutMs ? make_error_code(NvError::Timeout) : put.Error();
  }
}

// No streams counts as not finished, so a taker that comes before the first stream waits instead
// of getting the end of file.
bool UnitsStreamsBuffers::AllStreamsFinished_(bool strict) const {
  return !streams_.empty() &&
         std::all_of(streams_.begin(), streams_.end(), [strict](const auto& stream) { return stream->IsFinished(strict); });
}

uint64_t UnitsStreamsBuffers::SelectStream_(int mode) const {
  constexpr auto kAV = static_cast<int32_t>(NvObjectType::AV);
  bool chosen = false;
  uint64_t uid = 0;
  int64_t best = 0;
  for (const auto& stream : streams_) {
    const Entry entry = stream->FrontOrRecent();
    // An empty audio or video stream still competes through its recent entry, while other types
    // drop out when empty. With video queued at idx 8 and an empty audio stream last at idx 5, put
    // order selects audio; the take yields nothing and the caller waits for audio instead of
    // running ahead with video.
    if (!entry || (stream->Size() == 0 && (stream->MediaType() & kAV) == 0) || stream->IsFinished(true)) continue;
    const int64_t key = mode == 1 ? stream->FrontKey() : static_cast<int64_t>(entry->idx);
    // A chosen uid 0 gives way to the next eligible stream whatever its key. Equal keys keep the
    // stream created earlier.
    if (!chosen || uid == 0 || key < best) {
      chosen = true;
      uid = stream->Uid();
      best = key;
    }
  }
  return uid;
}

UnitsStreamsBuffers::Taken UnitsStreamsBuffers::TakeUnit_(int mode, uint32_t flags, std::optional<uint64_t> streamUid) {
  uint64_t uid = streamUid.value_or(0);
  if (uid == 0) {
    uid = SelectStream_(mode);
    Trace(6, __LINE__, BuffersFunction("TakeUnit_"), "Select stream:%zd", uid);
  }
  UnitsStream_* stream = FindStream_(uid, false, 0);
  // With no stream to ask, the finished flag speaks for all streams together.
  if (!stream) return {nullptr, AllStreamsFinished_(true)};
  const bool take = (flags & kTakeRemove) != 0;
  Entry entry = stream->TakeFront(take, (flags & kTakeSegmentEnd) != 0);
  if (take && IsCounted(entry)) {
    // Woken putters need the mutex, which is still held, so they see the count already lowered
    // below.
    space_event_.notify_all();
    held_.fetch_sub(1);
  }
  return {std::move(entry), stream->IsFinished(true)};
}

bool UnitsStreamsBuffers::WaitOrRequestUnit_(Lock& lock, Deadline deadline, std::optional<uint64_t> streamUid,
                                             const std::shared_ptr<const INode>& hints) {
  const std::string function = BuffersFunction("WaitOrRequestUnit_");
  const int stm = streamUid ? static_cast<int>(*streamUid) : -1;
  if (callback_) {
    const uint64_t next = put_counter_.load();
    Trace(6, __LINE__, function, "(next:%zd stm:%d)", next, stm);
    // The callback runs unlocked so that it can put units into these same buffers. Streams may
    // change meanwhile, so callers must look them up again afterwards.
    lock.unlock();
    callback_(streamUid, hints);
    lock.lock();
    const uint64_t now = put_counter_.load();
    // A moved counter means a unit was put during the callback, by it or by another thread. True
    // tells the caller to try again, not that a unit is reserved for it.
    if (now != next) {
      Trace(6, __LINE__, function, "(next:%zd->%zd stm:%d) TAKE VIA CB", next, now, stm);
      return true;
    }
    Trace(3, __LINE__, function, "(next:%zd->%zd stm:%d) NOT TAKEN VIA CB", next, now, stm);
  }
  if (data_event_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  Trace(6, __LINE__, function, "(next:%zd stm:%d) EVENT SIGNALED", put_counter_.load(), stm);
  return true;
}

nvbase::NvResult<IUnitsStreamsBuffers::UnitWithPos> UnitsStreamsBuffers::TakeUnit(
    int mode, uint32_t flags, std::optional<uint64_t> streamUid, std::optional<uint32_t> timeoutMs,
    const std::shared_ptr<const INode>& hints) {
  Lock lock(mutex_);
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs.value_or(0));
  std::shared_ptr<const INode> kept = hints;
  for (int pass = 0; pass < 999; ++pass) {
    // A request with a "pos" value goes to the callback before the queues are looked at, so units
    // already queued are not returned ahead of it.
    const bool askFirst = callback_ && kept && kept->ValueGetConst(NvKey("pos")).value.HasValue();
    if (!askFirst) {
      Taken taken = TakeUnit_(mode, flags, streamUid);
      if (taken.entry) return *taken.entry;
      // The end of all streams is reported before the end of the requested one, so the last stream
      // to finish gives EndOfFile rather than StreamFinished.
      if (AllStreamsFinished_(true)) return make_error_code(NvError::EndOfFile);
      if (taken.finished && streamUid) return make_error_code(NvError::StreamFinished);
    }
    if (WaitOrRequestUnit_(lock, deadline, std::nullopt, kept)) {
      // The hints count as delivered, so later passes take from the queues first and do not repeat
      // the request.
      kept = nullptr;
    } else if (!AllStreamsFinished_(false)) {
      break;
    }
  }
  // A timeout of 0 is treated like none: the caller hears that the buffers are empty, not that
  // time ran out.
  return make_error_code(timeoutMs && *timeoutMs != 0 ? NvError::Timeout : NvError::BuffersIsEmpty);
}

namespace {

bool Selected(const IUnitsStreamsBuffers::StreamFilter& streams, uint64_t uid) {
  return streams.empty() || streams.count(uid) != 0;
}

// The earliest entry (mode 1) or the one put first; ties keep the earlier stream.
nvbase::NvResult<UnitWithPos> Choose(const std::vector<Entry>& entries, bool byTime) {
  const Entry* chosen = nullptr;
  int64_t bestTime = kTimeBound;
  uint64_t bestIdx = kTimeBound;
  for (const Entry& entry : entries) {
    // The strict comparison keeps the earlier stream on a tie and leaves out values at or above
    // the starting bound. If nothing passes, the result is IsEmpty.
    if (byTime ? entry->time < bestTime : entry->idx < bestIdx) {
      bestTime = entry->time;
      bestIdx = entry->idx;
      chosen = &entry;
    }
  }
  if (!chosen) return make_error_code(NvError::IsEmpty);
  return **chosen;
}

}  // namespace

// At most one candidate per selected stream; a stream with nothing at or after the time adds none.
std::vector<Entry> UnitsStreamsBuffers::CollectForTime_(int64_t time, bool byKey, const StreamFilter& streams) const {
  std::vector<Entry> found;
  for (const auto& stream : streams_)
    if (Selected(streams, stream->Uid()))
      if (Entry entry = stream->FindForTime(time, false, byKey)) found.push_back(std::move(entry));
  return found;
}

std::vector<Entry> UnitsStreamsBuffers::CollectAfterIndex_(uint64_t idx, const StreamFilter& streams) const {
  std::vector<Entry> found;
  for (const auto& stream : streams_)
    if (Selected(streams, stream->Uid()))
      if (Entry entry = stream->FindAfterIndex(idx)) found.push_back(std::move(entry));
  return found;
}

// Reading copies the entry and leaves the queue alone. exact 0 compares by the time of each unit's
// key unit, other values by the unit's own time.
nvbase::NvResult<IUnitsStreamsBuffers::UnitWithPos> UnitsStreamsBuffers::ReadUnitForTime(int64_t time, int exact,
                                                                                         const StreamFilter& streams) {
  Lock lock(mutex_);
  return Choose(CollectForTime_(time, exact == 0, streams), true);
}

std::vector<IUnitsStreamsBuffers::UnitWithPos> UnitsStreamsBuffers::ReadUnitsForTime(int64_t time, int exact,
                                                                                    const StreamFilter& streams) {
  Lock lock(mutex_);
  std::vector<UnitWithPos> values;
  for (const Entry& entry : CollectForTime_(time, exact == 0, streams)) values.push_back(*entry);
  return values;
}

nvbase::NvResult<IUnitsStreamsBuffers::UnitWithPos> UnitsStreamsBuffers::ReadUnitAfterIndex(
    int mode, uint64_t idx, const StreamFilter& streams) {
  Lock lock(mutex_);
  return Choose(CollectAfterIndex_(idx, streams), mode == 1);
}

nvbase::NvResult<IUnitsStreamsBuffers::UnitWithPos> UnitsStreamsBuffers::ReadUnitAtPosition(
    uint64_t streamUid, std::optional<uint64_t> position) {
  Lock lock(mutex_);
  const UnitsStream_* stream = FindStream_(streamUid, false, 0);
  if (!stream) return make_error_code(NvError::StreamNotInitialized);
  // No position means 0, which clamping turns into the front of the queue. An empty queue falls
  // back to the recent entry below.
  Entry entry = stream->UnitAtPosition(position.value_or(0), true);
  if (!entry) entry = stream->Recent();
  if (!entry) return make_error_code(NvError::IsEmpty);
  return *entry;
}

// Putters are woken even when nothing was removed; they simply try again.
uint64_t UnitsStreamsBuffers::ClearAll_(bool keepRecent) {
  uint64_t removed = 0;
  for (const auto& stream : streams_) removed += stream->Clear(keepRecent);
  space_event_.notify_all();
  return removed;
}

uint64_t UnitsStreamsBuffers::RemoveUnitsBefore(std::optional<int64_t> time) {
  Lock lock(mutex_);
  if (!time) return ClearAll_(true);
  // The lowest idx found in any stream becomes the common bound. If the streams give 12 and 9, all
  // of them keep their entries from idx 9 on, so no stream loses a unit put after the earliest one
  // needed.
  uint64_t bound = kNone;
  for (const Entry& entry : CollectForTime_(*time, true, {})) bound = std::min(bound, entry->idx);
  uint64_t removed = 0;
  for (const auto& stream : streams_) removed += stream->RemoveBefore(bound);
  if (removed != 0) space_event_.notify_all();
  return removed;
}

IUnitsStreamsBuffers::StreamInfo UnitsStreamsBuffers::MakeStreamInfo_(const UnitsStream_& stream) {
  return StreamInfo{stream.Uid(), stream.MediaType(), ValuesOf(stream.FrontOrRecent()), ValuesOf(stream.Recent()),
                    stream.Size()};
}

std::optional<IUnitsStreamsBuffers::StreamInfo> UnitsStreamsBuffers::RemoveStream_(uint64_t uid, bool force) {
  const auto found =
      std::find_if(streams_.begin(), streams_.end(), [uid](const auto& stream) { return stream->Uid() == uid; });
  // Without force, a stream that still has queued units is left in place and nothing is returned.
  if (found == streams_.end() || (!force && (*found)->Size() != 0)) return std::nullopt;
  // Has to be made before the erase, which destroys the stream and gives its queued units back to
  // the total count.
  StreamInfo info = MakeStreamInfo_(**found);
  streams_.erase(found);
  return info;
}

std::optional<IUnitsStreamsBuffers::StreamInfo> UnitsStreamsBuffers::RemoveStream(uint64_t streamUid, bool force) {
  Lock lock(mutex_);
  return RemoveStream_(streamUid, force);
}

// Unlike a clearing, this removes the streams themselves, so the next put has to ask for creation.
// The index counter runs on, so indexes are not reused.
void UnitsStreamsBuffers::Reset() {
  Lock lock(mutex_);
  ClearAll_(false);
  streams_.clear();
}

std::vector<IUnitsStreamsBuffers::StreamInfo> UnitsStreamsBuffers::GetStreamsInfo() {
  Lock lock(mutex_);
  std::vector<StreamInfo> infos;
  for (const auto& stream : streams_) infos.push_back(MakeStreamInfo_(*stream));
  return infos;
}

std::optional<IUnitsStreamsBuffers::StreamInfo> UnitsStreamsBuffers::GetStreamInfo(uint64_t streamUid) {
  Lock lock(mutex_);
  const UnitsStream_* stream = FindStream_(streamUid, false, 0);
  return stream ? std::optional<StreamInfo>(MakeStreamInfo_(*stream)) : std::nullopt;
}

}  // namespace impl

std::unique_ptr<IUnitsStreamsBuffers> CreateUnitsStreamsBuffers(UnitRequestCallback callback, int64_t audioLead) {
  return std::make_unique<impl::UnitsStreamsBuffers>(std::move(callback), audioLead);
}

}  // namespace nvkit
