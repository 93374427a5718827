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
#include <optional>
#include <string_view>
#include <vector>

#include "src/complex/playlist/playlist_player.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::impl::handlers {

class PlaylistPlayerHandler final : public MediaHandlerBase<PlaylistPlayerHandler, IMediaHandler> {
 public:
  // Plays through the creation data's IMediaPlayer when it holds one, else through a player of its own.
  PlaylistPlayerHandler(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                        std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;

  // The given input units, all of them: the handler takes none.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // The base's close step, then the playlist released by the player; the base's answer.
  int64_t Close() override;

  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

 private:
  nvbase::NvResult<std::shared_ptr<IPlaylist>> PlaylistMake_(const IContainerScheme::Source& source,
                                                             const std::shared_ptr<INode>& initProps) const;

  const std::shared_ptr<IPlaylistPlayer> playlist_player_;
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
