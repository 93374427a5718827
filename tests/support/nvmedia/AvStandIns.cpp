#include "AvStandIns.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "nvkit/media/ObjectsFactory.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/factory/MediaHandlersFactory.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace nvkit::testing {

namespace {

using av_lib::AVCodecContextPtr;
using UnitResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;

bool Flagged(const IMediaObject& unit, NvMediaFlags flag) {
  return (static_cast<int32_t>(unit.FlagsGet()) & static_cast<int32_t>(flag)) != 0;
}

// The unit marking the end of the stream of `stream`: an empty frame (a plain unit would read as
// stream information).
std::shared_ptr<const IMediaUnit> EndOfStreamUnit(const IMediaUnit& stream) {
  auto frame = ObjectsFactoryGet()->FrameCreate(&stream, NvTime{}, nullptr, {}, {}, {});
  if (!frame) return {};
  return frame.Value()->Clone({}, nullptr, NvMediaFlags::kEndOfStream);
}

int64_t TimeoutMs(const std::shared_ptr<INode>& hints) {
  return hints ? hints->ValueGetConst(NvKey("timeout_msec")).value.ToInt64(0) : 0;
}

// A queue of units one side fills and another empties, waiting up to a timeout.
class UnitQueue {
 public:
  void Push(std::shared_ptr<const IMediaUnit> unit) {
    {
      std::lock_guard lock(mutex_);
      units_.push_back(std::move(unit));
    }
    changed_.notify_all();
  }
  UnitResult Pop(int64_t timeoutMs) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closed_ || !units_.empty(); });
    if (closed_) return make_error_code(NvError::Closed);
    if (units_.empty()) return {};
    std::shared_ptr<const IMediaUnit> unit = std::move(units_.front());
    units_.pop_front();
    return unit;
  }
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      units_.clear();
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<const IMediaUnit>> units_;
  bool closed_ = false;
};

// ---- file input ----

class AvFileInput final : public impl::handlers::MediaHandlerBase<AvFileInput> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  ~AvFileInput() override { CloseForTeardown(); }

  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>&,
                                     const StreamUnits&) override {
    const auto* url = std::get_if<std::string>(&source);
    if (!url) return make_error_code(NvError::OpenUrlMissed);
    AVFormatContext* raw = nullptr;
    if (const int res = avformat_open_input(&raw, url->c_str(), nullptr, nullptr); res < 0)
      return av_lib::AVErrorCode(res);
    std::lock_guard lock(mutex_);
    input_.reset(raw);
    if (const int res = avformat_find_stream_info(raw, nullptr); res < 0) return av_lib::AVErrorCode(res);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      AVStream* stream = raw->streams[i];
      const NvFormat format = av_lib::FormatFromParams(stream->codecpar, av_lib::StreamFrameRate(stream), stream);
      auto unit = ObjectsFactoryGet()->UnitCreate({NextUid(), {}, UidGet()}, format,
                                                  av_lib::StreamInfoFromStream(stream), {}, {}, nullptr);
      if (!unit) return unit.ErrorPass<StreamUnits>();
      streams_.push_back(std::move(unit).Value());
    }
    HandlerStateSet(State::Running, "AvFileInput::Init");
    return streams_;
  }
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return {}; }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>&, const std::shared_ptr<INode>&) override {
    return make_error_code(NvError::NotSupported);
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override {
    std::lock_guard lock(mutex_);
    return streams_;
  }
  // The next packet of any stream; at the end one end-of-stream unit per stream, then EndOfFile.
  UnitResult MediaGet(std::optional<uint64_t>, const std::shared_ptr<INode>&) override {
    std::lock_guard lock(mutex_);
    if (!input_) return make_error_code(NvError::Closed);
    if (ended_ < streams_.size() && finished_) return EndOfStreamUnit(*streams_[ended_++]);
    if (finished_) return make_error_code(NvError::EndOfFile);
    av_lib::AVPacketPtr packet(av_packet_alloc());
    const int res = av_read_frame(input_.get(), packet.get());
    if (res == AVERROR_EOF) {
      finished_ = true;
      if (streams_.empty()) return make_error_code(NvError::EndOfFile);
      return EndOfStreamUnit(*streams_[ended_++]);
    }
    if (res < 0) return av_lib::AVErrorCode(res);
    const auto index = static_cast<size_t>(packet->stream_index);
    const AVRational base = input_->streams[index]->time_base;
    auto wrapped = av_lib::packet::Wrap(std::move(packet), streams_[index].get(), base);
    if (!wrapped) return wrapped.ErrorPass<std::shared_ptr<const IMediaUnit>>();
    return std::shared_ptr<const IMediaUnit>(std::move(wrapped).Value());
  }
  int64_t Close() override {
    {
      std::lock_guard lock(mutex_);
      input_.reset();
    }
    return MediaHandlerBase::Close();
  }

 private:
  mutable std::mutex mutex_;
  av_lib::AVFormatInputPtr input_;
  StreamUnits streams_;
  bool finished_ = false;
  size_t ended_ = 0;
};

// ---- decoder ----

class AvDecoder final : public impl::handlers::MediaHandlerBase<AvDecoder> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  ~AvDecoder() override { CloseForTeardown(); }

  // Init props: "threads", the decoders' thread count (1 by default, 0 one a processor).
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override {
    std::lock_guard lock(mutex_);
    if (initProps) threads_ = static_cast<int>(initProps->ValueGetConst(NvKey("threads")).value.ToInt64(1));
    for (const auto& input : streams) {
      if (!input || !input->FormatGet()) continue;
      if (const std::error_code error = Open(*input)) return error;
      inputs_.push_back(input);
    }
    HandlerStateSet(State::Running, "AvDecoder::Init");
    return OutputsLocked();
  }
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override {
    std::lock_guard lock(mutex_);
    return inputs_;
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override {
    std::lock_guard lock(mutex_);
    return OutputsLocked();
  }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    if (!unit) return {};
    std::lock_guard lock(mutex_);
    auto found = decoders_.find(unit->UidsGet().stm_uid.value_or(0));
    if (found == decoders_.end()) return make_error_code(NvError::WrongStreamUid);
    Stream& stream = found->second;
    if (Flagged(*unit, NvMediaFlags::kEndOfStream)) {
      avcodec_send_packet(stream.context.get(), nullptr);
      FramesTake(stream);
      queue_.Push(EndOfStreamUnit(*stream.output));
      return {};
    }
    if (Flagged(*unit, NvMediaFlags::kStreamInfo)) return {};
    const auto packet = std::dynamic_pointer_cast<const IMediaPacket>(unit);
    if (!packet) return make_error_code(NvError::WrongMediatype);
    auto unwrapped = av_lib::packet::Unwrap(packet);
    if (!unwrapped) return unwrapped.Error();
    if (!unwrapped.Value().packet) return make_error_code(NvError::UnwrapFailed);
    if (const int res = avcodec_send_packet(stream.context.get(), unwrapped.Value().packet.get()); res < 0)
      return av_lib::AVErrorCode(res);
    FramesTake(stream);
    return {};
  }
  UnitResult MediaGet(std::optional<uint64_t>, const std::shared_ptr<INode>& hints) override {
    return queue_.Pop(TimeoutMs(hints));
  }
  int64_t Close() override {
    queue_.Close();
    {
      std::lock_guard lock(mutex_);
      decoders_.clear();
    }
    return MediaHandlerBase::Close();
  }

 private:
  struct Stream {
    AVCodecContextPtr context;
    std::shared_ptr<const IMediaUnit> output;
    AVRational base{};
  };

  // A decoder opened from the parameters made back from the stream's format.
  std::error_code Open(const IMediaUnit& input) {
    const av_lib::AVCodecParamsPtr params = av_lib::CodecParamsFromFormat(*input.FormatGet());
    if (!params) return make_error_code(NvError::CodecNotFound);
    const AVCodec* codec = avcodec_find_decoder(params->codec_id);
    if (!codec) return make_error_code(NvError::DecoderNotFound);
    Stream stream;
    stream.context.reset(avcodec_alloc_context3(codec));
    if (int res = avcodec_parameters_to_context(stream.context.get(), params.get()); res < 0)
      return av_lib::AVErrorCode(res);
    const NvStreamInfo* info = input.StreamInfoGet();
    stream.base = NvRational::OrTimeBase(info ? info->base : std::nullopt);
    stream.context->pkt_timebase = stream.base;
    stream.context->thread_count = threads_;
    if (int res = avcodec_open2(stream.context.get(), codec, nullptr); res < 0) return av_lib::AVErrorCode(res);
    const NvVideoFormat* video = input.FormatGet()->VideoConst();
    std::optional<AVRational> rate;
    if (video && video->frame_rate) rate = AVRational{video->frame_rate->num, video->frame_rate->den};
    const NvFormat format = av_lib::FormatFromCodecContext(stream.context.get(), rate);
    auto output = ObjectsFactoryGet()->UnitCreate({NextUid(), {}, UidGet()}, format,
                                                  info ? std::optional<NvStreamInfo>(*info) : std::nullopt, {}, {},
                                                  nullptr);
    if (!output) return output.Error();
    stream.output = std::move(output).Value();
    decoders_.emplace(input.UidsGet().stm_uid.value_or(0), std::move(stream));
    return {};
  }
  // Every frame the decoder has ready, wrapped, into the queue.
  void FramesTake(Stream& stream) {
    for (;;) {
      av_lib::AVFramePtr frame(av_frame_alloc());
      if (avcodec_receive_frame(stream.context.get(), frame.get()) < 0) return;
      frame->pts = frame->best_effort_timestamp;
      auto wrapped = av_lib::frame::Wrap(std::move(frame), stream.output.get(), stream.base);
      if (wrapped) queue_.Push(std::move(wrapped).Value());
    }
  }
  StreamUnits OutputsLocked() const {
    StreamUnits outputs;
    for (const auto& input : inputs_) {
      auto found = decoders_.find(input->UidsGet().stm_uid.value_or(0));
      if (found != decoders_.end()) outputs.push_back(found->second.output);
    }
    return outputs;
  }

  mutable std::mutex mutex_;
  StreamUnits inputs_;
  std::map<uint64_t, Stream> decoders_;  // input stream uid -> its decoder
  UnitQueue queue_;
  int threads_ = 1;
};

template <class H>
IMediaHandler::Specs SpecsOf(HandlerCategory category, const char* type, const char* description) {
  IMediaHandler::Specs specs;
  specs.category = category;
  specs.type_name = type;
  specs.description = description;
  specs.creator = [](const IMediaHandler::Specs& s, const std::shared_ptr<const INode>& config, std::string_view name,
                     std::shared_ptr<const IData> events,
                     std::shared_ptr<INode> props) -> nvbase::NvResult<std::shared_ptr<IMediaHandler>> {
    return std::shared_ptr<IMediaHandler>(std::make_shared<H>(s, config, name, std::move(events), std::move(props)));
  };
  return specs;
}

std::string Hex(const uint8_t digest[16]) {
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
  return hex;
}

}  // namespace

void AvStandInsRegister() {
  static const bool registered = [] {
    IMediaHandlersFactory* factory = HandlersFactoryGet();
    factory->HandlerRegister(SpecsOf<AvFileInput>(HandlerCategory::kDemultiplexer, kAvFileInputType, "file input"));
    factory->HandlerRegister(SpecsOf<AvDecoder>(HandlerCategory::kDecoder, kAvDecoderType, "decoder"));
    factory->HandlerRegister(SpecsOf<AvHashOutput>(HandlerCategory::kOutputDevice, kAvHashOutputType, "hashing output"));
    return true;
  }();
  (void)registered;
}

// ---- hashing output ----

AvHashOutput::AvHashOutput(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                           std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> props)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(props)) {}

nvbase::NvResult<StreamUnits> AvHashOutput::Init(IContainerScheme::Source, const std::shared_ptr<INode>& initProps,
                                                 const StreamUnits& streams) {
  std::lock_guard lock(mutex_);
  hash_ = !initProps || initProps->ValueGetConst(NvKey("hash")).value.ToBool(true);
  streams_ = streams;
  for (const auto& stream : streams) {
    const NvStreamInfo* info = stream->StreamInfoGet();
    indexes_[stream->UidsGet().stm_uid.value_or(0)] = info && info->idx ? *info->idx : 0;
  }
  HandlerStateSet(State::Running, "AvHashOutput::Init");
  return StreamUnits{};
}

StreamUnits AvHashOutput::InputStreamsGet(const std::vector<uint64_t>&) const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::error_code AvHashOutput::MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) {
  if (!unit) return {};
  std::unique_lock lock(mutex_);
  if (closed_) {
    ++late_;
    return make_error_code(NvError::NotRunning);
  }
  if (Flagged(*unit, NvMediaFlags::kEndOfStream)) {
    ++ended_;
    lock.unlock();
    changed_.notify_all();
    return {};
  }
  const auto* frame = dynamic_cast<const IMediaFrame*>(unit.get());
  if (!frame || Flagged(*unit, NvMediaFlags::kStreamInfo)) return {};
  ++frames_;
  if (!hash_) return {};
  const uint32_t index = indexes_[unit->UidsGet().stm_uid.value_or(0)];
  lock.unlock();
  std::string line = FrameLine(*frame, index);
  lock.lock();
  lines_.push_back(std::move(line));
  return {};
}

// The frame's time in the output's time base: one tick per picture or per sample.
int64_t AvHashOutput::OutputPts(const IMediaFrame& frame) {
  const NvTime* time = frame.TimeGet();
  if (!time || time->ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  const AVRational from = NvRational::OrTimeBase(time->base);
  const NvFormat* format = frame.FormatGet();
  AVRational to = from;
  if (const NvVideoFormat* video = format ? format->VideoConst() : nullptr)
    to = NvRational::ToAVRational(video->frame_rate, true, from);
  else if (const NvAudioFormat* audio = format ? format->AudioConst() : nullptr)
    to = AVRational{1, audio->sample_rate};
  return av_rescale_q(time->ts, from, to);
}

// Pictures row by row as wide as each plane's pixels, packed samples as they are.
std::string AvHashOutput::FrameLine(const IMediaFrame& frame, uint32_t index) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  uint64_t size = 0;
  const NvFormat* format = frame.FormatGet();
  if (const NvVideoFormat* video = format ? format->VideoConst() : nullptr) {
    const auto pixelFormat = static_cast<AVPixelFormat>(av_lib::VideoFormatPixFmt(video));
    const std::vector<NvPlaneV> planes = frame.VideoPlanesGet();
    for (size_t p = 0; p < planes.size(); ++p) {
      const int bytes = av_image_get_linesize(pixelFormat, video->width, static_cast<int>(p));
      for (int y = 0; y < planes[p].height; ++y)
        av_md5_update(md5, planes[p].data + static_cast<ptrdiff_t>(y) * planes[p].linesize, bytes);
      size += static_cast<uint64_t>(bytes) * planes[p].height;
    }
  } else {
    for (const NvPlaneA& plane : frame.AudioPlanesGet()) {
      av_md5_update(md5, plane.data, plane.size);
      size += plane.size;
    }
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  return std::to_string(index) + "," + std::to_string(OutputPts(frame)) + "," + std::to_string(size) + "," +
         Hex(digest);
}

int64_t AvHashOutput::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  return MediaHandlerBase::Close();
}

std::vector<std::string> AvHashOutput::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

uint64_t AvHashOutput::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

uint64_t AvHashOutput::LateUnits() const {
  std::lock_guard lock(mutex_);
  return late_;
}

bool AvHashOutput::WaitForEnd(int64_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return closed_ || (!streams_.empty() && ended_ >= streams_.size()); }) &&
         !closed_;
}

std::string AvStandInScheme(const std::string& clip, const std::string& output) {
  std::string text = R"({"container_items":[{"name":"in","handler_type":"INPUT","open_url":"CLIP"},
    {"name":"dec","handler_type":"DECODER","links":[{"link_source":"in"}]},
    {"name":"out","handler_type":"OUTPUT","links":[{"link_source":"dec"}]}]})";
  for (const auto& [word, value] : {std::pair<std::string, std::string>{"INPUT", kAvFileInputType},
                                    {"DECODER", kAvDecoderType}, {"OUTPUT", output}, {"CLIP", clip}})
    text.replace(text.find(word), word.size(), value);
  return text;
}

}  // namespace nvkit::testing
