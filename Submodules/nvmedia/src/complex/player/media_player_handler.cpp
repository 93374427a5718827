#include "src/complex/player/media_player_handler.h"

#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Format.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Data.h"
#include "src/links/LinkLog.h"

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/complex/player/media_player_handler";
constexpr const char* kClose = "nvkit::impl::handlers::MediaPlayerHandler::Close";

std::error_code Err(NvError error) { return make_error_code(error); }

std::optional<double> NumberAt(const std::shared_ptr<INode>& props, std::string_view key) {
  return props ? props->ValueGetConst(NvKey(key)).value.GetDouble() : std::nullopt;
}

}  // namespace

bool ComplexInitAccepted(State state) { return state == State::Blank || state == State::Closed; }

std::shared_ptr<const IClock> ComplexClockOf(const IData* events, bool readOnlyFirst) {
  if (readOnlyFirst)
    if (auto clock = DataObjectGet<const IClock>(events)) return clock;
  if (auto clock = DataObjectGet<IClock>(events)) return clock;
  return std::make_shared<ClockBasic>();
}

// The node may be held read-only (init props loaded from a scheme): the conversion gets a copy.
void ComplexConversionApply(IFormatConversion& conversion, const std::shared_ptr<INode>& initProps) {
  const std::shared_ptr<const INode> node =
      initProps ? initProps->ValueGetConst(NvKey("conversion_props")).value.ToConstNode() : nullptr;
  if (!node || node->ValuesEmpty()) return;
  conversion.ConversionSet(NvFormat::FromNode(node, nullptr, false),
                           NodeCopy(NvValue::FromConstObject(node), true, {}));
}

MediaPlayerHandler::MediaPlayerHandler(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                                       std::string_view name, std::shared_ptr<const IData> events,
                                       std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)),
      player_(CreateMediaPlayer(DataObjectGet<IMediaNotification>(CreationData().get()), PropsGet({}),
                                ComplexClockOf(CreationData().get(), false).get())) {}

std::any MediaPlayerHandler::Query(uint64_t iid) {
  if (iid == InterfaceId<IFormatConversion>) return std::shared_ptr<IFormatConversion>(player_);
  if (iid == InterfaceId<IMediaPlayerControl>) return std::shared_ptr<IMediaPlayerControl>(player_);
  return MediaHandlerBase::Query(iid);
}

std::any MediaPlayerHandler::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IFormatConversion>) return std::shared_ptr<const IFormatConversion>(player_);
  if (iid == InterfaceId<const IMediaPlayerControl>) return std::shared_ptr<const IMediaPlayerControl>(player_);
  return MediaHandlerBase::QueryConst(iid);
}

nvbase::NvResult<StreamUnits> MediaPlayerHandler::Init(IContainerScheme::Source source,
                                                       const std::shared_ptr<INode>& initProps,
                                                       const StreamUnits& streams) {
  if (!ComplexInitAccepted(HandlerStateGet())) return Err(NvError::AlreadyInit);
  if (initProps) NodeMergeInto(initProps, PropsGet({}), true);
  if (const std::error_code error = Play_(source, initProps)) return error;
  HandlerStateSet(State::Ready, "MediaPlayerHandler::Init");
  return streams;
}

// The conversion asked for, then the open source's URL played (only a URL given as the source:
// "open_url" of the props does not count here).
std::error_code MediaPlayerHandler::Play_(const IContainerScheme::Source& source,
                                          const std::shared_ptr<INode>& initProps) {
  ComplexConversionApply(*player_, initProps);
  const auto* url = std::get_if<std::string>(&source);
  if (!url) return {};
  Media media;
  media.url = *url;
  media.in = NumberAt(initProps, "in");
  media.out = NumberAt(initProps, "out");
  media.props = initProps;
  return player_->PlayMedia(media, IMediaPlayerControl::PlayProps{}, IMediaPlayerControl::kReplace).Error();
}

int64_t MediaPlayerHandler::Close() {
  const int64_t closed = MediaHandlerBase::Close();
  NVLINK_LOG(6, kSource, kClose, "(%p) MediaHandlerBase_::Close()", static_cast<const void*>(this));
  player_->Stop(true);
  NVLINK_LOG(6, kSource, kClose, "(%p) playlist_player_->StopPlayback()", static_cast<const void*>(this));
  return closed;
}

StreamUnits MediaPlayerHandler::OutputStreamsGet(const std::vector<uint64_t>&) const {
  return player_->OutputStreamsGet({});
}

std::shared_ptr<const IMediaUnit> MediaPlayerHandler::OutputStreamGet(uint64_t streamUid) const {
  return player_->OutputStreamGet(streamUid);
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaPlayerHandler::MediaGet(std::optional<uint64_t> streamUid,
                                                                                 const std::shared_ptr<INode>& hints) {
  return player_->MediaGet(streamUid, hints);
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaPlayerHandler(const IMediaHandler::Specs& specs,
                                                                          const std::shared_ptr<const INode>& config,
                                                                          std::string_view name,
                                                                          std::shared_ptr<const IData> events,
                                                                          std::shared_ptr<INode> stat) {
  return std::shared_ptr<IMediaHandler>(
      std::make_shared<MediaPlayerHandler>(specs, config, name, std::move(events), std::move(stat)));
}

}  // namespace nvkit::impl::handlers
