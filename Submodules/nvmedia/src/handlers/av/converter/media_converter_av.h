// The format-conversion handler "av_converter": the frames of one stream converted to the target
// format its props name for that stream's media type, by one format converter. Converted frames
// wait in a queue that MediaPut bounds ("max_buffers", FFmpeg's EAGAIN when full); the target can
// change at run time through IFormatConversion, which the converter's own lock guards.
#pragma once
#include <any>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "src/converters/format_converter_av.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::impl::handlers {

class MediaConverterAV final : public MediaHandlerBase<MediaConverterAV, IMediaConverter> {
 public:
  MediaConverterAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config,
                   std::string_view name, std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);
  ~MediaConverterAV() override;

  // IFormatConversion answers with the handler's own part; every other id goes to the base.
  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;

  // Takes the first input whose media type has settings and whose conversion starts; the inputs
  // not taken are the value.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  int64_t Close() override;

  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  // The oldest converted frame; the zero code when none waits.
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

  std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const override;
  nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode> settings) override;

 private:
  std::error_code InputInit_(const std::shared_ptr<const IMediaUnit>& input, const std::shared_ptr<INode>& node);

  const std::shared_ptr<IFormatConverter> converter_;
  mutable std::shared_mutex lock_;
  std::deque<std::shared_ptr<const IMediaUnit>> queue_;
};

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaConverterAV(const IMediaHandler::Specs& specs,
                                                                        const std::shared_ptr<const INode>& config,
                                                                        std::string_view name,
                                                                        std::shared_ptr<const IData> events,
                                                                        std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
