// The handler "playlist_player": one playlist player and its playlist as an item of a container
// scheme. Its Init builds the playlist from a ".playlist.json" file, from JSON text or from one media
// address, and gives it to the playlist player; playback is then driven through the player's
// controls (IPlaylistPlayerControl), the playlist edited through IPlaylist. Its output is the
// playlist player's. It takes no input streams.
#pragma once
#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "src/complex/player/player_handler_base.h"
#include "src/complex/playlist/playlist_player.h"

namespace nvkit::impl::handlers {

class PlaylistPlayerHandler final : public PlayerHandlerBase<PlaylistPlayerHandler, IPlaylistPlayer> {
 public:
  static constexpr const char* kSource = "Submodules/nvmedia/src/complex/playlist/playlist_player_handler";
  static constexpr const char* kCloseFunction = "nvkit::impl::handlers::PlaylistPlayerHandler::Close";
  static constexpr const char* kInitDetails = "PlaylistPlayerHandler::Init";

  // Plays through the creation data's IMediaPlayer when it holds one, else through a player of its own.
  PlaylistPlayerHandler(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                        std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;

 private:
  friend class PlayerHandlerBase<PlaylistPlayerHandler, IPlaylistPlayer>;

  std::error_code Open_(const IContainerScheme::Source& source, const std::shared_ptr<INode>& initProps);
  nvbase::NvResult<std::shared_ptr<IPlaylist>> PlaylistMake_(const IContainerScheme::Source& source,
                                                             const std::shared_ptr<INode>& initProps) const;
  // The playlist released by the player.
  void PlayerClose_();

  // Set by Init, read by the queries on any thread.
  std::atomic<std::shared_ptr<IPlaylist>> playlist_;
};

// The factory's creator of "playlist_player".
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreatePlaylistPlayerHandler(const IMediaHandler::Specs& specs,
                                                                             const std::shared_ptr<const INode>& config,
                                                                             std::string_view name,
                                                                             std::shared_ptr<const IData> events,
                                                                             std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
