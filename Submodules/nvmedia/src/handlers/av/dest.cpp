/*
 * Muxes the units of several streams into one FFmpeg output: a URL, a write callback or an output
 * device. Open builds the format context, makes an AVStream and a MuxStream for each accepted
 * stream, adds the programs and writes the header; only then does MediaPut accept units, let the
 * unit's MuxStream turn them into packets and pass these to the interleaving writer. Close drains
 * the MuxStreams, writes the trailer and frees the context. Open, MediaPut and Close run under
 * lock_, while the I/O state and deadline are atomics read without it, so that Close can cut off a
 * network call that holds the lock. Errors and counters go into the statistics node, which also
 * steers the choice of device on a later open.
 */
#include "src/handlers/av/dest.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"
#include "nvkit/runtime/Utils.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_describe.h"
#include "src/av_wrappers/av_format_context.h"
#include "src/av_wrappers/av_options.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/handlers/av/handler_av_common.h"
#include "src/utilities/commands_executor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "handlers/av/dest";
constexpr const char* kInit = "nvkit::impl::handlers::MediaDestAV::Init";
constexpr const char* kPut = "nvkit::impl::handlers::MediaDestAV::MediaPut";
constexpr const char* kHeader = "nvkit::impl::handlers::MediaDestAV::WriteHeader_";
constexpr const char* kWrite = "nvkit::impl::handlers::MediaDestAV::WritePackets_";
constexpr const char* kCloseContext = "nvkit::impl::handlers::MediaDestAV::CloseContext_";
constexpr const char* kClose = "nvkit::impl::handlers::MediaDestAV::Close";
constexpr int kMapKind = 1;
constexpr int64_t kStatInterval = 2500000;  // 0.25 s in 100 ns
constexpr int64_t kLogLineAge = 30000;      // 3 ms in 100 ns
constexpr int64_t kCloseGrace = 2500000;    // 0.25 s in 100 ns: what a closing output's I/O may still wait
// A number property that equals this value counts as not given: the largest timestamp gap then
// becomes 0, and the connect timeout sets no deadline.
constexpr double kMissingDouble = 2.2250738585072014e-308;
// FFmpeg's media-type bits of the streams whose rates make the mux rate.
constexpr int kMuxRateMask = (1 << AVMEDIA_TYPE_VIDEO) | (1 << AVMEDIA_TYPE_AUDIO) | (1 << AVMEDIA_TYPE_SUBTITLE);

constexpr av::SourceLog Log{kSource};

using av::LogFit;
using av::OwnedKey;

std::error_code Err(NvError error) { return make_error_code(error); }
NvValue Text(std::string_view text) { return NvValue::FromString(text); }

// The pixel formats FFmpeg's OpenGL output device draws.
const std::vector<int32_t>& OpenGlPixelFormats() {
  // Built on the first call and kept for the life of the process; DeviceLimits_ hands out a copy.
  static const std::vector<int32_t> formats{
      AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV410P,
      AV_PIX_FMT_YUV411P,     AV_PIX_FMT_YUV440P,     AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV422P16LE,
      AV_PIX_FMT_YUV444P16LE, AV_PIX_FMT_YUVA420P,    AV_PIX_FMT_YUVA444P,    AV_PIX_FMT_YUVA422P,
      AV_PIX_FMT_YUVA420P16LE, AV_PIX_FMT_YUVA422P16LE, AV_PIX_FMT_YUVA444P16LE, AV_PIX_FMT_RGB24,
      AV_PIX_FMT_BGR24,       AV_PIX_FMT_0RGB,        AV_PIX_FMT_RGB0,        AV_PIX_FMT_0BGR,
      AV_PIX_FMT_BGR0,        AV_PIX_FMT_RGB565LE,    AV_PIX_FMT_BGR565LE,    AV_PIX_FMT_RGB555LE,
      AV_PIX_FMT_BGR555LE,    AV_PIX_FMT_RGB8,        AV_PIX_FMT_BGR8,        AV_PIX_FMT_RGB48LE,
      AV_PIX_FMT_BGR48LE,     AV_PIX_FMT_ARGB,        AV_PIX_FMT_RGBA,        AV_PIX_FMT_ABGR,
      AV_PIX_FMT_BGRA,        AV_PIX_FMT_RGBA64LE,    AV_PIX_FMT_BGRA64LE,    AV_PIX_FMT_GBRP,
      AV_PIX_FMT_GBRP16LE,    AV_PIX_FMT_GBRAP,       AV_PIX_FMT_GBRAP16LE,   AV_PIX_FMT_GRAY8,
      AV_PIX_FMT_GRAY16LE};
  return formats;
}

std::shared_ptr<INode> MapChild(const std::shared_ptr<INode>& parent, const std::string& key) {
  return NodeChildGetOrCreate(parent, OwnedKey(key), kMapKind, true);
}

// Turns plain strings into a node path, outermost key first: {"error", "avio_open"} names the
// value "avio_open" inside the map "error".
NvKeyPath KeyPath(std::initializer_list<std::string> keys) {
  NvKeyPath path;
  for (const std::string& key : keys) path.push_back(OwnedKey(key));
  return path;
}

bool StatExists(const std::shared_ptr<INode>& stat, std::initializer_list<std::string> keys) {
  NvKeyPath path = KeyPath(keys);
  return NodeValueGetAtPath(stat, path).value.HasValue();
}

void StatRemove(const std::shared_ptr<INode>& stat, std::initializer_list<std::string> keys) {
  NvKeyPath path = KeyPath(keys);
  NodeValueRemoveAtPath(stat, path);
}

// The map node of all keys but the last (made as needed) and the last key.
std::pair<std::shared_ptr<INode>, NvKey> StatParent(const std::shared_ptr<INode>& stat,
                                                   std::initializer_list<std::string> keys) {
  // The key list must not be empty, since the last key is taken off the path unchecked. With one
  // key the parent is the statistics node itself. The returned parent can be null, so StatSet and
  // StatAdd both test it and then do nothing.
  NvKeyPath path = KeyPath(keys);
  const NvKey last = path.back();
  path.pop_back();
  return {path.empty() ? stat : NodeAtPathCreate(stat, path, kMapKind, false), last};
}

void StatSet(const std::shared_ptr<INode>& stat, std::initializer_list<std::string> keys, const NvValue& value) {
  if (auto [parent, key] = StatParent(stat, keys); parent) parent->ValueSet(key, value);
}

// Counts an occurrence. A counter that does not exist yet reads as 0, so the first call stores 1.
// The read and the write are two steps, so the count relies on the caller holding lock_, as
// MediaPut and Close do.
void StatAdd(const std::shared_ptr<INode>& stat, std::initializer_list<std::string> keys) {
  auto [parent, key] = StatParent(stat, keys);
  if (!parent) return;
  parent->ValueSet(key, NvValue(parent->ValueGetConst(key).value.ToInt64(0) + 1));
}

// Copies a node so that the copy can be changed or attached elsewhere while the source stays as it
// is. It is used for the muxer options, the init props and the error records.
std::shared_ptr<INode> NodeCopyOf(const std::shared_ptr<const INode>& node) {
  return NodeCopy(NvValue::FromConstObject(node), true, {});
}

// Times are in units of 100 ns, so 10000 of them make a millisecond: 25000 gives 2.5.
double Millis(int64_t time) { return static_cast<double>(time) / 10000.0; }

// Lists the frame counts of the streams in stream order for the closing log line, for example
// "250,431" for two streams.
std::string FramesText(const AVFormatContext* context) {
  std::string text;
  for (unsigned i = 0; i < context->nb_streams; ++i)
    text += (i ? "," : "") + std::to_string(context->streams[i]->nb_frames);
  return text;
}

}  // namespace

// ---- construction ----

MediaDestAV::MediaDestAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                         std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)) {
  // FFmpeg's set-up has to be done before any context is made, so it happens here and not in Open.
  av_lib::AvBaseEnsure();
  ClockAnchor::Init(stat_timer_, 0);
}

MediaDestAV::~MediaDestAV() {
  // The teardown comes first, while the context, its I/O and the corrector still exist. The custom
  // I/O is then released before the format context, the same order as in CloseContext_.
  CloseForTeardown();
  custom_io_.reset();
  pts_corrector_.reset();
  format_context_.reset();
}

bool MediaDestAV::IsDevice_() const { return SpecsGet().category == HandlerCategory::kOutputDevice; }
std::string MediaDestAV::LogName_() const { return av::HandlerLogName(*this); }
std::string MediaDestAV::Url_() const {
  return format_context_ && format_context_->url ? std::string(format_context_->url) : std::string();
}

// ---- Init ----

nvbase::NvResult<StreamUnits> MediaDestAV::Init(IContainerScheme::Source source,
                                                const std::shared_ptr<INode>& initProps, const StreamUnits& streams) {
  // Only a URL can come in this way; any other kind of source becomes a default target. An output
  // to a write callback has to be started through Open.
  if (auto* url = std::get_if<std::string>(&source)) return Open(OpenTarget(*url), initProps, streams);
  return Open(OpenTarget(), initProps, streams);
}

nvbase::NvResult<StreamUnits> MediaDestAV::Open(const OpenTarget& target, const std::shared_ptr<INode>& initProps,
                                                const StreamUnits& streams) {
  if (LogFit(6))
    Log(6, __LINE__, kInit, "(%p, %s, %s, %s)", static_cast<const void*>(this), UnitsDump(streams, true),
        av::JsonText(initProps), OpenTargetText(target));
  // Null units and units without a valid format do not count. The test runs before the lock and
  // before any change of state, so a call with nothing usable leaves the handler as it was.
  const auto valid = std::count_if(streams.begin(), streams.end(),
                                   [](const auto& unit) { return unit && NvFormat::IsValid(unit->FormatGet()); });
  if (valid == 0) return Err(NvError::StreamsNotSpecified);
  std::lock_guard lock(lock_);
  if (HandlerStateGet() != State::Blank) return Err(NvError::BlankStateRequired);
  int32_t idle = static_cast<int32_t>(IoState::kIdle);
  // Close puts kClosing in before it waits for the lock, so an Open that gets the lock first finds
  // no kIdle here and gives up instead of starting an output that is about to be closed. Once
  // kOpen is set it also stays through a failure of a later step; Close is what brings kIdle back.
  if (!avio_state_.compare_exchange_strong(idle, static_cast<int32_t>(IoState::kOpen)))
    return Err(NvError::OperationAborted);
  if (std::error_code error = ContextOpen_(target, initProps)) return error;
  HandlerStateSet(State::WaitForData, "MediaDestAV::Init");
  // The order is fixed by FFmpeg: the streams must exist before the programs can refer to them by
  // index, and both must be in place before the header is written. The streams that were not
  // accepted are the result of the call, and a partly accepted list is a success.
  auto rest = InitStreams_(streams);
  if (!rest) return rest;
  InitPrograms_();
  if (std::error_code error = WriteHeader_()) return error;
  HandlerStateSet(State::Ready, "MediaDestAV::Init");
  return rest;
}

// Makes the output context (steps up to the statistics of the open) and takes the init props.
std::error_code MediaDestAV::ContextOpen_(const OpenTarget& target, const std::shared_ptr<INode>& initProps) {
  const std::string* url = std::get_if<std::string>(&target);
  const auto* write = std::get_if<OpenWriteCallback>(&target);
  if (!url && !write) return Err(NvError::OpenUrlMissed);
  // A merged copy, in which the init props win over the handler's own. It serves to find the
  // device class and name while the live props are still unchanged, so a failed device choice
  // leaves them alone.
  std::shared_ptr<INode> settings = NodeCopyOf(PropsGet({}));
  if (initProps) NodeMergeInto(initProps, settings, true);
  std::string formatName =
      initProps ? initProps->ValueGetConst(NvKey("av_format_name")).value.ToString(std::string()) : std::string();
  std::string openUrl = url ? *url : std::string();
  // FFmpeg guesses a container from the file extension, which a network address usually lacks. A
  // format name given in the init props still wins, because this applies only when none was given.
  if (formatName.empty() && nvutils::is_protocols(openUrl, {"udp", "srt"})) formatName = "mpegts";
  AVFormatContext* context = nullptr;
  if (IsDevice_()) {
    std::string protocol;
    std::string rest = openUrl;
    nvutils::is_protocol(openUrl, &protocol, &rest);
    // The class and name set in the props win over what the URL says; its protocol and the
    // remainder are only the defaults. Without a class there is no FFmpeg device to open, hence
    // EINVAL.
    formatName = settings->ValueGetConst(NvKey("av_device_class")).value.ToString(protocol);
    openUrl = settings->ValueGetConst(NvKey("av_device_name")).value.ToString(rest);
    if (formatName.empty()) return av::GenericError(EINVAL);
    if (std::error_code error = DeviceChoose_(formatName, openUrl, &context)) return error;
  }
  // The props take the init props before the device's limits are written into them.
  const std::shared_ptr<INode> props = PropsGet({});
  // The merge and the limits of the device come in this order so that the limits replace whatever
  // the init props asked for under the same keys.
  if (initProps) NodeMergeInto(initProps, props, true);
  DeviceLimits_(formatName);
  // Reached for ordinary outputs, and for a device when DeviceChoose_ found no sink it could open.
  // In that case FFmpeg gets the class and the requested name directly and decides by itself.
  if (!context) {
    const int made = avformat_alloc_output_context2(&context, nullptr, formatName.empty() ? nullptr : formatName.c_str(),
                                                    openUrl.empty() ? nullptr : openUrl.c_str());
    if (made < 0) {
      Log(3, __LINE__, kInit, "(%s) avformat_open_input(%s) FAILED res=%d log:%s", LogName_(), openUrl, made,
          av_lib::avlog_last_line(kLogLineAge));
      if (!context) {
        const std::error_code error = av_lib::AVErrorCode(made);
        ErrorToStat(StatGet({}), NvKeyPath{NvKey("avformat_alloc_output_context2")}, error);
        return error;
      }
    }
  }
  header_written_ = false;
  if (write) {
    custom_io_.reset();
    custom_io_ = CallbackIoContext::Create({}, WriteFunctionTransfer(*write), CallbackIoContext::kWriteBufferSize);
    // The context still belongs to nobody at this point, since format_context_ takes it over only
    // further down, so it has to be freed by hand.
    if (!custom_io_) {
      avformat_free_context(context);
      return av::GenericError(ENOMEM);
    }
    // Tells the muxer that it cannot go back to patch what it has already written, which matches
    // the seek rule of WriteFunctionTransfer.
    custom_io_->IoContext()->seekable = 0;
    custom_io_->AttachTo(context);
  }
  format_context_.reset(context);
  StatsAfterOpen_(openUrl, initProps);
  return {};
}

// A write function takes the bytes in order and cannot move: a seek is refused unless it lands
// where the bytes already written end. Its context is buffered, not direct, so that a muxer's
// back-patches of box sizes land inside the buffer as they do on a pipe.
CallbackIoContext::Transfer MediaDestAV::WriteFunctionTransfer(OpenWriteCallback write) {
  // The count of bytes is held by a shared pointer so that copies of the returned function keep
  // counting together.
  auto written = std::make_shared<int64_t>(0);
  return [write = std::move(write), written](int64_t position, int64_t size, uint8_t* buffer) {
    // A call without a buffer is a seek. After writes of 4096 and 1000 bytes the count is 5096: a
    // seek to 5096 gives 0, a seek to 0 gives ESPIPE.
    if (!buffer) return position == *written ? 0 : AVERROR(ESPIPE);
    if (size <= 0) return 0;
    const int32_t done = write(buffer, static_cast<int32_t>(size));
    // Only what the callback reports as taken is counted, so a short write moves the position by
    // the short amount. A negative result goes back to FFmpeg unchanged as the error.
    if (done > 0) *written += done;
    return done < 0 ? done : static_cast<int>(done);
  };
}

// Tries the sinks of the device class that match the name, skipping those that failed before;
// without one left, all are tried again the next time.
std::error_code MediaDestAV::DeviceChoose_(const std::string& formatName, const std::string& deviceName,
                                           AVFormatContext** context) {
  const std::shared_ptr<INode> stat = StatGet({});
  const std::shared_ptr<INode> devices = MapChild(stat, "devices");
  devices->ValuesClear();
  std::vector<av_lib::DeviceInfo> candidates;
  for (const av_lib::DeviceInfo& device : av_lib::OutputDeviceSinks(formatName)) {
    devices->ValueSet(OwnedKey(device.name), Text(device.description));
    // An empty name matches every sink. Otherwise a part of the name or of the description is
    // enough, with upper and lower case kept apart.
    if (deviceName.empty() || device.name.find(deviceName) != std::string::npos ||
        device.description.find(deviceName) != std::string::npos)
      candidates.push_back(device);
  }
  bool tried = false;
  for (const av_lib::DeviceInfo& device : candidates) {
    // The records of failed sinks come from WriteHeader_. With the sinks "Card A" and "Card B" and
    // the name "Card", the first open takes A; if its header fails, A is recorded and the next
    // open on the same statistics takes B.
    if (StatExists(stat, {"error", "selected_device", device.name})) continue;
    tried = true;
    const int made = avformat_alloc_output_context2(context, nullptr, formatName.c_str(), device.name.c_str());
    Log(6, __LINE__, kInit, "(%s) avformat_open_input(%s,%s) res=%d (log:%s)", LogName_(), formatName, device.name,
        made, av_lib::avlog_last_line(kLogLineAge));
    if (made >= 0) {
      const std::shared_ptr<INode> selected = MapChild(stat, "selected_device");
      selected->ValuesClear();
      selected->ValueSet(OwnedKey(device.name), Text(device.description));
      return {};
    }
  }
  // Nothing was tried, either because no sink matched or because each match has a failure on
  // record. The records are dropped so that a later open starts afresh. The result is still
  // success with a null context, which sends ContextOpen_ to its general way of making one.
  if (!tried) {
    StatRemove(stat, {"error", "selected_device"});
    StatSet(stat, {"error", "all_tried"}, NvValue(true));
  }
  return {};
}

void MediaDestAV::StatsAfterOpen_(const std::string& openUrl, const std::shared_ptr<INode>& initProps) {
  const std::shared_ptr<INode> stat = StatGet({});
  const std::shared_ptr<INode> context = MapChild(stat, "av_context");
  // Emptied first, so that values of an earlier output do not stay beside those of the new one.
  context->ValuesClear();
  av_lib::FormatContextToNode(format_context_.get(), context);
  if (!openUrl.empty()) {
    stat->NameSet(openUrl, true);
    stat->ValueSet(NvKey("open_url"), Text(openUrl));
  }
  if (initProps && !initProps->ValuesEmpty())
    NodeChildAttach(stat, NodeCopyOf(initProps), true, NvKey("init_props"));
}

// ---- streams and programs ----

// The pixel formats a device draws; for "decklink" also its audio limits in the props. By the
// format name asked for, so that the limits stand even where FFmpeg lacks the device.
std::vector<int32_t> MediaDestAV::DeviceLimits_(const std::string& name) {
  // Called twice during an open. ContextOpen_ needs only the effect on the props and ignores the
  // list; InitStreams_ calls it again with the real format name for the list that each MuxStream
  // is given. Writing the same props a second time changes nothing.
  if (name == "opengl") return OpenGlPixelFormats();
  if (name != "decklink") return {};
  const std::shared_ptr<INode> props = PropsGet({});
  props->ValueSet(NvKey("av_sample_rates"), NvValue(int64_t{48000}));
  props->ValueSet(NvKey("av_sample_formats"), Text(av_get_sample_fmt_name(AV_SAMPLE_FMT_S16)));
  std::vector<NvValue> layouts{Text("stereo"), Text("octagonal"), Text("hexadecagonal")};
  NodeChildAttach(props, NodeCreateArray(layouts, "av_channel_layouts"), true, NvKey("av_channel_layouts"));
  return {AV_PIX_FMT_UYVY422};
}

nvbase::NvResult<StreamUnits> MediaDestAV::InitStreams_(const StreamUnits& streams) {
  const std::shared_ptr<INode> props = PropsGet({});
  if (props->ValueGetConst(NvKey("av_mux_correct_pts")).value.ToBool(true)) {
    // The gap is given in seconds and used in units of 100 ns: the default of 10 becomes
    // 100000000. One corrector is shared by all streams and is made before them, because each
    // MuxStream receives it when it is constructed; with the correction turned off they receive
    // null.
    const double gap = props->ValueGetConst(NvKey("av_mux_correct_max_gap_sec")).value.ToDouble(10);
    const int64_t maxGap = gap == kMissingDouble ? 0 : static_cast<int64_t>(gap * 10000000);
    pts_corrector_ = std::make_shared<PtsCorrectorSync>(kNoTime, kCorrectorMinSamples, 0, maxGap);
  }
  const std::vector<int32_t> pixelFormats = DeviceLimits_(format_context_->oformat->name);
  StreamUnits rest;
  int32_t accepted = 0;
  for (const auto& stream : streams) {
    // StreamAdd_ returns an error code, so the true branch is the refusal. A refused stream uses
    // up no index: of three offered with the second refused, the first gets 0 and the third gets
    // 1. One accepted stream is enough for the open to go on.
    if (StreamAdd_(stream, accepted, pixelFormats))
      rest.push_back(stream);
    else
      ++accepted;
  }
  if (accepted == 0) return Err(NvError::NoValidStreams);
  return rest;
}

std::error_code MediaDestAV::StreamAdd_(const std::shared_ptr<const IMediaUnit>& stream, int32_t index,
                                        const std::vector<int32_t>& pixelFormats) {
  const std::shared_ptr<INode> stat = StatGet({});
  auto mux = std::make_shared<MuxStream>(index, pts_corrector_);
  if (std::error_code error = mux->Init(stream, PropsGet({}), format_context_->oformat, pixelFormats, stat))
    return error;
  const AVCodecParameters* params = mux->CodecParams();
  // Only the codec's description is wanted here, not an encoder to run, so a codec that this
  // FFmpeg build can merely decode is accepted as well. One that is known on neither side is
  // refused and recorded under its name.
  const AVCodec* codec = avcodec_find_encoder(params->codec_id);
  if (!codec) codec = avcodec_find_decoder(params->codec_id);
  if (!codec) {
    const std::string what =
        "avcodec_find_encoder/decoder(" + mux->Name() + "," + avcodec_get_name(params->codec_id) + ")";
    ErrorToStat(stat, NvKeyPath{OwnedKey(what)}, Err(NvError::NotFound));
    return Err(NvError::NotFound);
  }
  AVStream* output = avformat_new_stream(format_context_.get(), codec);
  if (!output) return Err(NvError::Unexpected);
  // The stream gets its own copy of the parameters. The metadata dictionary is released from its
  // holder instead, because the stream now owns it and it is freed with the format context.
  avcodec_parameters_copy(output->codecpar, params);
  output->metadata = av_lib::DictFromNode(mux->Metadata()).release();
  // Keeps the source's packet id in the output. A missing or zero id leaves the choice to the
  // muxer.
  if (const NvStreamInfo* info = stream->StreamInfoGet(); info && info->pid && *info->pid != 0)
    output->id = static_cast<int>(*info->pid);
  if (LogFit(6))
    Log(6, __LINE__, kInit, "(%s) Stm:%d -> %s MuxBps:%llu", LogName_(), index, ObjectDump(stream, false),
        static_cast<unsigned long long>(params->bit_rate));
  // Ties the MuxStream to the input stream's entry. MuxStreamOf_, AllStreamsEos_ and CloseContext_
  // find it again through that entry.
  auto added = InputStreams().StreamAdd(stream, std::any(mux));
  if (!added) return av::OrUnexpected(added.Error());
  return {};
}

// Inverts the relation: each input stream names the programs it belongs to, while FFmpeg wants
// each program with its list of streams. If streams 0 and 1 both name program 5, the map holds 5
// with {0, 1}. When several streams describe the same program, the description of the last one is
// used.
size_t MediaDestAV::InitPrograms_() {
  struct Program {
    NvProgram description;
    std::vector<unsigned> streams;
  };
  std::map<uint32_t, Program> programs;
  unsigned index = 0;
  for (const StreamProps& props : InputStreams().StreamsPropsGet()) {
    for (const NvProgram& program : props.stream->ProgramsGet()) {
      Program& entry = programs[program.id];
      entry.description = program;
      entry.streams.push_back(index);
    }
    // Counts streams without programs too, because the number is used as an AVStream index. This
    // relies on the entries being listed in the order in which StreamAdd_ added them.
    ++index;
  }
  for (const auto& [id, program] : programs) {
    AVProgram* made = av_new_program(format_context_.get(), static_cast<int>(id));
    if (!made) continue;
    made->id = static_cast<int>(id);
    made->flags = static_cast<int>(program.description.flags);
    made->program_num = static_cast<int>(program.description.program_num);
    // Frees the dictionary the program may already hold before the pointer is replaced, which
    // would otherwise leak it.
    av_dict_free(&made->metadata);
    made->metadata = av_lib::DictFromNode(program.description.meta).release();
    for (unsigned stream : program.streams) av_program_add_stream_index(format_context_.get(), id, stream);
  }
  return format_context_->nb_programs;
}

// ---- header ----

std::error_code MediaDestAV::WriteHeader_() {
  AVFormatContext* context = format_context_.get();
  const std::string url = Url_();
  // Nothing is opened when a write callback supplies the I/O, when the format does its own output,
  // as devices do, or when there is no URL.
  if (!custom_io_ && !(context->oformat->flags & AVFMT_NOFILE) && !url.empty())
    if (std::error_code error = IoOpen_()) return error;
  const std::shared_ptr<INode> props = PropsGet({});
  const std::shared_ptr<const INode> given = props->ValueGetConst(NvKey("av_options")).value.ToConstNode();
  // A copy, since MuxRate_ may write a "muxrate" into it that must not end up in the handler's
  // props.
  const std::shared_ptr<INode> options = given ? NodeCopyOf(given) : NodeFactoryCreate(kMapKind, "av_options");
  MuxRate_(options);
  const std::shared_ptr<INode> stat = StatGet({});
  AVDictionary* dictionary = av_lib::DictFromNode(options).release();
  int written = avformat_write_header(context, &dictionary);
  if (written < 0) {
    Log(3, __LINE__, kHeader, "avformat_write_header(%s, Dict:%s) failed [AVIO] res=%s(%d)", url,
        av_lib::DictionaryText(dictionary), av_lib::AVErrorCode(written).message(), written);
    ErrorToStat(stat, NvKeyPath{NvKey("avformat_write_header(dic)")}, av_lib::AVErrorCode(written));
    // A second try without any options, so that an option the muxer rejects does not cost the
    // whole output. The first failure stays in the statistics under its own key even if this try
    // succeeds.
    written = avformat_write_header(context, nullptr);
  }
  // avformat_write_header leaves the options it did not use in the dictionary, so it has to be
  // freed on both outcomes.
  av_dict_free(&dictionary);
  if (written < 0) {
    const std::error_code error = av_lib::AVErrorCode(written);
    ErrorToStat(stat, NvKeyPath{NvKey("avformat_write_header")}, error);
    NvKeyPath selected{NvKey("selected_device")};
    // Records the chosen sink as failed, which is what DeviceChoose_ looks up on the next open. It
    // must be a copy, because DeviceChoose_ empties the "selected_device" node when it picks
    // another sink.
    if (const auto device = NodeAtPath(std::shared_ptr<const INode>(stat), selected))
      NodeChildAttach(MapChild(stat, "error"), NodeCopyOf(device), true, NvKey("selected_device"));
    Log(3, __LINE__, kHeader, "avformat_write_header(%p, %s) [AVIO] failed res=%s(%d)",
        static_cast<const void*>(context), url, error.message(), written);
    return error;
  }
  Log(6, __LINE__, kHeader, "avformat_write_header(%p,%s) [AVIO] OK", static_cast<const void*>(context), url);
  // From here on CloseContext_ may write a trailer, which FFmpeg allows only after a successful
  // header.
  header_written_ = true;
  const std::shared_ptr<INode> described = av_lib::FormatContextToNode(context, MapChild(stat, "av_context"));
  if (LogFit(6))
    Log(6, __LINE__, kHeader, "(%s) Written header for context:%s", LogName_(),
        av::JsonText(described, JsonMode::kIndented));
  return {};
}

std::error_code MediaDestAV::IoOpen_() {
  AVFormatContext* context = format_context_.get();
  const std::string url = Url_();
  Log(6, __LINE__, kHeader, "(%p, %s) avio_open(%s) [AVIO] START (stm:%u prog:%u)", static_cast<const void*>(this),
      LogName_(), url, context->nb_streams, context->nb_programs);
  const double timeout = PropsGet({})->ValueGetConst(NvKey("connect_timeout_msec")).value.ToDouble(0);
  // Milliseconds times 10000 give units of 100 ns, so 5000 ms puts the deadline 50000000 units
  // ahead. A zero, negative or unset timeout stores 0, which stands for no deadline.
  avio_deadline_ = timeout > 0 && timeout != kMissingDouble ? SystemTimeNow() + static_cast<int64_t>(timeout * 10000) : 0;
  const AVIOInterruptCB callback{&MediaDestAV::AVIOCallback_, this};
  // Only URLs with a protocol get the interrupt callback; for a plain file neither the connect
  // timeout nor the grace of Close can break off a call.
  const int opened =
      avio_open2(&context->pb, url.c_str(), AVIO_FLAG_WRITE, nvutils::is_protocol(url) ? &callback : nullptr, nullptr);
  if (opened < 0) {
    const std::error_code error = av_lib::AVErrorCode(opened);
    Log(2, __LINE__, kHeader, "avio_open(%p,%s) [AVIO] failed res=%s", static_cast<const void*>(this), url,
        error.message());
    ErrorToStat(StatGet({}), NvKeyPath{NvKey("avio_open")}, error);
    // When the callback stops the open, FFmpeg reports an interruption and not a timeout, so the
    // deadline itself is checked to give the caller NetTimeout in both cases.
    if (IsTimeoutExpired_() || opened == AVERROR(ETIMEDOUT)) return Err(NvError::NetTimeout);
    return error;
  }
  // The deadline was meant for connecting only. Left in place, it would interrupt ordinary writes
  // as soon as it had passed.
  avio_deadline_ = 0;
  Log(6, __LINE__, kHeader, "avio_open(%p,%s) [AVIO] OK (stm:%u prog:%u)", static_cast<const void*>(this), url,
      context->nb_streams, context->nb_programs);
  return {};
}

void MediaDestAV::MuxRate_(const std::shared_ptr<INode>& options) {
  const std::shared_ptr<INode> props = PropsGet({});
  const std::shared_ptr<INode> stat = StatGet({});
  const uint64_t user = options->ValueGetConst(NvKey("muxrate")).value.ToUint64(0, 0);
  const auto [sum, known] = av_lib::format_context::StreamsBitRate(format_context_.get(), kMuxRateMask);
  const bool mpegts = std::string_view(format_context_->oformat->name) == "mpegts";
  uint64_t rate = static_cast<uint64_t>(std::max<int64_t>(sum, 0));
  // The automatic rate needs the option, an MPEG-TS output and known stream rates. With a sum of
  // 5000000 and the default overhead of 10 percent it comes to 5500000; a user rate of 6000000 is
  // higher and is kept, one of 4000000 is raised to 5500000. Only this branch changes the options.
  if (props->ValueGetConst(NvKey("av_mux_ts_rate_auto")).value.ToBool(false) && known && mpegts) {
    const int64_t overhead = props->ValueGetConst(NvKey("av_mux_ts_rate_overhead")).value.ToInt64(10);
    const int64_t stream = sum + static_cast<int64_t>(std::llround(static_cast<double>(overhead * sum) / 100.0));
    Log(6, __LINE__, kHeader, "(%s) RATE_CONTROL(AUTO) MuxRate:%.3f StreamRate:%.3f(%u%% over) Mbps", LogName_(),
        static_cast<double>(user) / 1e6, static_cast<double>(stream) / 1e6, static_cast<unsigned>(overhead));
    rate = std::max<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(stream, 0)), user);
    options->ValueSet(NvKey("muxrate"), NvValue(rate));
    StatSet(stat, {"succeeded", "muxrate_auto_mbps"}, NvValue(static_cast<double>(rate) / 1e6));
  } else if (user != 0) {
    StatSet(stat, {"succeeded", "muxrate_user_mbps"}, NvValue(static_cast<double>(user) / 1e6));
    rate = user;
  }
  // Without an automatic or a user rate this is the plain sum of the stream rates. It is then only
  // recorded and the muxer is not told of it.
  if (rate != 0) StatSet(stat, {"av_context", "muxrate"}, NvValue(rate));
}

// ---- MediaPut ----

std::shared_ptr<MediaDestAV::MuxStream> MediaDestAV::MuxStreamOf_(uint64_t uid) const {
  const StreamProps props = InputStreams().StreamPropsGet(uid);
  // The pointer form of any_cast gives null for another type instead of throwing, so both kinds of
  // pointer can be tried in turn. Null is the answer for an unknown stream, for one without a
  // MuxStream and for an expired weak pointer.
  if (const auto* shared = std::any_cast<std::shared_ptr<MuxStream>>(&props.data)) return *shared;
  if (const auto* weak = std::any_cast<std::weak_ptr<MuxStream>>(&props.data)) return weak->lock();
  return nullptr;
}

std::error_code MediaDestAV::MediaPut(const std::shared_ptr<const IMediaObject>& object,
                                      const std::shared_ptr<INode>&) {
  const std::shared_ptr<const IMediaUnit> unit = QueryConstPtr<IMediaUnit>(object);
  if (!unit || !unit->UidsGet().stm_uid) return Err(NvError::MissedStreamUid);
  std::lock_guard lock(lock_);
  const State state = HandlerStateGet();
  if (state != State::Ready && state != State::Running) {
    Log(3, __LINE__, kPut, "(%s) Not Ready:%s IN: %s", LogName_(), StateName2(state), ObjectDump(unit, false));
    return Err(NvError::NotReady);
  }
  const uint64_t uid = *unit->UidsGet().stm_uid;
  const std::shared_ptr<MuxStream> mux = MuxStreamOf_(uid);
  if (!mux) {
    Log(3, __LINE__, kPut, "(%s) Stream NOT INITIALIZED: %s", LogName_(), ObjectDump(unit, false));
    return Err(NvError::WrongStream);
  }
  const std::shared_ptr<const IMediaUnit> known = InputStreams().StreamPropsGet(uid).stream;
  // A new format is logged and otherwise ignored here, since the header has already fixed the
  // parameters of the output stream.
  if (known && NvFormat::Compare(known->FormatGet(), unit->FormatGet()) != 0 && LogFit(3))
    Log(3, __LINE__, kPut, "(%s) INPUT FORMAT CHANGED:%s->%s", LogName_(), NvFormat::ToText(known->FormatGet()),
        NvFormat::ToText(unit->FormatGet()));
  if (auto updated = InputStreams().StreamUpdate(unit); !updated.HasValue() && updated.Error()) {
    Log(3, __LINE__, kPut, "(%s) streams_props_in_->UpdateProps() FAILED err=%s", LogName_(),
        ErrorText(updated.Error()));
    return updated.Error();
  }
  // Comes after the update above, so a stream-information unit still refreshes the stored stream
  // even though nothing is written for it.
  if (IsStreamInfo(unit, false)) {
    if (LogFit(6)) Log(6, __LINE__, kPut, "(%s) NEW STERAM INFO (ignore):%s", LogName_(), ObjectDump(unit, false));
    return {};
  }
  // A unit dropped while the stream waits for its key frame is a success for the caller and shows
  // only in the "skip_before_kf" counter.
  if (!mux->PassKeyFrame(unit)) {
    StatAdd(StatGet({}), {mux->Name(), "skip_before_kf"});
    Log(3, __LINE__, kPut, "(%s) SKIP before KF: %s", LogName_(), ObjectDump(unit, false));
    return {};
  }
  return PutUnit_(unit, *mux);
}

std::error_code MediaDestAV::PutUnit_(const std::shared_ptr<const IMediaUnit>& unit, MuxStream& mux) {
  const std::optional<int64_t> time = UnitTimeGet(unit->TimeGet(), false);
  if (LogFit(6))
    Log(6, __LINE__, kPut, "(%s) IN (corrected pts:%.3f sec):%s", LogName_(),
        (time ? NvTimeToSeconds(*time) : 0.0) + (segment_offset_ ? NvTimeToSeconds(*segment_offset_) : 0.0),
        ObjectDump(unit, false));
  // Must run before the packets are prepared, since they already need the offset. An end of stream
  // carries no media to start from and may not set it.
  if (!IsEndOfStream(unit, false)) FirstOffset_(*unit);
  AVFormatContext* context = format_context_.get();
  if (mux.Index() < 0 || static_cast<unsigned>(mux.Index()) >= context->nb_streams) return Err(NvError::Unexpected);
  AVStream* stream = context->streams[mux.Index()];
  // The time base is read from the stream for each unit and not remembered, because the muxer may
  // replace it when the header is written.
  auto prepared = mux.PreparePackets(unit, segment_offset_, stream->time_base);
  if (!prepared) {
    const std::error_code error = prepared.Error();
    Log(3, __LINE__, kPut, "(%s) mux_stream->PreparePackets(%s) FAILED err=%s", LogName_(), ObjectDump(unit, false),
        ErrorText(error));
    // An end whose stream has nothing more to give arrives as the error StreamFinished. For the
    // last open stream that means the end of the whole output; for the others the error is passed
    // on.
    if (error == Err(NvError::StreamFinished) && AllStreamsEos_()) return AllStreamsEnded_();
    return error;
  }
  if (prepared.Value().empty()) {
    Log(3, __LINE__, kPut, "(%s) mux_stream->PreparePackets(%s) NO PACKETS", LogName_(), ObjectDump(unit, false));
    return {};
  }
  if (std::error_code error = WritePackets_(prepared.Value(), stream)) {
    Log(2, __LINE__, kPut, "(%s) WritePackets_() failed:%s", LogName_(), ErrorText(error));
    return error;
  }
  CorrectorStat_();
  // The last end whose flush gave packets ends the output as well.
  const bool end = IsEndOfStream(unit, false);
  if (end && AllStreamsEos_()) return AllStreamsEnded_();
  // Media after the reported end starts the output's life anew: the event is forgotten so that the
  // next end is reported again.
  if (!end && eof_reported_) {
    EventForget(MediaEvent::kEOFReached);
    eof_reported_ = false;
  }
  if (LogFit(6)) Log(6, __LINE__, kPut, "(%s) OK: %s", LogName_(), ObjectDump(unit, false));
  return {};
}

// The end of the whole output is reported once, until a unit of a new segment is written.
std::error_code MediaDestAV::AllStreamsEnded_() {
  Log(6, __LINE__, kPut, "(%s) All streams EOS -> EOF event", LogName_());
  NotifyEvent(MediaEvent::kEOFReached, nullptr, 1);
  eof_reported_ = true;
  // The caller gets EndOfFile for the unit that completes the output. It marks the end and not a
  // failed write.
  return Err(NvError::EndOfFile);
}

// The offset of the whole output, set by the first unit that is written: minus its segment start,
// or minus its time.
void MediaDestAV::FirstOffset_(const IMediaUnit& unit) {
  // Set once and then used for all streams, which keeps their distance to each other. With a
  // segment start of 50 s and a first unit at 51 s, the segment option gives -50 s and that unit
  // lands at 1 s; the first-unit rule gives -51 s and it lands at 0. When neither applies, the
  // offset stays unset and the next unit is tried.
  if (segment_offset_) return;
  const std::shared_ptr<INode> props = PropsGet({});
  const NvTime* time = unit.TimeGet();
  const unsigned streams = format_context_->nb_streams;
  if (props->ValueGetConst(NvKey("av_mux_use_segment_times")).value.ToBool(false) && time && time->seg.start) {
    segment_offset_ = -*time->seg.start;
    Log(6, __LINE__, kPut, "(%s) Streams:%u SET SEGMENT Offset:%.3f msec", LogName_(), streams,
        Millis(*segment_offset_));
    return;
  }
  const std::optional<int64_t> start = UnitTimeGet(time, false);
  if (props->ValueGetConst(NvKey("av_mux_correct_start_pts")).value.ToBool(true) && start) {
    segment_offset_ = -*start;
    Log(6, __LINE__, kPut, "(%s) Streams:%u SET FIRST Offset:%.3f msec", LogName_(), streams, Millis(*segment_offset_));
  }
}

void MediaDestAV::CorrectorStat_() {
  // Does nothing when the correction is off, and otherwise runs at most once per interval, so the
  // text is not built for every unit.
  if (!pts_corrector_ || !ClockAnchor::CheckInterval(stat_timer_, kStatInterval).first) return;
  const std::string state = PtsCorrectorSync::StateText(*pts_corrector_, 10000000.0);
  StatSet(StatGet({}), {"succeeded", "pts_correct_sync"}, Text(state));
  Log(6, __LINE__, kPut, "(%s) pts_correct_sync:%s", LogName_(), state);
}

// ---- writing ----

std::error_code MediaDestAV::WritePackets_(const Packets& packets, AVStream* stream) {
  const std::shared_ptr<INode> stat = StatGet({});
  for (const av_lib::AVPacketPtr& packet : packets) {
    packet->stream_index = stream->index;
    if (LogFit(10))
      Log(10, __LINE__, kWrite, "(%s) STM(%u):%d pts:%lld", LogName_(), static_cast<unsigned>(stream->index),
          packet->size, static_cast<long long>(packet->pts));
    // A device plays in real time and has no place for a packet without a time or from before the
    // start. Such packets are counted per stream and left out, and the rest of the batch goes on.
    if (IsDevice_() && (packet->pts == AV_NOPTS_VALUE || packet->pts < 0)) {
      StatAdd(stat, {"succeeded", "av_interleaved_write_frame", "skipped_neg_" + std::to_string(stream->index)});
      continue;
    }
    // Saved for the log line, because av_interleaved_write_frame takes over the packet's contents
    // and leaves it blank. A pts of 90000 with a time base of 1/90000 is logged as 1000 ms.
    const int64_t pts = packet->pts;
    const int result = av_interleaved_write_frame(format_context_.get(), packet.get());
    const std::error_code error = result < 0 ? av_lib::AVErrorCode(result) : std::error_code();
    if (LogFit(6))
      Log(6, __LINE__, kWrite, "(%s) av_interleaved_write_frame(stm:%d, pts:%lld(%.3f ms %d:%d)=%s(%d)", LogName_(),
          stream->index, static_cast<long long>(pts),
          pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(pts) * av_q2d(stream->time_base) * 1000.0,
          stream->time_base.num, stream->time_base.den, error ? error.message() : std::string("ok"), result);
    if (error) {
      // The first failure ends the batch: the packets before it have been handed over, those after
      // it are not tried.
      PacketWriteFailed_(error);
      return error;
    }
    // A successful write re-arms the report, so the next break of the connection raises the event
    // again.
    EventForget(MediaEvent::kConnectionBroken);
    if (const std::string line = av_lib::avlog_last_line(kLogLineAge); !line.empty()) {
      StatSet(stat, {"succeeded", "av_interleaved_write_frame", "log"}, Text(line));
      StatAdd(stat, {"succeeded", "av_interleaved_write_frame", "log_records"});
    }
  }
  return {};
}

// A failed write counts; on a network output it is reported once until a write succeeds again.
void MediaDestAV::PacketWriteFailed_(const std::error_code& error) {
  const std::shared_ptr<INode> stat = StatGet({});
  ErrorToStat(stat, NvKeyPath{NvKey("av_interleaved_write_frame")}, error);
  // While Close is under way a failure is to be expected, as the callback may have cut the call
  // off, so it is recorded but not announced. The same holds for outputs that are not network
  // URLs.
  if (avio_state_.load() != static_cast<int32_t>(IoState::kOpen) || !nvutils::is_protocol(Url_())) return;
  const std::shared_ptr<INode> payload = ErrorNode(error, "av_interleaved_write_frame");
  NvKeyPath path = KeyPath({"error", "av_interleaved_write_frame"});
  if (const auto record = NodeAtPath(std::shared_ptr<const INode>(stat), path))
    NodeChildAttach(payload, NodeCopyOf(record), true, NvKey("details"));
  NotifyEvent(MediaEvent::kConnectionBroken, payload, 1);
}

// ---- closing ----

void MediaDestAV::CloseContext_() {
  AVFormatContext* context = format_context_.get();
  if (!context) return;
  const std::string url = Url_();
  const std::shared_ptr<INode> stat = StatGet({});
  // Without a written header there is nothing to finish and a trailer would not be allowed, so the
  // context is only described and freed.
  if (context->nb_streams > 0 && header_written_) {
    for (const StreamProps& props : InputStreams().StreamsPropsGet()) {
      const auto* shared = std::any_cast<std::shared_ptr<MuxStream>>(&props.data);
      if (!shared || !*shared || static_cast<unsigned>((*shared)->Index()) >= context->nb_streams) continue;
      AVStream* stream = context->streams[(*shared)->Index()];
      // A null unit asks the MuxStream for what it still holds back. Each stream is drained before
      // the interleaving queue is, because its last packets have to pass through that queue.
      auto packets = (*shared)->PreparePackets(nullptr, segment_offset_, stream->time_base);
      if (packets && !packets.Value().empty()) WritePackets_(packets.Value(), stream);
    }
    // A null packet empties the interleaving queue. Doing this apart from the trailer lets its
    // error be recorded under a key of its own; the trailer is attempted either way.
    const int drained = av_interleaved_write_frame(context, nullptr);
    Log(6, __LINE__, kCloseContext, "(%p, %s) av_interleaved_write_frame(nulll)=(%s)%d",
        static_cast<const void*>(this), LogName_(), av_lib::AVErrorCode(drained).message(), drained);
    if (drained < 0) ErrorToStat(stat, NvKeyPath{NvKey("av_interleaved_write_frame(eof)")}, av_lib::AVErrorCode(drained));
    const int trailer = av_write_trailer(context);
    Log(6, __LINE__, kCloseContext, "(%p, %s) av_write_trailer(%s)=%d Streams:%d Frames:[%s]",
        static_cast<const void*>(this), LogName_(), url, trailer, context->nb_streams, FramesText(context));
    if (trailer < 0) ErrorToStat(stat, NvKeyPath{NvKey("av_write_trailer")}, av_lib::AVErrorCode(trailer));
  } else {
    Log(6, __LINE__, kCloseContext, "(%p, %s) NO FILE", static_cast<const void*>(this), LogName_());
  }
  // Taken before the context goes, so that the final state of the output can still be read from
  // the statistics after the close.
  av_lib::FormatContextToNode(context, MapChild(stat, "av_context"));
  // The custom I/O may go only now, since the drained packets and the trailer were written through
  // it.
  custom_io_.reset();
  Log(6, __LINE__, kCloseContext, "(%p, %s) format_context_.reset() [AVIO]", static_cast<const void*>(this),
      LogName_());
  format_context_.reset();
}

int64_t MediaDestAV::Close() {
  // A peer that still reads gets the last bytes; a stalled one is cut off after the grace.
  avio_deadline_ = SystemTimeNow() + kCloseGrace;
  // Set before the lock is requested: a MediaPut stuck in network I/O holds that lock, and only
  // the callback seeing this state and the deadline can make it return. The grace starts here, so
  // the wait for the lock and the writes of CloseContext_ share the same 0.25 s.
  avio_state_ = static_cast<int32_t>(IoState::kClosing);
  Log(6, __LINE__, kClose, "(%p, State:%s, %s) BEGIN", static_cast<const void*>(this), StateName2(HandlerStateGet()),
      LogName_());
  std::lock_guard lock(lock_);
  CloseContext_();
  InputStreams().StreamsClear();
  // FirstOffset_ sets the offset only when there is none, so one left behind would shift the next
  // output by the start time of this one.
  segment_offset_.reset();
  pts_corrector_.reset();
  header_written_ = false;
  eof_reported_ = false;
  HandlerStateSet(State::Closed, "MediaDestAV::Close");
  MediaHandlerBase::Close();
  avio_deadline_ = 0;
  // Comes last, because Open accepts nothing but kIdle and the callback breaks off any I/O in that
  // state.
  avio_state_ = static_cast<int32_t>(IoState::kIdle);
  Log(6, __LINE__, kClose, "(%p, State:%s, %s) FINISH", static_cast<const void*>(this), StateName2(HandlerStateGet()),
      LogName_());
  return 0;
}

// ---- I/O interrupt ----

int MediaDestAV::AVIOCallback_(void* opaque) {
  auto* self = static_cast<MediaDestAV*>(opaque);
  constexpr const char* kFunction = "nvkit::impl::handlers::MediaDestAV::AVIOCallback_";
  // FFmpeg calls this from inside blocking I/O that runs under lock_, so it takes no lock and
  // decides from the state and the deadline alone. While closing, I/O may go on until the grace is
  // over; in kIdle it is stopped at once; in kOpen it is stopped only when a deadline is set and
  // has passed. A result of 1 makes FFmpeg abandon the call.
  const int32_t state = self->avio_state_.load();
  if (state == static_cast<int32_t>(IoState::kClosing) && !self->IsTimeoutExpired_()) return 0;
  if (state != static_cast<int32_t>(IoState::kOpen)) {
    Log(6, __LINE__, kFunction, "(%s) DO INTERRUPT", self->PropsGet({})->NameGet());
    return 1;
  }
  if (!self->IsTimeoutExpired_()) return 0;
  Log(6, __LINE__, kFunction, "(%s) TIMEOUT INTERRUPT", self->PropsGet({})->NameGet());
  return 1;
}

bool MediaDestAV::IsTimeoutExpired_() const {
  const int64_t deadline = avio_deadline_.load();
  // A deadline of 0 never expires; this is the normal case once the output is connected.
  return deadline > 0 && SystemTimeNow() >= deadline;
}

bool MediaDestAV::AllStreamsEos_() const {
  const std::vector<StreamProps> streams = InputStreams().StreamsPropsGet();
  // No streams does not count as all ended, so an output without inputs cannot report its end. An
  // entry without a MuxStream also keeps the answer false.
  if (streams.empty()) return false;
  for (const StreamProps& props : streams) {
    const auto* shared = std::any_cast<std::shared_ptr<MuxStream>>(&props.data);
    if (!shared || !*shared || !(*shared)->Eos()) return false;
  }
  return true;
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaDestAV(const IMediaHandler::Specs& specs,
                                                                  const std::shared_ptr<const INode>& config,
                                                                  std::string_view name,
                                                                  std::shared_ptr<const IData> events,
                                                                  std::shared_ptr<INode> stat) {
  return av::CreateHandler<MediaDestAV>(specs, config, name, std::move(events), std::move(stat));
}

}  // namespace nvkit::impl::handlers
