/*
 * Keeps a fixed set of output streams and relabels units from changing sources with their uids.
 * The constructor makes the selectors, and bindings_ maps a source stream's uid to the selector
 * that serves it. A unit comes in through AddStreams or CorrectUnit, CorrectUnit_ finds or binds
 * its selector, and Correct remembers the unit and returns a clone with the output uid. The
 * methods ending in an underscore take no lock themselves: callers hold lock_, exclusively when
 * bindings_ can change and shared when only a selector's current unit is replaced.
 */
#include "src/utilities/streams_uid_corrector.h"

#include <mutex>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Utils.h"

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "utilities/streams_uid_corrector";

template <class... A>
void Trace(int line, const char* function, const char* format, const A&... args) {
  auto& log = LoggerLibrary::Instance();
  if (log.IsFit(6)) log.Trace(6, line, kSource, function, format, args...);
}

std::string ListText(const IUidsCorrector::Units& units) { return UnitsDump(units, true); }

// Units without a stream uid share key 0 and so count as one stream.
uint64_t KeyOf(const IMediaUnit& unit) { return unit.UidsGet().stm_uid.value_or(0); }

}  // namespace

UidsCorrector::StreamSelector::StreamSelector(NvObjectType mediaType) : output_uid_(NextUid()), media_type_(mediaType) {}

bool UidsCorrector::StreamSelector::HasType(const IMediaUnit& unit) const {
  // Every wanted bit must be set, while extra bits do no harm: if wanted is 2, a type of 3 passes
  // (3 & 2 is 2) and a type of 1 does not.
  const auto wanted = static_cast<int32_t>(media_type_);
  return (static_cast<int32_t>(unit.ObjectTypeGet()) & wanted) == wanted;
}

std::error_code UidsCorrector::StreamSelector::Bind(const std::shared_ptr<const IMediaUnit>& unit) {
  if (!unit) return make_error_code(NvError::NullPointer);
  if (!HasType(*unit)) return make_error_code(NvError::WrongMediatype);
  // The test and the store are two separate steps. The exclusive lock held by the callers of
  // FindFreeSelector_ keeps two units from claiming one selector.
  if (Current()) return make_error_code(NvError::AlreadyInit);
  std::atomic_store(&current_, unit);
  return {};
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> UidsCorrector::StreamSelector::Correct(
    const std::shared_ptr<const IMediaUnit>& unit) {
  if (!unit) return make_error_code(NvError::NullPointer);
  if (!HasType(*unit)) return make_error_code(NvError::WrongMediatype);
  // Compared as optionals, so a unit without a uid does not match a current unit with uid 0,
  // although both have key 0 in bindings_.
  if (const auto current = Current(); current && current->UidsGet().stm_uid != unit->UidsGet().stm_uid)
    return make_error_code(NvError::WrongStreamUid);
  // Kept as it came, with the source's uid, because the check above compares source uids. Only the
  // clone carries output_uid_.
  std::atomic_store(&current_, unit);
  IMediaObject::Uids uids;
  uids.stm_uid = output_uid_;
  return std::shared_ptr<const IMediaUnit>(unit->Clone(uids));
}

std::shared_ptr<const IMediaUnit> UidsCorrector::StreamSelector::StreamUnit() const {
  auto current = Current();
  const NvFormat* format = current ? current->FormatGet() : nullptr;
  // A current unit describes the stream only if its format names a media type; otherwise a
  // placeholder is built, so a free output stream can be described too.
  if (format && format->MediaTypes() != NvObjectType::None) return current;
  const auto type = static_cast<int32_t>(media_type_);
  // The parts are created with default contents: a video selector yields a format with just an
  // empty video part, under its own output uid.
  NvFormat placeholder;
  if (type & static_cast<int32_t>(NvObjectType::Audio)) placeholder.audio.emplace();
  if (type & static_cast<int32_t>(NvObjectType::Video)) placeholder.video.emplace();
  if (type & static_cast<int32_t>(NvObjectType::Subtitle)) placeholder.subtitle.emplace();
  IMediaObject::Uids uids;
  uids.stm_uid = output_uid_;
  auto made = ObjectsFactoryGet()->UnitCreate(uids, placeholder, std::nullopt, nullptr, {}, nullptr);
  return made.HasValue() ? made.Value() : nullptr;
}

UidsCorrector::UidsCorrector(int64_t videoTracks, int64_t audioTracks) {
  // A count of zero or less makes no selector. The order matters: FindFreeSelector_ takes the
  // first match, and GetStreams appends in this order.
  for (int64_t i = 0; i < videoTracks; ++i) selectors_.push_back(std::make_shared<StreamSelector>(NvObjectType::Video));
  for (int64_t i = 0; i < audioTracks; ++i) selectors_.push_back(std::make_shared<StreamSelector>(NvObjectType::Audio));
}

// Binding is itself the test: Bind answers an empty error code once it has claimed the selector,
// so the selector returned here already holds the unit.
UidsCorrector::Selector UidsCorrector::FindFreeSelector_(const std::shared_ptr<const IMediaUnit>& unit) {
  for (const Selector& selector : selectors_)
    if (!selector->Bind(unit)) return selector;
  return nullptr;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> UidsCorrector::CorrectUnit_(
    const std::shared_ptr<const IMediaUnit>& unit, bool add) {
  if (!unit) return make_error_code(NvError::InvalidArgument);
  const uint64_t key = KeyOf(*unit);
  // A known stream goes to its selector whatever `add` says. Nothing in bindings_ changes on this
  // path, which is why CorrectUnit may take it under the shared lock.
  if (const auto bound = bindings_.find(key); bound != bindings_.end()) return bound->second->Correct(unit);
  if (!add) return make_error_code(NvError::NotFound);
  Selector selector = FindFreeSelector_(unit);
  if (!selector) return make_error_code(NvError::AllStreamsAreUsed);
  // With one video selector, video stream 7 is bound here; video stream 9 then gets
  // AllStreamsAreUsed until 7 is removed or the streams are reset.
  bindings_[key] = selector;
  return selector->Correct(unit);
}

IUidsCorrector::Units UidsCorrector::ResetStreams_() {
  // Bindings and selectors are emptied together. A leftover binding would lead its stream to a
  // selector that another stream may have claimed since.
  bindings_.clear();
  Units released;
  for (const Selector& selector : selectors_)
    if (auto unit = selector->Release()) released.push_back(std::move(unit));
  return released;
}

IUidsCorrector::Units UidsCorrector::AddStreams(const Units& units, bool reset) {
  std::unique_lock lock(lock_);
  Trace(__LINE__, "nvkit::impl::UidsCorrector::AddStreams", "(%p) Added(%s):%s", static_cast<const void*>(this),
        reset ? "RESET" : "ADD", ListText(units));
  if (reset) ResetStreams_();
  Units corrected;
  // Units that fail are left out, so the result can be shorter than `units` and positions need not
  // match.
  for (const auto& unit : units)
    if (auto done = CorrectUnit_(unit, true); done.HasValue()) corrected.push_back(std::move(done).Value());
  return corrected;
}

IUidsCorrector::Units UidsCorrector::RemoveStreams(const Units& units) {
  std::unique_lock lock(lock_);
  Units released;
  for (const auto& unit : units) {
    const auto bound = bindings_.find(unit ? KeyOf(*unit) : 0);
    if (bound == bindings_.end()) continue;
    if (auto current = bound->second->Release()) released.push_back(std::move(current));
    // With the binding gone, a second unit of the same stream in the list is skipped above, so its
    // selector is released once.
    bindings_.erase(bound);
  }
  Trace(__LINE__, "nvkit::impl::UidsCorrector::RemoveStreams", "(%p,%s) Removed:%s", static_cast<const void*>(this),
        ListText(units), ListText(released));
  return released;
}

IUidsCorrector::Units UidsCorrector::ResetStreams() {
  std::unique_lock lock(lock_);
  Units released = ResetStreams_();
  Trace(__LINE__, "nvkit::impl::UidsCorrector::ResetStreams", "(%p) Removed:%s", static_cast<const void*>(this),
        ListText(released));
  return released;
}

std::shared_ptr<const IMediaUnit> UidsCorrector::GetStream(bool streamUnit, uint64_t outputUid) {
  std::shared_lock lock(lock_);
  for (const Selector& selector : selectors_)
    if (selector->OutputUid() == outputUid) return streamUnit ? selector->StreamUnit() : selector->Current();
  return nullptr;
}

IUidsCorrector::Units UidsCorrector::GetStreams(bool streamUnit, Units units) {
  std::shared_lock lock(lock_);
  // Free selectors append nothing, except with `streamUnit`, when they offer their placeholder.
  for (const Selector& selector : selectors_)
    if (auto unit = streamUnit ? selector->StreamUnit() : selector->Current()) units.push_back(std::move(unit));
  return units;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> UidsCorrector::CorrectUnit(
    const std::shared_ptr<const IMediaUnit>& unit, bool add) {
  if (add) {
    std::unique_lock lock(lock_);
    return CorrectUnit_(unit, true);
  }
  // Units of bound streams can be corrected side by side here, while adding, removing and
  // resetting wait for the exclusive lock.
  std::shared_lock lock(lock_);
  return CorrectUnit_(unit, false);
}

std::unique_ptr<IUidsCorrector> CreateUidsCorrector(const std::shared_ptr<const INode>& props) {
  auto count = [&props](const char* key, int64_t def) {
    return props ? props->ValueGetConst(NvKey(key)).value.ToInt64(def) : def;
  };
  // Without props this gives one video and four audio selectors, five output uids in all.
  auto corrector = std::make_unique<UidsCorrector>(count("max_video_tracks", 1), count("max_audio_tracks", 4));
  Trace(__LINE__, "nvkit::impl::CreateUidsCorrector", "(%p) Props:%s", static_cast<const void*>(corrector.get()),
        NodeDump(props, 0));
  return corrector;
}

}  // namespace nvkit::impl
