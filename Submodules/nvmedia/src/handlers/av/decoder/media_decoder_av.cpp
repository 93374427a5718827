/*
 * Decodes the packets of one stream into frames or subtitle units. MediaPut opens or re-opens the
 * decoder when the format or the segment changes and then sends the packet. MediaGet serves ready_
 * first and otherwise pulls one frame straight from the decoder, so frames are mostly decoded on
 * demand. output_template_ is the unit from which the next output is built, and the pair
 * eos_input_ and eos_output_ tells how far the end of the stream has come. The public stream calls
 * take mutex_, and the private steps below them rely on it being held.
 */
#include "src/handlers/av/decoder/media_decoder_av.h"

#include <cerrno>
#include <sstream>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/handlers/av/handler_av_common.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "handlers/av/decoder";
constexpr const char* kInit = "nvkit::impl::handlers::MediaDecoderAV::Init";
constexpr const char* kPut = "nvkit::impl::handlers::MediaDecoderAV::MediaPut";
constexpr const char* kGetReady = "nvkit::impl::handlers::MediaDecoderAV::DecoderGetReady_";
constexpr const char* kDecoderInit = "nvkit::impl::handlers::MediaDecoderAV::DecoderInit_";
constexpr const char* kSubtitles = "nvkit::impl::handlers::MediaDecoderAV::DecodeSubtitles_";
constexpr const char* kUpdateHw = "nvkit::impl::handlers::MediaDecoderAV::DecoderUpdateFormatHW_";
constexpr const char* kInitReason = "MediaDecoderAV::Init";
constexpr int64_t kDefaultMaxBuffers = 3;

using av::Flagged;
using av::JsonText;
using av::LogFit;
using av::OrUnexpected;

constexpr av::SourceLog Log{kSource};


// Both parts must be non-zero: 1/90000 passes, while 0/1 or 1/0 sends the caller on to its next
// choice.
bool IsValidBase(const std::optional<nvutils::Rational>& base) { return base && base->num != 0 && base->den != 0; }

// The unit's time base when its record has a valid one, else its stream's, else the framework's
// 100-ns base (the base of times that carry none).
AVRational DecoderTimeBase(const IMediaUnit& unit) {
  const NvTime* time = unit.TimeGet();
  if (time && IsValidBase(time->base)) return {time->base->num, time->base->den};
  const NvStreamInfo* info = unit.StreamInfoGet();
  if (info && IsValidBase(info->base)) return {info->base->num, info->base->den};
  return NvRational::OrTimeBase(std::nullopt);
}

// The decoded output's format: the open decoder's, at the input's frame rate, without codec parts.
NvFormat OutputFormat(const AVCodecContext* context, const NvFormat& input) {
  // The rate stays empty unless both parts are positive, so an input rate of 0/1 is not passed on
  // as a real one.
  std::optional<AVRational> rate;
  const NvVideoFormat* video = input.VideoConst();
  if (video && video->frame_rate && video->frame_rate->num > 0 && video->frame_rate->den > 0)
    rate = AVRational{video->frame_rate->num, video->frame_rate->den};
  NvFormat format = av_lib::FormatFromCodecContext(context, rate);
  // The output holds decoded data, so the codec description of the compressed input must not
  // travel with it.
  if (format.video) format.video->codec.reset();
  if (format.audio) format.audio->codec.reset();
  return format;
}

// The time base the decoder was opened with for its packets. The context's `time_base` is no
// good here: decoders rewrite it from the stream (MPEG-4 puts its clock rate there).
AVRational PacketTimeBase(const AVCodecContext* context) { return context->pkt_timebase; }

}  // namespace

MediaDecoderAV::MediaDecoderAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                               std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)) {}

// The teardown is called from this destructor, while the decoder, the queue and the mutex of this
// class still exist.
MediaDecoderAV::~MediaDecoderAV() { CloseForTeardown(); }

std::string MediaDecoderAV::LogName() const { return av::HandlerLogName(*this); }

// ---- opening ----

nvbase::NvResult<StreamUnits> MediaDecoderAV::Init(IContainerScheme::Source, const std::shared_ptr<INode>& initProps,
                                                   const StreamUnits& streams) {
  const std::shared_ptr<INode> props = PropsGet({});
  if (initProps) NodeMergeInto(initProps, props, true);
  std::lock_guard lock(mutex_);
  // The first function tries to open the decoder for an input with the settings of its media type,
  // the second only logs the outcome. Both run under mutex_, which DecoderInit_ needs because it
  // replaces the decoder state.
  auto taken = av::TakeFirstStream(
      streams,
      [&](const std::shared_ptr<const IMediaUnit>& input) {
        return DecoderInit_(input, av::SettingsForMediaType(props, input.get()));
      },
      [&](const std::shared_ptr<const IMediaUnit>& input, const std::error_code& error) {
        if (error && LogFit(2))
          Log(2, __LINE__, kInit, "DecoderInit(%s) FAILED err=%s (input:%s)", JsonText(initProps), ErrorText(error),
              ObjectDump(input, false));
        else if (!error && LogFit(6))
          Log(6, __LINE__, kInit, "DecoderInit(%s) OK (input:%s)", JsonText(initProps), ObjectDump(input, false));
      });
  if (taken.HasValue()) HandlerStateSet(State::Ready, kInitReason);
  return taken;
}

std::error_code MediaDecoderAV::DecoderInit_(const std::shared_ptr<const IMediaUnit>& unit,
                                             const std::shared_ptr<const INode>& props) {
  // Without a unit this only answers whether a decoder is open.
  if (!unit) return context_ ? std::error_code() : make_error_code(NvError::NotInitialized);
  const NvFormat* format = unit->FormatGet();
  if (!format) return av::GenericError(EINVAL);
  const bool newSegment = IsNewSegment(unit->TimeGet(), &last_input_time_);
  // Same format and same segment: the open decoder goes on, and only the remembered input is
  // replaced. This is the usual path for a packet in mid-stream, so it must stay free of any drain
  // or re-open.
  if (input_ && NvFormat::Compare(input_->FormatGet(), format) == 0 && !newSegment) {
    input_ = unit;
    return context_ ? std::error_code() : make_error_code(NvError::NotInitialized);
  }
  // What the old decoder still holds is moved to ready_ before it is replaced, or those frames
  // would be lost. A new segment also queues an end-of-stream unit that closes the old one. A
  // format change inside a segment queues frames only, since the stream goes on.
  if (context_) {
    if (newSegment && LogFit(6)) {
      std::ostringstream from, to;
      SegmentText(last_input_time_.seg, from);
      if (const NvTime* time = unit->TimeGet()) SegmentText(time->seg, to);
      Log(6, __LINE__, kDecoderInit, "(%s) NEW Seg:%s->%s", LogName(), from.str(), to.str());
    }
    // The old decoder was drained by the end of its stream already.
    if (!eos_input_) DecoderFlush_(newSegment ? DrainEnd::kEndUnit : DrainEnd::kFramesOnly);
  }
  return DecoderOpen_(unit, props);
}

std::error_code MediaDecoderAV::DecoderOpen_(const std::shared_ptr<const IMediaUnit>& unit,
                                             const std::shared_ptr<const INode>& props) {
  const NvFormat& format = *unit->FormatGet();
  const av_lib::AVCodecParamsPtr params = av_lib::CodecParamsFromFormat(format);
  if (!params) return av::GenericError(EINVAL);
  auto opened = av_lib::decoder_context::Open(params.get(), DecoderTimeBase(*unit), props);
  if (!opened) {
    const std::error_code error = OrUnexpected(opened.Error());
    ErrorToStat(StatGet({}), NvKeyPath{NvKey("avdecoder_open")}, error);
    return error;
  }
  av_lib::AVCodecContextPtr context = std::move(opened).Value();
  // The output unit is made before any member changes. If the open or this step fails, context_,
  // input_ and output_template_ stay as they were, and the next packet of the new format tries the
  // open again.
  auto made = ObjectsFactoryGet()->UnitCreateFrom(unit.get(), {}, OutputFormat(context.get(), format), std::nullopt,
                                                  std::nullopt, nullptr, nullptr, {});
  if (!made) return OrUnexpected(made.Error());
  context_ = std::move(context);
  input_ = unit;
  output_template_ = std::move(made).Value();
  // The drain for a new segment leaves this flag set. If it stayed set, a new decoder that yields
  // no frame would answer EndOfFile without ever giving its own end unit.
  eos_output_ = false;
  // A handler its container runs stays running across a re-open.
  if (HandlerStateGet() != State::Running) HandlerStateSet(State::Ready, "");
  return {};
}

// ---- input ----

std::error_code MediaDecoderAV::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                         const std::shared_ptr<INode>& hints) {
  const std::shared_ptr<const IMediaPacket> packet = QueryConstPtr<IMediaPacket>(unit);
  if (unit && !packet) return make_error_code(NvError::InvalidCast);
  std::lock_guard lock(mutex_);
  const std::shared_ptr<INode> props = PropsGet({});
  if (hints) NodePatch(props, hints);
  const int64_t maxBuffers = props->ValueGetConst(NvKey("max_buffers")).value.ToInt64(kDefaultMaxBuffers);
  // The limit is tested before the end of stream is looked at, so a null unit or an end-flagged
  // packet is refused as well while the queue is full. The caller has to put it again after
  // fetching output.
  if (static_cast<int64_t>(ready_.size()) >= maxBuffers) return av_lib::AVErrorCode(AVERROR(EAGAIN));
  // A null unit and a packet flagged as end of stream mean the same.
  if (!packet || Flagged(*packet, NvMediaFlags::kEndOfStream)) return EndOfStreamPut_();
  const bool newSegment = IsNewSegment(packet->TimeGet(), &last_input_time_);
  // After the end, only a packet that starts a new segment is accepted; one of the finished
  // segment gets StreamFinished.
  if (eos_input_ && !newSegment) return make_error_code(NvError::StreamFinished);
  // This runs while eos_input_ still has its old value, because DecoderInit_ reads it to skip
  // draining a decoder that was drained at the end of its stream. Clearing the flags first would
  // drain it a second time.
  if (const std::error_code error = DecoderInit_(packet, std::shared_ptr<const INode>(props))) {
    if (LogFit(2))
      Log(2, __LINE__, kPut, "(%s) DecoderInit(%s) FAILED err=%s (input:%s)", LogName(), JsonText(props),
          ErrorText(error), ObjectDump(packet, false));
    return error;
  }
  // A new segment after the end decodes to its own end.
  if (eos_input_) eos_input_ = eos_output_ = false;
  // The check follows DecoderInit_ on purpose: such a packet can open or re-open the decoder for
  // the format it describes, but it has no data to decode.
  if (Flagged(*packet, NvMediaFlags::kStreamInfo)) {
    if (LogFit(6)) Log(6, __LINE__, kPut, "(%s) NEW STERAM INFO (ignore):%s", LogName(), ObjectDump(packet, false));
    return {};
  }
  auto unwrapped = av_lib::packet::Unwrap(packet, PacketTimeBase(context_.get()));
  if (!unwrapped) return OrUnexpected(unwrapped.Error());
  av_lib::AVPacketPtr raw = std::move(unwrapped.Value().packet);
  if (!raw) return make_error_code(NvError::UnwrapFailed);
  if (LogFit(6))
    Log(6, __LINE__, kPut, "(%s) Deq:%zd IN:%s av_packet pts:%lld dts:%lld", LogName(), ready_.size(),
        ObjectDump(packet, false), static_cast<long long>(raw->pts), static_cast<long long>(raw->dts));
  // Updated only after DecoderInit_, since the drain of an old segment stamps its last frames and
  // its end event with the segment kept here.
  if (const NvTime* time = packet->TimeGet()) last_input_time_ = *time;
  if (IsSubtitleDecoder_()) {
    auto decoded = DecodeSubtitles_(raw.get());
    return decoded.KindGet() == decltype(decoded)::Kind::kError ? OrUnexpected(decoded.Error()) : std::error_code();
  }
  return PacketSend_(packet, raw.get());
}

std::error_code MediaDecoderAV::EndOfStreamPut_() {
  if (LogFit(6))
    Log(6, __LINE__, kPut, "(%s) EOS(eos_input:%d,eos_output:%d)", LogName(), static_cast<int>(eos_input_),
        static_cast<int>(eos_output_));
  // A repeated end of stream does not drain again. Without an open decoder only the flag is set.
  if (context_ && !eos_input_) DecoderFlush_(DrainEnd::kEndUnit);
  eos_input_ = true;
  return {};
}

// Sends the packet; while the decoder answers EAGAIN its frames go to the ready queue first.
std::error_code MediaDecoderAV::PacketSend_(const std::shared_ptr<const IMediaPacket>& packet, AVPacket* raw) {
  int result = avcodec_send_packet(context_.get(), raw);
  // FFmpeg refuses a packet with EAGAIN until output has been received, so each pass moves one
  // frame to ready_ and sends the same packet again. If no frame comes, the loop stops and EAGAIN
  // goes to the caller as the error. The queue can pass its limit here: with a limit of 3, two
  // waiting frames and two passes make 4, and the next put is refused until two have been fetched.
  while (result == AVERROR(EAGAIN)) {
    Log(3, __LINE__, kPut, "(%s) avcodec_send_packet()=AVERROR(EAGAIN)", LogName());
    UnitResult got = DecoderGetReady_();
    if (!got || !got.Value()) break;
    ready_.push_back(std::move(got).Value());
    result = avcodec_send_packet(context_.get(), raw);
  }
  if (result >= 0) return {};
  const std::error_code error = av_lib::AVErrorCode(result);
  ErrorToStat(StatGet({}), NvKeyPath{NvKey("avcodec_send_packet")}, error);
  if (LogFit(2))
    Log(2, __LINE__, kPut, "(%s) avcodec_send_packet()=%s(%d) %s", LogName(), error.message(), result,
        ObjectDump(packet, false));
  return error;
}

// ---- output ----

MediaDecoderAV::UnitResult MediaDecoderAV::MediaGet(std::optional<uint64_t>, const std::shared_ptr<INode>&) {
  std::lock_guard lock(mutex_);
  // Queued units are older than anything still in the decoder, so they go first to keep the output
  // in order.
  if (!ready_.empty()) {
    // The end flag stays as the drain left it, so that the end unit is handed out once.
    output_template_ = std::move(ready_.front());
    ready_.pop_front();
    return output_template_;
  }
  // Subtitles are decoded as they are put, so there is nothing to pull from the decoder. Once the
  // queue is empty, either the end is due or the zero code says that nothing waits.
  if (context_ && IsSubtitleDecoder_()) {
    if (eos_input_) return EndStep_();
    return UnitResult(std::error_code());
  }
  return DecoderGetReady_();
}

// Receives one frame. The zero code means no frame for now, EndOfFile means that the end was
// already handed out, and other codes are failures. The argument decides what happens at the
// decoder's end: kFramesOnly stops quietly, otherwise EndStep_ produces the end unit.
MediaDecoderAV::UnitResult MediaDecoderAV::DecoderGetReady_(DrainEnd end) {
  if (eos_input_ && eos_output_) return make_error_code(NvError::EndOfFile);
  if (!context_ || !output_template_) return make_error_code(NvError::NotInitialized);
  av_lib::AVFramePtr frame(av_frame_alloc());
  if (!frame) return av::GenericError(ENOMEM);
  const int result = avcodec_receive_frame(context_.get(), frame.get());
  // Once the input has ended or a frames-only drain runs, no further packet will help, so any
  // receive error counts as the end. EAGAIN is then no longer a request for more input, and the
  // drain loops cannot get stuck on a failing decoder.
  const bool draining = eos_input_ || end == DrainEnd::kFramesOnly;
  if (result == AVERROR_EOF || (result < 0 && draining)) {
    Log(6, __LINE__, kGetReady, "(%s) avcodec_receive_frame()=%d AVERROR_EOF", LogName(), result);
    if (end == DrainEnd::kFramesOnly) return UnitResult(std::error_code());
    return EndStep_();
  }
  if (result == AVERROR(EAGAIN)) {
    Log(8, __LINE__, kGetReady, "(%s) avcodec_receive_frame()=%d AVERROR(EAGAIN)", LogName(), result);
    return UnitResult(std::error_code());
  }
  if (result < 0) {
    Log(2, __LINE__, kGetReady, "(%s) avcodec_receive_frame()=%d", LogName(), result);
    const std::error_code error = av_lib::AVErrorCode(result);
    ErrorToStat(StatGet({}), NvKeyPath{NvKey("avcodec_receive_frame")}, error);
    return error;
  }
  return FrameOut_(std::move(frame));
}

MediaDecoderAV::UnitResult MediaDecoderAV::FrameOut_(av_lib::AVFramePtr frame) {
  // The hardware format has to be in the template before the wrap, because the new unit is built
  // from that template.
  DecoderUpdateFormatHW_();
  Log(8, __LINE__, kGetReady, "(%s) pts:%lld best_effort_timestamp:%lld", LogName(),
      static_cast<long long>(frame->pts), static_cast<long long>(frame->best_effort_timestamp));
  eos_output_ = false;
  auto wrapped = av_lib::frame::Wrap(std::move(frame), output_template_.get(), PacketTimeBase(context_.get()),
                                     last_input_time_.seg);
  if (!wrapped) return OrUnexpected(wrapped.Error());
  // The finished frame becomes the template of the next one, and also what OutputStreamsGet
  // reports.
  output_template_ = std::move(wrapped).Value();
  if (LogFit(6)) Log(6, __LINE__, kGetReady, "(%s) OUT:%s", LogName(), ObjectDump(output_template_, false));
  return output_template_;
}

// The end of the output: kEOFReached with the segment, and the end-of-stream unit, once.
MediaDecoderAV::UnitResult MediaDecoderAV::EndStep_() {
  // The old value is read before the flag is set, so the first call sends the event and returns
  // the end unit, and a later one gets EndOfFile. That error is also what ends the second loop of
  // DecoderFlush_ after the end unit has been queued.
  const bool already = eos_output_;
  eos_output_ = true;
  if (already) return make_error_code(NvError::EndOfFile);
  NotifyEvent(MediaEvent::kEOFReached, SegmentToNode(last_input_time_.seg, NodeFactoryCreate(1, "segment")));
  return UnitAsEndOfStream(output_template_);
}

// Empties the decoder into ready_ and returns the queue's size, not the number of frames added.
// Example: with one unit queued, one frame ready and two more released by the drain, kEndUnit
// leaves 1 + 1 + 2 + 1 = 5 units, the last being the end unit, while kFramesOnly leaves 4.
// Subtitle decoders return 0 at once, as their output is queued while packets are put.
size_t MediaDecoderAV::DecoderFlush_(DrainEnd end) {
  if (IsSubtitleDecoder_()) return 0;
  // The frames the decoder has ready come out first: frames are taken lazily, so it may still hold
  // a packet, and FFmpeg drops a held packet when the drain request comes.
  for (;;) {
    UnitResult got = DecoderGetReady_(DrainEnd::kFramesOnly);
    if (!got || !got.Value()) break;
    ready_.push_back(std::move(got).Value());
  }
  // A null packet is FFmpeg's drain request: from here on the decoder gives out its delayed frames
  // and then AVERROR_EOF. It takes no more packets afterwards, which is why DecoderInit_ opens a
  // new one.
  avcodec_send_packet(context_.get(), nullptr);
  for (;;) {
    UnitResult got = DecoderGetReady_(end);
    if (!got || !got.Value()) break;
    ready_.push_back(std::move(got).Value());
  }
  return ready_.size();
}

nvbase::NvResult<size_t> MediaDecoderAV::DecodeSubtitles_(const AVPacket* packet) {
  if (!IsSubtitleDecoder_()) return make_error_code(NvError::WrongMediatype);
  AVSubtitle subtitle{};
  int got = 0;
  const int result = avcodec_decode_subtitle2(context_.get(), &subtitle, &got, const_cast<AVPacket*>(packet));
  if (result < 0) {
    const std::error_code error = av_lib::AVErrorCode(result);
    ErrorToStat(StatGet({}), NvKeyPath{NvKey("avcodec_decode_subtitle2")}, error);
    if (LogFit(2)) Log(2, __LINE__, kSubtitles, "(%s) avcodec_decode_subtitle2()=%s(%d)", LogName(), error.message(), result);
    return error;
  }
  if (!got) return ready_.size();
  std::error_code failure;
  // A subtitle without rectangles queues no unit. For the others the time is converted first:
  // 2000000 microseconds become 2000 in a 1/1000 time base.
  if (subtitle.num_rects > 0) {
    // FFmpeg gives the subtitle's time in microseconds: back into the stream's time base.
    if (subtitle.pts != AV_NOPTS_VALUE) subtitle.pts = av_rescale_q(subtitle.pts, AV_TIME_BASE_Q, PacketTimeBase(context_.get()));
    auto wrapped = av_lib::subtitle::Wrap(subtitle, output_template_.get(), PacketTimeBase(context_.get()),
                                          {context_->width, context_->height}, last_input_time_.seg);
    if (wrapped)
      ready_.push_back(std::move(wrapped).Value());
    else
      failure = OrUnexpected(wrapped.Error());
  }
  // The rectangles belong to this function, so they are freed whether or not the wrap succeeded.
  // The failure is kept in a variable until then, because an early return would leak them.
  avsubtitle_free(&subtitle);
  if (failure) return failure;
  return ready_.size();
}

bool MediaDecoderAV::DecoderUpdateFormatHW_() {
  const NvFormat* current = output_template_ ? output_template_->FormatGet() : nullptr;
  // The update needs both a template with a hardware format and a decoder that has a frames
  // context. Software decoding leaves here with false and keeps its template, which is no error.
  if (!current || !current->VideoConst() || !current->VideoConst()->hw || !context_->hw_frames_ctx) return false;
  NvFormat format = *current;
  if (!av_lib::VideoFormatSetHwFrames(format.Video(), context_->hw_frames_ctx, context_->hw_device_ctx)) return false;
  if (LogFit(6)) Log(6, __LINE__, kUpdateHw, "(%s) Update HW format:%s", LogName(), NvVideoFormat::ToString(format.Video()));
  // The template is held as a whole unit, so a changed format means building a new one from it. If
  // that fails, the old template stays in use.
  auto made = ObjectsFactoryGet()->UnitCreateFrom(output_template_.get(), {}, format, std::nullopt, std::nullopt,
                                                  nullptr, nullptr, {});
  if (!made) return false;
  output_template_ = std::move(made).Value();
  return true;
}

// False while no decoder is open, so callers may ask before the first open.
bool MediaDecoderAV::IsSubtitleDecoder_() const {
  return context_ && context_->codec && context_->codec->type == AVMEDIA_TYPE_SUBTITLE;
}

// ---- streams and closing ----

StreamUnits MediaDecoderAV::InputStreamsGet(const std::vector<uint64_t>& selection) const {
  std::lock_guard lock(mutex_);
  return av::OneStreamList(input_, selection);
}

std::shared_ptr<const IMediaUnit> MediaDecoderAV::InputStreamGet(uint64_t streamUid) const {
  std::lock_guard lock(mutex_);
  return av::OneStreamByUid(input_, streamUid);
}

StreamUnits MediaDecoderAV::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  std::lock_guard lock(mutex_);
  return av::OneStreamList(output_template_, selection);
}

std::shared_ptr<const IMediaUnit> MediaDecoderAV::OutputStreamGet(uint64_t streamUid) const {
  std::lock_guard lock(mutex_);
  return av::OneStreamByUid(output_template_, streamUid);
}

int64_t MediaDecoderAV::Close() {
  {
    // The lock covers only the reset and is released before the base's Close. Both end flags and
    // the last input time are cleared too, so that a later Init does not take its first packet for
    // a continuation of the closed stream.
    std::lock_guard lock(mutex_);
    context_.reset();
    input_.reset();
    output_template_.reset();
    ready_.clear();
    eos_input_ = eos_output_ = false;
    last_input_time_ = NvTime{};
  }
  return MediaHandlerBase::Close();
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaDecoderAV(const IMediaHandler::Specs& specs,
                                                                      const std::shared_ptr<const INode>& config,
                                                                      std::string_view name,
                                                                      std::shared_ptr<const IData> events,
                                                                      std::shared_ptr<INode> stat) {
  return av::CreateHandler<MediaDecoderAV>(specs, config, name, std::move(events), std::move(stat));
}

}  // namespace nvkit::impl::handlers
