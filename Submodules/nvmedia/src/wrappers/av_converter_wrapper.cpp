/*
 * Puts format converters on both ends of a wrapped media handler. MediaPut converts a frame for
 * the input end and forwards the result; MediaGet and the push callback convert what the handler
 * gives out. converters_, guarded by converters_lock_, maps a stream uid to its end and converter,
 * where a null converter marks a stream that passes unchanged. Entries are made by Init or by a
 * stream's first frame. deq_, under its own mutex, holds converted units until MediaGet returns
 * them.
 */
#include "src/wrappers/av_converter_wrapper.h"

#include <algorithm>
#include <string>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/wrappers/wrapper_log.h"

namespace nvkit::impl::wrappers {
namespace {

constexpr const char* kInit = "nvkit::impl::wrappers::AVConverterWrapper::Init";
constexpr const char* kGet = "nvkit::impl::wrappers::AVConverterWrapper::MediaGet";
constexpr const char* kInitConverters = "nvkit::impl::wrappers::AVConverterWrapper::ConvertersInit_";
constexpr const char* kCreate = "nvkit::impl::wrappers::AVConverterWrapper::ConverterCreate_";
constexpr const char* kConvert = "nvkit::impl::wrappers::AVConverterWrapper::ConvertMediaFrame_";
constexpr const char* kForward = "nvkit::impl::wrappers::AVConverterWrapper::ForwardMediaFrames_";

template <class... Args>
void ConverterLog(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  WrapperLogAt("wrappers/av_converter_wrapper", level, line, function, format, args...);
}

// Units without a stream uid share key 0, and with it one table entry.
uint64_t StreamKey(const IMediaObject& unit) { return unit.UidsGet().stm_uid.value_or(0); }

const char* EndWord(AVConverterWrapper::EndPoint end) {
  return end == AVConverterWrapper::EndPoint::kInput ? "INPUT" : "OUTPUT";
}

// The converter's name: the stream's name with the end's suffix.
std::string ConverterName(const std::shared_ptr<const IMediaUnit>& unit, AVConverterWrapper::EndPoint end) {
  return StreamNameGet(unit, true).first + (end == AVConverterWrapper::EndPoint::kInput ? "_in" : "_out");
}

std::string ListDump(const std::vector<std::shared_ptr<const IMediaObject>>& list) {
  StreamUnits units;
  for (const auto& object : list)
    if (auto unit = QueryConstPtr<IMediaUnit>(object)) units.push_back(std::move(unit));
  return UnitsDump(units, true);
}

// The converter of one media type: the target part read from the settings' format child over the
// run-time target's part; none when there is no target part and the settings are missing or empty.
template <class Part>
std::shared_ptr<IFormatConverter> PartConverterMake(const std::shared_ptr<INode>& settings, const char* formatKey,
                                                    const NvFormat& runTime, std::optional<Part> NvFormat::*part,
                                                    const std::string& name) {
  const std::shared_ptr<const INode> formatNode =
      settings ? settings->ValueGet(NvKey(formatKey)).value.ToConstNode() : nullptr;
  const std::optional<Part>& base = runTime.*part;
  const std::optional<Part> target = Part::FromNode(formatNode, base ? &*base : nullptr, true);
  // Settings with values are enough for a converter even without a target part; the format then
  // gets a default-constructed part and the settings do the rest.
  if (!target && (!settings || settings->ValuesEmpty())) return nullptr;
  NvFormat format;
  format.*part = target.value_or(Part{});
  INode::Batch none;
  return std::shared_ptr<IFormatConverter>(FormatConverterAV::Create(format, settings, NodeCreateMap(none, name)));
}

bool IsRepeat(const std::error_code& error) { return error == make_error_code(NvError::Repeat); }

}  // namespace

// conversion_props_ is created here and later refilled in place, so TypeSettings_ and
// ConversionSet can use it without a null test.
AVConverterWrapper::AVConverterWrapper(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                                       std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props)
    : MediaHandlerWrapper(target, config, std::move(events), props), conversion_props_(NodeFactoryCreate(1)) {}

AVConverterWrapper::~AVConverterWrapper() { Close(); }

// Answers the conversion interface itself and leaves the rest to the base class. The pointer
// inside is null when no shared_ptr owns the wrapper, for instance during its destruction.
std::any AVConverterWrapper::Query(uint64_t iid) {
  if (iid != InterfaceId<IFormatConversion>) return MediaHandlerWrapper::Query(iid);
  return std::shared_ptr<IFormatConversion>(weak_from_this().lock());
}

std::any AVConverterWrapper::QueryConst(uint64_t iid) const {
  if (iid != InterfaceId<const IFormatConversion>) return MediaHandlerWrapper::QueryConst(iid);
  return std::shared_ptr<const IFormatConversion>(weak_from_this().lock());
}

std::string AVConverterWrapper::LogName_() const {
  const auto stat = StatGet({});
  return stat ? stat->NameGet() : std::string();
}

// ---- the per-stream table ----

AVConverterWrapper::Lookup AVConverterWrapper::ConverterGetOrCreate_(const std::shared_ptr<const IMediaUnit>& unit,
                                                                      bool create, EndPoint end) {
  // An entry belongs to the end that made it first. If stream 5 was entered at the input, a lookup
  // for 5 at the output answers "not found" and makes no second entry.
  const uint64_t key = StreamKey(*unit);
  const auto answer = [end](const Entry& entry) {
    return entry.first == end ? Lookup{entry.second, true} : Lookup{};
  };
  {
    // The usual case, a stream already in the table, needs only the shared lock, so frames of
    // several streams do not block each other here.
    std::shared_lock shared(converters_lock_);
    if (const auto it = converters_.find(key); it != converters_.end()) return answer(it->second);
  }
  if (!create) return {};
  std::unique_lock exclusive(converters_lock_);
  // Looked up again because another thread may have added the stream between the two locks;
  // without this a second converter would be built for nothing.
  if (const auto it = converters_.find(key); it != converters_.end()) return answer(it->second);
  // Runs under the exclusive lock, so ConverterCreate_ and what it calls must not take
  // converters_lock_. In return they read conversion_format_ and conversion_props_ while
  // ConversionSet cannot change them.
  auto made = ConverterCreate_(unit, end);
  // A null converter is stored too, whether none was wanted or its creation failed. Later frames
  // then pass straight through instead of trying again, until ConversionSet or Close empties the
  // table.
  const auto it = converters_.emplace(key, Entry{end, made ? std::move(made).Value() : nullptr}).first;
  return answer(it->second);
}

AVConverterWrapper::ConverterPtr AVConverterWrapper::ConverterFind_(const std::shared_ptr<const IMediaUnit>& unit,
                                                                    EndPoint end) const {
  std::shared_lock shared(converters_lock_);
  const auto it = converters_.find(StreamKey(*unit));
  // Null covers three cases: no entry, an entry of the other end, and a pass-through stream.
  // OutputStreamsGet treats them alike and keeps the handler's unit.
  return it != converters_.end() && it->second.first == end ? it->second.second : nullptr;
}

AVConverterWrapper::ConverterPtr AVConverterWrapper::ConverterRemove_(const std::shared_ptr<const IMediaUnit>& unit,
                                                                      EndPoint end) {
  std::unique_lock exclusive(converters_lock_);
  const auto it = converters_.find(StreamKey(*unit));
  if (it == converters_.end() || it->second.first != end) return nullptr;
  // Moved out before the erase, so that the converter is not destroyed while the lock is held.
  ConverterPtr removed = std::move(it->second.second);
  converters_.erase(it);
  return removed;
}

// Combines the configured settings for one media type with those set at run time. Reached only
// from ConverterCreate_, under the exclusive lock.
std::shared_ptr<INode> AVConverterWrapper::TypeSettings_(const char* key) const {
  const std::shared_ptr<INode> own = ConfigGet()->ValueGet(NvKey(key)).value.ToNode();
  const std::shared_ptr<INode> run = conversion_props_->ValueGet(NvKey(key)).value.ToNode();
  return NodeOverlay(run, own);
}

// A format with both parts is converted as audio: the audio converter replaces the video one.
AVConverterWrapper::ConverterPtr AVConverterWrapper::ConverterMake_(const std::shared_ptr<const IMediaUnit>& unit,
                                                                    EndPoint end) const {
  const NvFormat* format = unit->FormatGet();
  if (!format) return nullptr;
  const std::string name = ConverterName(unit, end);
  ConverterPtr converter;
  if (format->video)
    converter = PartConverterMake(TypeSettings_("video"), "video_format", conversion_format_, &NvFormat::video, name);
  // Audio wins only if it yields a converter: with a target for video alone, a unit that has both
  // parts keeps its video converter.
  if (format->audio)
    if (auto audio = PartConverterMake(TypeSettings_("audio"), "audio_format", conversion_format_, &NvFormat::audio, name))
      converter = std::move(audio);
  return converter;
}

// Has three outcomes: a ready converter, a null pointer as a value when no conversion is wanted,
// and an error when the first frame is no frame or ConverterInit fails.
nvbase::NvResult<AVConverterWrapper::ConverterPtr> AVConverterWrapper::ConverterCreate_(
    const std::shared_ptr<const IMediaUnit>& unit, EndPoint end) {
  const auto stream = static_cast<size_t>(StreamKey(*unit));
  ConverterPtr converter = ConverterMake_(unit, end);
  if (!converter) {
    if (LogFit(6))
      ConverterLog(6, __LINE__, kCreate, "(%p:%s) stm_uid:%zd NO CONVERSION props:%s", static_cast<const void*>(this),
                   LogName_().c_str(), stream, ObjectDump(unit, false).c_str());
    return ConverterPtr();
  }
  const std::shared_ptr<const IMediaFrame> frame = UnitAsFrame(unit);
  // ConverterInit takes a frame, so a unit that is not one ends as WrongMediatype without the
  // converter being asked.
  auto init = frame ? converter->ConverterInit(frame)
                    : nvbase::NvResult<std::shared_ptr<const IMediaFrame>>(make_error_code(NvError::WrongMediatype));
  if (LogFit(6))
    ConverterLog(6, __LINE__, kCreate, "(%p:%s) stm_uid:%zd format_converter->ConverterInit()=%s props:%s",
                 static_cast<const void*>(this), LogName_().c_str(), stream, ErrorText(init.Error()).c_str(),
                 ObjectDump(unit, false).c_str());
  // Having a value is not enough: a null frame from ConverterInit also means that the converter
  // cannot be used.
  if (init.HasValue() && init.Value()) return converter;
  return OrUnexpected(init.Error());
}

// Creates the converters ahead of the first frame and returns the list with converted streams
// replaced by their converter's output frame. Null, compressed and unconverted entries keep their
// place and their unit.
StreamUnits AVConverterWrapper::ConvertersInit_(StreamUnits streams, EndPoint end) {
  if (LogFit(6))
    ConverterLog(6, __LINE__, kInitConverters, "(%p:%s) %s props:%s", static_cast<const void*>(this),
                 LogName_().c_str(), EndWord(end), UnitsDump(streams, true).c_str());
  for (auto& unit : streams) {
    if (!unit || UnitCodecGet(unit, false)) continue;  // a compressed stream is never converted
    const ConverterPtr converter = ConverterGetOrCreate_(unit, true, end).converter;
    if (!converter) continue;
    std::shared_ptr<const IMediaUnit> converted = converter->OutputFrameGet();
    if (LogFit(6))
      ConverterLog(6, __LINE__, kInitConverters, "(%p:%s) CREATE(%zd):%s->%s", static_cast<const void*>(this),
                   LogName_().c_str(), static_cast<size_t>(StreamKey(*unit)), ObjectDump(unit, false).c_str(),
                   ObjectDump(converted, false).c_str());
    if (converted) unit = std::move(converted);
  }
  return streams;
}

// ---- conversion of one unit ----

nvbase::NvResult<AVConverterWrapper::UnitList> AVConverterWrapper::ConvertMediaFrame_(
    const std::shared_ptr<const IMediaObject>& unit, EndPoint end) {
  const std::shared_ptr<const IMediaFrame> frame = QueryConstPtr<IMediaFrame>(unit);
  // Anything that is not a frame, or has no format to convert from, passes unchanged and leaves no
  // entry in the table.
  if (!frame || !frame->FormatGet()) return UnitList{unit};
  const bool eos = IsEndOfStream(frame, false);
  // An end of stream never creates an entry: a converter built just to be flushed would have
  // nothing to give.
  const Lookup lookup = ConverterGetOrCreate_(frame, !eos, end);
  // The lookup holds its own reference, so the converter stays alive for this frame even if
  // ConversionSet or Close empties the table meanwhile.
  if (lookup.converter) return ConvertWith_(lookup.converter, frame, eos, end);
  // A pass-through entry lets the frame go on; without an entry of this end it goes no further.
  UnitList out;
  if (lookup.found) out.push_back(unit);
  if (LogFit(6))
    ConverterLog(6, __LINE__, kConvert, "(%p:%s) STM:%zd NO CONVERSION (%s)->%s", static_cast<const void*>(this),
                 LogName_().c_str(), static_cast<size_t>(StreamKey(*frame)), FrameDump(frame).c_str(),
                 ListDump(out).c_str());
  return out;
}

// The converted frames; after the end of the stream (which flushes the converter) the entry goes.
nvbase::NvResult<AVConverterWrapper::UnitList> AVConverterWrapper::ConvertWith_(
    const ConverterPtr& converter, const std::shared_ptr<const IMediaFrame>& frame, bool eos, EndPoint end) {
  MediaFrames collected;
  auto converted = converter->ConvertFrame(frame, nullptr, collected);
  UnitList out;
  // A result that is neither a value nor an error leaves `out` empty, and the caller sees a frame
  // that produced nothing yet.
  if (converted.HasValue()) out.assign(converted.Value().begin(), converted.Value().end());
  // Called only inside the log guards, so the dump is not built when the level is off.
  const auto resultText = [&] {
    return converted.KindGet() == nvbase::NvResult<MediaFrames>::Kind::kError ? ErrorText(converted.Error())
                                                                             : ListDump(out);
  };
  const auto stream = static_cast<size_t>(StreamKey(*frame));
  if (eos) {
    // Done before the error check below, so a failed flush removes the entry as well. A later
    // frame with the same uid then starts with a fresh converter.
    const bool removed = ConverterRemove_(frame, end) != nullptr;
    if (LogFit(6))
      ConverterLog(6, __LINE__, kConvert, "(%p:%s) STM:%zd EOS -> RemoveConverter=%s (%s)->%s",
                   static_cast<const void*>(this), LogName_().c_str(), stream, removed ? "REMOVE" : "NO",
                   FrameDump(frame).c_str(), resultText().c_str());
  }
  if (LogFit(6))
    ConverterLog(6, __LINE__, kConvert, "(%p:%s) STM:%zd Convert (%s)->%s", static_cast<const void*>(this),
                 LogName_().c_str(), stream, FrameDump(frame).c_str(), resultText().c_str());
  if (converted.KindGet() == nvbase::NvResult<MediaFrames>::Kind::kError) return converted.Error();
  return out;
}

// ---- the input end ----

nvbase::NvResult<StreamUnits> AVConverterWrapper::Init(IContainerScheme::Source source,
                                                       const std::shared_ptr<INode>& initProps,
                                                       const StreamUnits& streams) {
  // Must come before the handler's Init, which is given the converted streams and so prepares for
  // the formats that MediaPut will forward.
  const StreamUnits converted = ConvertersInit_(streams, EndPoint::kInput);
  auto result = MediaHandlerWrapper::Init(std::move(source), initProps, converted);
  if (LogFit(6))
    ConverterLog(6, __LINE__, kInit, "(%p:%s) MediaHandlerWrapper::Init()=%s", static_cast<const void*>(this),
                 LogName_().c_str(), ErrorText(result.Error()).c_str());
  if (result.KindGet() != nvbase::NvResult<StreamUnits>::Kind::kError) {
    const auto wrapped = WrappedGet();
    // Asked of the handler directly rather than through this class's OutputStreamsGet, because the
    // converters must be initialised with the unconverted units.
    StreamUnits output = wrapped ? wrapped->OutputStreamsGet({}) : StreamUnits{};
    if (LogFit(6))
      ConverterLog(6, __LINE__, kInit, "(%p:%s) wrapped_output:%s", static_cast<const void*>(this),
                   LogName_().c_str(), UnitsDump(output, true).c_str());
    // The returned list is not needed here: the call fills the table, and OutputStreamsGet later
    // reads the converted units from it.
    ConvertersInit_(std::move(output), EndPoint::kOutput);
  }
  // This is the handler's own answer, with its output streams unconverted; OutputStreamsGet gives
  // the converted ones.
  return result;
}

std::error_code AVConverterWrapper::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                             const std::shared_ptr<INode>& hints) {
  const auto wrapped = WrappedGet();
  if (!wrapped) return make_error_code(NvError::InBlankState);
  auto converted = ConvertMediaFrame_(unit, EndPoint::kInput);
  // An empty list is not a failure: when the converter holds the frame back, the loop in
  // ForwardMediaFrames_ does not run and the put succeeds.
  if (!converted.HasValue()) return OrUnexpected(converted.Error());
  auto forwarded = ForwardMediaFrames_(wrapped, std::move(converted).Value(), hints);
  return forwarded.HasValue() ? std::error_code() : forwarded.Error();
}

// Puts the frames in order. While the handler answers Repeat it is drained into deq_ and the frame
// is put again; Repeat comes back after two empty drains in a row.
nvbase::NvResult<size_t> AVConverterWrapper::ForwardMediaFrames_(const std::shared_ptr<IMediaHandler>& dest,
                                                                 UnitList frames, const std::shared_ptr<INode>& hints) {
  size_t queued = 0;
  bool idle = false;
  // `next` moves on only once the handler has taken the frame, so after a Repeat the same frame is
  // put again and the order is kept.
  for (auto next = frames.begin(); next != frames.end();) {
    const std::error_code answer = dest->MediaPut(*next, hints);
    if (IsRepeat(answer)) {
      if (DrainOnce_(dest, queued)) continue;
      if (idle) return answer;
      // The first empty drain still allows one more put of the same frame before Repeat goes back
      // to the caller.
      idle = true;
      continue;
    }
    // Any other error ends the call: frames before this one have been delivered, while this one
    // and those after it are not forwarded.
    if (answer) {
      ConverterLog(2, __LINE__, kForward, "(%p:%s) STM:%zd _dest_p->MediaPut()=%s [%s]", static_cast<const void*>(this),
                   LogName_().c_str(), static_cast<size_t>(StreamKey(**next)), ErrorText(answer).c_str(),
                   ObjectDump(*next, false).c_str());
      return answer;
    }
    ++next;
    idle = false;
  }
  return queued;
}

// A conversion error of a drained unit is not the put's failure: the unit is dropped.
bool AVConverterWrapper::DrainOnce_(const std::shared_ptr<IMediaHandler>& dest, size_t& queued) {
  // Asks for any stream and passes no hints, since the aim is to make room in the handler,
  // whichever stream fills it.
  auto got = dest->MediaGet(std::nullopt, nullptr);
  if (!got.HasValue() || !got.Value()) return false;
  auto converted = ConvertMediaFrame_(got.Value(), EndPoint::kOutput);
  if (converted.HasValue() && !converted.Value().empty()) {
    QueuedAppend_(converted.Value().begin(), converted.Value().end());
    queued += converted.Value().size();
  }
  // True even when the conversion failed or gave nothing: a unit has left the handler, so putting
  // the frame again is worthwhile.
  return true;
}

// ---- the output end ----

void AVConverterWrapper::QueuedAppend_(UnitList::const_iterator first, UnitList::const_iterator last) {
  std::lock_guard guard(deq_mutex_);
  for (; first != last; ++first)
    if (auto unit = QueryConstPtr<IMediaUnit>(*first)) deq_.push_back(std::move(unit));
}

// A seek ("pos" with a value) drops the queue; else the queued unit asked for. With a stream uid
// only a unit of that stream is taken (the first one), so a caller never gets another stream's unit.
std::optional<std::shared_ptr<const IMediaUnit>> AVConverterWrapper::QueuedTake_(
    std::optional<uint64_t> streamUid, const std::shared_ptr<INode>& hints) {
  std::lock_guard guard(deq_mutex_);
  const NvValue pos = hints ? hints->ValueGetConst(NvKey("pos")).value : NvValue();
  // Comes before the stream test and clears the units of all streams, since they date from before
  // the seek. The empty answer sends MediaGet on to the handler, with "pos" still in the hints.
  if (!pos.IsEmptyOrFalse()) {
    if (LogFit(6))
      ConverterLog(6, __LINE__, kGet, "(%p:%s) SEEK Clear deq:%zd hints:%s", static_cast<const void*>(this),
                   LogName_().c_str(), deq_.size(), NodeDump(hints, 0).c_str());
    deq_.clear();
    return std::nullopt;
  }
  // With units of streams 3, 5, 3 queued, asking for 5 takes the second and leaves both units of 3
  // in order. Without a uid the front one is taken.
  const auto it = streamUid ? std::find_if(deq_.begin(), deq_.end(),
                                           [&](const auto& unit) { return StreamKey(*unit) == *streamUid; })
                            : deq_.begin();
  if (it == deq_.end()) return std::nullopt;
  std::shared_ptr<const IMediaUnit> unit = std::move(*it);
  deq_.erase(it);
  return unit;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> AVConverterWrapper::MediaGet(std::optional<uint64_t> streamUid,
                                                                                 const std::shared_ptr<INode>& hints) {
  // The queue goes first because its units left the handler earlier than anything it could give
  // now.
  if (auto queued = QueuedTake_(streamUid, hints)) return std::move(*queued);
  const auto wrapped = WrappedGet();
  if (!wrapped) return make_error_code(NvError::InBlankState);
  // Works on a copy because "pos" is removed below, and the caller's hints should not change.
  const std::shared_ptr<INode> pulls = hints ? NodeCopy(NvValue::FromObject(hints), true, {}) : nullptr;
  NvKeyPath posPath = NvKeyPath::FromText("pos");
  for (;;) {
    auto got = wrapped->MediaGet(streamUid, pulls);
    // No unit, for whatever reason, ends the loop, and the handler's answer goes to the caller as
    // it is.
    if (!got.HasValue() || !got.Value()) return got;
    auto converted = ConvertMediaFrame_(got.Value(), EndPoint::kOutput);
    if (!converted.HasValue()) return converted.Error();
    // The seek has been carried out by the first pull. Left in place, "pos" would make each
    // further round of the loop seek to the same position again.
    if (pulls) NodeValueRemoveAtPath(pulls, posPath);
    UnitList& units = converted.Value();
    if (units.empty()) continue;  // held back by the converter, or a stream of the other end
    // If one pull converts into three units, the first is returned now and the other two are
    // queued for the next calls, which keeps their order.
    QueuedAppend_(units.begin() + 1, units.end());
    if (auto first = QueryConstPtr<IMediaUnit>(units.front())) return first;
    return make_error_code(NvError::InvalidCast);
  }
}

StreamUnits AVConverterWrapper::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  StreamUnits streams = MediaHandlerWrapper::OutputStreamsGet(selection);
  for (auto& unit : streams) {
    if (!unit) continue;
    // Only looks the converter up, never creates one, so asking for the streams does not change
    // the table.
    const ConverterPtr converter = ConverterFind_(unit, EndPoint::kOutput);
    if (!converter) continue;
    if (std::shared_ptr<const IMediaUnit> converted = converter->OutputFrameGet()) unit = std::move(converted);
  }
  return streams;
}

bool AVConverterWrapper::ActivePushSet(ActivePush push) {
  const auto item = QueryPtr<IActiveItem>(WrappedGet());
  if (!item) return false;
  // An empty callback is handed on unwrapped, so the handler sees that it is empty; a lambda
  // around it would look like a real one.
  if (!push) return item->ActivePushSet(ActivePush());
  // The handler keeps the callback and the wrapper keeps the handler. A strong reference here
  // would close that circle, and neither would be released.
  const std::weak_ptr<AVConverterWrapper> weak = weak_from_this();
  return item->ActivePushSet(
      [weak, push = std::move(push)](const std::shared_ptr<const IMediaObject>& unit) -> std::optional<std::error_code> {
        const auto self = weak.lock();
        // The wrapper is gone, so the unit is neither converted nor pushed.
        if (!self) return std::nullopt;
        return self->OutputCallback_(unit, push);
      });
}

std::optional<std::error_code> AVConverterWrapper::OutputCallback_(const std::shared_ptr<const IMediaObject>& unit,
                                                                   const ActivePush& push) {
  // Checked before converting, since ConvertMediaFrame_ itself lets objects that are not frames
  // pass through.
  if (!QueryConstPtr<IMediaUnit>(unit)) return make_error_code(NvError::InvalidCast);
  auto converted = ConvertMediaFrame_(unit, EndPoint::kOutput);
  if (!converted.HasValue()) return converted.Error();
  // Converted frames go straight to the callback and do not touch deq_. If the converter held the
  // unit back, the loop is skipped and the answer is success.
  for (const auto& out : converted.Value()) {
    const std::optional<std::error_code> answer = push(out);
    // Stops at the first missing answer or error and passes it on; the remaining frames of this
    // unit are not pushed.
    if (!answer || *answer) return answer;
  }
  return std::error_code();
}

// ---- run-time conversion and close ----

std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> AVConverterWrapper::ConversionGet() const {
  // Both are read under one lock, so the format and the settings pointer come from the same
  // moment.
  std::shared_lock shared(converters_lock_);
  return {conversion_format_, conversion_props_};
}

nvbase::NvResult<bool> AVConverterWrapper::ConversionSet(std::optional<NvFormat> format,
                                                         std::shared_ptr<INode> settings) {
  const NvFormat target = format.value_or(NvFormat{});
  // No settings are the same as empty ones.
  const std::shared_ptr<INode> wanted = settings ? settings : NodeFactoryCreate(1);
  std::map<uint64_t, Entry> dropped;  // released after the lock
  std::unique_lock exclusive(converters_lock_);
  // Setting what is already in force returns false and keeps the converters, with whatever frames
  // they still hold.
  if (NvFormat::Compare(&conversion_format_, &target) == 0 && NodeCompare(conversion_props_, wanted) == 0) return false;
  // Swapped under the same lock that guards the new settings, so no entry made from the old ones
  // survives. Each stream gets a new converter, built from the new settings, with its next frame.
  dropped.swap(converters_);
  conversion_format_ = target;
  // The same node is emptied and refilled rather than replaced; without the clearing, values
  // missing from the new settings would stay in force.
  conversion_props_->ValuesClear();
  NodeMergeInto(wanted, conversion_props_, true);
  return true;
}

int64_t AVConverterWrapper::Close() {
  // Declared outside the block, so the converters are destroyed on return, after the lock is
  // released and WrapperClose has run.
  std::map<uint64_t, Entry> converters;
  {
    std::unique_lock exclusive(converters_lock_);
    converters.swap(converters_);
  }
  {
    // The two locks are taken one after the other, never nested, so no lock order has to be kept
    // here.
    std::lock_guard guard(deq_mutex_);
    deq_.clear();
  }
  // The destructor calls Close too, so after an explicit Close this runs a second time, with the
  // table and the queue already empty if nothing came in between.
  WrapperClose();
  return 0;
}

}  // namespace nvkit::impl::wrappers
