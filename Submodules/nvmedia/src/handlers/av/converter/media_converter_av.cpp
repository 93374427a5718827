/*
 * Converts the frames of one input stream through a single format converter and holds the results
 * until they are fetched. Init picks the input and starts the converter on it, MediaPut converts a
 * frame and appends the output to queue_, and MediaGet hands it out from the front. lock_ guards
 * the queue and the use of the converter in these calls, while the conversion target is read and
 * set without it. A full queue refuses input, so a caller has to fetch frames between puts.
 */
#include "src/handlers/av/converter/media_converter_av.h"

#include <cerrno>
#include <mutex>

#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_wrappers/av_base.h"
#include "src/handlers/av/handler_av_common.h"

extern "C" {
#include <libavutil/error.h>
}

namespace nvkit::impl::handlers {
namespace {

constexpr int64_t kDefaultMaxBuffers = 3;

using av::ChildNode;

// The inputs less the one at the position.
StreamUnits Without(StreamUnits units, size_t position) {
  // The position must be below the size, since erasing at the end is undefined. The list is a
  // by-value copy, so the caller's own stays whole.
  units.erase(units.begin() + static_cast<std::ptrdiff_t>(position));
  return units;
}

}  // namespace

// The converter is made here with an empty format, so the conversion and stream getters have an
// object to call even before Init.
MediaConverterAV::MediaConverterAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                                   std::string_view name, std::shared_ptr<const IData> events,
                                   std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)),
      converter_(impl::FormatConverterAV::Create(NvFormat{}, nullptr, nullptr)) {}

MediaConverterAV::~MediaConverterAV() { CloseForTeardown(); }

std::any MediaConverterAV::Query(uint64_t iid) {
  if (iid != InterfaceId<IFormatConversion>) return MediaHandlerBase::Query(iid);
  // The interface pointer shares ownership with the handler, so holding it keeps the handler
  // alive. It is wrapped as exactly shared_ptr<IFormatConversion>, because std::any gives its
  // content back only under the exact stored type.
  const auto self = std::static_pointer_cast<MediaConverterAV>(weak_from_this().lock());
  return std::shared_ptr<IFormatConversion>(self);
}

std::any MediaConverterAV::QueryConst(uint64_t iid) const {
  if (iid != InterfaceId<const IFormatConversion>) return MediaHandlerBase::QueryConst(iid);
  const auto self = std::static_pointer_cast<const MediaConverterAV>(weak_from_this().lock());
  return std::shared_ptr<const IFormatConversion>(self);
}

nvbase::NvResult<StreamUnits> MediaConverterAV::Init(IContainerScheme::Source, const std::shared_ptr<INode>& initProps,
                                                     const StreamUnits& streams) {
  std::unique_lock lock(lock_);
  const std::shared_ptr<INode> props = PropsGet({});
  if (initProps) NodeMergeInto(initProps, props, true);
  std::error_code failure;
  // With streams {audio, video} and props for video alone, the audio input is skipped, the video
  // input is started and {audio} is returned. An input without settings is no failure: if none has
  // any, the whole list comes back untaken.
  for (size_t i = 0; i < streams.size(); ++i) {
    // The mask keeps bits 8 to 11 of the object type, so 0x312 becomes 0x300, and the name is
    // looked up for that part alone.
    const auto bits = static_cast<NvObjectType>(static_cast<uint32_t>(streams[i]->ObjectTypeGet()) & 0xF00u);
    const std::string name = MediaTypeName(bits, std::string());
    const std::shared_ptr<INode> node = name.empty() ? nullptr : NodeBelow(props, NvKeyPath{NvKey(name)});
    if (!node) continue;
    failure = InputInit_(streams[i], node);
    if (!failure) {
      HandlerStateSet(State::Ready, "MediaConverterAV::Init");
      return Without(streams, i);
    }
    // A failed attempt may leave the converter partly set up, so it is closed before the next
    // input is tried.
    converter_->ConverterClose();
  }
  if (failure) return failure;
  HandlerStateSet(State::Ready, "MediaConverterAV::Init");
  return streams;
}

// The target of the media-type node, then the conversion for the input. A target the converter
// refuses is this input's failure.
std::error_code MediaConverterAV::InputInit_(const std::shared_ptr<const IMediaUnit>& input,
                                             const std::shared_ptr<INode>& node) {
  const NvFormat target =
      NvFormat::FromNodes({ChildNode(node, "video_format"), ChildNode(node, "audio_format")}, nullptr, true);
  if (auto set = converter_->ConversionSet(target, node); !set.HasValue() && set.Error()) return set.Error();
  // A decoder publishes a description unit of its output stream, not a frame.
  const auto frame = UnitAsFrame(input);
  if (!frame) return make_error_code(NvError::WrongMediatype);
  auto made = converter_->ConverterInit(frame);
  if (!made.HasValue()) return av::OrUnexpected(made.Error());
  return {};
}

int64_t MediaConverterAV::Close() {
  {
    // The inner block drops the lock before the state change and the base's Close, which run
    // without it.
    std::unique_lock lock(lock_);
    converter_->ConverterClose();
    queue_.clear();
  }
  HandlerStateSet(State::Closed, "");
  return MediaHandlerBase::Close();
}

StreamUnits MediaConverterAV::InputStreamsGet(const std::vector<uint64_t>& selection) const {
  std::shared_lock lock(lock_);
  return av::OneStreamList(converter_->InputFrameGet(), selection);
}

StreamUnits MediaConverterAV::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  std::shared_lock lock(lock_);
  return av::OneStreamList(converter_->OutputFrameGet(), selection);
}

std::error_code MediaConverterAV::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                           const std::shared_ptr<INode>& hints) {
  const std::shared_ptr<const IMediaFrame> frame = QueryConstPtr<IMediaFrame>(unit);
  if (!frame) return make_error_code(NvError::WrongMediatype);
  // A link announces its stream with a copy of the first frame: the stream, not a picture to convert.
  if (IsStreamInfo(frame, false)) return {};
  std::unique_lock lock(lock_);
  const int64_t maxBuffers = PropsGet({})->ValueGetConst(NvKey("max_buffers")).value.ToInt64(kDefaultMaxBuffers);
  // The test comes before the conversion, so a refused frame has not been consumed and can be put
  // again. It bounds the queue at entry only: with a limit of 3 and 2 frames waiting, a frame that
  // converts to two leaves 4, and puts are refused until two are fetched.
  if (static_cast<int64_t>(queue_.size()) >= maxBuffers) return av_lib::AVErrorCode(AVERROR(EAGAIN));
  MediaFrames collected;
  auto converted = converter_->ConvertFrame(frame, hints, collected);
  if (!converted.HasValue()) return converted.Error();
  for (auto& out : converted.Value()) queue_.push_back(std::move(out));
  return {};
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaConverterAV::MediaGet(std::optional<uint64_t>,
                                                                               const std::shared_ptr<INode>&) {
  std::unique_lock lock(lock_);
  if (queue_.empty()) return std::error_code();
  std::shared_ptr<const IMediaUnit> unit = std::move(queue_.front());
  queue_.pop_front();
  return unit;
}

std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> MediaConverterAV::ConversionGet() const {
  return converter_->ConversionGet();
}

nvbase::NvResult<bool> MediaConverterAV::ConversionSet(std::optional<NvFormat> format,
                                                       std::shared_ptr<INode> settings) {
  return converter_->ConversionSet(std::move(format), std::move(settings));
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaConverterAV(const IMediaHandler::Specs& specs,
                                                                        const std::shared_ptr<const INode>& config,
                                                                        std::string_view name,
                                                                        std::shared_ptr<const IData> events,
                                                                        std::shared_ptr<INode> stat) {
  return av::CreateHandler<MediaConverterAV>(specs, config, name, std::move(events), std::move(stat));
}

}  // namespace nvkit::impl::handlers
