#include "src/complex/playlist/playlist_player_handler.h"

#include <string>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Data.h"
#include "nvkit/runtime/Utils.h"
#include "src/complex/player/media_player_handler.h"
#include "src/links/LinkLog.h"

namespace nvkit::impl::handlers {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/complex/playlist/playlist_player_handler";
constexpr const char* kClose = "nvkit::impl::handlers::PlaylistPlayerHandler::Close";

using PlaylistResult = nvbase::NvResult<std::shared_ptr<IPlaylist>>;

std::error_code Err(NvError error) { return make_error_code(error); }

OpenTarget TargetOf(const IContainerScheme::Source& source) {
  const auto* url = std::get_if<std::string>(&source);
  return url ? OpenTarget(*url) : OpenTarget();
}

// The playlist that a state node describes ("playlist_props", "playlist_items", "background");
// InvalidArgument for no node or one without "playlist_items".
PlaylistResult PlaylistFromState(const std::shared_ptr<INode>& state) {
  auto made = CreatePlaylistFromState(state, nullptr);
  if (made.HasValue() && made.Value()) return std::shared_ptr<IPlaylist>(std::move(made).Value());
  const std::error_code error = made.Error();
  return error ? error : Err(NvError::Unexpected);
}

// The playlist player over the creation data's media player, else over one of its own on the clock.
std::shared_ptr<IPlaylistPlayer> PlaylistPlayerOf(const IData* events, const std::shared_ptr<INode>& props) {
  std::shared_ptr<IMediaNotification> notification = DataObjectGet<IMediaNotification>(events);
  if (std::shared_ptr<IMediaPlayer> player = DataObjectGet<IMediaPlayer>(events))
    return CreatePlaylistPlayer(std::move(notification), props, std::move(player));
  return CreatePlaylistPlayer(std::move(notification), props, ComplexClockOf(events, true).get());
}

}  // namespace

PlaylistPlayerHandler::PlaylistPlayerHandler(const IMediaHandler::Specs& specs,
                                             const std::shared_ptr<const INode>& config, std::string_view name,
                                             std::shared_ptr<const IData> events, std::shared_ptr<INode> stat)
    : MediaHandlerBase(specs, config, name, std::move(events), std::move(stat)),
      playlist_player_(PlaylistPlayerOf(CreationData().get(), PropsGet({}))) {}

std::any PlaylistPlayerHandler::Query(uint64_t iid) {
  if (iid == InterfaceId<IFormatConversion>) return std::shared_ptr<IFormatConversion>(playlist_player_);
  if (iid == InterfaceId<IPlaylistPlayerControl>) return std::shared_ptr<IPlaylistPlayerControl>(playlist_player_);
  if (iid == InterfaceId<IPlaylist>) return playlist_.load();
  return MediaHandlerBase::Query(iid);
}

// The playlist is answered as a mutable pointer here too: the playlist commands edit it through a
// const handler.
std::any PlaylistPlayerHandler::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IFormatConversion>) return std::shared_ptr<const IFormatConversion>(playlist_player_);
  if (iid == InterfaceId<const IPlaylistPlayerControl>)
    return std::shared_ptr<const IPlaylistPlayerControl>(playlist_player_);
  if (iid == InterfaceId<IPlaylist>) return playlist_.load();
  if (iid == InterfaceId<const IMediaPlayerControl>)
    return std::shared_ptr<const IMediaPlayerControl>(playlist_player_->MediaPlayerGet());
  return MediaHandlerBase::QueryConst(iid);
}

nvbase::NvResult<StreamUnits> PlaylistPlayerHandler::Init(IContainerScheme::Source source,
                                                          const std::shared_ptr<INode>& initProps,
                                                          const StreamUnits& streams) {
  if (!ComplexInitAccepted(HandlerStateGet())) return Err(NvError::AlreadyInit);
  if (initProps) NodeMergeInto(initProps, PropsGet({}), true);
  PlaylistResult playlist = PlaylistMake_(source, initProps);
  if (!playlist.HasValue()) return playlist.Error();
  ComplexConversionApply(*playlist_player_, initProps);
  if (const std::error_code error = playlist_player_->PlaylistSet(playlist.Value()).Error()) return error;
  playlist_.store(std::move(playlist).Value());
  HandlerStateSet(State::Ready, "PlaylistPlayerHandler::Init");
  return streams;
}

// A ".playlist.json" file or JSON text describes the whole playlist; any other URL is the one item
// of a new playlist, and no URL gives an empty one.
PlaylistResult PlaylistPlayerHandler::PlaylistMake_(const IContainerScheme::Source& source,
                                                    const std::shared_ptr<INode>& initProps) const {
  const OpenTarget target = TargetOf(source);
  const std::string url = OpenUrlGet(target, initProps);
  if (nvutils::str_is_postfix(url, ".playlist.json")) {
    const std::string text = nvutils::str_load(url, 1);
    if (text.empty()) return Err(NvError::NotFound);
    return PlaylistFromState(NodeFromJson(text).node);
  }
  if (url.find('{') != std::string::npos) {
    // Text that is no JSON is taken as a media address.
    NodeJsonRes parsed = NodeFromJson(url);
    if (parsed.status == 0 && parsed.node) return PlaylistFromState(parsed.node);
  }
  std::shared_ptr<IPlaylist> playlist(CreatePlaylist(nullptr, PropsGet({})));
  if (std::optional<Media> media = MediaFromProps(target, initProps)) {
    PlaylistItem item;
    static_cast<Media&>(item) = std::move(*media);
    if (const std::error_code error = playlist->PlaylistItemAdd(item, std::nullopt).Error()) return error;
  }
  return playlist;
}

int64_t PlaylistPlayerHandler::Close() {
  const int64_t closed = MediaHandlerBase::Close();
  NVLINK_LOG(6, kSource, kClose, "(%p) MediaHandlerBase_::Close()", static_cast<const void*>(this));
  const nvbase::NvResult<PlaylistStatus> status = playlist_player_->ClosePlayer();
  NVLINK_LOG(6, kSource, kClose, "(%p) playlist_player_->ClosePlayer()=%s", static_cast<const void*>(this),
             status.HasValue() ? PlaylistStatusText(status.Value()) : ErrorText(status.Error()));
  return closed;
}

StreamUnits PlaylistPlayerHandler::OutputStreamsGet(const std::vector<uint64_t>&) const {
  return playlist_player_->OutputStreamsGet({});
}

std::shared_ptr<const IMediaUnit> PlaylistPlayerHandler::OutputStreamGet(uint64_t streamUid) const {
  return playlist_player_->OutputStreamGet(streamUid);
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> PlaylistPlayerHandler::MediaGet(
    std::optional<uint64_t> streamUid, const std::shared_ptr<INode>& hints) {
  return playlist_player_->MediaGet(streamUid, hints);
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreatePlaylistPlayerHandler(
    const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
    std::shared_ptr<const IData> events, std::shared_ptr<INode> stat) {
  return std::shared_ptr<IMediaHandler>(
      std::make_shared<PlaylistPlayerHandler>(specs, config, name, std::move(events), std::move(stat)));
}

}  // namespace nvkit::impl::handlers
