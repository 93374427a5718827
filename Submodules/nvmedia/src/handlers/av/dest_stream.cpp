// One stream of the output handler: pass-through or conversion plus encoding, the key-frame gate,
// segments and end of stream, and the packet times.
#include <cerrno>
#include <sstream>
#include <utility>

#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_filters/av_filtergraph_processors.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/handlers/av/dest.h"
#include "src/handlers/av/encoder/encoder_limits.h"
#include "src/handlers/av/handler_av_common.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "handlers/av/dest";
constexpr const char* kInit = "nvkit::impl::handlers::MediaDestAV::MuxStream::Init";
constexpr const char* kPrepare = "nvkit::impl::handlers::MediaDestAV::MuxStream::PreparePackets";
// Packet times are kept in ticks of 100 ns until the very last step, so one second is 10000000.
// Offset and corrector work in this base, because the time bases of the output streams can differ.
constexpr AVRational kHundredNs{1, 10000000};
constexpr av::SourceLog Log{kSource};

using av::LogFit;

std::error_code Err(NvError error) { return make_error_code(error); }

std::string SegmentTextOf(const NvTime& time) {
  std::ostringstream text;
  SegmentText(time.seg, text);
  return text.str();
}

using av::ChildNode;

bool HasAlpha(const NvVideoFormat& format) { return av_lib::PixFmtHasAlpha(av_lib::VideoFormatPixFmt(&format)); }

// The output's encoder of raw video: PNG for pictures with alpha into "image2", else the format's
// default video codec; none when the format names none.
const AVCodec* VideoEncoderOf(const AVOutputFormat* format, const NvVideoFormat& input) {
  if (!format || format->video_codec == AV_CODEC_ID_NONE) return nullptr;
  const bool png = std::string_view(format->name ? format->name : "") == "image2" && HasAlpha(input);
  // Null also when FFmpeg has no encoder for the codec; VideoInit_ then treats the output like one
  // that names no codec.
  return avcodec_find_encoder(png ? AV_CODEC_ID_PNG : format->video_codec);
}

const AVCodec* AudioEncoderOf(const AVOutputFormat* format) {
  if (!format || format->audio_codec == AV_CODEC_ID_NONE) return nullptr;
  return avcodec_find_encoder(format->audio_codec);
}

// FFmpeg's PCM codec of the sample format in little-endian order, else pcm_s16le.
std::string PcmCodecName(const NvAudioFormat& format) {
  const int sample = av_lib::AudioFormatSampleFmt(&format);
  // A negative value means the format has no FFmpeg sample format; it must not reach the cast, so
  // it goes straight to the pcm_s16le fallback.
  AVCodecID id = sample >= 0 ? av_get_pcm_codec(static_cast<AVSampleFormat>(sample), 0) : AV_CODEC_ID_NONE;
  if (id == AV_CODEC_ID_NONE) id = AV_CODEC_ID_PCM_S16LE;
  return avcodec_get_name(id);
}

// Reads the video or the audio part, picked by the member pointer, of the processor's first
// output. Without a processor, or when it reports no formats, the answer is empty and the callers
// fall back to the input format, since the frames then reach the encoder unconverted.
template <class Part>
std::optional<Part> FirstOutputPart(const av_lib::AVFramesProcessorPtr& processor, std::optional<Part> NvFormat::*part) {
  if (!processor) return std::nullopt;
  auto formats = processor->OutputFormats_Get();
  if (!formats || formats.Value().empty()) return std::nullopt;
  return formats.Value()[0].*part;
}

// Hands back the error it was given, so that VideoInit_ and AudioInit_ can log, record and return
// in one statement.
std::error_code CreateFailed(const char* what, const std::string& name, const std::error_code& error,
                             const std::shared_ptr<INode>& stat) {
  Log(2, __LINE__, kInit, "(%s) %s() FAILED error=%s", name, what, ErrorText(error));
  ErrorToStat(stat, NvKeyPath{NvKey("avfilter_graph_create")}, error);
  return error;
}

// The unit's "av_metadata" node merged with that of its private props.
std::shared_ptr<INode> StreamMetadata(const IMediaUnit& unit) {
  const NvKeyPath path{NvKey("av_metadata")};
  const std::shared_ptr<const INode> own = unit.PropsGet(path);
  // The merge below writes into this node, so it works on a copy; the unit is const and its own
  // node must stay as it is.
  std::shared_ptr<INode> metadata =
      own ? NodeCopy(NvValue::FromConstObject(own), true, {}) : NodeFactoryCreate(1, "av_metadata");
  if (const std::shared_ptr<const INode> second = unit.PrivatePropsGetConst(path)) NodeMergeInto(second, metadata, true);
  return metadata;
}

}  // namespace

// Lets go of the encoder before the processor that feeds it. The corrector is shared with other
// streams, so only this stream's reference ends here.
MediaDestAV::MuxStream::~MuxStream() {
  pts_corrector_.reset();
  codecpar_.reset();
  encoder_.reset();
  processor_.reset();
}

// ---- Init ----

std::error_code MediaDestAV::MuxStream::Init(const std::shared_ptr<const IMediaUnit>& stream,
                                             const std::shared_ptr<INode>& props, const AVOutputFormat* format,
                                             const std::vector<int32_t>& pixelFormats,
                                             const std::shared_ptr<INode>& stat) {
  const NvFormat* input = stream ? stream->FormatGet() : nullptr;
  if (!input) return Err(NvError::MissedFormat);
  name_ = ObjectLinkName(stream);
  // Must be set before VideoInit_ or AudioInit_ runs: EncoderOptions_ reads it while the encoder
  // opens. The name above comes first for the same reason, as the failure logs print it.
  global_header_ = format && (format->flags & AVFMT_GLOBALHEADER) != 0;
  // A format without a codec is raw media and needs an encoder. With a codec no encoder is opened
  // here, and PreparePackets passes the packets through.
  if (!input->Codec()) {
    std::error_code error;
    if (input->MediaTypes() == NvObjectType::Video)
      error = VideoInit_(*input->VideoConst(), props, format, pixelFormats, stat);
    else if (input->AudioConst())
      error = AudioInit_(*input->AudioConst(), props, format, stat);
    else
      error = av::GenericError(EINVAL);
    if (error) return error;
  }
  // Both keys go to the shared corrector with each packet time: the first tells the streams apart,
  // the second names the group the stream is corrected with.
  stream_key_ = stream->UidsGet().stm_uid;
  sync_group_ = ProgramKey(stream, 0);
  key_seen_ = false;
  // An opened encoder describes the output better than the input format does: its context holds
  // what was really chosen, including codec headers made at opening.
  codecpar_ = encoder_ ? av_lib::CodecParamsFromContext(encoder_.get()) : av_lib::CodecParamsFromFormat(*input);
  if (!codecpar_) return Err(NvError::UnsupportedMediatype);
  metadata_ = StreamMetadata(*stream);
  return {};
}

// Works from the output backwards: the encoder gives the allowed pixel formats, these limit the
// conversion, and the conversion's result is the format the encoder opens with.
std::error_code MediaDestAV::MuxStream::VideoInit_(const NvVideoFormat& input, const std::shared_ptr<INode>& props,
                                                   const AVOutputFormat* format,
                                                   const std::vector<int32_t>& pixelFormats,
                                                   const std::shared_ptr<INode>& stat) {
  const AVCodec* codec = VideoEncoderOf(format, input);
  const std::optional<NvVideoFormat> wanted = NvVideoFormat::FromNode(ChildNode(props, "video_format"), nullptr, true);
  av_lib::AVFilterDest_Video limits;
  for (AVPixelFormat pixel : codec ? av_lib::CodecPixelFormats(codec) : std::vector<AVPixelFormat>{})
    limits.pix_fmts.push_back(pixel);
  // An encoder that takes any format (FFmpeg's wrapped-frame codec of a device) leaves the choice to
  // what the output accepts.
  if (limits.pix_fmts.empty()) limits.pix_fmts = pixelFormats;
  auto processor = av_lib::AVFilterGraph_Video::CreateProcessor(&input, wanted ? &*wanted : nullptr, props, limits);
  // The result has three outcomes: an error fails the stream, a value is the conversion to use,
  // and neither means that no conversion is made, so processor_ stays null and frames go directly
  // to the encoder.
  if (processor.KindGet() == decltype(processor)::Kind::kError && processor.Error())
    return CreateFailed("CreateVideoProcessor", name_, processor.Error(), stat);
  processor_ = processor.HasValue() ? std::move(processor).Value() : nullptr;
  // The encoder has to match what the conversion delivers, not what came in. If RGBA input is
  // converted to YUV420P, the encoder must open as YUV420P or it would refuse the frames.
  const NvVideoFormat encoded = FirstOutputPart(processor_, &NvFormat::video).value_or(input);
  const std::string name = codec ? codec->name : avcodec_get_name(AV_CODEC_ID_WRAPPED_AVFRAME);
  return EncoderOpen_(name, NvFormat::FromVideo(&encoded), props, stat);
}

// Same course as VideoInit_, but the settings and limits handed to the graph are derived from the
// encoder by the shared audio helpers.
std::error_code MediaDestAV::MuxStream::AudioInit_(const NvAudioFormat& input, const std::shared_ptr<INode>& props,
                                                   const AVOutputFormat* format, const std::shared_ptr<INode>& stat) {
  const AVCodec* codec = AudioEncoderOf(format);
  const std::optional<NvAudioFormat> wanted = NvAudioFormat::FromNode(ChildNode(props, "audio_format"), nullptr, true);
  // A fixed-size encoder always gets a graph, which cuts its frames to that size.
  const std::shared_ptr<INode> settings = av::AudioEncoderSettings(props, codec);
  auto processor = av_lib::AVFilterGraph_Audio::CreateProcessor(&input, wanted ? &*wanted : nullptr, settings,
                                                                av::AudioEncoderLimits(codec));
  if (processor.KindGet() == decltype(processor)::Kind::kError && processor.Error())
    return CreateFailed("CreateAudioProcessor", name_, processor.Error(), stat);
  processor_ = processor.HasValue() ? std::move(processor).Value() : nullptr;
  const NvAudioFormat encoded = FirstOutputPart(processor_, &NvFormat::audio).value_or(input);
  // The PCM name is taken from the converted format: with 16-bit input and float requested, the
  // samples arriving at the encoder are float, and so must the codec be.
  const std::string name = codec ? std::string(codec->name) : PcmCodecName(encoded);
  return EncoderOpen_(name, NvFormat::FromAudio(&encoded), props, stat);
}

std::error_code MediaDestAV::MuxStream::EncoderOpen_(const std::string& codec, const NvFormat& format,
                                                     const std::shared_ptr<const INode>& props,
                                                     const std::shared_ptr<INode>& stat) {
  const bool video = format.VideoConst() != nullptr;
  // Only the opening sees these derived options. The untouched props are what is stored below, so
  // a reopening derives them afresh.
  const std::shared_ptr<const INode> options = EncoderOptions_(props);
  auto opened = video ? av_lib::encoder_context::Open(codec, *format.VideoConst(), options)
                      : av_lib::encoder_context::Open(codec, *format.AudioConst(), options);
  if (!opened) {
    const std::error_code error = av::OrUnexpected(opened.Error());
    Log(2, __LINE__, kInit, "(%s) encoder_context::Open(%s:%s,%s) FAILED error=%s", name_, video ? "VIDEO" : "AUDIO",
        codec, NvFormat::ToText(&format), ErrorText(error));
    // EncoderReopen_ passes no stat node; the failure is then told by the log and the returned
    // error alone.
    if (stat) ErrorToStat(stat, NvKeyPath{NvKey("encoder_context::Open")}, error);
    return error;
  }
  // Members change only after a successful opening. On a reopening this assignment frees the
  // drained encoder, while a failed one leaves it and its stored settings in place.
  encoder_ = std::move(opened).Value();
  codec_name_ = codec;
  encoded_format_ = format;
  encoder_props_ = props;
  return {};
}

// A container that keeps the codec headers itself (Matroska, MP4) needs them from the encoder's
// opening: the settings ask for them unless they set the codec flags themselves.
std::shared_ptr<const INode> MediaDestAV::MuxStream::EncoderOptions_(const std::shared_ptr<const INode>& props) const {
  if (!global_header_ || (props && props->ValueGetConst(NvKey("flags")).value.HasValue())) return props;
  // The flag is added to a copy, because the props belong to the caller and are const here.
  const std::shared_ptr<INode> options =
      props ? NodeCopy(NvValue::FromConstObject(props), true, {}) : NodeFactoryCreate(1, "options");
  // The leading plus adds the flag to the encoder's default flags; without it the value would
  // replace them.
  options->ValueSet(NvKey("flags"), NvValue::FromString("+global_header"));
  return options;
}

// A drained encoder takes no more frames: the same encoder opens again for a new segment.
std::error_code MediaDestAV::MuxStream::EncoderReopen_() {
  // A pass-through stream has nothing to reopen, so a new segment simply goes on.
  if (!encoder_ || !encoded_format_) return {};
  // Copies, because EncoderOpen_ takes both by reference and assigns to the very members they come
  // from.
  const NvFormat format = *encoded_format_;
  const std::string codec = codec_name_;
  // The graph was drained along with the encoder at the end of the stream, and an ended graph
  // takes no further frames, so it has to start again too.
  if (processor_) processor_->Graph_Reinit({});
  return EncoderOpen_(codec, format, encoder_props_, nullptr);
}

// ---- units ----

bool MediaDestAV::MuxStream::PassKeyFrame(const std::shared_ptr<const IMediaUnit>& unit) {
  // Only video packets can be held back; audio, raw frames and a null unit pass and open the gate
  // as well. For packets P P I P the answers are false, false, true, true. Once open, the gate
  // stays open until Init runs again, even across segments.
  if (!key_seen_ && unit && unit->ObjectTypeGet() == NvObjectType::PacketVideo &&
      !IsKeyPacket(unit->TimeGet(), false))
    return false;
  key_seen_ = true;
  return true;
}

// Outside an ended stream each unit is accepted, and a new segment is merely logged. After the
// end, a unit of the old segment is refused and a unit of a new one revives the stream. A unit
// without a time is compared as a default NvTime.
std::error_code MediaDestAV::MuxStream::SegmentCheck_(const std::shared_ptr<const IMediaUnit>& unit) {
  const NvTime time = unit->TimeGet() ? *unit->TimeGet() : NvTime{};
  const bool fresh = IsNewSegment(&time, &last_times_);
  if (!eos_ && fresh && LogFit(6))
    Log(6, __LINE__, kPrepare, "NEW SEGMENT (Seg:%s->s):%s", SegmentTextOf(last_times_), ObjectDump(unit, false));
  if (eos_) {
    if (!fresh) return Err(NvError::StreamFinished);
    if (LogFit(6))
      Log(6, __LINE__, kPrepare, "RESET END-OF-STREAM (Seg:%s->s):%s", SegmentTextOf(last_times_),
          ObjectDump(unit, false));
    // A failure returns with eos_ still set and last_times_ unchanged, so the next unit of that
    // segment counts as new again and retries the opening.
    if (std::error_code error = EncoderReopen_()) return error;
    eos_ = false;
  }
  // Reached only by accepted units; a refused late unit must not shift what the next one is
  // compared with.
  last_times_ = time;
  return {};
}

nvbase::NvResult<MediaDestAV::Packets> MediaDestAV::MuxStream::PreparePackets(
    const std::shared_ptr<const IMediaUnit>& unit, std::optional<int64_t> offset, AVRational streamBase) {
  // The end arrives as a null unit or as an end-of-stream unit, and both take the same way: mark
  // the end, drain the conversion, flush the encoder.
  if (!unit || IsEndOfStream(unit, false)) {
    if (LogFit(6))
      Log(6, __LINE__, kPrepare, "SET END-OF-STREAM (Seg:%s):%s", SegmentTextOf(last_times_), ObjectDump(unit, false));
    eos_ = true;
    // Without a processor the only frame is the null one, which has no time, so the fallback base
    // has no effect.
    auto packets = EncodeFrames_(DrainedFrames_(), processor_ ? processor_->OutputTimeBase_Get(0) : kHundredNs,
                                 offset, streamBase);
    // Leftover packets are returned as a success, and the caller sees the end through Eos(). With
    // nothing left the answer is StreamFinished; that covers pass-through streams too, where
    // EncodeFrames_ fails for lack of an encoder.
    if (packets && !packets.Value().empty()) return packets;
    return Err(NvError::StreamFinished);
  }
  if (std::error_code error = SegmentCheck_(unit)) return error;
  // Decided by the unit itself: a packet is passed through without touching the processor or the
  // encoder.
  if (const auto packet = QueryConstPtr<IMediaPacket>(unit)) {
    auto unwrapped = av_lib::packet::Unwrap(packet, kHundredNs);
    if (!unwrapped || !unwrapped.Value().packet) return av::GenericError(EINVAL);
    Packets packets;
    packets.push_back(std::move(unwrapped.Value().packet));
    CorrectPacketTimes_(packets.back().get(), streamBase, offset);
    return packets;
  }
  return FramePackets_(unit, offset, streamBase);
}

// The frames the conversion still holds (the samples short of a whole encoder frame), then the
// null frame that flushes the encoder.
std::vector<av_lib::AVFramePtr> MediaDestAV::MuxStream::DrainedFrames_() {
  std::vector<av_lib::AVFramePtr> frames;
  if (processor_ && encoder_) {
    // Encoders with a fixed frame size, such as AAC with 1024 samples, need the graph to cut to
    // that size; 0 is passed for all others.
    const int samples = av::FixedFrameSize(encoder_->codec) ? encoder_->frame_size : 0;
    // If draining fails, the encoder still gets its null frame, so packets it holds are not lost.
    if (auto rest = processor_->Frame_Process(nullptr, samples)) frames = std::move(rest).Value();
  }
  frames.emplace_back();
  return frames;
}

nvbase::NvResult<MediaDestAV::Packets> MediaDestAV::MuxStream::FramePackets_(
    const std::shared_ptr<const IMediaUnit>& unit, std::optional<int64_t> offset, AVRational streamBase) {
  const auto frameUnit = QueryConstPtr<IMediaFrame>(unit);
  if (!frameUnit || !encoder_) return av::GenericError(EINVAL);
  auto unwrapped = av_lib::frame::Unwrap(frameUnit);
  if (!unwrapped || !unwrapped.Value().frame) return av::GenericError(EINVAL);
  av_lib::AVFramePtr frame = std::move(unwrapped.Value().frame);
  std::vector<av_lib::AVFramePtr> frames;
  AVRational base = unwrapped.Value().time_base;
  if (processor_) {
    // The graph reads times in its own input base. For example pts 3 in 1/30 becomes 1000000 in
    // 1/10000000, both 0.1 s. A missing pts must not be scaled, as it is a marker and not a
    // number.
    if (frame->pts != AV_NOPTS_VALUE) frame->pts = av_rescale_q(frame->pts, base, processor_->InputTimeBase_Get(0));
    const int samples = av::FixedFrameSize(encoder_->codec) ? encoder_->frame_size : 0;
    auto processed = processor_->Frame_Process(frame.get(), samples);
    if (!processed) return processed.Error();
    frames = std::move(processed).Value();
    // Frames leaving the graph count in its output base, which can differ from the unit's;
    // EncodeFrames_ needs the one that matches the frames it gets.
    base = processor_->OutputTimeBase_Get(0);
  } else {
    frames.push_back(std::move(frame));
  }
  // The conversion may hold samples back and give no frame; the result is then an empty list,
  // which is a success.
  auto packets = EncodeFrames_(std::move(frames), base, offset, streamBase);
  if (!packets) return av::OrUnexpected(packets.Error());
  return packets;
}

// One receive follows each send; a null frame (the flush) stays first until the encoder has given
// everything.
nvbase::NvResult<MediaDestAV::Packets> MediaDestAV::MuxStream::EncodeFrames_(std::vector<av_lib::AVFramePtr> frames,
                                                                             AVRational framesBase,
                                                                             std::optional<int64_t> offset,
                                                                             AVRational streamBase) {
  if (!encoder_) return Err(NvError::InBlankState);
  Packets packets;
  size_t next = 0;
  // A frame leaves its place either when the encoder asks for more input or when a packet came
  // out, so each real frame is sent, and its pts rescaled, once. The null frame advances only on
  // EAGAIN: the loop keeps receiving until the encoder reports its end, which leaves through the
  // error branch below.
  while (next < frames.size()) {
    AVFrame* frame = frames[next].get();
    if (frame && frame->pts != AV_NOPTS_VALUE) frame->pts = av_rescale_q(frame->pts, framesBase, encoder_->time_base);
    // A refused frame shows at the receive.
    avcodec_send_frame(encoder_.get(), frame);
    av_lib::AVPacketPtr packet(av_packet_alloc());
    const int received = avcodec_receive_packet(encoder_.get(), packet.get());
    if (received == AVERROR(EAGAIN)) {
      frames[next++].reset();
      continue;
    }
    if (received < 0) {
      // The end of a flush, AVERROR_EOF, lands here too. Packets already collected win over the
      // code; with none, the code is returned, and PreparePackets turns it into StreamFinished
      // when flushing.
      if (packets.empty()) return av_lib::AVErrorCode(received);
      return packets;
    }
    // Has to come before the rescaling, because the duration is computed in the encoder's time
    // base and is then converted together with pts and dts.
    PacketDurationSet_(packet.get());
    av_packet_rescale_ts(packet.get(), encoder_->time_base, kHundredNs);
    CorrectPacketTimes_(packet.get(), streamBase, offset);
    packets.push_back(std::move(packet));
    if (frame) frames[next++].reset();
  }
  return packets;
}

// A video encoder that gives no durations: one frame period, so that the last picture keeps its
// time in the file.
void MediaDestAV::MuxStream::PacketDurationSet_(AVPacket* packet) const {
  if (packet->duration > 0 || encoder_->codec_type != AVMEDIA_TYPE_VIDEO) return;
  const AVRational rate = encoder_->framerate;
  // The inverse of the rate is one frame's length: 25/1 gives 1/25 s, which is 3600 ticks in a
  // 1/90000 base. With an unknown rate the duration stays unset.
  if (rate.num > 0 && rate.den > 0) packet->duration = av_rescale_q(1, av_inv_q(rate), encoder_->time_base);
}

// Expects times in 100 ns ticks and leaves them in the stream's base. The output's offset comes
// first, then the corrector, then the conversion; the corrector is shared, so it must see times in
// one common base.
void MediaDestAV::MuxStream::CorrectPacketTimes_(AVPacket* packet, AVRational streamBase,
                                                 std::optional<int64_t> offset) {
  if (offset && *offset != 0) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += *offset;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += *offset;
  }
  if (pts_corrector_) {
    if (packet->dts != AV_NOPTS_VALUE) {
      // The dts leads, since it rises in coding order while pts jumps back and forth with
      // B-frames. The pts moves by the same amount, which keeps their distance: with dts 400000,
      // pts 1200000 and an applied shift of 1000000 they become 1400000 and 2200000, still 800000
      // apart.
      const auto [corrected, applied] = pts_corrector_->Correct(stream_key_.value_or(0), packet->dts,
                                                                sync_group_.value_or(0));
      packet->dts = corrected;
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += applied;
    } else if (packet->pts != AV_NOPTS_VALUE) {
      // Without a dts the pts is the only time there is to correct; a packet with neither skips
      // the corrector.
      packet->pts = pts_corrector_->Correct(stream_key_.value_or(0), packet->pts, sync_group_.value_or(0)).first;
    }
  }
  // Converts the duration as well. In a 1/90000 stream base, 10000000 ticks become 90000.
  av_packet_rescale_ts(packet, kHundredNs, streamBase);
}

}  // namespace nvkit::impl::handlers
