// The handler interfaces: a handler's input and output sides (their stream lists, one unit per
// stream, and reading a unit from an output), its own reports (type record, state, statistics and
// properties), its opening and closing, and the registration record of a handler type. The two sides name their stream
// lists apart, so that a handler, which is both, answers each with its own streams.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvkit/base/Enums.h"
#include "nvkit/base/NvResult.h"
#include "nvkit/base/Object.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/runtime/Data.h"
#include "src/handlers/base/HandlerStreamsProps.h"
#include "src/functions/container_scheme.h"

namespace nvkit {

class IMediaInput {
 public:
  virtual ~IMediaInput() = default;
  // One unit per input stream, in stream order; an empty selection lists them all.
  virtual StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection = {}) const = 0;
  // Takes one unit (null: a flush mark); Repeat (or FFmpeg's "try again") asks for it again later.
  virtual std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                   const std::shared_ptr<INode>& hints) = 0;
};

class IMediaOutput {
 public:
  virtual ~IMediaOutput() = default;
  // One unit per output stream, in stream order; an empty selection lists them all.
  virtual StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection = {}) const = 0;
  // The next unit of the stream (any stream without a uid); the hints' "timeout_msec" bounds the
  // wait and "keep_media" leaves the unit in the output.
  virtual nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                                       const std::shared_ptr<INode>& hints) = 0;
};

class IMediaHandler : public IObject, public IMediaInput, public IMediaOutput {
 public:
  struct Specs;
  // Makes a handler of the record's type bearing the name; the events data and props are the new
  // handler's (either may be empty).
  using Creator = std::function<nvbase::NvResult<std::shared_ptr<IMediaHandler>>(
      const Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
      std::shared_ptr<const IData> events, std::shared_ptr<INode> props)>;
  // Whether the type suits an item with this source, init props and input streams.
  using Accept = std::function<bool(const IContainerScheme::Source& source, const std::shared_ptr<INode>& initProps,
                                    const StreamUnits& streams)>;

  // The registration record of a handler type; a handler keeps the descriptive part as its own.
  struct Specs {
    HandlerCategory category = HandlerCategory::kUnknown;
    std::string type_name;
    std::string protocol;  // the URL protocol the type serves, empty for none in particular
    uint32_t input_types = 0;   // NvObjectType mask of the units taken
    uint32_t output_types = 0;  // NvObjectType mask of the units given
    std::string description;
    Creator creator;
    Accept accept;
    std::shared_ptr<const INode> config;
  };

  virtual Specs SpecsGet() const = 0;
  virtual State HandlerStateGet() const = 0;
  virtual std::shared_ptr<INode> StatGet(NvKeyPath path) const = 0;
  virtual std::shared_ptr<INode> PropsGet(NvKeyPath path) const = 0;
  // Opens the source (nothing, or an open URL) for the given input streams; the output streams.
  virtual nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                             const StreamUnits& streams) = 0;
  // The callers do not look at the result.
  virtual int64_t Close() = 0;
};

// The target format of a converting handler and its settings.
class IFormatConversion {
 public:
  virtual ~IFormatConversion() = default;
  virtual std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const = 0;
  virtual nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode> settings) = 0;
};

using HandlerCreator = IMediaHandler::Creator;
using HandlerAccept = IMediaHandler::Accept;

}  // namespace nvkit
