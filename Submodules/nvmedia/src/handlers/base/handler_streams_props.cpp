/*
 * Keeps a list of streams, each a media unit with caller data, found by stream uid and guarded by
 * one shared mutex. Readers take the lock shared and return copies; changes take it exclusively.
 * StreamMutableGet and StreamFormatChange build a replacement unit under the shared lock, let it
 * go and pass the unit to StreamUpdate, which swaps it in. The onChange_ callback can refuse an
 * addition or a replacement, while removal and clearing do not ask it.
 */
#include <mutex>

#include "nvkit/base/NvError.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "src/handlers/base/HandlerStreamsProps.h"

namespace nvkit {

namespace impl {

namespace {

using UnitPtr = std::shared_ptr<const IMediaUnit>;

std::error_code Code(NvError error) { return make_error_code(error); }

// Success with nothing to return.
template <class T>
nvbase::NvResult<T> OkWithoutValue() {
  return nvbase::NvResult<T>(Code(NvError::Ok));
}

bool HasStreamUid(const IMediaUnit& unit, uint64_t uid) {
  const auto uids = unit.UidsGet();
  return uids.stm_uid && *uids.stm_uid == uid;
}

// Tried in both directions, so it is enough that either format satisfies the other as a pattern.
bool FormatsMatch(const NvFormat* stored, const NvFormat* asked) {
  return NvFormat::Matches(stored, asked) || NvFormat::Matches(asked, stored);
}

bool HasMediaPart(const NvFormat* format) { return format && format->MediaTypes() != NvObjectType{}; }

// The factory's unit as a result: its error, or Unexpected when it gave neither.
IHandlerStreamsProps::UnitResult FromFactory(nvbase::NvResult<std::shared_ptr<IMediaUnit>> made) {
  if (made.HasValue() && made.Value()) return UnitPtr(std::move(made).Value());
  if (made.Error()) return made.Error();
  return Code(NvError::Unexpected);
}

}  // namespace

// Linear search that takes no lock: the caller must hold lock_, and for as long as it uses the
// iterator. Entries are dereferenced unchecked, which holds because StreamAdd and StreamUpdate
// refuse a null unit.
std::vector<StreamProps>::const_iterator HandlerStreamsPropsImpl::Find(uint64_t uid) const {
  auto it = streams_.begin();
  while (it != streams_.end() && !HasStreamUid(*it->stream, uid)) ++it;
  return it;
}

std::vector<StreamProps>::iterator HandlerStreamsPropsImpl::Find(uint64_t uid) {
  auto it = streams_.begin();
  while (it != streams_.end() && !HasStreamUid(*it->stream, uid)) ++it;
  return it;
}

size_t HandlerStreamsPropsImpl::StreamsCount() const {
  std::shared_lock guard(lock_);
  return streams_.size();
}

bool HandlerStreamsPropsImpl::StreamsIsEmpty() const {
  std::shared_lock guard(lock_);
  return streams_.empty();
}

// Appends to the list it is given, so units already in it stay in front.
StreamUnits HandlerStreamsPropsImpl::StreamsGet(StreamUnits units) const {
  std::shared_lock guard(lock_);
  for (const StreamProps& entry : streams_) units.push_back(entry.stream);
  return units;
}

std::vector<StreamProps> HandlerStreamsPropsImpl::StreamsPropsGet() const {
  std::shared_lock guard(lock_);
  return streams_;
}

StreamProps HandlerStreamsPropsImpl::StreamPropsGet(uint64_t uid) const {
  std::shared_lock guard(lock_);
  const auto it = Find(uid);
  return it == streams_.end() ? StreamProps{} : *it;
}

// The index counts matching streams, not positions: the decrement is reached only after a match.
// With video, audio, video stored, asking for video with index 1 skips the first, passes over the
// audio without counting it and returns the third. Too few matches give an empty StreamProps.
StreamProps HandlerStreamsPropsImpl::StreamPropsFind(const NvFormat* format, size_t index) const {
  std::shared_lock guard(lock_);
  for (const StreamProps& entry : streams_)
    if (FormatsMatch(entry.stream->FormatGet(), format) && index-- == 0) return entry;
  return {};
}

IHandlerStreamsProps::UnitResult HandlerStreamsPropsImpl::StreamCreate(const NvFormat& format,
                                                                       const IMediaObject::Uids& uids,
                                                                       std::any data) {
  // A unit without a stream uid could never be found again by it.
  if (!uids.stm_uid) return Code(NvError::MissedStreamUid);
  NvStreamInfo info;
  // The count is only a hint of the place (another thread may add before this one does), but it is
  // read under the lock, so that the read is no data race.
  info.idx = static_cast<uint32_t>(StreamsCount());
  // No lock is held here: StreamsCount has released its own and StreamAdd takes the exclusive one,
  // which would deadlock if this method still held the mutex.
  UnitResult made = FromFactory(ObjectsFactoryGet()->UnitCreate(uids, format, info, nullptr, {}, nullptr));
  if (!made) return made;
  auto added = StreamAdd(made.Value(), std::move(data));
  if (!added) return added.ErrorPass<UnitPtr>();
  return made;
}

nvbase::NvResult<size_t> HandlerStreamsPropsImpl::StreamAdd(const UnitPtr& unit, std::any data) {
  if (!unit) return Code(NvError::InvalidArgument);
  const auto uid = unit->UidsGet().stm_uid;
  if (!uid) return Code(NvError::MissedStreamUid);
  if (!unit->FormatGet()) return Code(NvError::MissedFormat);
  std::unique_lock guard(lock_);
  // Checked under the same exclusive lock as the insertion, so two threads adding one uid cannot
  // both succeed.
  if (Find(*uid) != streams_.end()) return Code(NvError::AlreadyExists);
  streams_.push_back({unit, std::move(data)});
  if (onChange_) {
    // The null second argument tells an addition from a replacement. The callback runs under the
    // exclusive lock, so it must not call back into this object. The entry is already in the list
    // by now, and a refusal takes it off again.
    if (const std::error_code refused = onChange_(unit, nullptr)) {
      streams_.pop_back();
      return refused;
    }
  }
  return streams_.size();
}

nvbase::NvResult<StreamProps> HandlerStreamsPropsImpl::StreamRemove(uint64_t uid) {
  std::unique_lock guard(lock_);
  const auto it = Find(uid);
  if (it == streams_.end()) return Code(NvError::NotFound);
  // Moved out before the erase, which invalidates the iterator; the caller gets the unit together
  // with its data.
  StreamProps removed = std::move(*it);
  streams_.erase(it);
  return removed;
}

// Replaces the unit of a stream already present and returns the old one; the data stored beside it
// stays. Passing the very unit that is stored succeeds without a value and without asking the
// callback.
IHandlerStreamsProps::UnitResult HandlerStreamsPropsImpl::StreamUpdate(const std::shared_ptr<const IMediaObject>& object) {
  const UnitPtr unit = QueryConstPtr<IMediaUnit>(object);
  if (!unit) return Code(NvError::InvalidCast);
  const auto uid = unit->UidsGet().stm_uid;
  if (!uid) return Code(NvError::MissedStreamUid);
  if (!HasMediaPart(unit->FormatGet())) return Code(NvError::MissedFormat);
  std::unique_lock guard(lock_);
  const auto it = Find(*uid);
  if (it == streams_.end()) return Code(NvError::NotFound);
  if (it->stream == unit) return OkWithoutValue<UnitPtr>();
  if (onChange_) {
    // Asked before the swap, so a refusal leaves the old unit in place with nothing to undo.
    if (const std::error_code refused = onChange_(unit, it->stream)) return refused;
  }
  return std::exchange(it->stream, unit);
}

nvbase::NvResult<std::pair<UnitPtr, bool>> HandlerStreamsPropsImpl::StreamMutableGet(uint64_t uid) {
  UnitPtr copy;
  {
    // Scoped to end before StreamUpdate, which needs the same mutex exclusively.
    std::shared_lock guard(lock_);
    const auto it = Find(uid);
    if (it == streams_.end()) return Code(NvError::NotFound);
    if (IsEndOfStream(it->stream, true)) return std::pair(it->stream, true);
    copy = UnitAsEndOfStream(it->stream);
    if (!copy || copy == it->stream) return std::pair(copy, true);
  }
  auto updated = StreamUpdate(copy);
  // A result with no value and a zero code is the success that StreamUpdate gives for a unit
  // already stored, so it is not passed on as a failure.
  if (!updated.HasValue() && updated.Error().value() != 0) return updated.ErrorPass<std::pair<UnitPtr, bool>>();
  return std::pair(copy, false);
}

nvbase::NvResult<bool> HandlerStreamsPropsImpl::StreamIsMutable(uint64_t uid) const {
  std::shared_lock guard(lock_);
  const auto it = Find(uid);
  if (it == streams_.end()) return Code(NvError::NotFound);
  return IsEndOfStream(it->stream, true);
}

IHandlerStreamsProps::UnitResult HandlerStreamsPropsImpl::StreamFormatChange(uint64_t uid, const NvFormat& format) {
  if (!HasMediaPart(&format)) return Code(NvError::WrongFormat);
  UnitResult made;
  {
    std::shared_lock guard(lock_);
    const auto it = Find(uid);
    if (it == streams_.end()) return Code(NvError::NotFound);
    // An equal format is a success without a value: no unit is made and the callback is not asked.
    if (NvFormat::Compare(it->stream->FormatGet(), &format) == 0) return OkWithoutValue<UnitPtr>();
    made = FromFactory(ObjectsFactoryGet()->UnitCreateFrom(it->stream.get(), {}, format, std::nullopt, std::nullopt,
                                                           nullptr, nullptr, {}));
    if (!made) return made;
  }
  // The lock was free for a moment, so a stream removed meanwhile comes back as NotFound from
  // here. On success StreamUpdate yields the replaced unit, whereas this method returns the new
  // one.
  auto updated = StreamUpdate(made.Value());
  if (!updated.HasValue()) return updated;
  return made;
}

void HandlerStreamsPropsImpl::StreamsClear() {
  std::unique_lock guard(lock_);
  streams_.clear();
}

}  // namespace impl

std::unique_ptr<IHandlerStreamsProps> CreateHandlerStreamsProps(impl::HandlerStreamsPropsImpl::ChangeCallback onChange) {
  return std::make_unique<impl::HandlerStreamsPropsImpl>(std::move(onChange));
}

}  // namespace nvkit
