// The handler interfaces as the framework's media helpers and dumps read them: a handler's input and
// output sides (their stream lists, one unit per stream, and reading a unit from an output) and its
// own reports (specification, state, statistics and properties). The two sides name their stream
// lists apart, so that a handler, which is both, answers each with its own streams.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nvkit/base/Enums.h"
#include "nvkit/base/NvResult.h"
#include "nvkit/base/Object.h"
#include "nvkit/media/MediaObjects.h"

namespace nvkit {

using StreamUnits = std::vector<std::shared_ptr<const IMediaUnit>>;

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
  struct Specs {
    HandlerCategory category = HandlerCategory::kUnknown;
    std::string type_name;
  };

  virtual Specs SpecsGet() const = 0;
  virtual State HandlerStateGet() const = 0;
  virtual std::shared_ptr<INode> StatGet(NvKeyPath path) const = 0;
  virtual std::shared_ptr<INode> PropsGet(NvKeyPath path) const = 0;
};

}  // namespace nvkit
