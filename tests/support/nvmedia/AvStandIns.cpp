#include "AvStandIns.h"

#include <chrono>
#include <cstdio>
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

using UnitResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;

bool Flagged(const IMediaObject& unit, NvMediaFlags flag) {
  return (static_cast<int32_t>(unit.FlagsGet()) & static_cast<int32_t>(flag)) != 0;
}

// The unit marking the end of the stream of `stream`: an empty packet (a plain unit would read as
// stream information, and the decoder takes packets only).
std::shared_ptr<const IMediaUnit> EndOfStreamUnit(const IMediaUnit& stream) {
  auto packet = ObjectsFactoryGet()->PacketCreate(&stream, NvTime{}, 0, nullptr, {}, {}, {});
  if (!packet) return {};
  return packet.Value()->Clone({}, nullptr, NvMediaFlags::kEndOfStream);
}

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
    {"name":"dec","handler_type":"DECODER","wrappers":[{"wrapper_type":"multistream"}],"links":[{"link_source":"in"}]},
    {"name":"out","handler_type":"OUTPUT","links":[{"link_source":"dec"}]}]})";
  for (const auto& [word, value] : {std::pair<std::string, std::string>{"INPUT", kAvFileInputType},
                                    {"DECODER", kAvDecoderType}, {"OUTPUT", output}, {"CLIP", clip}})
    text.replace(text.find(word), word.size(), value);
  return text;
}

}  // namespace nvkit::testing
