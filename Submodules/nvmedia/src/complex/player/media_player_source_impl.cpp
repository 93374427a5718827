/*
 * Prepares one queue item and paces its units against the player clock. PrepareHandler builds the
 * demultiplexing and decoding chain, on the calling thread or on a pool task, picks the main
 * stream and, if asked, preloads a unit; the source is then marked ready and a waiting MediaGet
 * goes on. Units of the main stream set the play position and the time the next frame is due, on
 * which pausing, looping and start-time changes build. The lock guards the record and is released
 * around slow calls, so code must look at player_media_ again after relocking: Detach may have
 * emptied it meanwhile.
 */
#include "src/complex/player/media_player_source_impl.h"

#include <algorithm>

#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Worker.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/links/LinkLog.h"
#include "src/utilities/perf_counters.h"

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/complex/player/media_player_source_impl";
#define SOURCE_LOG(level, method, ...) \
  NVLINK_LOG(level, kSource, "nvkit::impl::MediaPlayer::MediaSource_::" method, __VA_ARGS__)

// Start time of an item without one in the readiness wait: earlier than any clock time.
constexpr int64_t kNoStartWait = static_cast<int64_t>(0xC000000000000000ULL);
// Times here count in steps of 100 ns, so 10,000 make a millisecond and 1e7 a second. A start time
// taken from the clock is rounded up to this grid.
constexpr int64_t kStartGrid = 100000;       // 10 ms
// Upper bound for how long before its start time an item may already be read; see
// WaitReadyAndStart_.
constexpr int64_t kMaxStartMargin = 1000000;  // 100 ms
constexpr uint64_t kDefaultTimeoutMs = 1000;
constexpr int64_t kMsec = 10000;

double Sec(int64_t time) { return NvTimeToSeconds(time); }
double Ms(int64_t time) { return NvTimeToMsec(time); }
// A missing time is logged as -1.0.
double OptSec(const std::optional<int64_t>& time) { return time ? Sec(*time) : -1.0; }
double OptPos(const std::optional<double>& pos) { return pos.value_or(-1.0); }
// A distance in seconds for the log lines, also from a start that is an immediate-switch mark.
double SecFrom(int64_t time, int64_t from) { return Sec(time) - Sec(from); }

// A start time that stands for no time yet: the missing time or an immediate-switch mark.
bool IsRealStart(const std::optional<int64_t>& start) { return start && *start > kImmediateMark; }

// Tells three outcomes apart: a value, an empty result and an error.
std::string ResultText(const nvbase::NvResult<bool>& result) {
  if (result.HasValue()) return result.Value() ? "true" : "false";
  if (result.KindGet() == nvbase::NvResult<bool>::Kind::kEmpty) return "(empty)";
  return ErrorText(result.Error());
}

std::string NodeText(const std::shared_ptr<const INode>& node) { return NodeDump(node, 0); }

// Null hints give an empty value, so callers name their default in the conversion that follows.
NvValue HintValue(const std::shared_ptr<INode>& hints, std::string_view key) {
  return hints ? hints->ValueGetConst(NvKey(key)).value : NvValue();
}

std::error_code Code(NvError error) { return make_error_code(error); }
// For reads and builds that gave nothing usable: an empty result may carry no error code, and
// passing on a zero code would read as success.
std::error_code OrUnexpected(const std::error_code& error) { return error ? error : Code(NvError::Unexpected); }

// The part of the URL after its last '/' or '\'.
std::string UrlSuffix(const std::string& url) {
  // "a/b\c.mp4" gives "c.mp4", a URL without a separator is returned whole, and one ending in a
  // separator gives an empty name.
  const size_t slash = url.find_last_of("/\\");
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Callers write into the returned node at once, without a null check, even where the node they
// pass in may be null.
std::shared_ptr<INode> MapCopy(const std::shared_ptr<const INode>& node) { return NodeCloneIfKind(node, true, 1); }

// One element of the wrappers array built in SourceHandlerDesc: the wrapper's type next to its own
// settings.
std::shared_ptr<INode> WrapperEntry(std::string_view type, const std::shared_ptr<const INode>& props) {
  auto entry = NodeFactoryCreate(1, type);
  entry->ValueSet(NvKey("wrapper_type"), NvValue::FromString(type));
  if (props) NodeMergeInto(props, entry, true);
  return entry;
}

// Runs `write` on the node at media/key inside props; when no such node can be had, the part is
// skipped silently.
void FormatPartAt(const std::shared_ptr<INode>& props, std::string_view media, std::string_view key,
                  const std::function<void(const std::shared_ptr<INode>&)>& write) {
  NvKeyPath path{NvKey(media), NvKey(key)};
  if (auto node = NodeAtPathCreate(props, path, 1, false)) write(node);
}

// The converter's properties: the conversion props with the wanted audio and video parts.
std::shared_ptr<INode> ConverterProps(const NvFormat& format, const std::shared_ptr<const INode>& conversionProps) {
  auto props = MapCopy(conversionProps);
  // An absent or empty audio or video part writes nothing, so whatever the conversion props
  // already say about that medium stays in force.
  if (const NvAudioFormat* audio = format.AudioConst(); audio && !NvAudioFormat::IsEmpty(audio))
    FormatPartAt(props, "audio", "audio_format", [audio](const auto& node) { NvAudioFormat::ToNode(audio, node); });
  if (const NvVideoFormat* video = format.VideoConst(); video && !NvVideoFormat::IsEmpty(video))
    FormatPartAt(props, "video", "video_format", [video](const auto& node) { NvVideoFormat::ToNode(video, node); });
  return props;
}

// Settings of the stream_buffers_out wrapper that InstallHandler_ asks for with every chain it
// builds.
std::shared_ptr<INode> BuffersProps() {
  auto node = NodeFactoryCreate(1);
  node->ValueSet(NvKey("active_buffers_min"), NvValue(int64_t{3}));
  node->ValueSet(NvKey("active_buffers_max"), NvValue(int64_t{8}));
  return node;
}

}  // namespace

using Source = MediaPlayer::MediaSource_;

// ---- set-up ----

Source::MediaSource_(std::shared_ptr<IClock> clock, const NvFormat& format, std::shared_ptr<INode> conversionProps,
                     MediaPtr record, std::shared_ptr<IMediaHandler> handler, std::shared_ptr<INode> userMetadata)
    : clock_(std::move(clock)),
      format_(format),
      conversion_props_(std::move(conversionProps)),
      player_media_(std::move(record)),
      handler_(std::move(handler)),
      user_metadata_(std::move(userMetadata)) {}

// Makes a source that has neither handler nor output yet; PrepareHandler builds them later. A loop
// counter, even 0, makes it a looping item.
std::shared_ptr<Source> Source::Create(std::shared_ptr<IClock> clock, Media media, PlayProps props,
                                       const NvFormat& format, const std::shared_ptr<const INode>& conversionProps,
                                       std::optional<size_t> loopCounter) {
  std::shared_ptr<INode> userMetadata;
  if (loopCounter) {
    const NvValue given = media.props ? media.props->ValueGetConst(NvKey("user_metadata")).value : NvValue();
    userMetadata = MapCopy(given.ToConstNode());
    // This same node is put into the media props and kept as user_metadata_, where LoopOffsetSet
    // later overwrites the offset.
    userMetadata->ValueSet(NvKey("loop_offset_sec"), NvValue(0.0));
    // The props arrive as a node the caller may still use, so the metadata goes into a copy.
    auto hints = MapCopy(media.props);
    hints->ValueSet(NvKey("user_metadata"), NvValue::FromObject(userMetadata));
    media.props = std::move(hints);
    // A start position counts for the first pass alone: with 5 s given, counter 0 starts at 5 s
    // and counter 1 has no start position.
    if (*loopCounter > 0) props.start_pos_sec.reset();
  }
  auto record = std::make_unique<PlayerMedia>();
  record->media = std::move(media);
  record->props = std::move(props);
  record->loop_counter = loopCounter;
  return std::shared_ptr<Source>(new MediaSource_(std::move(clock), format, MapCopy(conversionProps),
                                                  std::move(record), nullptr, std::move(userMetadata)));
}

// For a record whose handler exists already. The source gets an empty format and no metadata node
// of its own, so LoopOffsetSet returns false on it.
std::shared_ptr<Source> Source::CreateWithHandler(std::shared_ptr<IClock> clock, PlayerMedia&& record,
                                                  std::shared_ptr<IMediaHandler>&& handler) {
  return std::shared_ptr<Source>(new MediaSource_(std::move(clock), NvFormat{}, NodeFactoryCreate(1),
                                                  std::make_unique<PlayerMedia>(std::move(record)),
                                                  std::move(handler), nullptr));
}

// Detach empties the members, so the handler is closed here only if no earlier Detach has taken
// it.
Source::~MediaSource_() { Detach(true); }

// Gives false when nothing changed, otherwise the handler's own answer.
nvbase::NvResult<bool> Source::ConversionSet(const NvFormat& format,
                                             const std::shared_ptr<const INode>& conversionProps) {
  Lock lock(lock_);
  if (NvFormat::Compare(&format_, &format) == 0 && NodeCompare(conversion_props_, conversionProps) == 0) {
    SOURCE_LOG(6, "ConversionSet", "(%p:%s) ConversionSet(%s,%s)=0 SAME FORMAT", static_cast<const void*>(this),
               UrlGet_(), NvFormat::ToText(&format_), NodeText(conversion_props_));
    return false;
  }
  // The values are stored even while there is no handler: UpdateConversion_ then returns
  // InvalidCast, and InstallHandler_ applies them once the chain exists.
  format_.audio = format.audio;
  format_.video = format.video;
  format_.subtitle = format.subtitle;
  // Cleared first, since a merge alone would keep old keys that the new props no longer have.
  conversion_props_->ValuesClear();
  if (conversionProps) NodeMergeInto(conversionProps, conversion_props_, true);
  return UpdateConversion_();
}

// Takes the record and the handler out and hands them to the caller, who must close the handler if
// closeHandler is false. A second call finds both gone and returns empty pointers. From then on
// the other methods see no record and answer with Closed, OperationAborted or an empty value.
Source::Detached Source::Detach(bool closeHandler) {
  IWorker::Completion running;
  Detached detached;
  {
    Lock lock(lock_);
    // Waking the waiters before the record is gone is fine: they need lock_ to go on and get it
    // after this block, when player_media_ is already empty.
    ready_cv_.notify_all();
    // Exchanged rather than read, so that a later Detach does not try to cancel the same task
    // again.
    const int64_t task = prepare_task_uid_.exchange(0);
    // 1 marks a task being queued, which no pool task answers to.
    if (task > 1) {
      auto [status, completion] = WorkerPoolGet()->TaskCancel(static_cast<uint64_t>(task));
      if (status == IWorker::CancelStatus::kRunning) running = completion;
    }
    detached = {std::move(player_media_), std::move(handler_)};
    is_ready_ = false;
    if (detached.first) {
      const auto& handler = detached.second;
      const auto props = handler ? handler->PropsGet({}) : nullptr;
      SOURCE_LOG(6, "Detach", "(%p:%s) Prepare task UID:%zd(%s) Handler:%zd(%s)", static_cast<const void*>(this),
                 detached.first->media.url, task, running.valid() ? "WAIT ASYNC FINISH" : "NO ASYNC",
                 handler ? handler->UidGet() : 0, props ? props->NameGet() : std::string());
    }
  }
  // Closing and waiting both happen outside the lock. A running PrepareHandlerWithLock_ needs
  // lock_ to finish, so waiting for it with the lock held would deadlock; once it gets the lock it
  // finds no record and gives up.
  if (closeHandler && detached.second) detached.second->Close();
  if (running.valid()) running.wait();
  return detached;
}

Source::Detached Source::Detach(const std::shared_ptr<Source>& source, bool closeHandler) {
  return source ? source->Detach(closeHandler) : Detached{};
}

// The presence of the counter decides, not its value: the first pass has counter 0 and is looped
// too.
bool Source::IsLooped() const {
  Lock lock(lock_);
  return player_media_ && player_media_->loop_counter;
}

bool Source::LoopOffsetSet(double seconds) {
  Lock lock(lock_);
  if (!player_media_ || !player_media_->loop_counter || !user_metadata_) return false;
  user_metadata_->ValueSet(NvKey("loop_offset_sec"), NvValue(seconds));
  return true;
}

// Takes no lock itself; PausedGet and NextFrameTimeCorrect call it with lock_ held. There is no
// rate when the main stream is not video.
std::optional<nvutils::Rational> Source::FrameRateGet() const {
  if (!player_media_ || !main_stream_uid_ || !player_media_->output) return std::nullopt;
  const auto stream = player_media_->output->OutputStreamGet(*main_stream_uid_);
  const NvFormat* format = stream ? stream->FormatGet() : nullptr;
  const NvVideoFormat* video = format ? format->VideoConst() : nullptr;
  return video ? video->frame_rate : std::nullopt;
}

// Describes the chain for the handlers factory: a demultiplexer with decoding of audio and video
// on, wrapped by the converter, if needed, and the output buffers.
nvbase::NvResult<IContainerScheme::ItemDesc> SourceHandlerDesc(const IMediaPlayerControl::PlayerMedia& record,
                                                               std::optional<double> startPos,
                                                               const NvFormat& format,
                                                               const std::shared_ptr<const INode>& conversionProps,
                                                               const std::shared_ptr<const INode>& buffersProps) {
  const Media& media = record.media;
  if (media.url.empty()) return Code(NvError::InvalidArgument);
  auto init = MapCopy(media.props);
  // The media's `reserved` value is the item's uid, the same one UidGet returns.
  init->ValueSet(NvKey("av_source_uid"), NvValue(uint64_t{media.reserved}));
  init->ValueSet(NvKey("av_src_decode_vid"), NvValue(true));
  init->ValueSet(NvKey("av_src_decode_aud"), NvValue(true));
  if (media.in) init->ValueSet(NvKey("in"), NvValue(*media.in));
  if (media.out) init->ValueSet(NvKey("out"), NvValue(*media.out));
  // The start position counts from the in point, while the handler gets a position in the file: in
  // 10 s and start 5 s give 15 s. Without a start position the handler gets no "pos" at all.
  if (startPos) init->ValueSet(NvKey("pos"), NvValue(media.in.value_or(0.0) + *startPos));

  auto wrappers = NodeFactoryCreate(2);
  const bool hasConversion = conversionProps && conversionProps->NodeKind() == 1 && !conversionProps->ValuesEmpty();
  std::vector<NvValue> entries;
  // The converter is added only if a media type is wanted or some conversion setting is given; an
  // empty settings node counts as none.
  if (format.MediaTypes() != NvObjectType::None || hasConversion)
    entries.push_back(NvValue::FromObject(WrapperEntry("av_converter", ConverterProps(format, conversionProps))));
  if (buffersProps) entries.push_back(NvValue::FromObject(WrapperEntry("stream_buffers_out", MapCopy(buffersProps))));
  wrappers->ArrayInsert(NvKey(), entries);

  IContainerScheme::ItemDesc desc;
  desc.handler = std::string("av_demultiplexer");
  desc.name = "av_demux_dec_" + UrlSuffix(media.url);
  desc.source = media.url;
  desc.init_props = std::move(init);
  desc.wrappers = std::move(wrappers);
  return desc;
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateSourceHandler(
    const IMediaPlayerControl::PlayerMedia& record, std::optional<double> startPos, const NvFormat& format,
    const std::shared_ptr<const INode>& conversionProps, const std::shared_ptr<const INode>& buffersProps) {
  // A record that has an output needs no handler: the result is then empty, neither a handler nor
  // an error.
  if (record.output) return {};
  auto desc = SourceHandlerDesc(record, startPos, format, conversionProps, buffersProps);
  if (!desc.HasValue()) return desc.ErrorPass<std::shared_ptr<IMediaHandler>>();
  auto props = NodeFactoryCreate(1);
  props->ValueSet(NvKey("open_url"), NvValue::FromString(record.media.url));
  auto made = HandlersFactoryGet()->CreateAndInit(desc.Value(), {}, nullptr, props);
  // Success with a null handler becomes an error here, so that callers need not take it for a
  // usable chain.
  if (made.HasValue() && !made.Value()) return Code(NvError::Unexpected);
  return made;
}

// ---- preparation ----

std::error_code Source::PrepareHandler(bool preload, bool async, OnPreloaded onPreloaded) {
  nvperf::TimeTrace trace("PrepareHandler", 6);
  // An existing output counts as prepared: the callback hears of success at once, on the calling
  // thread, and no preload is done.
  if (OutputGet()) {
    SOURCE_LOG(6, "PrepareHandler", "(%p:%s) ALREADY READY Preload:%d Async:%d Clock:%.3f",
               static_cast<const void*>(this), UrlGet(), preload, async, Sec(Now_()));
    if (onPreloaded) onPreloaded({}, this);
    return {};
  }
  SOURCE_LOG(6, "PrepareHandler", "(%p:%s) Preload:%d Async:%d Clock:%.3f", static_cast<const void*>(this), UrlGet(),
             preload, async, Sec(Now_()));
  // Run on the calling thread, errors are returned directly. In the async case the return value
  // only says whether the task was queued.
  if (!async) return PrepareHandlerWithLock_(preload, std::nullopt, onPreloaded);

  int64_t idle = 0;
  // prepare_task_uid_ goes from 0 (idle) to 1 (being queued) to the uid of the pool task, then
  // back to 0. A second async call before that gets Busy.
  if (!prepare_task_uid_.compare_exchange_strong(idle, 1)) return Code(NvError::Busy);
  std::weak_ptr<Source> weak = weak_from_this();
  // The weak pointer keeps a queued task from prolonging the source's life. The task clears the
  // mark while it still holds the source: if that was the last reference, the destructor's Detach
  // then finds no task and does not wait for the one it runs on.
  const uint64_t uid = WorkerPoolGet()->TaskAdd([weak, preload, onPreloaded] {
    if (auto self = weak.lock()) {
      self->PrepareHandlerWithLock_(preload, std::nullopt, onPreloaded);
      self->prepare_task_uid_.store(0);
    }
    return IWorker::RepeatType::kDone;
  });
  // The task may have run already and cleared the mark; then nothing is pending.
  int64_t queuing = 1;
  prepare_task_uid_.compare_exchange_strong(queuing, static_cast<int64_t>(uid));
  // A uid of 0 means that no task was queued; the exchange above has then put the mark back to
  // idle as well.
  return uid ? std::error_code() : Code(NvError::Unexpected);
}

// Takes lock_ itself, but releases it while building and preloading. The callback is called after
// a failed build or after a preload; success without a preload, and a source detached meanwhile,
// are not reported to it.
std::error_code Source::PrepareHandlerWithLock_(bool preload, std::optional<double> pos,
                                                const OnPreloaded& onPreloaded) {
  Lock lock(lock_);
  if (!player_media_) return Code(NvError::OperationAborted);
  SOURCE_LOG(6, "PrepareHandlerWithLock_", "(%p:%s) start_pos:%.3f Preload:%d Clock:%.3f START",
             static_cast<const void*>(this), UrlGet_(), OptPos(player_media_->props.start_pos_sec), preload,
             Sec(Now_()));
  if (!player_media_->output)
    if (const std::error_code error = InstallHandler_(lock, pos, onPreloaded)) return error;
  // InstallHandler_ already chooses a stream; this is for a record that came with its output, or
  // for a choice that found none before.
  if (!main_stream_uid_) MainStreamChoose_();
  if (preload) {
    // PreloadPos locks for itself, and the callback runs unlocked so that it can use the source. A
    // failed preload is reported to the callback, yet the source still becomes ready below.
    lock.unlock();
    auto preloaded = PreloadPos(pos, std::nullopt);
    if (onPreloaded) {
      if (preloaded.HasValue())
        onPreloaded({}, this);
      else
        onPreloaded(OrUnexpected(preloaded.Error()), nullptr);
    }
    lock.lock();
    // Detached while preloading: a source without its record is never ready.
    if (!player_media_) return Code(NvError::OperationAborted);
    UpdateConversion_();
  }
  // Set last and under the lock, so that a MediaGet waiting on ready_cv_ cannot miss it or see a
  // half-installed chain.
  is_ready_ = true;
  ready_cv_.notify_all();
  SOURCE_LOG(6, "PrepareHandlerWithLock_", "(%p:%s) Preload:%d Clock:%.3f DONE", static_cast<const void*>(this),
             UrlGet_(), preload, Sec(Now_()));
  return {};
}

// Entered with the lock held and left with it held on every path, also on errors; in between it is
// released for the build. The caller relies on this.
std::error_code Source::InstallHandler_(Lock& lock, std::optional<double> pos, const OnPreloaded& onPreloaded) {
  std::shared_ptr<IMediaHandler> handler = handler_;
  if (!handler) {
    // A source made with a handler but no output uses that handler; else the chain is built here.
    const PlayerMedia record{player_media_->media, player_media_->props, {}, player_media_->loop_counter, {}, {}};
    // An explicit position wins over the item's start position. All inputs are copied before
    // unlocking, because another thread may change the members during the build.
    const std::optional<double> start = pos ? pos : player_media_->props.start_pos_sec;
    const NvFormat format = format_;
    const auto conversion = MapCopy(conversion_props_);
    lock.unlock();
    auto built = CreateSourceHandler(record, start, format, conversion, BuffersProps());
    if (!built.HasValue() || !built.Value()) {
      const std::error_code error = OrUnexpected(built.Error());
      // Called before the lock is taken again, as in the preload case.
      if (onPreloaded) onPreloaded(error, nullptr);
      lock.lock();
      return error;
    }
    handler = std::move(built).Value();
    lock.lock();
    // Detach may have run during the build; there is then no record to install the handler in.
    if (!player_media_) return Code(NvError::OperationAborted);
  }
  player_media_->output = handler;
  player_media_->handler_props = handler->PropsGet({});
  handler_ = std::move(handler);
  // A ConversionSet during the build could only store its values, as handler_ was still null.
  // Applying the stored ones now brings the new chain up to date.
  UpdateConversion_();
  MainStreamChoose_();
  return {};
}

// The main stream alone drives the play position, the next frame time and the waits for a frame.
// Needs lock_ held.
void Source::MainStreamChoose_() {
  if (player_media_ && player_media_->output) main_stream_uid_ = MasterStreamUid(player_media_->output->OutputStreamsGet({}));
}

// Reads one unit of the main stream ahead of playing and returns it with the output it came from.
// NotReady means that the chain is not installed yet.
nvbase::NvResult<Source::Preloaded> Source::PreloadPos(std::optional<double> pos, std::optional<uint32_t> timeoutMs) {
  Lock lock(lock_);
  if (!player_media_) return Code(NvError::OperationAborted);
  const std::shared_ptr<IMediaOutput> output = player_media_->output;
  if (!output) return Code(NvError::NotReady);
  // Everything the read needs is copied here, so that the lock is free while MediaGet may block;
  // the shared pointer keeps the output alive even if Detach runs meanwhile.
  const std::string url = UrlGet_();
  const std::optional<uint64_t> stream = main_stream_uid_;
  lock.unlock();

  auto hints = NodeFactoryCreate(1);
  hints->ValueSet(NvKey("keep_media"), NvValue(true));
  // Passed on as given, with no in point added: PrepareForNextLoop hands over the in point itself.
  if (pos) hints->ValueSet(NvKey("pos"), NvValue(*pos));
  if (timeoutMs) hints->ValueSet(NvKey("timeout_msec"), NvValue(uint64_t{*timeoutMs}));
  auto got = output->MediaGet(stream, hints);
  if (!got.HasValue() || !got.Value()) {
    SOURCE_LOG(2, "PreloadPos", "(%p:%s) pos:%.3f source_output->MediaGet() FAILED err:%s",
               static_cast<const void*>(this), url, OptPos(pos), ErrorText(got.Error()));
    return OrUnexpected(got.Error());
  }
  SOURCE_LOG(6, "PreloadPos", "(%p:%s) Pos:%.3f Frame:%s", static_cast<const void*>(this), url, OptPos(pos),
             ObjectDump(got.Value(), false));
  return Preloaded{std::move(got).Value(), output};
}

// Reuses the chain for a later pass instead of building a new one. The counter grows by increment,
// so 2 and 1 give 3, and the new value is returned.
nvbase::NvResult<size_t> Source::PrepareForNextLoop(size_t increment) {
  Lock lock(lock_);
  if (!player_media_ || !player_media_->loop_counter) return Code(NvError::OperationAborted);
  // Cleared before the task is queued, so that MediaGet waits until the preload at the in point is
  // done and does not read on from the old position.
  is_ready_ = false;
  const size_t counter = *player_media_->loop_counter += increment;
  const double in = player_media_->media.in.value_or(0.0);
  std::weak_ptr<Source> weak = weak_from_this();
  // With the output in place, the task skips the build and just preloads. Its uid is not kept, so
  // Detach does not wait for it; run after a Detach, it finds no record and ends.
  WorkerPoolGet()->TaskAdd([weak, in] {
    if (auto self = weak.lock()) self->PrepareHandlerWithLock_(true, in, {});
    return IWorker::RepeatType::kDone;
  });
  SOURCE_LOG(6, "PrepareForNextLoop", "(%p:%s) loop_counter:%zd", static_cast<const void*>(this), UrlGet_(), counter);
  return counter;
}

// Needs lock_ held. InvalidCast stands both for no handler yet and for a handler without format
// conversion; the preparing methods ignore the result.
nvbase::NvResult<bool> Source::UpdateConversion_() {
  const auto conversion = handler_ ? QueryPtr<IFormatConversion>(handler_) : nullptr;
  if (!conversion) return Code(NvError::InvalidCast);
  auto result = conversion->ConversionSet(format_, conversion_props_);
  SOURCE_LOG(6, "UpdateConversion_", "(%p:%s) ConversionSet(%s,%s)=%s", static_cast<const void*>(this), UrlGet_(),
             NvFormat::ToText(&format_), NodeText(conversion_props_), ResultText(result));
  return result;
}

std::shared_ptr<IMediaOutput> Source::OutputGet() const {
  Lock lock(lock_);
  return player_media_ ? player_media_->output : nullptr;
}

StreamUnits Source::OutputStreamsInfoGet() const {
  Lock lock(lock_);
  return player_media_ && player_media_->output ? player_media_->output->OutputStreamsGet({}) : StreamUnits{};
}

std::optional<uint64_t> Source::MainStreamUidGet() const {
  Lock lock(lock_);
  return main_stream_uid_;
}

// ---- timing ----

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> Source::MediaGet(std::optional<uint64_t> streamUid,
                                                                     const std::shared_ptr<INode>& hints, bool hold) {
  nvperf::TimeTrace trace("MediaSource_::MediaGet::", 6);
  Lock lock(lock_);
  if (!player_media_) return Code(NvError::Closed);
  // The hint is in milliseconds: the default 1000 becomes 10,000,000. The wait for the start and
  // the wait for the frame each get this full time, so one call can last longer than the hint
  // says.
  const int64_t timeout =
      static_cast<int64_t>(HintValue(hints, "timeout_msec").ToUint32(kDefaultTimeoutMs, kDefaultTimeoutMs)) * kMsec;
  // Past this line the record and its output exist. NotReady also covers a source that was
  // detached during the wait.
  if (!WaitReadyAndStart_(lock, timeout)) return Code(NvError::NotReady);
  const std::shared_ptr<IMediaOutput> output = player_media_->output;
  // A real read ends a run of repeated frames; the next pause counts from 1 again.
  paused_count_ = 0;
  lock.unlock();

  const int64_t getStart = Now_();
  auto got = output->MediaGet(streamUid, hints);
  const double getMs = Ms(Now_() - getStart);
  if (!got.HasValue() || !got.Value()) {
    SOURCE_LOG(3, "MediaGet", "(%p:%s) (get msec:%.3f) MediaGet() Error=%s", static_cast<const void*>(this), UrlGet(),
               getMs, ErrorText(got.Error()));
    return got.Error();
  }
  lock.lock();
  // The read ran without the lock, so a Detach may have taken the record; the unit is then
  // dropped.
  if (!player_media_ || !player_media_->output) return Code(NvError::Closed);
  std::shared_ptr<const IMediaUnit> unit = std::move(got).Value();
  // Only a main-stream unit with a time yields a due time. Other streams are handed out without
  // waiting, as is a unit that is already late.
  const std::optional<int64_t> due = UpdatePlayPos_(unit);
  if (hold && due && Now_() < *due) {
    WaitFrame_(lock, *due, timeout, getMs, unit);
  } else if (IsMainStream_(*unit)) {
    SOURCE_LOG(6, "MediaGet", "(%p:%s) NO WAIT FRAME (get msec:%.3f) [pos_time:%.3f(%.3f) clock:%.3f sec] %s",
               static_cast<const void*>(this), UrlGet_(), getMs, OptSec(due), OptPos(player_media_->play_pos_sec),
               Sec(Now_()), ObjectDump(unit, false));
  }
  if (LoggerLibrary::Instance().IsFit(6)) trace.Trace(":" + ObjectDump(unit, false));
  return unit;
}

// Waits until the source is ready and its start time is near. Called and left with the lock held,
// which the waiting releases, so the record may be gone afterwards.
bool Source::WaitReadyAndStart_(Lock& lock, int64_t timeout) {
  const int64_t entry = Now_();
  // Without a real start time, only readiness is waited for.
  const int64_t start = IsRealStart(player_media_->props.start_time) ? *player_media_->props.start_time : kNoStartWait;
  // Half the timeout in whole milliseconds, at most 100 ms: a timeout of 1000 ms gives 100 ms, one
  // of 50 ms gives 25 ms. With 100 ms, an item starting at 10.0 s is read from 9.9 s on, which
  // leaves time to fetch its first unit.
  const int64_t margin = std::min<int64_t>(timeout / kMsec / 2 * kMsec, kMaxStartMargin);
  for (;;) {
    if (is_ready_ && start <= Now_() + margin) break;
    // An unready source waits up to the full timeout but is woken by ready_cv_; a ready one sleeps
    // just until its margin begins.
    const int64_t until = is_ready_ ? std::min(entry + timeout, start - margin) : entry + timeout;
    SOURCE_LOG(6, "MediaGet", "(%p:%s) WAIT start/ready BEGIN ( Ready:%d [start:%.3f until:%.3f clock:%.3f sec]",
               static_cast<const void*>(this), UrlGet_(), is_ready_.load(), Sec(start), Sec(until), Sec(Now_()));
    const auto [waited, planned] = ClockWaitUntil(ready_cv_, &lock, clock_.get(), until, 0);
    SOURCE_LOG(6, "MediaGet",
               "(%p:%s) WAIT start/ready DONE is_ready:%d [start:%.3f until:%.3f clock:%.3f sec wait:%.3f/%.3f msec]",
               static_cast<const void*>(this), UrlGet_(), is_ready_.load(), Sec(start), Sec(until), Sec(Now_()),
               Ms(waited), Ms(planned));
    // Reaching the deadline itself ends the wait, so that a clock standing at it cannot loop.
    if (!player_media_ || Now_() >= entry + timeout) break;
  }
  // At the deadline a ready source passes even if its start time is still ahead; the wait for the
  // frame then holds the unit back.
  return player_media_ && player_media_->output && is_ready_;
}

void Source::WaitFrame_(Lock& lock, int64_t due, int64_t timeout, double getMs,
                        const std::shared_ptr<const IMediaUnit>& unit) {
  // Never waits past the timeout, so a unit due far ahead is handed out early. A Detach wakes the
  // wait too, hence the check of player_media_ in the log line.
  const int64_t target = std::min(Now_() + timeout, due);
  const auto [waited, planned] = ClockWaitUntil(ready_cv_, &lock, clock_.get(), target, 0);
  SOURCE_LOG(6, "MediaGet", "(%p:%s) WAIT FRAME (get msec:%.3f) [pos_time:%.3f(%.3f) clock:%.3f sec wait:%.3f/%.3f msec] %s",
             static_cast<const void*>(this), UrlGet_(), getMs, Sec(target),
             OptPos(player_media_ ? player_media_->play_pos_sec : std::nullopt), Sec(Now_()), Ms(waited), Ms(planned),
             ObjectDump(unit, false));
}

// Stores when the following frame is due on the clock, but returns the unit's end in media time.
// With a start time of 100 s, a segment start of 5 s and a unit end of 7.04 s, the next frame is
// due at 102.04 s. A unit without an end leaves the stored time as it was.
std::optional<int64_t> Source::NextTimeFrom_(const NvTime& time, const std::optional<nvutils::Rational>& rate) {
  const std::optional<int64_t> end = UnitEndTime(&time, rate);
  if (!end) return std::nullopt;
  const int64_t offset = time.seg.start.value_or(0);
  const int64_t next = player_media_->props.start_time.value_or(0) + *end - offset;
  next_frame_time_.store(next);
  return end;
}

// Media time to clock time: start time plus the unit's distance from its segment start, so 7 s in
// a segment from 5 s, started at 100 s, is due at 102 s. A missing start time counts as 0.
std::optional<int64_t> Source::ClockTimeGet_(const NvTime* time) const {
  const std::optional<int64_t> t = UnitTimeGet(time, false);
  if (!t || !player_media_) return std::nullopt;
  return player_media_->props.start_time.value_or(0) + *t - time->seg.start.value_or(0);
}

std::optional<int64_t> Source::ClockTimeGet(const std::shared_ptr<const IMediaUnit>& unit) const {
  if (!unit) return std::nullopt;
  Lock lock(lock_);
  return ClockTimeGet_(unit->TimeGet());
}

// Needs lock_ held. A unit without a stream uid is compared as uid 0.
bool Source::IsMainStream_(const IMediaUnit& unit) const {
  return main_stream_uid_ && *main_stream_uid_ == unit.UidsGet().stm_uid.value_or(0);
}

bool Source::IsMainStream(const std::shared_ptr<const IMediaUnit>& unit) const {
  Lock lock(lock_);
  return unit && IsMainStream_(*unit);
}

// Records how far the item has played and returns the clock time the unit is due. Units of other
// streams, or without a time, change nothing.
std::optional<int64_t> Source::UpdatePlayPos_(const std::shared_ptr<const IMediaUnit>& unit) {
  if (!player_media_ || !unit) return std::nullopt;
  if (!IsMainStream_(*unit)) return std::nullopt;
  const NvTime* time = unit->TimeGet();
  const std::optional<int64_t> t = UnitTimeGet(time, false);
  if (!t) return std::nullopt;
  // The position counts from the in point: media time 15 s with an in point of 10 s is position 5
  // s.
  player_media_->play_pos_sec = static_cast<double>(*t) / 1e7 - player_media_->media.in.value_or(0.0);
  const int64_t offset = time->seg.start.value_or(0);
  const std::optional<int64_t> end = NextTimeFrom_(*time, UnitFrameRate(unit));
  SOURCE_LOG(6, "UpdatePlayPos_", "(%p:%s) clock:%.3f start:%.3f in:%.3f time[%s] -> end:%.3f next:%.3f",
             static_cast<const void*>(this), UrlGet_(), Sec(Now_()), Sec(player_media_->props.start_time.value_or(0)),
             Sec(offset), TimeDump(time), OptSec(end), Sec(next_frame_time_.load()));
  return ClockTimeGet_(time);
}

// The read while paused: hands out the main stream's present unit again, paced like normal frames,
// together with the time it adds to the pause. Any other stream asked for by uid gets
// NotImplemented.
nvbase::NvResult<Source::PausedUnit> Source::PausedGet(std::optional<uint64_t> streamUid,
                                                       const std::shared_ptr<INode>& hints) {
  nvperf::TimeTrace trace("MediaSource_::MediaGet::", 6);
  Lock lock(lock_);
  if (!player_media_) return Code(NvError::Closed);
  if (!main_stream_uid_ || !player_media_->output) return Code(NvError::NotReady);
  if (streamUid && *streamUid != *main_stream_uid_) return Code(NvError::NotImplemented);
  const auto stream = player_media_->output->OutputStreamGet(*main_stream_uid_);
  if (!stream || !HasTime(stream->TimeGet())) return Code(NvError::Unexpected);

  // A copy of the time, so that the repeat count goes into the clone and the output's own unit
  // stays as it is.
  NvTime time = *stream->TimeGet();
  ++paused_count_;
  FramePartEnsure(&time, true)->frame_dup_cnt = paused_count_;
  std::shared_ptr<const IMediaUnit> repeated = stream->Clone({}, &time);
  const auto rate = FrameRateGet();
  // Paused before a unit was played, there is no next frame time yet; it is taken from the end of
  // this frame so that the repeats have something to be paced by.
  if (next_frame_time_.load() == kNoTime) {
    const std::optional<int64_t> end = NextTimeFrom_(time, rate);
    const int64_t offset = time.seg.start.value_or(0);
    player_media_->play_pos_sec = static_cast<double>(UnitTimeGet(&time, false).value_or(0) - offset) / 1e7;
    SOURCE_LOG(6, "PausedGet", "(%p:%s) SET NEXT:%.3f(end_pos:%.3f) POS:%.3f clock:%.3f]",
               static_cast<const void*>(this), UrlGet_(), Sec(next_frame_time_.load()), OptSec(end),
               Sec(offset) + OptPos(player_media_->play_pos_sec), Sec(Now_()));
  }
  const double timeoutMs = HintValue(hints, "timeout_msec").ToDouble(static_cast<double>(kDefaultTimeoutMs));
  if (Now_() < next_frame_time_.load()) {
    const int64_t target = std::min(Now_() + static_cast<int64_t>(timeoutMs * kMsec), next_frame_time_.load());
    const auto [waited, planned] = ClockWaitUntil(ready_cv_, &lock, clock_.get(), target, 0);
    // The wait released the lock, so a Detach may have come in between.
    if (!player_media_ || !player_media_->output) return Code(NvError::Closed);
    SOURCE_LOG(6, "PausedGet", "(%p:%s) WAIT FRAME [pos_time:%.3f(%.3f) clock:%.3f sec wait:%.3f/%.3f msec] %s",
               static_cast<const void*>(this), UrlGet_(), Sec(target), Sec(next_frame_time_.load()), Sec(Now_()),
               Ms(waited), Ms(planned), ObjectDump(repeated, false));
  }
  // Differences of rounded totals, so that the repeated frames add up to whole frame times.
  const int64_t duration = RateIndexToTime(paused_count_, rate) - RateIndexToTime(paused_count_ - 1, rate);
  // Moves the item's time line back by the repeated frame. At 25 frames per second each repeat
  // adds 400,000, so after three of them the start and the next frame time are both 0.12 s later,
  // and the first unit read after the pause falls due behind the last repeat. A missing start time
  // stays missing.
  if (player_media_->props.start_time) *player_media_->props.start_time += duration;
  next_frame_time_.fetch_add(duration);
  if (LoggerLibrary::Instance().IsFit(6)) trace.Trace(":paused " + std::to_string(paused_count_));
  return PausedUnit{std::move(repeated), duration};
}

// Moves the time line later when the next frame would be due at or before `time`, and returns the
// shift, or 0 when nothing had to move.
int64_t Source::NextFrameTimeCorrect(int64_t time) {
  Lock lock(lock_);
  const int64_t next = next_frame_time_.load();
  // Without a next frame time yet there is no time line to move.
  if (next > time || !player_media_ || next == kNoTime) return 0;
  const auto rate = FrameRateGet();
  // Rounded up to a whole frame step where the rate is known, else to the 10 ms grid: next 1.000 s
  // and time 1.234 s then give 1.240 s and a shift of 0.240 s.
  const int64_t corrected = RateIsValid(rate) ? RateAlignTime(time, rate, RateRound::Up, next).first
                                              : RateAlign(time, kStartGrid, 1, RateRound::Up, 0).first;
  const int64_t shift = corrected - next;
  // Start and next frame time move by the same shift, as later due times are computed from the
  // start; moving one alone would break their order. A missing start counts as 0 and is set from
  // here on.
  auto& start = player_media_->props.start_time;
  const int64_t before = start.value_or(0);
  start = before + shift;
  SOURCE_LOG(6, "NextFrameTimeCorrect",
             "(%p:%s) next_frame_time:%.3f -> %.3f(%+.3f) start_time:%.3f->%.3f clock:%.3f",
             static_cast<const void*>(this), UrlGet_(), Sec(next), Sec(corrected), SecFrom(corrected, Now_()), Sec(before),
             Sec(*start), Sec(Now_()));
  next_frame_time_.store(corrected);
  return shift;
}

// Returns the start time in force afterwards, which without override may be the one already set,
// or kNoTime once detached.
int64_t Source::StartTimeSet(int64_t time, bool override) {
  Lock lock(lock_);
  if (!player_media_) return kNoTime;
  auto& start = player_media_->props.start_time;
  // An immediate-switch mark is no time to keep: the item takes the time it starts at.
  if (!override && IsRealStart(start)) return *start;
  int64_t chosen = time;
  // Given a mark instead of a time, the item starts at the next 10 ms step of the clock: 12.3456 s
  // becomes 12.35 s.
  if (!IsRealStart(chosen) && clock_) chosen = RateAlign(Now_(), kStartGrid, 1, RateRound::Up, 0).first;
  start = chosen;
  SOURCE_LOG(6, "StartTimeSet", "(%p:%s) set:%.3f(%s) start_time:%.3f(%+.3f) clock:%.3f",
             static_cast<const void*>(this), UrlGet_(), Sec(time), override ? "OVERRIDE " : "KEEP ", Sec(chosen),
             SecFrom(chosen, Now_()), Sec(Now_()));
  return chosen;
}

// Shifts the start alone and leaves next_frame_time_ as it is. An item without a start time stays
// without one.
std::optional<int64_t> Source::StartTimeIncrease(int64_t delta) {
  Lock lock(lock_);
  if (!player_media_ || !player_media_->props.start_time) return std::nullopt;
  auto& start = *player_media_->props.start_time;
  start += delta;
  SOURCE_LOG(6, "StartTimeIncrease", "(%p:%s) increase:%.3f start_time:%.3f(%+.3f) clock:%.3f",
             static_cast<const void*>(this), UrlGet_(), Sec(delta), Sec(start), SecFrom(start, Now_()), Sec(Now_()));
  return start;
}

// May be an immediate-switch mark, so it must be checked before it is used as a time.
std::optional<int64_t> Source::StartTimeGet() const {
  Lock lock(lock_);
  return player_media_ ? player_media_->props.start_time : std::nullopt;
}

// Seconds played over all passes up to the next frame: 20 s from earlier passes, a start at 100 s
// and a next frame at 110 s give 30 s. Items that do not loop or have no start time give 0.
double Source::LoopEndOffsetGet() const {
  Lock lock(lock_);
  if (!player_media_ || !player_media_->loop_counter || !player_media_->props.start_time) return 0.0;
  const double before =
      user_metadata_ ? user_metadata_->ValueGetConst(NvKey("loop_offset_sec")).value.ToDouble(0.0) : 0.0;
  const int64_t next = next_frame_time_.load();
  if (next == kNoTime) return before;  // nothing played in this pass yet
  return static_cast<double>(next - *player_media_->props.start_time) / 1e7 + before;
}

// For callers that hold lock_ already; UrlGet is the form that locks. The text "null" in a log
// line marks a detached source.
std::string Source::UrlGet_() const { return player_media_ ? player_media_->media.url : std::string("null"); }

std::string Source::UrlGet() const {
  Lock lock(lock_);
  return UrlGet_();
}

// 0 once the source is detached.
uint64_t Source::UidGet() const {
  Lock lock(lock_);
  return player_media_ ? player_media_->media.reserved : 0;
}

// A snapshot taken under the lock: its times and positions no longer follow the source, but its
// output is the same shared object.
std::shared_ptr<Source::PlayerMedia> Source::PlayerMediaCopy() const {
  Lock lock(lock_);
  return player_media_ ? std::make_shared<PlayerMedia>(*player_media_) : nullptr;
}

std::shared_ptr<Source::PlayerMedia> Source::PlayerMediaCopy(const std::shared_ptr<Source>& source) {
  return source ? source->PlayerMediaCopy() : nullptr;
}

}  // namespace nvkit::impl
