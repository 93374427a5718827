// The handler factory as its callers see it: the registry of handler and wrapper types, the searches
// over it, and the making of handlers by type name, by category and URL, or as a whole scheme item
// inside the chain of wrappers it names. Also the events data's notification entry, through which
// the wrappers of a chain report to one another.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "nvkit/node/NodePath.h"
#include "src/functions/container_scheme.h"
#include "src/handlers/base/MediaHandler.h"
#include "src/utilities/media_handler.h"

namespace nvkit {

// A handler type's record without its callables and configuration, as the searches list it.
struct HandlerInfo {
  HandlerCategory category = HandlerCategory::kUnknown;
  std::string type_name;
  std::string protocol;
  uint32_t input_types = 0;
  uint32_t output_types = 0;
  std::string description;
};

HandlerInfo HandlerInfoOf(const IMediaHandler::Specs& specs);

// What a wrapper is made around: the handler to wrap, or the item whose handler it makes itself.
using WrapperTarget = std::variant<std::shared_ptr<IMediaHandler>, IContainerScheme::ItemDesc>;
// Empty when the target holds neither alternative.
using WrapperCreator = std::function<std::shared_ptr<IMediaHandler>(
    WrapperTarget&& target, const std::shared_ptr<const INode>& config, const std::shared_ptr<const IData>& events,
    const std::shared_ptr<INode>& props)>;

struct WrapperSpecs {
  std::string name;
  WrapperCreator creator;
  std::shared_ptr<const INode> config;
  std::string description;
};

using HandlerResult = nvbase::NvResult<std::shared_ptr<IMediaHandler>>;

class IMediaHandlersFactory {
 public:
  virtual ~IMediaHandlersFactory() = default;
  // InvalidArgument for kUnknown, an empty name or no creator; DuplicatedName keeps the first.
  virtual std::error_code HandlerRegister(IMediaHandler::Specs specs) = 0;
  virtual std::vector<IMediaHandler::Specs> HandlersGet() const = 0;
  // The types that suit the item (none for a null one), in registration order.
  virtual std::vector<HandlerInfo> FindSuitable(const IContainerScheme::ItemDesc* desc) const = 0;
  virtual std::error_code WrapperRegister(WrapperSpecs specs) = 0;
  virtual std::vector<WrapperSpecs> WrappersGet() const = 0;
  // The handler bears the name, else the type name; NotFound for an unknown type.
  virtual HandlerResult CreateByType(std::string_view typeName, std::optional<std::string_view> name,
                                     std::shared_ptr<const IData> events, std::shared_ptr<INode> props) = 0;
  // Create, then the handler's Init with the item's source and init props.
  virtual HandlerResult CreateAndInit(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                                      const std::shared_ptr<const IData>& events,
                                      const std::shared_ptr<INode>& props) = 0;
  // The item's handler inside the wrappers its entries name: the outermost wrapper, or the bare
  // handler for an item without entries; a value holding an empty pointer when no entry names a
  // registered wrapper type.
  virtual HandlerResult Create(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                               const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props) = 0;
};

// The process-wide factory, made on first use; valid until the process ends.
IMediaHandlersFactory* HandlersFactoryGet();
// The factory and its configuration node.
std::pair<IMediaHandlersFactory*, std::shared_ptr<INode>> HandlersFactoryInstance();
// The node at the path below the factory's configuration, made on the way where missing.
std::shared_ptr<INode> HandlersFactoryConfigAt(NvKeyPath path, NodeKindOpt kind = 1);

// A wrapper type required on an item: its name and configuration (or none).
using RequiredWrapper = std::pair<std::string, std::shared_ptr<const INode>>;
// The wrappers node as an array ending with one entry per required wrapper (earlier entries of the
// same type removed); a new "wrappers" array when the node is not one.
std::shared_ptr<INode> EnsureWrappers(const std::shared_ptr<INode>& wrappers, const std::vector<RequiredWrapper>& required);

// Through the process-wide factory; a handler type given as scheme JSON is loaded first.
HandlerResult HandlerCreateFromDesc(const IContainerScheme::ItemDesc& desc, const StreamUnits& streams,
                                    const std::shared_ptr<const IData>& events, const std::shared_ptr<INode>& props);
// A scheme node makes its container, any other node is read as an item.
HandlerResult HandlerCreateFromNode(const std::shared_ptr<const INode>& node, const std::shared_ptr<const IData>& events);
HandlerResult HandlerCreateFromJson(std::string_view json, const std::shared_ptr<const IData>& events);

// The receiver of entry `index` under the id of IMediaNotification (shared, or weak and alive), else
// the fallback.
std::shared_ptr<IMediaNotification> NotificationTargetGet(const IData* events, size_t index,
                                                          std::shared_ptr<IMediaNotification> fallback = {});
// Stores a weak pointer to the target at the index; the index used, or SIZE_MAX without a store.
size_t NotificationTargetSet(IData* events, size_t index, const std::shared_ptr<IMediaNotification>& target);
// A copy of the events data (a new store without one) whose entry `index` is the target.
std::shared_ptr<IData> DataWithNotificationTarget(const IData* events, size_t index,
                                                  const std::shared_ptr<IMediaNotification>& target);

}  // namespace nvkit
