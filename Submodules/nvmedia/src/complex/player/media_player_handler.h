// The handler "media_player": one media player as an item of a container scheme. Its Init plays the
// open source's URL (with "in" and "out" of the init props) and sets the conversion asked for in
// "conversion_props"; its output is the player's; IMediaPlayerControl and IFormatConversion reach
// the player through the interface query. It takes no input streams.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "src/complex/player/media_player.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::impl::handlers {

class MediaPlayerHandler final : public MediaHandlerBase<MediaPlayerHandler, IMediaHandler> {
 public:
  MediaPlayerHandler(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                     std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;

  // The given input units, all of them: the handler takes none.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // The base's close step, then the player stopped and emptied; the base's answer.
  int64_t Close() override;

  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

 private:
  std::error_code Play_(const IContainerScheme::Source& source, const std::shared_ptr<INode>& initProps);

  const std::shared_ptr<IMediaPlayer> player_;
};

// What the player handlers share.
// Init is accepted in these states only.
bool ComplexInitAccepted(State state);
// The clock the handler's player runs on: the creation data's read-only IClock (when asked for),
// else its IClock, else a new basic clock over the steady time.
std::shared_ptr<const IClock> ComplexClockOf(const IData* events, bool readOnlyFirst);
// A non-empty "conversion_props" node of the init props becomes the conversion's format and
// settings; the answer is not looked at.
void ComplexConversionApply(IFormatConversion& conversion, const std::shared_ptr<INode>& initProps);

// The factory's creator of "media_player".
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaPlayerHandler(const IMediaHandler::Specs& specs,
                                                                          const std::shared_ptr<const INode>& config,
                                                                          std::string_view name,
                                                                          std::shared_ptr<const IData> events,
                                                                          std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
