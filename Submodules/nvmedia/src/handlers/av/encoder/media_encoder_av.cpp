/*
 * Turns raw frames into encoded packets through a pull model: MediaPut feeds frames in, and
 * MediaGet hands out one packet per call. A frame passes through the segment check, EncoderInit_,
 * which opens or re-opens the encoder when needed, then the optional conversion graph, and last
 * the encoder. Packets normally stay inside the encoder until MediaGet receives them; packets_
 * holds only those taken out early, when the encoder refused input or was drained. A null frame
 * stands for the end throughout the private steps. Those steps do not lock: their public callers
 * hold the non-recursive mutex, so a private step must not call a public method that locks.
 */
#include "src/handlers/av/encoder/media_encoder_av.h"

#include <cerrno>
#include <sstream>
#include <utility>

#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"
#include "src/av_filters/av_filtergraph_processors.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/handlers/av/encoder/encoder_limits.h"
#include "src/handlers/av/handler_av_common.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "handlers/av/encoder";
constexpr const char* kInit = "nvkit::impl::handlers::MediaEncoderAV::Init";
constexpr const char* kPut = "nvkit::impl::handlers::MediaEncoderAV::MediaPut";
constexpr const char* kGet = "nvkit::impl::handlers::MediaEncoderAV::MediaGet";
constexpr const char* kEncoderInit = "nvkit::impl::handlers::MediaEncoderAV::EncoderInit_";
constexpr const char* kEncode = "nvkit::impl::handlers::MediaEncoderAV::EncodeFrames_";
constexpr const char* kInitReason = "MediaEncoderAV::Init";
// Used when neither the properties nor the hints of a put set "max_buffers".
constexpr int64_t kDefaultMaxBuffers = 3;
constexpr int64_t kLogLineAge = 30000;

using av::Flagged;
using av::JsonText;
using av::LogFit;
using av::OrUnexpected;

constexpr av::SourceLog Log{kSource};

std::string SegmentTextOf(const NvTime::Segment& segment) {
  std::ostringstream text;
  SegmentText(segment, text);
  return text.str();
}

// The encoder the settings name for the format: "av_codec_name", else "aac" for audio and "mpeg4"
// for video. When no encoder of that name or codec takes the picture's pixel format, the named
// encoder (or the codec's first) is used all the same: its conversion graph brings the pictures
// to one of its formats.
const AVCodec* EncoderChoose(const NvFormat& format, const std::shared_ptr<const INode>& node) {
  // Audio leaves pixelFormat empty, so the second lookup runs only for video. For example, a
  // picture in a pixel format that the named encoder does not list gives an empty first result,
  // and the lookup by name alone then finds the encoder.
  const NvObjectType types = format.MediaTypes();
  const char* fallback = types == NvObjectType::Audio ? "aac" : types == NvObjectType::Video ? "mpeg4" : "";
  const std::string name = node->ValueGetConst(NvKey("av_codec_name")).value.ToString(std::string(fallback));
  std::optional<int> pixelFormat;
  if (const NvVideoFormat* video = format.VideoConst()) pixelFormat = av_lib::VideoFormatPixFmt(video);
  std::vector<const AVCodec*> codecs = av_lib::FindCodecs(name, true, pixelFormat);
  if (codecs.empty() && pixelFormat) codecs = av_lib::FindCodecs(name, true);
  return codecs.empty() ? nullptr : codecs.front();
}

using av::ChildNode;

// Turns the codec's pixel format values into the plain 32-bit integers that the video filter
// limits hold.
template <class T>
std::vector<int32_t> Ints(const std::vector<T>& values) {
  return std::vector<int32_t>(values.begin(), values.end());
}

// Accepts a null context and answers false, so NewSegment_ takes its re-open branch when the
// encoder has already been released.
bool CanFlush(const AVCodecContext* context) {
  return context && context->codec && (context->codec->capabilities & AV_CODEC_CAP_ENCODER_FLUSH) != 0;
}

}  // namespace

MediaEncoderAV::MediaEncoderAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                               std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)) {}

// Closing has to happen in this destructor body: once it ends, the encoder, the queue and the
// mutex are destroyed, before the base class destructor runs.
MediaEncoderAV::~MediaEncoderAV() { CloseForTeardown(); }

std::string MediaEncoderAV::LogName() const { return av::HandlerLogName(*this); }

// ---- opening ----

nvbase::NvResult<StreamUnits> MediaEncoderAV::Init(IContainerScheme::Source, const std::shared_ptr<INode>& initProps,
                                                   const StreamUnits& streams) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<INode> settings = PropsGet({});
  // The properties given to Init are merged over the handler's own before the settings for the
  // stream's media type are picked from them.
  if (initProps) NodeMergeInto(initProps, settings, true);
  // The first callback tries to open the encoder for a stream, and the second only logs how that
  // went. The stream's error code decides the outcome, not the logging.
  auto taken = av::TakeFirstStream(
      streams,
      [&](const std::shared_ptr<const IMediaUnit>& stream) {
        return EncoderInit_(stream, av::SettingsForMediaType(settings, stream.get()));
      },
      [&](const std::shared_ptr<const IMediaUnit>& stream, const std::error_code& error) {
        if (error && LogFit(2))
          Log(2, __LINE__, kInit, "EncoderInit_(%s) FAILED err=%s (input:%s)", JsonText(initProps, JsonMode::kIndented),
              ErrorText(error), ObjectDump(stream, false));
        else if (!error && LogFit(6))
          Log(6, __LINE__, kInit, "EncoderInit_(%s) OK (input:%s)", JsonText(initProps, JsonMode::kIndented),
              ObjectDump(stream, false));
      });
  if (taken.HasValue()) HandlerStateSet(State::Ready, kInitReason);
  return taken;
}

// Called by Init for an offered stream and by MediaPut for each frame that gets past its checks,
// so the usual case has to be cheap: an unchanged format only replaces input_. A null node,
// meaning no settings for this media type, is reported as an unsupported type, while a null unit
// succeeds and does nothing.
std::error_code MediaEncoderAV::EncoderInit_(const std::shared_ptr<const IMediaUnit>& unit,
                                             const std::shared_ptr<const INode>& node) {
  if (!node) return make_error_code(NvError::UnsupportedMediatype);
  if (!unit) return {};
  const NvFormat* format = unit->FormatGet();
  if (!format) return make_error_code(NvError::MissedFormat);
  // Both context_ and input_ are needed here. NewSegment_ clears them together to force a fresh
  // open even though the format is the same.
  if (context_ && input_ && NvFormat::Compare(input_->FormatGet(), format) == 0) {
    input_ = unit;
    return {};
  }
  // Must come before the open, because draining uses the old encoder and the old graph, which
  // AudioOpen_ and VideoOpen_ replace. The delayed packets land in packets_, where MediaGet finds
  // them ahead of the new encoder's.
  if (context_) DrainEncoder_();
  const AVCodec* codec = EncoderChoose(*format, node);
  if (!codec) return make_error_code(NvError::CodecNotFound);
  return EncoderOpen_(unit, node, codec);
}

// Opens the graph and encoder for the media type, then builds output_, the unit that describes the
// output stream and serves as the model for wrapping packets. Only pure audio or pure video is
// accepted; a format with any other combination of types is refused.
std::error_code MediaEncoderAV::EncoderOpen_(const std::shared_ptr<const IMediaUnit>& unit,
                                             const std::shared_ptr<const INode>& node, const AVCodec* codec) {
  const NvFormat& format = *unit->FormatGet();
  const NvObjectType types = format.MediaTypes();
  std::error_code error;
  if (types == NvObjectType::Audio)
    error = AudioOpen_(*format.AudioConst(), node, codec);
  else if (types == NvObjectType::Video)
    error = VideoOpen_(*format.VideoConst(), node, codec);
  else
    return make_error_code(NvError::UnsupportedMediatype);
  if (error) return error;
  // Set only after a successful open, so a failed attempt is not remembered as the current format
  // and the next frame tries again.
  input_ = unit;
  // The frame rate is handed over beside the codec parameters, and stays empty when the input does
  // not state one.
  std::optional<AVRational> rate;
  if (const NvVideoFormat* video = format.VideoConst(); video && video->frame_rate)
    rate = AVRational{video->frame_rate->num, video->frame_rate->den};
  // Read from the opened context, since an encoder settles values such as its extradata while
  // opening.
  const av_lib::AVCodecParamsPtr params = av_lib::CodecParamsFromContext(context_.get());
  const NvFormat output = av_lib::FormatFromParams(params.get(), rate);
  auto made = ObjectsFactoryGet()->UnitCreateFrom(unit.get(), OutputUids(*unit), output, std::nullopt, std::nullopt,
                                                  nullptr, nullptr, {});
  if (!made) return OrUnexpected(made.Error());
  output_ = std::move(made).Value();
  if (LogFit(6))
    Log(6, __LINE__, kEncoderInit, "(%s) CodecName:%s OUT:%s", LogName(), std::string(codec->name),
        ObjectDump(output_, false));
  // A handler its container runs stays running across a re-open.
  if (HandlerStateGet() != State::Running) HandlerStateSet(State::Ready, "");
  return {};
}

// Builds the conversion graph first and the encoder second, because the encoder must be opened
// with the format the graph really delivers. The graph's target comes from "audio_format" in the
// settings, if present, within the limits the encoder states.
std::error_code MediaEncoderAV::AudioOpen_(const NvAudioFormat& input, const std::shared_ptr<const INode>& node,
                                           const AVCodec* codec) {
  if (LogFit(6))
    Log(6, __LINE__, kEncoderInit, "(%s) AUDIO CodecName:%s Supported:%s", LogName(), std::string(codec->name),
        NodeDump(node, 0));
  const std::shared_ptr<INode> settings = av::AudioEncoderSettings(node, codec);
  const std::optional<NvAudioFormat> requested = NvAudioFormat::FromNode(ChildNode(node, "audio_format"), nullptr, true);
  const av_lib::AVFilterDest_Audio limits = av::AudioEncoderLimits(codec);
  auto processor =
      av_lib::AVFilterGraph_Audio::CreateProcessor(&input, requested ? &*requested : nullptr, settings, limits);
  // The processor result has three outcomes: an error stops the open, a value is a graph to use,
  // and anything else means no conversion is needed.
  if (processor.KindGet() == decltype(processor)::Kind::kError && processor.Error()) {
    const std::error_code error = processor.Error();
    Log(2, __LINE__, kEncoderInit, "(%s) CreateAudioProcessor() FAILED error=%s", LogName(), ErrorText(error));
    ErrorToStat(StatGet({}), NvKeyPath{NvKey("avfilter_graph_create(aud)")}, error);
    return error;
  }
  // A null processor_ is a valid state: ConvertAndEncodeFrame_ then sends frames straight to the
  // encoder.
  processor_ = processor.HasValue() ? std::move(processor).Value() : nullptr;
  // Starts from the input format and is replaced by the graph's output if there is one. For
  // example, 16-bit integer input to an encoder that takes only planar float opens the encoder
  // with planar float, as delivered by the graph.
  NvAudioFormat output = input;
  if (processor_)
    if (auto formats = processor_->OutputFormats_Get(); formats && !formats.Value().empty() && formats.Value()[0].audio)
      output = *formats.Value()[0].audio;
  auto opened = av_lib::encoder_context::Open(codec->name, output, ChildNode(node, "av_options"));
  if (!opened) {
    const std::error_code error = OrUnexpected(opened.Error());
    ErrorToStat(StatGet({}), NvKeyPath{NvKey("avencoder_open(aud)")}, error);
    Log(2, __LINE__, kEncoderInit, "(%s) av_lib::encoder_context::Open(%s) FAILED:%s", LogName(),
        NvAudioFormat::ToString(&output), ErrorText(error));
    return error;
  }
  context_ = std::move(opened).Value();
  return {};
}

// Follows the same order as AudioOpen_, graph before encoder, but limits only the pixel formats
// and passes the settings on without a "force" value, as fixed frame sizes are an audio matter.
std::error_code MediaEncoderAV::VideoOpen_(const NvVideoFormat& input, const std::shared_ptr<const INode>& node,
                                           const AVCodec* codec) {
  if (LogFit(6))
    Log(6, __LINE__, kEncoderInit, "(%s) VIDEO CodecName:%s Supported:%s", LogName(), std::string(codec->name),
        NodeDump(node, 0));
  const std::optional<NvVideoFormat> requested = NvVideoFormat::FromNode(ChildNode(node, "video_format"), nullptr, true);
  av_lib::AVFilterDest_Video limits;
  limits.pix_fmts = Ints(av_lib::CodecPixelFormats(codec));
  auto processor = av_lib::AVFilterGraph_Video::CreateProcessor(&input, requested ? &*requested : nullptr, node, limits);
  if (processor.KindGet() == decltype(processor)::Kind::kError && processor.Error()) {
    const std::error_code error = processor.Error();
    Log(2, __LINE__, kEncoderInit, "(%s) AVFilterGraph_Video::CreateProcessor() FAILED error=%s", LogName(),
        ErrorText(error));
    ErrorToStat(StatGet({}), NvKeyPath{NvKey("avfilter_graph_create(vid)")}, error);
    return error;
  }
  processor_ = processor.HasValue() ? std::move(processor).Value() : nullptr;
  // As for audio, the encoder is opened with the graph's output, so a changed picture size or
  // pixel format reaches it correctly.
  NvVideoFormat output = input;
  if (processor_)
    if (auto formats = processor_->OutputFormats_Get(); formats && !formats.Value().empty() && formats.Value()[0].video)
      output = *formats.Value()[0].video;
  auto opened = av_lib::encoder_context::Open(codec->name, output, ChildNode(node, "av_options"));
  if (!opened) {
    const std::error_code error = OrUnexpected(opened.Error());
    ErrorToStat(StatGet({}), NvKeyPath{NvKey("avencoder_open(vid)")}, error);
    Log(2, __LINE__, kEncoderInit, "(%s) av_lib::encoder_context::Open(%s) FAILED:%s", LogName(),
        NvVideoFormat::ToString(&output), ErrorText(error));
    return error;
  }
  context_ = std::move(opened).Value();
  return {};
}

// The input's uids with the stream uid that "av_stream_uid" asks for: absent, the input's; not 0,
// that value; 0 or no number, one mapped from this handler and the input's.
IMediaObject::Uids MediaEncoderAV::OutputUids(const IMediaUnit& input) const {
  IMediaObject::Uids uids = input.UidsGet();
  const auto setting = PropsGet({})->ValueGetConst(NvKey("av_stream_uid")).value;
  // An input without a stream uid keeps its uids as they are, even when the setting is present.
  if (!setting.HasValue() || !uids.stm_uid) return uids;
  // A setting of 7 gives stream uid 7. A setting of 0, or one that does not convert to a number,
  // becomes 0 here and so selects the mapped uid.
  const uint64_t value = setting.ToUint64Opt().value_or(0);
  uids.stm_uid = value != 0 ? value : MappedUid(UidGet(), *uids.stm_uid);
  return uids;
}

// ---- input ----

std::error_code MediaEncoderAV::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                         const std::shared_ptr<INode>& hints) {
  const std::shared_ptr<const IMediaFrame> frame = QueryConstPtr<IMediaFrame>(unit);
  // A null unit is a valid end of stream, so only a unit that exists and is not a frame is
  // refused.
  if (unit && !frame) return make_error_code(NvError::WrongMediatype);
  std::lock_guard lock(mutex_);
  const std::shared_ptr<INode> settings = PropsGet({});
  if (hints) NodePatch(settings, hints);
  if (LogFit(6))
    Log(6, __LINE__, kPut, "(%p:%s) EOS:%d/%d IN:%s", static_cast<const void*>(this), LogName(),
        static_cast<int>(eos_input_), static_cast<int>(eos_output_), ObjectDump(unit, false));
  // The hints were patched into the settings above, so one put can carry its own limit.
  const int64_t maxBuffers = settings->ValueGetConst(NvKey("max_buffers")).value.ToInt64(kDefaultMaxBuffers);
  // With the default of 3, a put is accepted while 2 packets wait and refused while 3 do. The
  // check precedes the end-of-stream handling, so an end is refused too and has to be put again
  // after MediaGet has made room. It is made only on entry: a single put or a drain may carry the
  // queue past the limit.
  if (static_cast<int64_t>(packets_.size()) >= maxBuffers) return av_lib::AVErrorCode(AVERROR(EAGAIN));
  if (!frame || Flagged(*frame, NvMediaFlags::kEndOfStream)) {
    // Drained once per end: a repeated end finds eos_input_ set and changes nothing. Without an
    // open encoder only the flag is set.
    if (context_ && !eos_input_) DrainEncoder_();
    eos_input_ = true;
    return {};
  }
  const NvTime time = frame->TimeGet() ? *frame->TimeGet() : NvTime{};
  const bool newSegment = IsNewSegment(&time, &current_time_);
  // After an end, the only frame accepted is one that starts a new segment, which clears the end
  // flags in NewSegment_.
  if (eos_input_ && !newSegment) return make_error_code(NvError::StreamFinished);
  // Has to run before EncoderInit_, which re-opens the encoder if this step released it.
  if (newSegment) NewSegment_(time, time.ts);
  if (const std::error_code error = EncoderInit_(frame, av::SettingsForMediaType(settings, frame.get()))) {
    if (LogFit(8)) Log(8, __LINE__, kPut, "(%s) SKIP(%s):%s", LogName(), ErrorText(error), ObjectDump(frame, false));
    return error;
  }
  // Checked after EncoderInit_ on purpose: such a frame may open the encoder or change its format,
  // but carries nothing to encode.
  if (IsStreamInfo(frame, false)) {
    if (LogFit(6)) Log(6, __LINE__, kPut, "(%s) NEW STERAM INFO (ignore):%s", LogName(), ObjectDump(frame, false));
    return {};
  }
  auto unwrapped = av_lib::frame::Unwrap(frame);
  if (!unwrapped || !unwrapped.Value().frame) return make_error_code(NvError::UnwrapFailed);
  // Moves on only once the frame has been unwrapped. The segment kept here is compared with the
  // next frame's and stamped on the packets by MediaGet.
  current_time_ = time;
  av_lib::AVFramePtr raw = std::move(unwrapped.Value().frame);
  const std::error_code error = ConvertAndEncodeFrame_(raw.get(), unwrapped.Value().time_base);
  if (error && LogFit(2))
    Log(2, __LINE__, kPut, "(%s) ConvertAndEncodeFrame_()=%s %s", LogName(), ErrorText(error), ObjectDump(frame, false));
  return error;
}

// A frame of a new segment: the old segment's packets go, and the encoder starts afresh. FFmpeg
// flushes only encoders that say they can be flushed; any other is opened anew (same name, format
// and settings) by the frame, which also serves an encoder released at the end of the old segment.
void MediaEncoderAV::NewSegment_(const NvTime& time, int64_t pts) {
  if (LogFit(6))
    Log(6, __LINE__, kPut, "(%s) NEW Seg:%s->%s pts:%lld", LogName(), SegmentTextOf(current_time_.seg),
        SegmentTextOf(time.seg), static_cast<long long>(pts));
  // In the flush branch context_ and input_ survive, so EncoderInit_ sees an unchanged format and
  // keeps the encoder. In the other branch all three are cleared, so the same frame opens
  // everything again.
  if (CanFlush(context_.get())) {
    // Besides dropping buffered frames, the flush takes an encoder that was already sent its end
    // back to accepting frames.
    avcodec_flush_buffers(context_.get());
    // The graph holds frames and timing of its own, which must not run on into the new segment.
    if (processor_) processor_->Graph_Reinit({});
  } else {
    context_.reset();
    processor_.reset();
    input_.reset();
  }
  packets_.clear();
  current_time_ = time;
  // Clearing both flags lets a handler that had finished take frames and deliver packets again.
  eos_input_ = eos_output_ = false;
}

// Takes one frame, or null for the end, together with the time base of its pts. Needs an open
// context_. With a graph the pts is rescaled twice: into the graph's input base here, and from its
// output base to the encoder's in EncodeFrames_.
std::error_code MediaEncoderAV::ConvertAndEncodeFrame_(AVFrame* frame, AVRational timeBase) {
  if (!processor_) {
    if (!frame) return SendTaking_(nullptr, "avcodec_send_frame", "avcodec_receive_packet(eos)");
    // A pts of 500 in a base of 1/1000 becomes 24000 for an encoder base of 1/48000.
    // AV_NOPTS_VALUE is left alone, since rescaling would turn the marker into what looks like a
    // real time.
    if (frame->pts != AV_NOPTS_VALUE) frame->pts = av_rescale_q(frame->pts, timeBase, context_->time_base);
    return SendFrame_(frame, "avcodec_send_frame");
  }
  const bool variable = (context_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
  // An encoder with a fixed frame size gets frames of exactly that many samples from the graph,
  // for instance 1024 for AAC; one with a variable size asks for none in particular by passing 0.
  const int samples = variable ? 0 : context_->frame_size;
  if (frame && frame->pts != AV_NOPTS_VALUE)
    frame->pts = av_rescale_q(frame->pts, timeBase, processor_->InputTimeBase_Get(0));
  // One input frame may yield no output frames, or several, as the graph gathers samples and cuts
  // them to size.
  auto processed = processor_->Frame_Process(frame, samples);
  // At the end, the null frame makes the graph give up what it still holds. Those frames must be
  // encoded before the encoder is told of the end, as it takes none afterwards. A graph failure
  // here is passed over, so the encoder still gets its end.
  if (!frame) {
    if (processed)
      if (const std::error_code error = EncodeFrames_(processed.Value(), processor_->OutputTimeBase_Get(0))) return error;
    return SendTaking_(nullptr, "avcodec_send_frame", "avcodec_receive_packet(eos)");
  }
  if (!processed) {
    const std::error_code error = OrUnexpected(processed.Error());
    ErrorToStat(StatGet({}), NvKeyPath{NvKey("av_frame_process")}, error);
    return error;
  }
  return EncodeFrames_(processed.Value(), processor_->OutputTimeBase_Get(0));
}

// Sends once, without taking packets. If the encoder is full, its EAGAIN goes back to the caller
// of MediaPut, as with a full queue, and the packets stay in the encoder for MediaGet.
std::error_code MediaEncoderAV::SendFrame_(AVFrame* frame, const char* what) {
  const int result = avcodec_send_frame(context_.get(), frame);
  if (result >= 0) return {};
  const std::error_code error = av_lib::AVErrorCode(result);
  ErrorToStat(StatGet({}), NvKeyPath{NvKey(what)}, error);
  return error;
}

// Expects the pts in the given base, the graph's output base, and rescales it in place. Stops at
// the first failure, leaving the later frames of the batch unsent.
std::error_code MediaEncoderAV::EncodeFrames_(const std::vector<av_lib::AVFramePtr>& frames, AVRational timeBase) {
  for (const av_lib::AVFramePtr& frame : frames) {
    if (frame->pts != AV_NOPTS_VALUE) frame->pts = av_rescale_q(frame->pts, timeBase, context_->time_base);
    if (const std::error_code error = SendTaking_(frame.get(), "avcodec_send_frame(cnv)", "avcodec_receive_packet(cnv)"))
      return error;
  }
  return {};
}

// Sends a frame (or, with none, the end), taking the packets the encoder holds while it refuses for
// now: an encoder still holding a frame refuses the end too, and a refused end would lose its last
// packets.
std::error_code MediaEncoderAV::SendTaking_(AVFrame* frame, const char* sendWhat, const char* receiveWhat) {
  // FFmpeg does not answer EAGAIN to both send and receive in the same state, so a refused send
  // means a packet can be taken. Each round removes one packet and tries again, so the loop makes
  // progress.
  int result = avcodec_send_frame(context_.get(), frame);
  while (result == AVERROR(EAGAIN)) {
    // A new packet each round, since the filled one moves into the queue.
    av_lib::AVPacketPtr packet(av_packet_alloc());
    if (const int received = avcodec_receive_packet(context_.get(), packet.get()); received < 0) {
      const std::error_code error = av_lib::AVErrorCode(received);
      ErrorToStat(StatGet({}), NvKeyPath{NvKey(receiveWhat)}, error);
      return error;
    }
    packets_.push_back(std::move(packet));
    result = avcodec_send_frame(context_.get(), frame);
    if (LogFit(6))
      Log(6, __LINE__, kEncode, "(%s) avcodec_send_frame()=EAGAIN Deq:%zd Res:%s", LogName(), packets_.size(),
          av_lib::AVErrorCode(result).message());
  }
  // Reached with any answer other than EAGAIN; a negative one is a real failure, such as
  // AVERROR_EOF from an encoder already sent its end.
  if (result < 0) {
    const std::error_code error = av_lib::AVErrorCode(result);
    ErrorToStat(StatGet({}), NvKeyPath{NvKey(sendWhat)}, error);
    return error;
  }
  return {};
}

// Needs an open context_, which both callers check. Afterwards the encoder takes no frames until
// it is flushed or replaced.
void MediaEncoderAV::DrainEncoder_() {
  // The time base is a placeholder, as there is no pts to rescale. The result is not acted on; the
  // loop below collects whatever packets the encoder still gives.
  ConvertAndEncodeFrame_(nullptr, {0, 1});
  for (;;) {
    av_lib::AVPacketPtr packet(av_packet_alloc());
    const int result = avcodec_receive_packet(context_.get(), packet.get());
    // Any negative result ends the loop, so it cannot spin. AVERROR_EOF is the normal finish, and
    // other codes are also recorded in the statistics. Packets are queued here regardless of
    // "max_buffers".
    if (result < 0) {
      if (result != AVERROR_EOF)
        ErrorToStat(StatGet({}), NvKeyPath{NvKey("avcodec_receive_packet(eos)")}, av_lib::AVErrorCode(result));
      return;
    }
    packets_.push_back(std::move(packet));
  }
}

// ---- output ----

MediaEncoderAV::UnitResult MediaEncoderAV::MediaGet(std::optional<uint64_t>, const std::shared_ptr<INode>&) {
  std::lock_guard lock(mutex_);
  av_lib::AVPacketPtr packet;
  AVRational base{0, 1};
  // Queued packets left the encoder earlier than those still inside it, so they go first to keep
  // the stream in order.
  if (!packets_.empty()) {
    packet = std::move(packets_.front());
    packets_.pop_front();
  } else {
    // Both flags set means the end-of-stream unit has been delivered already, and from then on the
    // answer is EndOfFile until a new segment or Close.
    if (eos_input_ && eos_output_) return make_error_code(NvError::EndOfFile);
    if (!context_ || !output_) return make_error_code(NvError::NotInitialized);
    packet.reset(av_packet_alloc());
    if (!packet) return av::GenericError(ENOMEM);
    const int result = avcodec_receive_packet(context_.get(), packet.get());
    // Once the input has ended, any failure counts as the end, EAGAIN included, because no further
    // frame can come to change the answer.
    if (result == AVERROR_EOF || (result < 0 && eos_input_)) {
      Log(6, __LINE__, kGet, "(%s) avcodec_receive_frame()=%d AVERROR_EOF", LogName(), result);
      // output_ is kept when the encoder goes, as EndStep_ builds the end-of-stream unit from it.
      context_.reset();
      return EndStep_();
    }
    if (result == AVERROR(EAGAIN)) {
      Log(6, __LINE__, kGet, "(%s) avcodec_receive_packet()=%d AVERROR(EAGAIN)", LogName(), result);
      // A zero code is not a failure: the encoder needs more frames before it has a packet to
      // give.
      return UnitResult(std::error_code());
    }
    if (result < 0) {
      Log(2, __LINE__, kGet, "(%s) avcodec_receive_frame()=%d (%s)", LogName(), result,
          av_lib::avlog_last_line(kLogLineAge));
      const std::error_code error = av_lib::AVErrorCode(result);
      ErrorToStat(StatGet({}), NvKeyPath{NvKey("avcodec_receive_packet")}, error);
      return error;
    }
    Log(8, __LINE__, kGet, "(%s) OUT pts:%lld dts:%lld", LogName(), static_cast<long long>(packet->pts),
        static_cast<long long>(packet->dts));
    eos_output_ = false;
  }
  // Packets drained at the encoder's end are wrapped in the base it had.
  base = context_ ? context_->time_base : AVRational{0, 1};
  // The previous output_ supplies the stream's description, and the segment is that of the last
  // accepted frame.
  auto wrapped = av_lib::packet::Wrap(std::move(packet), output_.get(), base, current_time_.seg);
  if (!wrapped) return UnitResult(wrapped.Error());
  // The newest packet becomes both the model for the next one and what the output stream getters
  // report.
  output_ = std::move(wrapped).Value();
  if (LogFit(6)) Log(6, __LINE__, kGet, "(%s) Deq:%zd OUT:%s", LogName(), packets_.size(), ObjectDump(output_, false));
  return output_;
}

// Gives the end in two steps: the first call raises the event and returns the end-of-stream unit,
// and a later one returns EndOfFile. The flag is set before the event goes out.
MediaEncoderAV::UnitResult MediaEncoderAV::EndStep_() {
  if (eos_output_) return make_error_code(NvError::EndOfFile);
  eos_output_ = true;
  NotifyEvent(MediaEvent::kEOFReached, SegmentToNode(current_time_.seg, NodeFactoryCreate(1, "segment")));
  return UnitAsEndOfStream(output_);
}

// ---- streams and closing ----

StreamUnits MediaEncoderAV::InputStreamsGet(const std::vector<uint64_t>& selection) const {
  std::lock_guard lock(mutex_);
  // input_ is the latest unit accepted by EncoderInit_, not necessarily the one given to Init.
  return av::OneStreamList(input_, selection);
}

std::shared_ptr<const IMediaUnit> MediaEncoderAV::InputStreamGet(uint64_t streamUid) const {
  std::lock_guard lock(mutex_);
  return av::OneStreamByUid(input_, streamUid);
}

StreamUnits MediaEncoderAV::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  std::lock_guard lock(mutex_);
  return av::OneStreamList(output_, selection);
}

std::shared_ptr<const IMediaUnit> MediaEncoderAV::OutputStreamGet(uint64_t streamUid) const {
  std::lock_guard lock(mutex_);
  return av::OneStreamByUid(output_, streamUid);
}

// Resets the handler to its unopened state. Waiting packets are dropped rather than drained, so a
// caller that wants them must put an end and read to EndOfFile first.
int64_t MediaEncoderAV::Close() {
  av_lib::AVCodecContextPtr taken;
  {
    std::lock_guard lock(mutex_);
    // Only the handover happens under the lock. Freeing a codec context can wait for its worker
    // threads, and other callers should not be held up meanwhile.
    taken = std::move(context_);
    processor_.reset();
    input_.reset();
    // With no output_, a MediaGet that comes after this reports NotInitialized.
    output_.reset();
    packets_.clear();
    eos_input_ = eos_output_ = false;
    current_time_ = NvTime{};
  }
  // The encoder's own threads end outside the lock.
  taken.reset();
  // The base closes last, when the encoder is gone and the mutex is free.
  return MediaHandlerBase::Close();
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaEncoderAV(const IMediaHandler::Specs& specs,
                                                                      const std::shared_ptr<const INode>& config,
                                                                      std::string_view name,
                                                                      std::shared_ptr<const IData> events,
                                                                      std::shared_ptr<INode> stat) {
  return av::CreateHandler<MediaEncoderAV>(specs, config, name, std::move(events), std::move(stat));
}

}  // namespace nvkit::impl::handlers
