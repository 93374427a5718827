#include "src/complex/playlist/playlist_player_handler.h"

#include <string>
#include <utility>

#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/runtime/Utils.h"

namespace nvkit::impl::handlers {
namespace {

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
  const std::shared_ptr<const IClock> clock = PlayerClockOf(events, true);
  return CreatePlaylistPlayer(std::move(notification), props, clock.get());
}

}  // namespace

PlaylistPlayerHandler::PlaylistPlayerHandler(const IMediaHandler::Specs& specs,
                                             const std::shared_ptr<const INode>& config, std::string_view name,
                                             std::shared_ptr<const IData> events, std::shared_ptr<INode> stat)
    : PlayerHandlerBase(specs, config, name, std::move(events), std::move(stat), PlaylistPlayerOf) {}

std::any PlaylistPlayerHandler::Query(uint64_t iid) {
  if (iid == InterfaceId<IPlaylistPlayerControl>) return std::shared_ptr<IPlaylistPlayerControl>(PlayerGet());
  if (iid == InterfaceId<IPlaylist>) return playlist_.load();
  return PlayerHandlerBase::Query(iid);
}

// The playlist is answered as a mutable pointer here too, as callers holding a const handler may
// still edit the playlist.
std::any PlaylistPlayerHandler::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IPlaylistPlayerControl>)
    return std::shared_ptr<const IPlaylistPlayerControl>(PlayerGet());
  if (iid == InterfaceId<IPlaylist>) return playlist_.load();
  if (iid == InterfaceId<const IMediaPlayerControl>)
    return std::shared_ptr<const IMediaPlayerControl>(PlayerGet()->MediaPlayerGet());
  return PlayerHandlerBase::QueryConst(iid);
}

// The playlist made and handed to the player; a playlist that the player refuses is dropped.
std::error_code PlaylistPlayerHandler::Open_(const IContainerScheme::Source& source,
                                             const std::shared_ptr<INode>& initProps) {
  PlaylistResult playlist = PlaylistMake_(source, initProps);
  if (!playlist.HasValue()) return playlist.Error();
  PlayerConversionApply(*PlayerGet(), initProps);
  if (const std::error_code error = PlayerGet()->PlaylistSet(playlist.Value()).Error()) return error;
  playlist_.store(std::move(playlist).Value());
  return {};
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
    // Text that does not parse gives no state: what a parse made before its error is not used.
    NodeJsonRes parsed = NodeFromJson(text);
    return PlaylistFromState(parsed.status == 0 ? parsed.node : nullptr);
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

void PlaylistPlayerHandler::PlayerClose_() {
  const nvbase::NvResult<PlaylistStatus> status = PlayerGet()->ClosePlayer();
  NVLINK_LOG(6, kSource, kCloseFunction, "(%p) playlist_player_->ClosePlayer()=%s", static_cast<const void*>(this),
             status.HasValue() ? PlaylistStatusText(status.Value()) : ErrorText(status.Error()));
}

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreatePlaylistPlayerHandler(
    const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
    std::shared_ptr<const IData> events, std::shared_ptr<INode> stat) {
  return std::shared_ptr<IMediaHandler>(
      std::make_shared<PlaylistPlayerHandler>(specs, config, name, std::move(events), std::move(stat)));
}

}  // namespace nvkit::impl::handlers
