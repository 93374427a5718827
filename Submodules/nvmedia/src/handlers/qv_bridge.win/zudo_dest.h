// The handler "zudo_renderer": hands the framework's frames to a frame-level sink of the older
// modules (QvSinkEx), which publishes them under a sender name, so that older objects and
// "zudo_source" play them as "ts://<name>". Each frame becomes an IQvFrame of the frame factory
// first. With "av_mux_correct_pts" the frames' start times pass a time corrector, whose corrected
// time is written to the frame before it is sent.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "TypeLib/Quorvel.h"
#include "nvkit/runtime/Clock.h"
#include "src/handlers/base/MediaHandlerBase.h"
#include "src/utilities/pts_corrector.h"
#include "src/utilities/value_stats.h"

namespace nvkit::impl::handlers {

class MediaDestZudo final : public MediaHandlerBase<MediaDestZudo, IMediaHandler> {
 public:
  MediaDestZudo(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
                std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);
  ~MediaDestZudo() override;

  // An empty list on success.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  int64_t Close() override;
  // The first unit of every stream seen, in ascending stream uid order.
  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;

 private:
  std::error_code CreateSink_(const std::string& name, const std::shared_ptr<const INode>& props);
  void PackerPropsSet_(const std::shared_ptr<const INode>& props);
  void CorrectorMake_(const std::shared_ptr<const INode>& props);
  void ReleaseObjects_();
  // Statistics and time correction of one frame about to be sent.
  void FrameAccount_(IQvFrame* frame, NvObjectType type);
  void CorrectorReport_();
  std::error_code Send_(IQvFrame* frame);

  mutable std::mutex lock_;
  std::shared_ptr<PtsCorrectorSync> corrector_;
  IntervalTimer report_timer_;
  IQvSink* sink_ = nullptr;
  IQvFactory* factory_ = nullptr;
  std::string name_;
  std::map<uint64_t, std::shared_ptr<const IMediaUnit>> input_streams_;
  TimedValueStats audio_intervals_{5000, 500};
  TimedValueStats video_intervals_{5000, 500};
};

// The factory's creator of "zudo_renderer".
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaDestZudo(const IMediaHandler::Specs& specs,
                                                                     const std::shared_ptr<const INode>& config,
                                                                     std::string_view name,
                                                                     std::shared_ptr<const IData> events,
                                                                     std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
