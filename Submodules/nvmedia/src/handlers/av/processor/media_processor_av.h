// The filter processor handler "av_processor": one FFmpeg filter graph (the open text) between
// frames of its inputs and frames of its outputs. The graph is built once every input's format is
// known (at Init from the offered streams, else from the first frames, the latest frame of each
// input waiting meanwhile); a changed input format drains the graph and builds it anew. Commands
// reach the running graph's filters. Every operation takes the handler's reader/writer lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/av_filters/av_filtergraph_base.h"
#include "src/av_wrappers/av_base.h"
#include "src/handlers/base/MediaHandlerBase.h"
#include "src/utilities/pts_corrector.h"

namespace nvkit::impl::handlers {

class MediaProcessorAV final : public MediaHandlerBase<MediaProcessorAV, IMediaHandler> {
 public:
  using UnitResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;

  MediaProcessorAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
                   std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);
  ~MediaProcessorAV() override;

  // The open text is the graph description; the offered streams bound to inputs leave the list.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  nvbase::NvResult<std::shared_ptr<INode>> CommandsExecute(const std::shared_ptr<INode>& commands) override;
  int64_t Close() override;

  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  // The output by its index (0 when none is given).
  UnitResult MediaGet(std::optional<uint64_t> output, const std::shared_ptr<INode>& hints) override;

 private:
  struct ProcessorInput {
    uint64_t stream_uid = 0;  // 0: not bound
    std::string label;
    NvFormat format;
    std::shared_ptr<PtsCorrectorSync> corrector;
    std::shared_ptr<const IMediaUnit> pending;
  };
  // A frame the old graph gave at its drain, handed out before the new graph's frames.
  struct DrainedFrame {
    av_lib::AVFramePtr frame;
    AVRational base{0, 1};
    std::shared_ptr<const IMediaUnit> stream;
  };
  struct ProcessorOutput {
    std::string label;
    int32_t media_type = 0;
    std::shared_ptr<const IMediaUnit> stream;
    std::vector<DrainedFrame> drained;  // oldest first
    bool ended = false;                 // its end-of-stream unit was handed out
  };

  bool CanInitGraph_() const;
  std::error_code InitGraphNoLock_();
  std::optional<size_t> InputByUid_(uint64_t streamUid) const;
  std::optional<size_t> FreeInputByTypes_(NvObjectType types) const;
  std::error_code FramePut_(size_t index, const std::shared_ptr<const IMediaFrame>& frame);
  std::error_code DelayedFramesPut_(size_t index);
  void GraphDrain_();
  std::shared_ptr<const INode> OutputOptions_(const std::string& label) const;
  std::shared_ptr<const IMediaUnit> OutputStream_(size_t index, const NvFormat& format) const;
  std::string LogName() const;

  mutable std::shared_mutex lock_;
  std::string description_;
  av_lib::AVFramesProcessorPtr frames_processor_p_;
  std::vector<ProcessorInput> inputs_;
  std::vector<ProcessorOutput> outputs_;
  std::optional<uint64_t> own_source_uid_;
};

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaProcessorAV(const IMediaHandler::Specs& specs,
                                                                        const std::shared_ptr<const INode>& config,
                                                                        std::string_view name,
                                                                        std::shared_ptr<const IData> events,
                                                                        std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
