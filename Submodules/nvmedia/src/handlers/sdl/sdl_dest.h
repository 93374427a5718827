// The handler "sdl_renderer": plays the audio frames it is given on an SDL playback device named
// by its "sdl://<name>" URL (or "av_device_name"), through one SdlAudioRenderer. It takes the first
// audio input stream, counts the frames played and dropped, and logs a statistics line every 100
// frames.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "src/devices/devices.h"
#include "src/handlers/base/MediaHandlerBase.h"
#include "src/utilities/value_stats.h"

namespace nvkit::impl::handlers {

class MediaDestSDL final : public MediaHandlerBase<MediaDestSDL, IMediaHandler> {
 public:
  MediaDestSDL(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
               std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);
  ~MediaDestSDL() override;

  // The input streams without the audio stream taken.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  int64_t Close() override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;

 private:
  void SetupSDLDevice_(const std::shared_ptr<const INode>& props);
  StreamUnits GrabStreamProperties_(const StreamUnits& streams);
  std::error_code PutLocked_(const IMediaObject& unit);
  void UpdateStatistics_();

  std::unique_ptr<IAudioRenderer> renderer_;
  DeviceConfig device_;
  std::mutex lock_;
  std::atomic<bool> ready_{false};
  TimedValueStats put_times_{5000, 500};
  uint64_t frames_ = 0;
  uint64_t dropped_ = 0;
};

// The factory's creator of "sdl_renderer".
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaDestSDL(const IMediaHandler::Specs& specs,
                                                                    const std::shared_ptr<const INode>& config,
                                                                    std::string_view name,
                                                                    std::shared_ptr<const IData> events,
                                                                    std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
