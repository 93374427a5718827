// The handler "media_player": one media player as an item of a container scheme. Its Init plays the
// open source's URL (with "in" and "out" of the init props) and sets the conversion asked for in
// "conversion_props"; its output is the player's; IMediaPlayerControl and IFormatConversion reach
// the player through the interface query. It takes no input streams.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <string_view>

#include "src/complex/player/media_player.h"
#include "src/complex/player/player_handler_base.h"

namespace nvkit::impl::handlers {

class MediaPlayerHandler final : public PlayerHandlerBase<MediaPlayerHandler, IMediaPlayer> {
 public:
  static constexpr const char* kSource = "Submodules/nvmedia/src/complex/player/media_player_handler";
  static constexpr const char* kCloseFunction = "nvkit::impl::handlers::MediaPlayerHandler::Close";
  static constexpr const char* kInitDetails = "MediaPlayerHandler::Init";

  MediaPlayerHandler(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                     std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;

 private:
  friend class PlayerHandlerBase<MediaPlayerHandler, IMediaPlayer>;

  std::error_code Open_(const IContainerScheme::Source& source, const std::shared_ptr<INode>& initProps);
  // Stops the player, its switch callbacks dropped.
  void PlayerClose_();
};

// The factory's creator of "media_player".
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaPlayerHandler(const IMediaHandler::Specs& specs,
                                                                          const std::shared_ptr<const INode>& config,
                                                                          std::string_view name,
                                                                          std::shared_ptr<const IData> events,
                                                                          std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
