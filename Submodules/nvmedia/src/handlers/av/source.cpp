/*
 * Reads a URL, a capture device or a caller's read function through FFmpeg and hands out its
 * streams as packets or, where decoding is asked for, as frames and subtitles. Open probes the
 * input, selects streams and registers an OutputStream for each; MediaGet then reads packets,
 * finds their stream, and wraps or decodes them, with surplus frames queued in ready_. The
 * segment's start and end turn into dropped units, one end-of-stream unit for each stream and at
 * last an EndOfFile error. A position in MediaGet's hints seeks first and resets the queue, the
 * decoders and the finished marks. lock_ serializes these operations, while FFmpeg's interrupt
 * callback reads io_state_ and io_deadline_ without it, which lets Close free a blocked read.
 */
#include "src/handlers/av/source.h"

#include "src/handlers/av/handler_av_common.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Time.h"
#include "nvkit/runtime/Utils.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_describe.h"
#include "src/av_wrappers/av_format_context.h"
#include "src/av_wrappers/av_options.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "handlers/av/source";
// Segment times count in units of 100 ns, so 1 s is 10000000. Stream times are rescaled to this
// base before they are compared with them.
constexpr AVRational kHundredNs{1, 10000000};
constexpr int kMapKind = 1;
// A live device's start-up drain: a read that had to wait longer than this ends it, and so does
// the whole drain lasting longer than the bound (a generator never waits).
constexpr int64_t kFlushLapMs = 5;
constexpr int64_t kFlushBound = 10000000;  // 1 s in 100 ns
constexpr int kReadBufferSize = 32 * 1024;

constexpr av::SourceLog Log{kSource};

std::error_code Err(NvError error) { return make_error_code(error); }
using av::OwnedKey;

NvValue Text(std::string_view text) { return NvValue::FromString(text); }

// Tells a value that was given, zero included, from one that is missing or null. A pos of 0 is
// therefore still a request to seek to the beginning.
bool Present(const NvValue& value) {
  return value.KindGet() != NvValue::Kind::kEmpty && value.KindGet() != NvValue::Kind::kNull;
}

// A null node gives an empty value, so callers can pass optional props untested and let the
// conversion supply the default.
INode::Timed ValueAt(const std::shared_ptr<const INode>& node, std::string_view key) {
  if (!node) return {};
  return node->ValueGetConst(NvKey(key));
}

std::vector<NvValue> ArrayAt(const std::shared_ptr<const INode>& node, std::string_view key) {
  std::vector<NvValue> values;
  if (!node) return values;
  NvKeyPath path{NvKey(key)};
  for (auto& timed : NodeValuesAtPath(node, path)) values.push_back(std::move(timed.value));
  return values;
}

std::shared_ptr<const INode> ChildAt(const std::shared_ptr<const INode>& node, std::string_view key) {
  return node ? NodeChildConstAt(node, NvKey(key)) : nullptr;
}

// The cases are positions in the variant, so they must follow the order of OpenTarget's
// alternatives. Open relies on the same order when it tests for index 2.
std::string TargetText(const OpenTarget& target) {
  switch (target.index()) {
    case 1:
      return std::get<std::string>(target);
    case 2:
      return "[read_pf]";
    case 3:
      return "[write_pf]";
    default:
      return "[empty]";
  }
}

std::string UnitsText(const StreamUnits& units) {
  std::string text = "[";
  for (const auto& unit : units) text += (text.size() > 1 ? "," : "") + ObjectDump(unit, false);
  return text + "]";
}

double Seconds(std::optional<int64_t> time) { return NvTimeToSeconds(time.value_or(kNoTime)); }
// Serves log lines alone: a missing time prints as 0, like a real time of 0.
double StreamSeconds(int64_t time, AVRational base) {
  return time == AV_NOPTS_VALUE ? 0 : static_cast<double>(time) * av_q2d(base);
}

// Null for any other type, in which case StreamAdd_ works without props for the media type.
const char* TypeKey(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitle";
    default:
      return nullptr;
  }
}

// The default case is reached for subtitles alone, because StreamsInit_ passes on no stream for
// which UsableTypeBits gives 0.
const char* DecodeKey(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return "av_src_decode_vid";
    case AVMEDIA_TYPE_AUDIO:
      return "av_src_decode_aud";
    default:
      return "av_src_decode_sub";
  }
}

// The stream's media-type bits when its parameters are usable, else 0.
int32_t UsableTypeBits(const AVCodecParameters* params) {
  // Probing can end with the picture size, sample rate, channels or codec still unknown, and such
  // a stream cannot be described to its consumers. Subtitles need no such details.
  switch (params->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return params->width > 0 && params->height > 0 && params->codec_id != AV_CODEC_ID_NONE ? 0x200 : 0;
    case AVMEDIA_TYPE_AUDIO:
      return params->sample_rate > 0 && params->ch_layout.nb_channels > 0 && params->codec_id != AV_CODEC_ID_NONE
                 ? 0x100
                 : 0;
    case AVMEDIA_TYPE_SUBTITLE:
      return 0x400;
    default:
      return 0;
  }
}

// The ordinals asked for one media type: values of -1 and above.
std::set<int64_t> OrdinalsAt(const std::shared_ptr<const INode>& props, std::string_view key) {
  // A value that is not a number becomes -2 and is left out. -1 is kept although no stream has
  // that ordinal: a set holding just -1 thus asks for no stream of the type.
  std::set<int64_t> ordinals;
  for (const NvValue& value : ArrayAt(props, key))
    if (const int64_t ordinal = value.ToInt64(-2); ordinal >= -1) ordinals.insert(ordinal);
  return ordinals;
}

// The selection is a set, so a stream shared by two programs is selected once.
void ProgramStreamsAdd(const AVProgram* program, std::set<uint32_t>& selection) {
  for (unsigned i = 0; i < program->nb_stream_indexes; ++i) selection.insert(program->stream_index[i]);
}

// A read function gives its bytes in order and cannot move: the I/O context is not seekable,
// refuses any seek away from the bytes already read, and is buffered, so that the demultiplexers'
// seeks back over what they probed stay inside the buffer (a direct context would send each of
// them to the function).
std::unique_ptr<CallbackIoContext> ReadFunctionIo(OpenReadCallback read) {
  // Held through a shared pointer so that the callback, which is not mutable, can advance it and
  // any copy of the callback counts on the same total.
  auto consumed = std::make_shared<int64_t>(0);
  auto io = CallbackIoContext::Create(
      [read = std::move(read), consumed](int64_t position, int64_t size, uint8_t* buffer) {
        // A null buffer marks a seek request. After 4096 bytes have been read, position 4096 is
        // accepted and any other is refused with ESPIPE.
        if (!buffer) return position == *consumed ? 0 : AVERROR(ESPIPE);
        // Must come before the read, because a result of 0 from the function is taken as the end
        // of the data below.
        if (size <= 0) return 0;
        const int32_t got = read(buffer, static_cast<int32_t>(size));
        if (got > 0) *consumed += got;
        // FFmpeg expects AVERROR_EOF at the end, not 0. Negative results pass through as errors.
        return got == 0 ? AVERROR_EOF : got;
      },
      {}, kReadBufferSize);
  // This also makes OpenInput_ skip the correction of start times, which it does for seekable
  // inputs only.
  if (io) io->IoContext()->seekable = 0;
  return io;
}

bool HasProtocol(const AVFormatContext* context) {
  return context && context->url && nvutils::is_protocol(context->url);
}

}  // namespace

// ---- OutputStream ----

std::error_code MediaSourceAV::OutputStream::RecreateDecoder() {
  // Replaces the decoder by a new one with the same parameters, packet time base and options, so
  // that no frames or references from before a seek remain in it. The parameters are read from the
  // old decoder, which is replaced only after the new one has opened; a failure leaves it in
  // place.
  if (!decoder) return Err(NvError::IsEmpty);
  const av_lib::AVCodecParamsPtr params = av_lib::CodecParametersFromContext(decoder.get());
  auto opened = av_lib::decoder_context::Open(params.get(), decoder->pkt_timebase, options);
  if (!opened) return opened.Error() ? opened.Error() : Err(NvError::Unexpected);
  decoder = std::move(opened).Value();
  return {};
}

// ---- construction and opening ----

MediaSourceAV::MediaSourceAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                             std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)) {
  av_lib::AvBaseEnsure();
}

// Runs in this destructor's body, while input_, read_io_ and lock_ still exist.
MediaSourceAV::~MediaSourceAV() { CloseForTeardown(); }

bool MediaSourceAV::IsDevice_() const { return SpecsGet().category == HandlerCategory::kInputDevice; }

nvbase::NvResult<StreamUnits> MediaSourceAV::Init(IContainerScheme::Source source,
                                                  const std::shared_ptr<INode>& initProps, const StreamUnits& streams) {
  // Any other kind of source becomes an empty target, which Open refuses with EINVAL. A read
  // function reaches Open directly.
  if (auto* url = std::get_if<std::string>(&source)) return Open(OpenTarget(*url), initProps, streams);
  return Open(OpenTarget(), initProps, streams);
}

nvbase::NvResult<StreamUnits> MediaSourceAV::Open(const OpenTarget& target, const std::shared_ptr<INode>& initProps,
                                                  const StreamUnits& streams) {
  constexpr const char* kFunction = "nvkit::impl::handlers::MediaSourceAV::Init";
  const std::string name = PropsGet({})->NameGet();
  Log(6, __LINE__, kFunction, "(%s, %s, %s)", TargetText(target), av::JsonText(initProps), UnitsText(streams));
  std::unique_lock lock(lock_);
  Log(6, __LINE__, kFunction, "(State:%s, %s)", StateName2(HandlerStateGet()), name);
  if (HandlerStateGet() != State::Blank) return Err(NvError::BlankStateRequired);
  // The exchange succeeds from kIdle alone. A Close that is waiting for the lock has already
  // stored kAbort, so this open gives up and does not overwrite it. kActive must be set before
  // FFmpeg does any I/O, because AVIOCallback_ interrupts in every other state.
  int32_t idle = static_cast<int32_t>(IoState::kIdle);
  if (!io_state_.compare_exchange_strong(idle, static_cast<int32_t>(IoState::kActive)))
    return Err(NvError::OperationAborted);
  const std::string* url = std::get_if<std::string>(&target);
  // read_io_ has to exist before OpenInput_, which tells a read function from a URL by this
  // pointer.
  if (target.index() == 2) {
    read_io_ = ReadFunctionIo(std::get<OpenReadCallback>(target));
    if (!read_io_) return av::GenericError(ENOMEM);
  } else if (!url) {
    return av::GenericError(EINVAL);
  }
  // Chosen once: a handler that is opened again keeps its source uid. The output streams carry it,
  // and their program groups are mapped from it.
  if (!source_uid_) source_uid_ = ValueAt(initProps, "av_source_uid").value.ToUint64(UidGet(), UidGet());
  if (std::error_code error = OpenInput_(url, initProps)) return error;
  HandlerStateSet(State::WaitForData, "MediaSourceAV::Init");
  if (std::error_code error = Start_(initProps)) return error;
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(6))
    Log(6, __LINE__, kFunction, "(%p:%s) Outputs:%s Context:%s", static_cast<const void*>(this), name,
        UnitsText(OutputStreamsGet({})), av::JsonText(StatGet(NvKeyPath{NvKey("av_context")})));
  // A source consumes none of the offered streams, so the list goes back unchanged.
  return streams;
}

// The device class and the text FFmpeg opens, from the props or else the URL "class://device".
std::error_code MediaSourceAV::DeviceTarget_(const std::string* url, const std::shared_ptr<INode>& initProps,
                                             std::string* openUrl, std::string* formatName) {
  std::string protocol;
  std::string rest;
  if (url && !nvutils::is_protocol(*url, &protocol, &rest)) rest = *url;
  *formatName = ValueAt(initProps, "av_device_class").value.ToString(protocol);
  *openUrl = ValueAt(initProps, "av_device_name").value.ToString(rest);
  if (formatName->empty()) return av::GenericError(EINVAL);
  // The statistics list the devices of this class found now, so those of an earlier open are
  // cleared. OwnedKey is used because the device names end with the loop while the keys stay.
  const std::shared_ptr<INode> devices = NodeChildGetOrCreate(StatGet({}), NvKey("devices"), kMapKind, true);
  devices->ValuesClear();
  for (const av_lib::DeviceInfo& device : av_lib::ListInputDevices(*formatName))
    devices->ValueSet(OwnedKey(device.name), Text(device.description));
  return {};
}

// Allocates the context, opens and probes it, and moves it into input_ only when everything has
// succeeded. Ownership changes on the way: until avformat_open_input the context is freed by hand,
// a failed open frees it inside FFmpeg, and after that the smart pointer closes it on any return.
std::error_code MediaSourceAV::OpenInput_(const std::string* url, const std::shared_ptr<INode>& initProps) {
  constexpr const char* kFunction = "nvkit::impl::handlers::MediaSourceAV::Init";
  std::string formatName = ValueAt(initProps, "av_format_name").value.ToString("");
  std::string openUrl = url ? *url : std::string();
  AVFormatContext* context = avformat_alloc_context();
  if (!context) return av::GenericError(ENOMEM);
  av_lib::AVDictionaryPtr options = av_lib::DictFromNode(initProps);
  // avformat_open_input replaces the dictionary by one that holds the options it did not use. The
  // raw pointer is therefore taken out of its owner here and freed by hand on each path.
  AVDictionary* dictionary = options.release();
  if (IsDevice_()) {
    if (std::error_code error = DeviceTarget_(url, initProps, &openUrl, &formatName)) {
      av_dict_free(&dictionary);
      avformat_free_context(context);
      return error;
    }
  } else {
    if (read_io_) {
      read_io_->AttachTo(context);
    } else if (nvutils::is_protocol(openUrl)) {
      // Has to be set before the open, since the connect itself may block. The callback receives
      // this object and reads its state and deadline.
      context->interrupt_callback = AVIOInterruptCB{&MediaSourceAV::AVIOCallback_, this};
      const double timeout = PropsGet({})->ValueGetConst(NvKey("connect_timeout_msec")).value.ToDouble(0);
      // Milliseconds become 100 ns units: 5000 gives 50000000, a deadline 5 s from now. 0 stands
      // for no deadline.
      io_deadline_ = timeout > 0 ? SystemTimeNow() + static_cast<int64_t>(timeout * 10000) : 0;
    }
    // These defaults give way to values from the props. FFmpeg reads "20M" as 20 million, which is
    // bytes for probesize and microseconds for analyzeduration, so 20 s.
    av_dict_set(&dictionary, "probesize", "20M", AV_DICT_DONT_OVERWRITE);
    av_dict_set(&dictionary, "analyzeduration", "20M", AV_DICT_DONT_OVERWRITE);
  }
  // A name FFmpeg does not know gives null as well, and null makes it detect the format from the
  // data.
  const AVInputFormat* format = formatName.empty() ? nullptr : av_find_input_format(formatName.c_str());
  const char* shownUrl = read_io_ ? "read_ppf" : openUrl.c_str();
  Log(6, __LINE__, kFunction, "avformat_open_input(%s, format:%s) [AVIO] START", shownUrl,
      formatName.empty() ? "auto" : formatName.c_str());
  // With a read function the URL is null, because the I/O attached above supplies the data.
  const int opened = avformat_open_input(&context, read_io_ ? nullptr : openUrl.c_str(), format, &dictionary);
  const std::string unused = av_lib::DictionaryText(dictionary);
  av_dict_free(&dictionary);
  if (opened < 0) {
    // FFmpeg freed the context it was given.
    if (read_io_) read_io_->AttachedFreed();
    Log(2, __LINE__, kFunction, "avformat_open_input(%s) [AVIO] FAILED res=%s(%d), Not used dic:%s", shownUrl,
        av_lib::AVErrorCode(opened).message(), opened, unused);
    // An open cut short by the interrupt callback does not say why in its result, so the clock is
    // compared with the deadline again. A timeout is returned as NetTimeout and gets no error
    // record.
    const int64_t deadline = io_deadline_.load();
    if ((deadline > 0 && SystemTimeNow() >= deadline) || opened == AVERROR(ETIMEDOUT)) return Err(NvError::NetTimeout);
    ErrorRecord_("avformat_open_input", av_lib::AVErrorCode(opened));
    return av_lib::AVErrorCode(opened);
  }
  // The deadline bounds the connect only: reads of an open input wait as long as they need.
  io_deadline_ = 0;
  // From here on each return closes the context through this pointer.
  av_lib::AVFormatInputPtr input(context);
  if (IsDevice_()) {
    const std::shared_ptr<INode> selected = NodeChildGetOrCreate(StatGet({}), NvKey("selected_device"), kMapKind, true);
    selected->ValuesClear();
    selected->ValueSet(OwnedKey(context->iformat->name),
                       Text(context->iformat->long_name ? context->iformat->long_name : ""));
  }
  Log(6, __LINE__, kFunction, "avformat_open_input(%s) [AVIO] OK res=%d, Not Used:%s", shownUrl, opened, unused);
  // Reads ahead to fill in stream parameters that the header lacks. Streams for which this is not
  // enough are left out later by UsableTypeBits.
  if (const int found = avformat_find_stream_info(context, nullptr); found < 0) {
    Log(2, __LINE__, kFunction, "avformat_find_stream_info(%s) [AVIO] FAILED res=(%s)%d", shownUrl,
        av_lib::AVErrorCode(found).message(), found);
    ErrorRecord_("avformat_find_stream_info", av_lib::AVErrorCode(found));
    // The read-function I/O lets go of the context before it is closed.
    if (read_io_) read_io_->Detach();
    return av_lib::AVErrorCode(found);
  } else {
    Log(6, __LINE__, kFunction, "avformat_find_stream_info(%s) [AVIO] OK res=%d, Streams:%u, Programs:%u", shownUrl,
        found, context->nb_streams, context->nb_programs);
  }
  // Tried only on an input with normal seeking. Unless correct_start_end_times says otherwise, it
  // is on for MPEG-TS and off for other formats.
  if (context->pb && (context->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    const bool correct =
        ValueAt(initProps, "correct_start_end_times").value.ToBool(std::string_view(context->iformat->name) == "mpegts");
    if (correct) {
      const size_t corrected = av_lib::format_context::CorrectStartEndTimes(context, true, true).size();
      Log(6, __LINE__, kFunction, "(%s) %zd Start Times corrected", PropsGet({})->NameGet(), corrected);
    }
  }
  input_ = std::move(input);
  // A read function has no URL, so an empty text is passed and open_url is not written.
  StatsAfterOpen_(IsDevice_() || !read_io_ ? openUrl : std::string(), initProps);
  return {};
}

// Must run before Start_: StreamUid_ writes below av_context in these statistics, and StreamAdd_
// copies each stream's description from there. The node is cleared first so that no streams of an
// earlier open remain in it.
void MediaSourceAV::StatsAfterOpen_(const std::string& openUrl, const std::shared_ptr<INode>& initProps) {
  const std::shared_ptr<INode> stat = StatGet({});
  if (!openUrl.empty()) stat->ValueSet(NvKey("open_url"), Text(openUrl));
  if (initProps && !initProps->ValuesEmpty())
    NodeChildAttach(stat, NodeCopy(NvValue::FromConstObject(initProps), true, {}), true, NvKey("init_props"));
  const std::shared_ptr<INode> context = NodeChildGetOrCreate(stat, NvKey("av_context"), kMapKind, true);
  context->ValuesClear();
  av_lib::FormatContextToNode(input_.get(), context);
}

// FFmpeg calls this during blocking I/O, and a result other than 0 aborts the operation. The
// thread that runs the I/O already holds lock_, so the state and the deadline are read as atomics
// and the lock is not taken.
int MediaSourceAV::AVIOCallback_(void* opaque) {
  auto* self = static_cast<MediaSourceAV*>(opaque);
  constexpr const char* kFunction = "nvkit::impl::handlers::MediaSourceAV::AVIOCallback_";
  if (self->io_state_.load() == static_cast<int32_t>(IoState::kActive)) {
    const int64_t deadline = self->io_deadline_.load();
    // A deadline below 1 means none. An active handler goes on until its deadline, while any other
    // state, such as the abort set by Close, falls through to the interrupt.
    if (deadline < 1 || SystemTimeNow() < deadline) return 0;
    Log(6, __LINE__, kFunction, "(%s) TIMEOUT INTERRUPT", self->PropsGet({})->NameGet());
    return 1;
  }
  Log(6, __LINE__, kFunction, "(%s) DO INTERRUPT", self->PropsGet({})->NameGet());
  return 1;
}

// Settles the segment and the streams, moves to the start position and sets playback going. Ready
// is set last because MediaGet refuses to read before that state.
std::error_code MediaSourceAV::Start_(const std::shared_ptr<INode>& startProps) {
  Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::Start_", "(State:%s, %s, start_props:%s)",
      StateName2(HandlerStateGet()), PropsGet({})->NameGet(), av::JsonText(startProps));
  segment_ = SegmentFromProps(startProps, true);
  // pos is in seconds and replaces the segment's start. If the segment has an end, the position
  // wraps around it: 70 s with an end of 60 s gives 700000000 % 600000000 = 100000000, which is 10
  // s. The test for an end of 0 prevents a division by zero.
  if (const NvValue pos = ValueAt(startProps, "pos").value; Present(pos)) {
    int64_t position = static_cast<int64_t>(pos.ToDouble(0) * 1e7);
    if (segment_.end && *segment_.end != 0) position %= *segment_.end;
    segment_.start = position;
  }
  if (std::error_code error = StreamsInit_(StreamsSelect_(startProps), startProps)) return error;
  // A start of 0 seeks too, which brings the input back over what probing has read.
  if (segment_.start && *segment_.start >= 0) {
    auto seek = av_lib::format_context::ContextSeekToTime(input_.get(), *segment_.start);
    if (!seek) return seek.Error();
  }
  // A live device first loses what piled up during its start. For other inputs av_read_play starts
  // network protocols that have a play command; formats without one answer with an error, which is
  // not looked at.
  if (IsDevice_())
    ContextPacketsFlush_(input_.get());
  else
    av_read_play(input_.get());
  const std::shared_ptr<INode> props = PropsGet({});
  if (startProps) NodeMergeInto(startProps, props, true);
  // Written after the merge, so the props show the uid in use even if the start props carried a
  // different one.
  props->ValueSet(NvKey("av_source_uid"), NvValue(*source_uid_));
  HandlerStateSet(State::Ready, "");
  return {};
}

// Builds the set of wanted stream indexes in stages. Explicit indexes, container ids and program
// numbers are joined; if they select nothing, programs are taken by position; and the ordinals for
// each media type then narrow the result. StreamsInit_ reads an empty set as no restriction.
std::set<uint32_t> MediaSourceAV::StreamsSelect_(const std::shared_ptr<const INode>& startProps) const {
  const AVFormatContext* context = input_.get();
  std::set<uint32_t> selection;
  for (const NvValue& value : ArrayAt(startProps, "av_stream_indexes"))
    if (const int64_t index = value.ToInt64(-1); index >= 0) selection.insert(static_cast<uint32_t>(index));
  for (const NvValue& value : ArrayAt(startProps, "av_stream_pids")) {
    const int64_t pid = value.ToInt64(-1);
    // A value that is no number becomes -1, and the test for an id of at least 0 keeps that from
    // matching a stream.
    for (unsigned i = 0; i < context->nb_streams; ++i)
      if (context->streams[i]->id >= 0 && context->streams[i]->id == pid) selection.insert(i);
  }
  for (const NvValue& value : ArrayAt(startProps, "av_program_nums")) {
    const int64_t number = value.ToInt64(-1);
    // The number may be the program's id or its program_num. The first program that matches either
    // one ends the search.
    for (unsigned i = 0; i < context->nb_programs; ++i) {
      if (context->programs[i]->id != number && context->programs[i]->program_num != number) continue;
      ProgramStreamsAdd(context->programs[i], selection);
      break;
    }
  }
  const std::set<int64_t> video = OrdinalsAt(startProps, "av_video_stream_idx");
  const std::set<int64_t> audio = OrdinalsAt(startProps, "av_audio_stream_idx");
  const std::set<int64_t> subtitle = OrdinalsAt(startProps, "av_sub_stream_idx");
  const std::string name = PropsGet({})->NameGet();
  if (selection.empty() && context->nb_programs > 0) {
    std::vector<NvValue> programs = ArrayAt(startProps, "av_program_indexes");
    // With no program asked for, the first one is taken, so an input with several programs does
    // not deliver all of them. Particular video ordinals prevent this default, since the second
    // video stream may belong to another program. An ordinal of -1 asks for no particular video
    // stream and leaves the default on.
    if (programs.empty() && (video.empty() || video.count(-1))) programs.push_back(NvValue(int64_t{0}));
    for (const NvValue& value : programs) {
      if (!value.IsInteger()) {
        Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::StreamsSelect_", "(%s) Non integer program:%s", name,
            value.ToString(""));
        continue;
      }
      const int64_t position = value.ToInt64(-1);
      if (position < 0 || position >= static_cast<int64_t>(context->nb_programs)) continue;
      const AVProgram* program = context->programs[position];
      ProgramStreamsAdd(program, selection);
      Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::StreamsSelect_", "(%s) Selected program:%u/%u stm:%u",
          name, static_cast<unsigned>(position), context->nb_programs, program->nb_stream_indexes);
    }
  }
  if (video.empty() && audio.empty() && subtitle.empty()) return selection;
  // The ordinals need candidates to count through, so an empty selection starts from all streams
  // of the input.
  if (selection.empty())
    for (unsigned i = 0; i < context->nb_streams; ++i) selection.insert(i);
  int64_t videoSeen = 0;
  int64_t audioSeen = 0;
  int64_t subtitleSeen = 0;
  // Ordinals count the candidates of one media type in ascending index order. With stream 0 video,
  // 1 and 2 audio, and av_audio_stream_idx [1], stream 1 has ordinal 0 and is erased, stream 2 has
  // ordinal 1 and stays, and the video stream stays because nothing was asked for its type. With
  // [-1] both audio streams go.
  for (auto it = selection.begin(); it != selection.end();) {
    // av_stream_indexes may name streams the input does not have. They must go before the index is
    // used on context->streams.
    if (*it >= context->nb_streams) {
      it = selection.erase(it);
      continue;
    }
    const AVMediaType type = context->streams[*it]->codecpar->codec_type;
    // Stays null for data and other types, which pass unfiltered. The counters below advance for
    // erased streams too, so ordinals are positions among the candidates, not among the survivors.
    const std::set<int64_t>* wanted = nullptr;
    int64_t ordinal = 0;
    if (type == AVMEDIA_TYPE_VIDEO) wanted = &video, ordinal = videoSeen++;
    if (type == AVMEDIA_TYPE_AUDIO) wanted = &audio, ordinal = audioSeen++;
    if (type == AVMEDIA_TYPE_SUBTITLE) wanted = &subtitle, ordinal = subtitleSeen++;
    if (wanted && !wanted->empty() && !wanted->count(ordinal))
      it = selection.erase(it);
    else
      ++it;
  }
  return selection;
}

// Registers an output for each selected stream with usable parameters and marks the others for
// FFmpeg to discard. Outputs of an earlier start are cleared first. An unusable stream is no error
// in itself, but ending without any output is.
std::error_code MediaSourceAV::StreamsInit_(const std::set<uint32_t>& selection,
                                            const std::shared_ptr<const INode>& startProps) {
  AVFormatContext* context = input_.get();
  const std::shared_ptr<INode> metadata = av_lib::DictToNode(context->metadata, nullptr);
  OutputStreams().StreamsClear();
  output_uids_.clear();
  const std::string name = PropsGet({})->NameGet();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    if (!selection.empty() && !selection.count(i)) {
      Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::StreamsInit_", "(%s) DISABLE stream(%u/%u) active:%zd",
          name, i, context->nb_streams, selection.size());
      stream->discard = AVDISCARD_ALL;
      continue;
    }
    if (UsableTypeBits(stream->codecpar) == 0) {
      const std::shared_ptr<INode> dump = av_lib::CodecParametersToNode(stream->codecpar);
      Log(3, __LINE__, "nvkit::impl::handlers::MediaSourceAV::StreamsInit_", "(%s) NOT READY Stream(%u/%u):%s", name,
          i, context->nb_streams, av::JsonText(dump));
      // The parameters found so far are kept in the statistics under the stream's index, to show
      // what probing could not determine.
      NvKeyPath path{NvKey("error"), NvKey("avformat_find_stream_info"), NvKey("not_ready_streams")};
      const std::shared_ptr<INode> notReady = NodeAtPathCreate(StatGet({}), path, kMapKind, false);
      if (notReady && dump) NodeChildAttach(notReady, dump, true, OwnedKey(std::to_string(i)));
      stream->discard = AVDISCARD_ALL;
      continue;
    }
    stream->discard = AVDISCARD_DEFAULT;
    if (std::error_code error = StreamAdd_(stream, startProps, metadata)) return error;
  }
  if (OutputStreams().StreamsIsEmpty()) {
    Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::StreamsInit_", "(%s) No active stream found", name);
    return Err(NvError::NoReadyStreams);
  }
  return {};
}

// A uid in the start props wins, then one in the handler's props, then a new one is made; 0 counts
// as not set. For stream 3 the key is "idx_3". The result is written back to the props, where the
// next call for the same index finds it, and into the statistics for readers.
uint64_t MediaSourceAV::StreamUid_(uint32_t index, const std::shared_ptr<const INode>& startProps) {
  const std::string key = "idx_" + std::to_string(index);
  const auto uidAt = [&](const std::shared_ptr<const INode>& node) {
    NvKeyPath path{NvKey("av_streams"), OwnedKey(key), NvKey("av_stream_uid")};
    return node ? NodeValueGetAtPathConst(node, path).value.ToUint64(0, 0) : 0;
  };
  uint64_t uid = uidAt(startProps);
  if (uid == 0) uid = uidAt(PropsGet({}));
  if (uid == 0) uid = NextUid();
  NvKeyPath propsPath{NvKey("av_streams"), OwnedKey(key), NvKey("av_stream_uid")};
  NodeValueSetAtPath(PropsGet({}), propsPath, NvValue(uid));
  NvKeyPath statPath{NvKey("av_context"), NvKey("av_streams"), NvKey(uint64_t{index}), NvKey("av_stream_uid")};
  NodeValueSetAtPath(StatGet({}), statPath, NvValue(uid));
  return uid;
}

// Gathers what one stream needs, from decoder and uid to format, programs and props, and registers
// the unit with its OutputStream attached. A decoder that cannot be opened is logged and the
// stream is delivered as packets.
std::error_code MediaSourceAV::StreamAdd_(AVStream* stream, const std::shared_ptr<const INode>& startProps,
                                          const std::shared_ptr<INode>& metadata) {
  constexpr const char* kFunction = "nvkit::impl::handlers::MediaSourceAV::StreamsInit_";
  AVFormatContext* context = input_.get();
  const std::string name = PropsGet({})->NameGet();
  const unsigned index = static_cast<unsigned>(stream->index);
  const AVMediaType type = stream->codecpar->codec_type;
  const char* typeKey = TypeKey(type);
  std::shared_ptr<const INode> typeProps = typeKey ? ChildAt(startProps, typeKey) : nullptr;
  // Packets of this codec id carry an AVFrame in place of coded data, so they are decoded unless
  // the props say otherwise.
  const bool wrapped = stream->codecpar->codec_id == AV_CODEC_ID_WRAPPED_AVFRAME;
  // av_decode in the props of the media type decides first, then the av_src_decode key in the
  // start props, and last the default from the line above.
  const bool decode = ValueAt(typeProps, "av_decode").value.ToBool(ValueAt(startProps, DecodeKey(type)).value.ToBool(wrapped));
  av_lib::AVCodecContextPtr decoder;
  const std::string codecName = av_lib::CodecName(stream->codecpar);
  if (decode) {
    auto opened = av_lib::decoder_context::Open(stream->codecpar, stream->time_base, typeProps);
    if (opened) {
      decoder = std::move(opened).Value();
      Log(6, __LINE__, kFunction, "(%s) DECODE Stream(%s idx:%u/%u):%s", name, codecName, index, context->nb_streams,
          av::JsonText(typeProps));
    } else {
      Log(2, __LINE__, kFunction, "(%s) decoder_context::Open(%s) FAILED Stream(%u/%u):%s", name, codecName, index,
          context->nb_streams, opened.Error().message());
    }
  }
  const uint64_t uid = StreamUid_(index, startProps);
  // With a decoder the format is taken from its context, so that it describes the frames handed
  // out and not the coded input.
  const av_lib::AVCodecParamsPtr params =
      decoder ? av_lib::CodecParametersFromContext(decoder.get()) : av_lib::CodecParametersCopy(stream->codecpar);
  NvFormat format = av_lib::FormatFromParams(params.get(), av_lib::StreamFrameRate(stream), stream);
  // Decoded frames are no longer coded, so their format must not name a codec.
  if (decoder && format.Video())
    format.Video()->codec.reset();
  else if (decoder && format.Audio())
    format.Audio()->codec.reset();
  std::vector<NvProgram> programs;
  std::optional<uint64_t> group;
  // Lists each program that contains the stream. The first of them gives the group uid, mapped
  // from the source uid and the program's id; a stream in no program has no group.
  for (unsigned p = 0; p < context->nb_programs; ++p) {
    const AVProgram* program = context->programs[p];
    if (std::find(program->stream_index, program->stream_index + program->nb_stream_indexes, index) ==
        program->stream_index + program->nb_stream_indexes)
      continue;
    if (!group) group = MappedUid(*source_uid_, static_cast<uint64_t>(program->id));
    programs.push_back(av_lib::ProgramFromAVProgram(program));
  }
  INode::Batch batch;
  std::shared_ptr<INode> props = NodeCreateMap(batch);
  // Each stream attaches its own copy, because one metadata node serves all streams of the input.
  if (metadata) NodeChildAttach(props, NodeCopy(NvValue::FromObject(metadata), true, {}), true, NvKey("av_metadata"));
  NvKeyPath streamPath{NvKey("av_context"), NvKey("av_streams"), NvKey(uint64_t{index})};
  if (const auto streamNode = NodeAtPath(StatGet({}), streamPath))
    NodeChildAttach(props, NodeCopy(NvValue::FromConstObject(streamNode), true, {}), true, NvKey("av_stream"));
  if (const auto user = ChildAt(startProps, "user_metadata")) NodeMergeInto(user, props, true);
  auto unit = ObjectsFactoryGet()->UnitCreate({uid, group, source_uid_}, format, av_lib::StreamInfoFromStream(stream),
                                              props, std::move(programs), nullptr);
  // The stream is left out without an error. It gets no entry in output_uids_, so Locate_ finds
  // nothing for its packets and ReadNext_ skips them.
  if (!unit) return {};
  Log(6, __LINE__, kFunction, "(%s) ADD stream(%u/%u) (%s):%s", name, index, context->nb_streams,
      decoder ? "decode" : "packets", ObjectDump(unit.Value(), false));
  auto output = std::make_shared<OutputStream>();
  output->index = index;
  output->decoder = std::move(decoder);
  output->options = typeProps;
  // The OutputStream travels as the registered stream's data, which Locate_ and the loops over all
  // streams cast back to this exact pointer type.
  if (auto added = OutputStreams().StreamAdd(unit.Value(), std::any(output)); !added) return added.Error();
  // Leads from FFmpeg's stream index to the registered uid. It is entered only once the stream has
  // been added.
  output_uids_[index] = uid;
  return {};
}

// ---- closing ----

int64_t MediaSourceAV::Close() {
  const std::string name = PropsGet({})->NameGet();
  Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::Close", "(%p:%s) State:%s", static_cast<const void*>(this),
      name, StateName2(HandlerStateGet()));
  // Set before waiting for the lock, so that a reader in ReadNext_ leaves its loop at the next
  // test of the state.
  if (HandlerStateGet() > State::Closing) HandlerStateSet(State::Closing, "");
  // A read blocked in FFmpeg sees the abort through the interrupt hook and lets the lock go.
  io_state_ = static_cast<int32_t>(IoState::kAbort);
  std::unique_lock lock(lock_);
  if (input_) {
    // Released before input_, the same order that OpenInput_ keeps after failed probing.
    read_io_.reset();
    Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::Close", "(%p:%s) avformat_close_input [AVIO] START",
        static_cast<const void*>(this), name);
    input_.reset();
  }
  read_io_.reset();
  OutputStreams().StreamsClear();
  output_uids_.clear();
  segment_.uid = 0;
  ready_.clear();
  HandlerStateSet(State::Closed, "MediaSourceAV::Close");
  MediaHandlerBase::Close();
  // Goes back to idle last and still under the lock. Only then can Open's exchange succeed, when
  // nothing of the old input is left.
  io_state_ = static_cast<int32_t>(IoState::kIdle);
  return 0;
}

// ---- reading ----

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaSourceAV::MediaGet(std::optional<uint64_t>,
                                                                            const std::shared_ptr<INode>& hints) {
  // A position in the hints is applied first, then a queued unit is handed out, and only with an
  // empty queue is the input read.
  std::unique_lock lock(lock_);
  if (HandlerStateGet() < State::Ready) return Err(NvError::NotInitialized);
  // A failed seek is logged and reading goes on from where the input stands. Hints without a
  // position give a result without an error.
  if (auto position = UpdatePosition_(hints); position.Error())
    Log(3, __LINE__, "nvkit::impl::handlers::MediaSourceAV::MediaGet", "(%p:%s) UpdatePosition_(%s)=%s",
        static_cast<const void*>(this), PropsGet({})->NameGet(), av::JsonText(hints), position.Error().message());
  // These units came from a packet that was decoded earlier, so they go out before any new packet
  // is read.
  if (!ready_.empty()) {
    std::shared_ptr<const IMediaUnit> unit = std::move(ready_.front());
    ready_.pop_front();
    Log(8, __LINE__, "nvkit::impl::handlers::MediaSourceAV::MediaGet", "(%p:%s) deq_ready_frames(%zd)=%s",
        static_cast<const void*>(this), PropsGet({})->NameGet(), ready_.size(), ObjectDump(unit, false));
    return unit;
  }
  return ReadNext_();
}

// An empty answer means that the packet belongs to no registered stream. The pointer form of
// any_cast gives null on a type mismatch and does not throw.
MediaSourceAV::Located MediaSourceAV::Locate_(uint32_t index) const {
  const auto uid = output_uids_.find(index);
  if (uid == output_uids_.end()) return {};
  StreamProps props = OutputStreams().StreamPropsGet(uid->second);
  const auto* output = std::any_cast<std::shared_ptr<OutputStream>>(&props.data);
  if (!props.stream || !output) return {};
  return {props.stream, *output};
}

// Reads packets until one leads to a unit or an error. Packets of unregistered streams, and
// packets from which a decoder gives nothing yet, just lead to the next read. If the state leaves
// Ready and Running, the loop ends with an empty result and no error.
MediaSourceAV::UnitResult MediaSourceAV::ReadNext_() {
  constexpr const char* kFunction = "nvkit::impl::handlers::MediaSourceAV::MediaGet";
  AVFormatContext* context = input_.get();
  while (HandlerStateGet() == State::Ready || HandlerStateGet() == State::Running) {
    // Each pass needs a packet of its own, because Deliver_ and Decode_ take it over.
    av_lib::AVPacketPtr packet(av_packet_alloc());
    const int read = av_read_frame(context, packet.get());
    if (read < 0 && read != AVERROR_EOF) {
      const std::error_code error = av_lib::AVErrorCode(read);
      Log(2, __LINE__, kFunction, "(%p:%s) ::av_read_frame()=%s(%d)", static_cast<const void*>(this),
          PropsGet({})->NameGet(), error.message(), read);
      const std::shared_ptr<INode> record = ErrorRecord_("av_read_frame", error);
      // The event is sent only if the failure was not caused by Close and the input's URL has a
      // protocol. A read error in a plain file is returned and recorded without it.
      if (io_state_.load() == static_cast<int32_t>(IoState::kActive) && HasProtocol(context)) {
        INode::Batch batch;
        std::shared_ptr<INode> details = NodeCreateMap(batch);
        if (record)
          NodeChildAttach(details, NodeCopy(NvValue::FromObject(record), true, {}), true, NvKey("details"));
        EventSend_(MediaEvent::kConnectionBroken, details);
      }
      return error;
    }
    Located located;
    // At the end of the input each read finishes one stream, by sending an empty packet down the
    // normal path. With two streams the first call here ends stream one, the next ends stream two,
    // and the third sends kEOFReached and returns EndOfFile. Streams that already ended at the
    // segment's end are passed over.
    if (read == AVERROR_EOF) {
      for (const StreamProps& props : OutputStreams().StreamsPropsGet()) {
        const auto* output = std::any_cast<std::shared_ptr<OutputStream>>(&props.data);
        if (!output || (*output)->finished) continue;
        (*output)->finished = true;
        located = {props.stream, *output};
        break;
      }
      if (!located.output) {
        Log(6, __LINE__, kFunction, "(%p:%s) MakeEndOfStream() ALL STREAMS EOS seg:%s", static_cast<const void*>(this),
            PropsGet({})->NameGet(), av::JsonText(SegmentToNode(segment_, nullptr)));
        EventSend_(MediaEvent::kEOFReached, SegmentToNode(segment_, nullptr));
        return Err(NvError::EndOfFile);
      }
      // The empty packet needs a stream index, because PacketCounted_ and Deliver_ use it to look
      // up the stream.
      packet->stream_index = static_cast<int>(located.output->index);
    } else {
      located = Locate_(static_cast<uint32_t>(packet->stream_index));
      if (!located.output) continue;
      // The replaced times are the ones tested against the segment from here on, so this must
      // precede DiscardBeforeIn_ and the delivery.
      const auto [dts, pts] = av_lib::format_context::PacketTimesFromStart(context, packet.get());
      packet->dts = dts;
      packet->pts = pts;
      DiscardBeforeIn_(packet.get(), located);
    }
    PacketCounted_(packet.get());
    if (located.output->decoder) {
      // No result means that the packet gave nothing to hand out, so the next one is read.
      if (std::optional<UnitResult> result = Decode_(std::move(packet), located)) return std::move(*result);
      continue;
    }
    return Deliver_(std::move(packet), located);
  }
  return {};
}

// The empty packets made at the end of the input pass here too, so packets_read counts them, with
// 0 bytes.
void MediaSourceAV::PacketCounted_(const AVPacket* packet) {
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(6)) {
    const AVStream* stream = input_->streams[packet->stream_index];
    const AVRational base = stream->time_base;
    Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::MediaGet",
        "(%p:%s) AVPacket(%s idx:%d, dts:%.3f[%zd %d:%d], pts:%.3f pos:%zd, size:%d, flags:%02X) streams:%zd",
        static_cast<const void*>(this), PropsGet({})->NameGet(), av_get_media_type_string(stream->codecpar->codec_type),
        packet->stream_index, StreamSeconds(packet->dts, base), packet->dts, base.num, base.den,
        StreamSeconds(packet->pts, base), packet->pos, packet->size, packet->flags, OutputStreams().StreamsCount());
  }
  const std::shared_ptr<INode> stat = StatGet({});
  stat->ValueAdd(NvKey("packets_read"), NvValue(int64_t{1}));
  stat->ValueAdd(NvKey("bytes_read"), NvValue(static_cast<int64_t>(packet->size)));
}

// Video packets whose frame ends before the segment's start are decoded as references only.
void MediaSourceAV::DiscardBeforeIn_(AVPacket* packet, const Located& located) {
  if (!segment_.start || (packet->flags & AV_PKT_FLAG_DISCARD)) return;
  const NvFormat* format = located.stream->FormatGet();
  if (!format || !format->VideoConst()) return;
  const AVStream* stream = input_->streams[packet->stream_index];
  const AVRational rate = av_lib::StreamFrameRate(stream);
  // Estimates where the packet's frame ends, in 100 ns units. With a segment start of 1 s and 25
  // frames a second, a packet at 0.92 s ends at 9600000 and is flagged, while one at 0.96 s ends
  // at 10000000 and is not.
  std::optional<int64_t> next;
  if (packet->pts != AV_NOPTS_VALUE && rate.num > 0 && rate.den > 0)
    next = av_rescale_q(packet->pts, stream->time_base, kHundredNs) + av_rescale_q(1, av_inv_q(rate), kHundredNs);
  if (next && *next >= *segment_.start) return;
  packet->flags |= AV_PKT_FLAG_DISCARD;
  Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::MediaGet",
      "(%p:%s) Seg:%s Set AV_PKT_FLAG_DISCARD for %s (Next:%s Frame-Rate:%s)", static_cast<const void*>(this),
      PropsGet({})->NameGet(), av::JsonText(SegmentToNode(segment_, nullptr)), ObjectLinkName(located.stream),
      next ? std::to_string(Seconds(next)) : std::string("none"), av_lib::RationalText(&rate, false));
}

// Sends one packet to the decoder, queues the frames it then gives and hands out the first; the
// others wait in ready_ for later calls of MediaGet. No value means that the decoder needs more
// packets.
std::optional<MediaSourceAV::UnitResult> MediaSourceAV::Decode_(av_lib::AVPacketPtr packet, const Located& located) {
  OutputStream& output = *located.output;
  if (output.decoder->codec_type == AVMEDIA_TYPE_SUBTITLE) return DecodeSubtitle_(packet.get(), located);
  // The empty packet stands for the end of the stream. avcodec takes a null packet as the order to
  // give up the frames it still holds.
  const bool draining = packet->size < 1;
  AVPacket* sent = draining ? nullptr : packet.get();
  int result = avcodec_send_packet(output.decoder.get(), sent);
  bool ended = false;
  // EAGAIN means that the decoder accepts nothing until some output is taken. Each pass takes one
  // unit into the queue and offers the same packet again, so the packet is not lost.
  while (result == AVERROR(EAGAIN) && !ended) {
    Log(3, __LINE__, "nvkit::impl::handlers::MediaSourceAV::MediaGet", "(%p:%s) avcodec_send_packet() == AVERROR(EAGAIN)",
        static_cast<const void*>(this), PropsGet({})->NameGet());
    ErrorRecord_("avcodec_send_packet", av_lib::AVErrorCode(result));
    UnitResult unit = GetDecodedFrame_(output, located.stream, draining);
    if (!unit.HasValue()) break;
    ended = IsEndOfStream(unit.Value(), false);
    ready_.push_back(std::move(unit).Value());
    if (!ended) result = avcodec_send_packet(output.decoder.get(), sent);
  }
  // Ends when the decoder wants more input, fails, or gives the end-of-stream unit. Asking again
  // after that unit would only produce another end.
  while (!ended) {
    UnitResult unit = GetDecodedFrame_(output, located.stream, draining);
    if (unit.Error()) return unit;
    if (!unit.HasValue()) break;
    ended = IsEndOfStream(unit.Value(), false);
    ready_.push_back(std::move(unit).Value());
  }
  if (ready_.empty()) return std::nullopt;
  std::shared_ptr<const IMediaUnit> first = std::move(ready_.front());
  ready_.pop_front();
  return Handed_(std::move(first));
}

// Subtitle decoders take one packet and give at most one subtitle; the empty packet ends the stream.
std::optional<MediaSourceAV::UnitResult> MediaSourceAV::DecodeSubtitle_(const AVPacket* packet, const Located& located) {
  // The packet made at the end of the input is not decoded; it becomes the stream's end unit
  // directly.
  if (packet->size < 1) return Handed_(StreamEnd_(located.stream, false));
  AVSubtitle subtitle{};
  int got = 0;
  const int result = avcodec_decode_subtitle2(located.output->decoder.get(), &subtitle, &got, const_cast<AVPacket*>(packet));
  if (result < 0) {
    ErrorRecord_("avcodec_send_packet", av_lib::AVErrorCode(result));
    return std::nullopt;
  }
  if (!got) return std::nullopt;
  const AVRational base = input_->streams[packet->stream_index]->time_base;
  // A subtitle's pts counts in microseconds. If the decoder leaves it out, the packet's time is
  // rescaled: 2500 in a base of 1/1000 becomes 2500000.
  if (subtitle.pts == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE)
    subtitle.pts = av_rescale_q(packet->pts, base, AV_TIME_BASE_Q);
  // The display time is in milliseconds and is rescaled to the stream's base for the segment test.
  const int64_t duration = subtitle.end_display_time > 0 ? subtitle.end_display_time : 0;
  const SegmentStatus status =
      SegmentTest_(packet->pts, av_rescale_q(duration, AVRational{1, 1000}, base), base, located.output.get());
  // Stays empty for a subtitle before the segment's start or after its stream has ended, and
  // ReadNext_ then reads on. All cases meet at the one exit below, so the memory the decoder
  // allocated is freed whatever the outcome.
  std::optional<UnitResult> handed;
  if (status == SegmentStatus::kEof)
    handed = AllStreamsEnded_("FRAME", packet->pts, base);
  else if (status == SegmentStatus::kOut)
    handed = Handed_(StreamEnd_(located.stream, false));
  else if (status == SegmentStatus::kInside) {
    const AVCodecContext* decoder = located.output->decoder.get();
    auto wrapped = av_lib::subtitle::Wrap(subtitle, located.stream.get(), AV_TIME_BASE_Q,
                                          {decoder->width, decoder->height}, segment_);
    handed = wrapped ? Handed_(std::move(wrapped).Value()) : UnitResult(wrapped.Error());
  }
  avsubtitle_free(&subtitle);
  return handed;
}

MediaSourceAV::UnitResult MediaSourceAV::Deliver_(av_lib::AVPacketPtr packet, const Located& located) {
  const AVRational base = input_->streams[packet->stream_index]->time_base;
  // The duration is given as 0, which switches off the test against the start: packets before it
  // are passed on, because a decoder further down needs them as references.
  switch (SegmentTest_(packet->dts, 0, base, located.output.get())) {
    case SegmentStatus::kOutAgain:
      // This stream has ended but others have not, so the caller receives an empty result and may
      // ask again.
      return {};
    case SegmentStatus::kEof:
      return AllStreamsEnded_("PACKET", packet->dts, base);
    case SegmentStatus::kOut:
      return Handed_(StreamEnd_(located.stream, true));
    default:
      break;
  }
  // The empty packet from the end of the input has no dts, which SegmentTest_ takes as inside, so
  // it arrives here and becomes the stream's end.
  if (packet->size == 0) return Handed_(StreamEnd_(located.stream, true));
  auto wrapped = av_lib::packet::Wrap(std::move(packet), located.stream.get(), base, segment_);
  if (!wrapped) return wrapped.Error();
  return Handed_(std::move(wrapped).Value());
}

// Gives the next frame that lies inside the segment. An empty result means that the decoder needs
// another packet; a unit is a frame or the end of the stream.
MediaSourceAV::UnitResult MediaSourceAV::GetDecodedFrame_(OutputStream& output,
                                                          const std::shared_ptr<const IMediaUnit>& stream, bool) {
  const AVRational base = input_->streams[output.index]->time_base;
  for (;;) {
    av_lib::AVFramePtr frame(av_frame_alloc());
    const int result = avcodec_receive_frame(output.decoder.get(), frame.get());
    if (result == AVERROR(EAGAIN)) return {};
    // Any other negative answer, AVERROR_EOF after draining among them, produces the end-of-stream
    // unit.
    if (result < 0) {
      std::shared_ptr<const IMediaUnit> end = StreamEnd_(stream, false);
      Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::GetDecodedFrame_", "(%p:%s) MakeEndOfStreamT():%s",
          static_cast<const void*>(this), PropsGet({})->NameGet(), ObjectDump(end, false));
      return end;
    }
    // The best-effort time also covers frames without a usable pts of their own. It has to be set
    // before the segment test and before the frame is wrapped, since both use pts.
    frame->pts = frame->best_effort_timestamp;
    switch (SegmentTest_(frame->pts, av_lib::compat::FrameDuration(frame.get()), base, &output)) {
      case SegmentStatus::kBeforeIn:
      case SegmentStatus::kOutAgain:
        // Dropped: the decoder may hold more frames, so ask again.
        continue;
      case SegmentStatus::kEof:
        return AllStreamsEnded_("FRAME", frame->pts, base);
      case SegmentStatus::kOut:
        return StreamEnd_(stream, false);
      case SegmentStatus::kInside:
        break;
    }
    std::shared_ptr<INode> metadata;
    auto wrapped = av_lib::frame::Wrap(std::move(frame), stream.get(), base, segment_, &metadata);
    if (!wrapped) return wrapped.Error();
    return std::shared_ptr<const IMediaUnit>(std::move(wrapped).Value());
  }
}

// The end-of-stream form of the stream's last queued unit, else an empty unit of the kind the
// stream delivers (a packet or a frame), so that a decoder that takes packets only takes the end.
std::shared_ptr<const IMediaUnit> MediaSourceAV::StreamEnd_(const std::shared_ptr<const IMediaUnit>& stream,
                                                            bool packets) const {
  if (!ready_.empty() && ready_.back()->UidsGet().stm_uid == stream->UidsGet().stm_uid)
    return UnitAsEndOfStream(ready_.back());
  NvTime time;
  // The empty unit carries the segment it ends.
  time.seg = segment_;
  const IMediaObjectsFactory* factory = ObjectsFactoryGet();
  if (packets) {
    if (auto packet = factory->PacketCreate(stream.get(), time, 0, nullptr, {}, {}, {}))
      return UnitAsEndOfStream(packet.Value());
  } else if (auto frame = factory->FrameCreate(stream.get(), time, nullptr, {}, {}, {})) {
    return UnitAsEndOfStream(frame.Value());
  }
  // Last resort if the factory fails: the stream unit itself is flagged, so the caller still sees
  // an end.
  return UnitAsEndOfStream(stream);
}

// Ends the whole source at the segment's end with the same event and error that ReadNext_ gives at
// the end of the input.
MediaSourceAV::UnitResult MediaSourceAV::AllStreamsEnded_(const char* what, int64_t time, AVRational base) {
  Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::MediaGet",
      "(%p:%s) MakeEndOfStream(SegmentStatus::kEof) %s pts:%.3f seg:%s", static_cast<const void*>(this),
      PropsGet({})->NameGet(), what, StreamSeconds(time, base), av::JsonText(SegmentToNode(segment_, nullptr)));
  EventSend_(MediaEvent::kEOFReached, SegmentToNode(segment_, nullptr));
  return Err(NvError::EndOfFile);
}

// Places a unit in the segment, with the start included and the end excluded. With an end of 10 s,
// the first video unit at 10 s gives kOut and finishes its stream; later video units give
// kOutAgain while audio is unfinished; the first audio unit at 10 s gives kOut; any unit past the
// end after that gives kEof.
MediaSourceAV::SegmentStatus MediaSourceAV::SegmentTest_(int64_t time, int64_t duration, AVRational base,
                                                         OutputStream* output) const {
  if (!output) return SegmentStatus::kInside;
  // A missing time becomes the smallest value, so the unit counts as lying before the end.
  const int64_t at = time == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(time, base, kHundredNs);
  if (duration > 0 && segment_.start) {
    // A unit is dropped only if it ends at or before the start. With a start of 5 s, a frame of 40
    // ms at 4.96 s is dropped, while one at 4.98 s reaches into the segment and is kept. A missing
    // time yields the largest end, so such a unit is not dropped, and nothing is added to
    // INT64_MIN.
    const int64_t end = at == INT64_MIN ? INT64_MAX : at + av_rescale_q(duration, base, kHundredNs);
    if (*segment_.start >= end) return SegmentStatus::kBeforeIn;
  }
  if (!segment_.end || at < *segment_.end) return SegmentStatus::kInside;
  // The old mark tells the first unit past the end from the later ones, so each stream gets its
  // end unit from here once until a seek clears the mark.
  const bool was = output->finished;
  output->finished = true;
  if (!was) return SegmentStatus::kOut;
  bool all = true;
  for (const StreamProps& props : OutputStreams().StreamsPropsGet()) {
    const auto* other = std::any_cast<std::shared_ptr<OutputStream>>(&props.data);
    if (other && !(*other)->finished) all = false;
  }
  return all ? SegmentStatus::kEof : SegmentStatus::kOutAgain;
}

MediaSourceAV::UnitResult MediaSourceAV::Handed_(std::shared_ptr<const IMediaUnit> unit) {
  Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::MediaGet", "(%p:%s) OK: %s", static_cast<const void*>(this),
      PropsGet({})->NameGet(), ObjectDump(unit, false));
  return unit;
}

// Seeks to the position in the hints, given in seconds, and starts a new segment there. Without a
// position it returns an empty result and changes nothing.
nvbase::NvResult<int64_t> MediaSourceAV::UpdatePosition_(const std::shared_ptr<INode>& hints) {
  const NvValue pos = ValueAt(hints, "pos").value;
  if (!Present(pos)) return {};
  const double seconds = pos.ToDouble(0);
  const int64_t position = static_cast<int64_t>(seconds * 1e7);
  AVFormatContext* context = input_.get();
  const auto [timestamp, index] = av_lib::SeekTimestamp(context, position);
  // The target is also the upper limit, so FFmpeg lands at or before it. DiscardBeforeIn_ and
  // SegmentTest_ then deal with what lies between that point and the target.
  const int result = avformat_seek_file(context, index, 0, timestamp, timestamp, AVSEEK_FLAG_BACKWARD);
  // An index below 0 means that no stream was chosen for the seek and the timestamp counts in
  // microseconds.
  const AVStream* reference = index >= 0 ? context->streams[index] : nullptr;
  Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::UpdatePosition_",
      "(%p:%s) avformat_seek_file(pos:%zd(%.3f) start_ctx:%.3f start_stm:%.3f in:%.3f)=%s",
      static_cast<const void*>(this), PropsGet({})->NameGet(),
      reference ? av_rescale_q(timestamp, reference->time_base, AV_TIME_BASE_Q) : timestamp, seconds,
      StreamSeconds(context->start_time, AV_TIME_BASE_Q),
      reference ? StreamSeconds(reference->start_time, reference->time_base) : 0.0, Seconds(segment_.start),
      av_lib::AVErrorCode(result).message());
  // The queue, the segment and the decoders change only after a successful seek, so a failure
  // leaves them as they were.
  if (result < 0) {
    const std::error_code error = av_lib::AVErrorCode(result);
    if (const std::shared_ptr<INode> record = ErrorRecord_("avformat_seek_file", error))
      record->ValueSet(NvKey("pos_sec"), NvValue(seconds));
    return error;
  }
  // The queued units belong to the old position.
  ready_.clear();
  segment_.start = position;
  // Without an out value the earlier end stays in force.
  if (const NvValue out = ValueAt(hints, "out").value; Present(out))
    segment_.end = static_cast<int64_t>(out.ToDouble(0) * 1e7);
  // Units after the seek belong to a segment with a uid of its own, taken from the hints or newly
  // made; 0 counts as not given.
  segment_.uid = ValueAt(hints, "segment_uid").value.ToUint64(0, 0);
  if (segment_.uid == 0) segment_.uid = NextUid();
  // Streams that had ended can be read again, and each decoder is replaced because it holds state
  // from the old position. A decoder that cannot be reopened is recorded under its stream's name
  // and the loop goes on with the next stream.
  for (const StreamProps& props : OutputStreams().StreamsPropsGet()) {
    const auto* output = std::any_cast<std::shared_ptr<OutputStream>>(&props.data);
    if (!output) continue;
    (*output)->finished = false;
    if (!(*output)->decoder) continue;
    const std::string text = ObjectLinkName(props.stream);
    if (std::error_code error = (*output)->RecreateDecoder()) {
      ErrorRecord_(text + "::RecreateDecoder", error);
      continue;
    }
    Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::UpdatePosition_",
        "(%p:%s:%u) output_stream->RecreateDecoder(%s,%s) Seek(sec):%.3f (ctx_pos) OK", static_cast<const void*>(this),
        PropsGet({})->NameGet(), (*output)->index, text, av_lib::CodecName((*output)->decoder->codec_id), seconds);
  }
  return position;
}

// Throws away the packets a device gathered while it was starting. Waiting packets come at once,
// so the first slow read shows that the backlog is gone: a read of 0.1 ms is counted and the loop
// goes on, one of 33 ms ends it. The packet of that last read is dropped too but not counted. A
// read error also ends the loop and is only logged.
size_t MediaSourceAV::ContextPacketsFlush_(AVFormatContext* context) {
  const int64_t start = SystemTimeNow();
  int64_t lap = start;
  size_t count = 0;
  int result = 0;
  double lapMs = 0;
  for (;;) {
    av_lib::AVPacketPtr packet(av_packet_alloc());
    result = av_read_frame(context, packet.get());
    const int64_t now = SystemTimeNow();
    // The clock counts in 100 ns units, so a lap of 330000 is 33 ms.
    lapMs = static_cast<double>(now - lap) / 10000.0;
    lap = now;
    if (result < 0 || lapMs > kFlushLapMs || now - start > kFlushBound) break;
    ++count;
  }
  Log(6, __LINE__, "nvkit::impl::handlers::MediaSourceAV::ContextPacketsFlush_",
      "(%s) PKT:%zd av_read_frame()=%s(%d) Read msec:%.3f", PropsGet({})->NameGet(), count,
      av_lib::AVErrorCode(result).message(), result, lapMs);
  return count;
}

// Returns the record's node so that the caller can add to it, as UpdatePosition_ does with
// pos_sec. The key keeps its own text, because the name may be a temporary string.
std::shared_ptr<INode> MediaSourceAV::ErrorRecord_(const std::string& what, const std::error_code& error) {
  return ErrorToStat(StatGet({}), NvKeyPath{OwnedKey(what)}, error);
}

void MediaSourceAV::EventSend_(MediaEvent event, const std::shared_ptr<INode>& details) { NotifyEvent(event, details); }

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaSourceAV(const IMediaHandler::Specs& specs,
                                                                    const std::shared_ptr<const INode>& config,
                                                                    std::string_view name,
                                                                    std::shared_ptr<const IData> events,
                                                                    std::shared_ptr<INode> stat) {
  return av::CreateHandler<MediaSourceAV>(specs, config, name, std::move(events), std::move(stat));
}

}  // namespace nvkit::impl::handlers
