/*
 * Runs one media player behind the handler interface: it builds the player from the handler's
 * events and props, starts it on the opened URL and stops it on close. The constructor hands
 * MediaPlayerOf to the base, and PlayerGet then gives the player that opening, closing and the
 * interface queries work on.
 */
#include "src/complex/player/media_player_handler.h"

#include <string>
#include <utility>

namespace nvkit::impl::handlers {
namespace {

// Null props give an empty result, so Open_ leaves the in or out point unset.
std::optional<double> NumberAt(const std::shared_ptr<INode>& props, std::string_view key) {
  return props ? props->ValueGetConst(NvKey(key)).value.GetDouble() : std::nullopt;
}

std::shared_ptr<IMediaPlayer> MediaPlayerOf(const IData* events, const std::shared_ptr<INode>& props) {
  const std::shared_ptr<const IClock> clock = PlayerClockOf(events, false);
  // The local pointer keeps the clock alive while the player is built; the player receives a plain
  // pointer and no ownership.
  return CreateMediaPlayer(DataObjectGet<IMediaNotification>(events), props, clock.get());
}

}  // namespace

MediaPlayerHandler::MediaPlayerHandler(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                                       std::string_view name, std::shared_ptr<const IData> events,
                                       std::shared_ptr<INode> stat)
    : PlayerHandlerBase(specs, config, name, std::move(events), std::move(stat), MediaPlayerOf) {}

std::any MediaPlayerHandler::Query(uint64_t iid) {
  // std::any gives a value back only under its exact type, so the player is converted to the
  // control interface's pointer before it is stored.
  if (iid == InterfaceId<IMediaPlayerControl>) return std::shared_ptr<IMediaPlayerControl>(PlayerGet());
  return PlayerHandlerBase::Query(iid);
}

std::any MediaPlayerHandler::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IMediaPlayerControl>) return std::shared_ptr<const IMediaPlayerControl>(PlayerGet());
  return PlayerHandlerBase::QueryConst(iid);
}

// The conversion asked for, then the open source's URL played (only a URL given as the source:
// "open_url" of the props does not count here).
std::error_code MediaPlayerHandler::Open_(const IContainerScheme::Source& source,
                                          const std::shared_ptr<INode>& initProps) {
  // The conversion goes first, because PlayMedia builds the item from the format and settings the
  // player holds at that moment.
  PlayerConversionApply(*PlayerGet(), initProps);
  const auto* url = std::get_if<std::string>(&source);
  if (!url) return {};
  Media media;
  media.url = *url;
  media.in = NumberAt(initProps, "in");
  media.out = NumberAt(initProps, "out");
  media.props = initProps;
  // kReplace keeps a full queue from refusing the URL. With one item queued the URL is placed
  // behind it, to follow when that item ends, as no start time is given.
  return PlayerGet()->PlayMedia(media, IMediaPlayerControl::PlayProps{}, IMediaPlayerControl::kReplace).Error();
}

void MediaPlayerHandler::PlayerClose_() {
  // Stop copies the switch callback before dropping it, so the callback still hears of this stop
  // when an item is current.
  PlayerGet()->Stop(true);
  NVLINK_LOG(6, kSource, kCloseFunction, "(%p) playlist_player_->StopPlayback()", static_cast<const void*>(this));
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
