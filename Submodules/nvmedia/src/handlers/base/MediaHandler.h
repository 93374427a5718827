// The handler interfaces: a handler's input and output sides (their stream lists, one unit per
// stream, putting and reading units), its own reports (type record, state, statistics and
// properties), its opening, commands, props writes and closing, the activity of a handler that a
// container runs (IActiveItem), the target format of a converting handler, and the registration
// record of a handler type. The two sides name their stream lists apart, so that a handler, which
// is both, answers each with its own streams.
// Other names in use: IObject::UidGet is also called Uid; CommandsExecute CommandExecute; PropsSet
// PropsUpdate; LastError LastErrorGet; the stream getters of each side StreamsGet/StreamGet or
// StreamsInfoGet/StreamInfoGet; ActivePushSet ActiveCallbackSet; PropsGet PropsAtPath;
// IMediaNotification::OnMediaEvent Notify.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "nvkit/base/Enums.h"
#include "nvkit/base/NvResult.h"
#include "nvkit/base/Object.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/node/Node.h"
#include "nvkit/runtime/Data.h"
#include "src/handlers/base/HandlerStreamsProps.h"
#include "src/functions/container_scheme.h"

namespace nvkit {

class IMediaInput {
 public:
  virtual ~IMediaInput() = default;
  // One unit per input stream, in stream order; an empty selection lists them all.
  virtual StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection = {}) const = 0;
  // The unit of the input stream with that uid; null when there is none.
  virtual std::shared_ptr<const IMediaUnit> InputStreamGet(uint64_t streamUid) const = 0;
  // Takes one unit (null: a flush mark); Repeat (or FFmpeg's "try again") asks for it again later.
  virtual std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                   const std::shared_ptr<INode>& hints) = 0;
};

class IMediaOutput {
 public:
  virtual ~IMediaOutput() = default;
  // One unit per output stream, in stream order; an empty selection lists them all.
  virtual StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection = {}) const = 0;
  // The unit of the output stream with that uid; null when there is none.
  virtual std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const = 0;
  // The next unit of the stream (any stream without a uid); the hints' "timeout_msec" bounds the
  // wait and "keep_media" leaves the unit in the output.
  virtual nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                                       const std::shared_ptr<INode>& hints) = 0;
};

class IMediaHandler : public IObject, public IMediaInput, public IMediaOutput {
 public:
  struct Specs;
  // Makes a handler of the record's type bearing the name; the creation data (whose
  // IMediaNotification entries receive its events) and the statistics node are the new handler's
  // (either may be empty).
  using Creator = std::function<nvbase::NvResult<std::shared_ptr<IMediaHandler>>(
      const Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
      std::shared_ptr<const IData> data, std::shared_ptr<INode> stat)>;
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
  // Runs the commands of the node; the answer node.
  virtual nvbase::NvResult<std::shared_ptr<INode>> CommandsExecute(const std::shared_ptr<INode>& commands) = 0;
  // Writes the pairs into the props node at the path (made when missing); the number written.
  virtual uint64_t PropsSet(INode::Batch values, NvKeyPath path) = 0;
  // Writes the value at the path (its last key names the value) below the props node; what the
  // node's set answers (the previous value with its time), nothing for a path that gives no node.
  virtual INode::SetRes PropValueSet(NvKeyPath path, const NvValue& value) = 0;
  // The failure the handler recorded; none by default.
  virtual std::error_code LastError() const { return {}; }
  // The callers do not look at the result.
  virtual int64_t Close() = 0;
};

// An item of a container that may push what it makes into a function once started, and whose
// start and stop are activity transitions.
class IActiveItem {
 public:
  // Given one unit; an error stops the item.
  using ActivePush = std::function<std::optional<std::error_code>(const std::shared_ptr<const IMediaObject>&)>;

  virtual ~IActiveItem() = default;
  // Whether the item pushes its output by itself from now on.
  virtual bool ActivePushSet(ActivePush push) = 0;
  // The state before the transition.
  virtual nvbase::NvResult<State> OnActiveStart(std::string_view details) = 0;
  virtual nvbase::NvResult<State> OnActiveStop(std::string_view details) = 0;
};

// The target format of a converting handler and its settings.
class IFormatConversion {
 public:
  virtual ~IFormatConversion() = default;
  virtual std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const = 0;
  virtual nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode> settings) = 0;
};

// A handler that converts to a target format.
class IMediaConverter : public IMediaHandler, public IFormatConversion {};

// The descriptive part of a type record (no creator, accept or configuration), from the record or
// from any record with the same six fields.
template <class Record>
IMediaHandler::Specs SpecsDescription(const Record& record) {
  IMediaHandler::Specs own;
  own.category = record.category;
  own.type_name = record.type_name;
  own.protocol = record.protocol;
  own.input_types = record.input_types;
  own.output_types = record.output_types;
  own.description = record.description;
  return own;
}

using HandlerCreator = IMediaHandler::Creator;
using HandlerAccept = IMediaHandler::Accept;

}  // namespace nvkit
