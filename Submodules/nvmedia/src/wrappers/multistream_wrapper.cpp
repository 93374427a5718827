// The multistream wrapper: one handler of the described type per stream uid.
#include "src/wrappers/wrapper_log.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::impl::wrappers {
namespace {

// Routes Init, puts and gets through a map from stream uid to wrapped handler. Init builds a new
// map and swaps it in whole, a put with a uid not in the map adds an entry, and Close empties the
// map. Handlers are made without handlers_lock_, which is taken only to publish them. Puts then
// run under that lock, while gets work on shared pointers copied out from under it. An entry can
// hold no handler, so code that calls through an entry checks the pointer first.
template <class... Args>
void MultistreamLog(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  WrapperLogAt("wrappers/multistream_wrapper", level, line, function, format, args...);
}

// The log lines name the public method, so the helpers InitStream, PutNew and GetAny pass these
// constants and not their own names.
constexpr const char* kInit = "nvkit::impl::wrappers::MultistreamWrapper::Init";
constexpr const char* kPut = "nvkit::impl::wrappers::MultistreamWrapper::MediaPut";
constexpr const char* kGet = "nvkit::impl::wrappers::MultistreamWrapper::MediaGet";

// A stream uid of 0 counts as none, except for MediaPut.
std::optional<uint64_t> GivenUid(const IMediaObject& object) {
  const auto uid = object.UidsGet().stm_uid;
  return uid && *uid != 0 ? uid : std::nullopt;
}

// The open target as the log shows it.
std::string SourceText(const IContainerScheme::Source& source) {
  // The index is the position of the alternative in the variant: only alternative 1 has text to
  // show, the two callbacks get a fixed label.
  switch (source.index()) {
    case 1: return std::get<1>(source);
    case 2: return "[read_pf]";
    case 3: return "[write_pf]";
    default: return "[empty]";
  }
}

using UnitResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;
// Not an error does not yet mean a unit is there, so GetAny tests HasValue as well.
bool IsSuccess(const UnitResult& result) { return result.KindGet() != UnitResult::Kind::kError; }

}  // namespace

std::string MultistreamWrapper::LogName() const {
  const auto stat = StatGet({});
  return stat ? stat->NameGet() : std::string();
}

// Counts the empty entries of failed streams too, so the log can show a larger total here than the
// number of handlers asked. It takes handlers_lock_ itself and must not be called with that lock
// held.
size_t MultistreamWrapper::HandlersCount() const {
  std::shared_lock guard(handlers_lock_);
  return handlers_.size();
}

std::shared_ptr<INode> MultistreamWrapper::StreamStat(const std::shared_ptr<const IMediaUnit>& stream) {
  NvKeyPath path = NvKeyPath::FromText(ObjectLinkName(stream));
  return NodeAtPathCreate(PropsNodeGet(), path, 1, false);
}

void MultistreamWrapper::StreamStatDrop(const std::shared_ptr<INode>& child) {
  // Detaches the child from the props node, so a stream that got no handler leaves no statistics
  // behind.
  if (child) child->ParentReset();
}

// Runs without handlers_lock_. Both failure paths drop the statistics child made at the start and
// return null, which makes Init hand the stream back to its caller.
std::shared_ptr<IMediaHandler> MultistreamWrapper::InitStream(const IContainerScheme::Source& source,
                                                              const std::shared_ptr<INode>& initProps,
                                                              const std::shared_ptr<const IMediaUnit>& stream,
                                                              uint64_t uid) {
  const auto stat = StreamStat(stream);
  auto created = WrappedCreate(source, initProps, {stream}, stat, false);
  if (!created.HasValue()) {
    MultistreamLog(3, __LINE__, kInit, "Stream with uid:%llu CreateAndInit(%s)=%s", static_cast<unsigned long long>(uid),
                   PropsDump(stream).c_str(), ErrorText(created.Error()).c_str());
    StreamStatDrop(stat);
    return nullptr;
  }
  auto [handler, untaken] = std::move(created).Value();
  // The handler was given just this one stream, so anything handed back means it refused its only
  // input; the handler is then released and not kept.
  if (!untaken.empty()) {
    MultistreamLog(3, __LINE__, kInit, "Stream with uid:%llu CreateAndInit(%s) NOT SUPPORTED INPUT(%s)",
                   static_cast<unsigned long long>(uid), PropsDump(stream).c_str(), PropsDump(untaken.front()).c_str());
    StreamStatDrop(stat);
    return nullptr;
  }
  return handler;
}

nvbase::NvResult<StreamUnits> MultistreamWrapper::Init(IContainerScheme::Source source,
                                                       const std::shared_ptr<INode>& initProps,
                                                       const StreamUnits& streams) {
  MultistreamLog(6, __LINE__, kInit, "(%s, %s, %s)", SourceText(source).c_str(), NodeToJson(initProps).c_str(),
                 UnitsDump(streams, true).c_str());
  // The new set is built aside: until the swap below, other threads keep working with the handlers
  // already in place.
  Handlers made;
  StreamUnits left;
  for (const auto& stream : streams) {
    const auto uid = stream ? GivenUid(*stream) : std::nullopt;
    if (!uid) {
      // A stream that is null, has no uid or has uid 0 cannot be a map key, so it goes back to the
      // caller as not taken.
      left.push_back(stream);
      continue;
    }
    // The first stream of a uid wins: of two streams with uid 7, the first gets the handler and
    // the second is returned in the result.
    if (made.count(*uid)) {
      MultistreamLog(3, __LINE__, kInit, "Stream with uid:%llu ALREADY EXISTS skipped props:%s",
                     static_cast<unsigned long long>(*uid), PropsDump(stream).c_str());
      left.push_back(stream);
      continue;
    }
    if (auto handler = InitStream(source, initProps, stream, *uid)) {
      made.emplace(*uid, std::move(handler));
    } else {
      left.push_back(stream);
    }
  }
  // Declared outside the locked block so that the replaced handlers are released at return, after
  // the lock is gone; their destructors then cannot hold up other threads.
  Handlers previous;
  {
    std::unique_lock guard(handlers_lock_);
    previous.swap(handlers_);
    handlers_.swap(made);
    initialized_ = true;
  }
  return left;
}

State MultistreamWrapper::HandlerStateGet() const {
  std::shared_lock guard(handlers_lock_);
  // Entries whose creation failed hold no handler: the first handler in uid order answers.
  for (const auto& [uid, handler] : handlers_) {
    if (handler) return handler->HandlerStateGet();
  }
  // With only empty entries the wrapper still counts as Ready, even when they came from puts and
  // Init never ran.
  if (!handlers_.empty()) return State::Ready;
  // Init may have taken no stream at all; the flag tells that case from a wrapper not yet
  // initialised or already closed.
  return initialized_ ? State::Ready : State::Blank;
}

int64_t MultistreamWrapper::Close() {
  // The map is taken out under the lock and the handlers are closed after it is released, so a
  // slow Close does not block other callers. A second call finds an empty map and does nothing,
  // which lets the destructor call it again.
  Handlers handlers;
  {
    std::unique_lock guard(handlers_lock_);
    handlers.swap(handlers_);
    initialized_ = false;
  }
  for (const auto& [uid, handler] : handlers) {
    if (handler) handler->Close();
  }
  return 0;
}

StreamUnits MultistreamWrapper::StreamsOfAll(StreamUnits (IMediaHandler::*side)(const std::vector<uint64_t>&) const,
                                             const std::vector<uint64_t>& selection) const {
  // The shared lock stays held while the handlers are asked, so they must not call back into
  // anything here that takes handlers_lock_ exclusively.
  std::shared_lock guard(handlers_lock_);
  StreamUnits units;
  for (const auto& [uid, handler] : handlers_) {
    if (!handler) continue;
    const auto more = ((*handler).*side)(selection);
    units.insert(units.end(), more.begin(), more.end());
  }
  return units;
}

StreamUnits MultistreamWrapper::InputStreamsGet(const std::vector<uint64_t>& selection) const {
  return StreamsOfAll(&IMediaHandler::InputStreamsGet, selection);
}

StreamUnits MultistreamWrapper::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  return StreamsOfAll(&IMediaHandler::OutputStreamsGet, selection);
}

std::error_code MultistreamWrapper::MediaPut(const std::shared_ptr<const IMediaObject>& object,
                                             const std::shared_ptr<INode>& hints) {
  if (!object || !object->UidsGet().stm_uid) return make_error_code(NvError::MissedStreamUid);
  const auto unit = QueryConstPtr<IMediaUnit>(object);
  if (!unit) return make_error_code(NvError::InvalidCast);
  // Taken as it is, without GivenUid, so uid 0 gets an entry like any other. MediaGet refuses uid
  // 0, so that handler's output is reached only by a get without a uid.
  const uint64_t uid = *object->UidsGet().stm_uid;
  {
    std::shared_lock guard(handlers_lock_);
    if (const auto found = handlers_.find(uid); found != handlers_.end()) {
      // The put runs under the shared lock: puts can run side by side, while Close and Init wait
      // for them before swapping the map. An empty entry drops the unit and reports success.
      return found->second ? found->second->MediaPut(object, hints) : std::error_code();
    }
  }
  return PutNew(unit, uid, hints);
}

// The first unit of a stream without a handler: one is made for it (without the lock); a stream
// whose creation fails keeps an empty entry, which swallows its later units.
std::error_code MultistreamWrapper::PutNew(const std::shared_ptr<const IMediaUnit>& unit, uint64_t uid,
                                           const std::shared_ptr<INode>& hints) {
  const auto stat = StreamStat(unit);
  // A handler made here gets an empty source and no init props; what was passed to Init is not
  // kept for it.
  auto created = WrappedCreate({}, nullptr, {unit}, stat, false);
  std::shared_ptr<IMediaHandler> handler;
  std::error_code failure;
  if (!created.HasValue()) {
    failure = created.Error();
    MultistreamLog(3, __LINE__, kPut, "(%s:%p) Stream with uid:%zd WrappedCreateAndInit()=%s", LogName().c_str(),
                   static_cast<const void*>(this), static_cast<ssize_t>(uid), ErrorText(failure).c_str());
    StreamStatDrop(stat);
  } else {
    auto [made, untaken] = std::move(created).Value();
    // Unlike in InitStream, a refused stream is only logged: the handler is kept and is still
    // given the unit.
    if (!untaken.empty()) {
      MultistreamLog(3, __LINE__, kPut, "(%s:%p) REJECTED props:%s", LogName().c_str(), static_cast<const void*>(this),
                     UnitsDump(untaken, true).c_str());
    }
    handler = std::move(made);
  }
  std::unique_lock guard(handlers_lock_);
  // Another thread may have added the same uid while this one was creating its handler. emplace
  // then leaves the existing entry alone, and the unit goes to that entry's handler, not to the
  // one just made.
  const auto entry = handlers_.emplace(uid, handler).first;
  // The put that tried the creation reports its error; later puts of the uid find the empty entry
  // and get success.
  if (!handler) return failure;
  return entry->second ? entry->second->MediaPut(unit, hints) : std::error_code();
}

// Returns a copy of the pointer, so the caller's get runs without the lock and the handler stays
// alive even if Close empties the map meanwhile. Null stands for uid 0, an unknown uid and an
// empty entry alike.
std::shared_ptr<IMediaHandler> MultistreamWrapper::HandlerFind_(uint64_t streamUid) const {
  if (streamUid == 0) return nullptr;
  std::shared_lock guard(handlers_lock_);
  const auto found = handlers_.find(streamUid);
  return found == handlers_.end() ? nullptr : found->second;
}

std::vector<MultistreamWrapper::Rotated> MultistreamWrapper::HandlersRotated_() {
  std::vector<Rotated> snapshot;
  {
    std::shared_lock guard(handlers_lock_);
    size_t start = 0;
    for (const auto& [uid, handler] : handlers_) {
      if (!handler) continue;
      snapshot.push_back({handler, start});
      // With handlers giving 1, 2 and 1 output streams, the start indexes are 0, 1 and 3. They are
      // set before the rotation and keep to uid order.
      start += handler->OutputStreamsGet({}).size();
    }
  }
  const uint64_t k = next_start_.fetch_add(1);
  std::vector<Rotated> rotated;
  rotated.reserve(snapshot.size());
  // With three handlers and k = 4 the order is 1, 2, 0, and on the next call 2, 0, 1. An empty
  // snapshot never enters the loop, so there is no division by zero.
  for (size_t i = 0; i < snapshot.size(); ++i) rotated.push_back(snapshot[(k + i) % snapshot.size()]);
  return rotated;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MultistreamWrapper::MediaGet(std::optional<uint64_t> streamUid,
                                                                                 const std::shared_ptr<INode>& hints) {
  if (!streamUid) return GetAny(hints);
  const auto handler = HandlerFind_(*streamUid);
  if (!handler) return std::make_error_code(std::errc::invalid_argument);
  return handler->MediaGet(streamUid, hints);
}

// Asks every handler in turn, starting one further on each call; the first success answers.
nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MultistreamWrapper::GetAny(const std::shared_ptr<INode>& hints) {
  const auto rotated = HandlersRotated_();
  const std::string name = LogName();
  const auto self = static_cast<const void*>(this);
  const auto size = static_cast<ssize_t>(rotated.size());
  // Stays true only while every handler asked so far has answered EndOfFile.
  bool allAtEnd = true;
  std::error_code remembered;
  for (const auto& [handler, start] : rotated) {
    auto got = handler->MediaGet(std::nullopt, hints);
    if (IsSuccess(got) && got.HasValue()) {
      MultistreamLog(6, __LINE__, kGet, "(%s:%p) start_idx:%zd nexts:%zd/%zd [%s] OUT MediaGet()=%s", name.c_str(), self,
                     static_cast<ssize_t>(start), size, static_cast<ssize_t>(HandlersCount()),
                     UnitsDump(handler->InputStreamsGet({}), true).c_str(), ObjectDump(got.Value(), true).c_str());
      return got;
    }
    MultistreamLog(6, __LINE__, kGet, "(%s:%p) nexts:%zd/%zd [%s] MediaGet()=%s", name.c_str(), self, size,
                   static_cast<ssize_t>(HandlersCount()), UnitsDump(handler->InputStreamsGet({}), true).c_str(),
                   ErrorText(got.Error()).c_str());
    if (got.Error() == make_error_code(NvError::EndOfFile)) continue;
    allAtEnd = false;
    // A later error replaces an earlier one. A result with neither unit nor error only clears
    // allAtEnd.
    if (got.Error()) remembered = got.Error();
  }
  // Without the first test, a wrapper that has no handlers yet would report the end of the file.
  if (!rotated.empty() && allAtEnd) {
    MultistreamLog(6, __LINE__, kGet, "(%s:%p) nexts:%zd/%zd FORWARD NvError::EndOfFile", name.c_str(), self, size,
                   static_cast<ssize_t>(HandlersCount()));
    return make_error_code(NvError::EndOfFile);
  }
  if (remembered) {
    MultistreamLog(6, __LINE__, kGet, "(%s:%p) nexts:%zd/%zd FORWARD Err:%s", name.c_str(), self, size,
                   static_cast<ssize_t>(HandlersCount()), ErrorText(remembered).c_str());
    return remembered;
  }
  // Reached with no handlers, or when at least one gave neither a unit nor an error and none
  // failed other than by EndOfFile: there is nothing to hand out now, but the end is not reached.
  return std::error_code();
}

}  // namespace nvkit::impl::wrappers
