// The container scheme: the in-memory description of one container of a pipeline. An ordered list
// of items (a handler by type name or category, or a nested sub-container), the links into each
// item, the container's own output links ("container_sink"), an alias table and the data-flow
// mode. Sub-containers are container schemes themselves, so a pipeline is a tree addressed by key
// paths. Every operation takes the scheme's own reader-writer lock.
// Other pieces' names: ModeGet is FlowModeGet, ItemLinksGet is LinksSchemeGet, ItemReplace is ItemUpdate.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nvkit/base/Enums.h"
#include "nvkit/base/EnumReflector.h"
#include "src/functions/links_scheme.h"
#include "src/functions/scheme_aliases.h"

namespace nvkit {

namespace nvconfig {
NVENUM(DataFlowMode, int32_t, kDefault = 0, kFree = 1, kSerial = 2, kParallel = 3, kSelector = 4);

// "free_container", "serial_container", "parallel_container", "selector_container"; exact match.
std::optional<DataFlowMode> ContainerTypeToFlowMode(std::string_view type);
std::optional<std::string_view> FlowModeToContainerType(DataFlowMode mode);
}  // namespace nvconfig

// The container's own input as a link source, and its own output as a destination or position.
inline constexpr std::string_view kContainerSource = "container_source";
inline constexpr std::string_view kContainerSink = "container_sink";
bool IsReservedItemName(std::string_view name);

class IContainerScheme : public ISchemeAliases {
 public:
  using SPtr = std::shared_ptr<IContainerScheme>;

  // The two callable sources are filled by the code that opens them; the scheme only carries them.
  using SourceOpen = std::function<std::shared_ptr<IObject>(const std::shared_ptr<INode>& props)>;
  using SourceMake = std::function<std::shared_ptr<IObject>()>;
  using Handler = std::variant<HandlerCategory, std::string, SPtr>;
  using Source = std::variant<std::monostate, std::string, SourceOpen, SourceMake>;

  struct ItemDesc {
    Handler handler{HandlerCategory::kUnknown};
    Source source;
    std::shared_ptr<INode> init_props;
    std::shared_ptr<INode> wrappers;
    std::optional<std::string> name;  // the name asked for
  };

  // An item as stored: never changed afterwards (an update stores new props).
  struct ItemProps {
    ItemDesc desc;
    std::shared_ptr<ILinksScheme> links;  // the links into the item
    std::string name;                      // the final, unique name
  };
  using ItemPropsPtr = std::shared_ptr<const ItemProps>;

  struct ItemRes {
    SPtr subcontainer;
    std::string name;
    uint64_t index = 0;
    std::shared_ptr<ILinksScheme> links;
    ItemPropsPtr previous;
  };

  struct ItemWithPos {
    ItemPropsPtr props;
    uint64_t index = 0;
  };

  virtual nvconfig::DataFlowMode FlowModeGet() const = 0;
  virtual const std::string& NameGet() const = 0;
  virtual nvbase::NvResult<ItemRes> ItemInsert(const ItemDesc& desc, std::optional<nvconfig::DataFlowMode> mode,
                                               LinkNodes links, const NvKey& position) = 0;
  virtual nvbase::NvResult<ItemRes> ItemUpdate(const NvKey& key, const ItemDesc& desc) = 0;
  virtual std::vector<ItemPropsPtr> ItemsGet() const = 0;
  virtual ItemWithPos ItemGet(NvKeyPath path) const = 0;
  virtual std::shared_ptr<ItemProps> ItemRemove(NvKeyPath path) = 0;
  virtual std::vector<std::shared_ptr<ItemProps>> ItemsClear() = 0;
  virtual SPtr SubcontainerGet(NvKeyPath path) = 0;
  virtual std::shared_ptr<ILinksScheme> LinksSchemeGet(NvKeyPath path) = 0;
  virtual std::shared_ptr<const ILinksScheme> LinksSchemeGet(NvKeyPath path) const = 0;

  // The names other pieces use for the same operations.
  nvconfig::DataFlowMode ModeGet() const { return FlowModeGet(); }
  std::shared_ptr<ILinksScheme> ItemLinksGet(NvKeyPath path) { return LinksSchemeGet(std::move(path)); }
  nvbase::NvResult<ItemRes> ItemReplace(const NvKey& key, const ItemDesc& desc) { return ItemUpdate(key, desc); }
};

using SubcontainerCreator =
    std::function<nvbase::NvResult<IContainerScheme::SPtr>(nvconfig::DataFlowMode mode, std::string_view name)>;

// An empty scheme; without a name it is named after its mode (empty for kDefault). Never fails.
nvbase::NvResult<IContainerScheme::SPtr> CreateContainerScheme(nvconfig::DataFlowMode mode,
                                                               std::optional<std::string> name = {},
                                                               SubcontainerCreator creator = {},
                                                               LinkChecker checker = {});

// Items (with their links), aliases and sink links of the source added to the target; the number of
// items inserted. Failing insertions, aliases and links are skipped.
nvbase::NvResult<uint64_t> CopyScheme(const IContainerScheme::SPtr& source, const IContainerScheme::SPtr& target);

// The text a missing item name is made from.
std::string ItemBaseName(const IContainerScheme::ItemDesc& desc);

}  // namespace nvkit
