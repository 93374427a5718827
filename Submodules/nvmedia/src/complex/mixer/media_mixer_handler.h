// The handler "media_mixer": one media mixer as an item of a container scheme. Its Init rebuilds the
// mixer from a ".mixer.json" state file, from JSON text, or from the init props' "mixer_config"
// node, or gives the mixer a background from a media address; the mixer is then initialised with
// the output format. Becoming active starts the mixer, going inactive stops it; the output is the
// mixer's, and its four interfaces are reached through the interface query. It takes no input
// streams.
#pragma once
#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "src/complex/mixer/media_mixer.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::impl::handlers {

class MediaMixerHandler final : public MediaHandlerBase<MediaMixerHandler, IMediaHandler> {
 public:
  // The mixer runs on the creation data's read-only IClock, else its IClock, else a new basic clock.
  MediaMixerHandler(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                    std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;

  // The given input units, all of them. A failure of the mixer's set-up leaves the state as it was.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  // The base's answer; the mixer is emptied and returned to not initialised.
  int64_t Close() override;

  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

  nvbase::NvResult<State> OnActiveStart(std::string_view details) override;
  nvbase::NvResult<State> OnActiveStop(std::string_view details) override;

 private:
  std::error_code MixerOpen_(const IContainerScheme::Source& source, const std::shared_ptr<INode>& initProps);
  std::error_code MixerAdopt_(nvbase::NvResult<std::shared_ptr<IMediaMixer>> made);
  std::error_code BackgroundOpen_(const IContainerScheme::Source& source, const std::shared_ptr<INode>& initProps);

  // Replaced by Init when the mixer is rebuilt from a state; read by the queries on any thread.
  std::atomic<std::shared_ptr<IMediaMixer>> mixer_;
  // The background's format, handed to the mixer's FormatSet.
  NvFormat output_format_;
};

// The factory's creator of "media_mixer".
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaMixerHandler(const IMediaHandler::Specs& specs,
                                                                         const std::shared_ptr<const INode>& config,
                                                                         std::string_view name,
                                                                         std::shared_ptr<const IData> events,
                                                                         std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
