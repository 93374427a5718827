// The links that feed one destination (an item of a container scheme, or a container's own output):
// one link per source name, each a map node named after its source whose children are the link's
// details. A checker set at creation may refuse every addition or change.
// Other pieces' names: ItemLinksGet is the container's LinksSchemeGet.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/node/Node.h"

namespace nvkit {

using NodeCPtr = std::shared_ptr<const INode>;
using LinkNodes = std::vector<NodeCPtr>;

// (links scheme name, old link, new link): a non-zero code refuses the change. Either link may be
// empty: no old link for an addition, no new link for a removal.
using LinkChecker = std::function<std::error_code(const std::string& name, const NodeCPtr& current, const NodeCPtr& proposed)>;

class ILinksScheme {
 public:
  using SPtr = std::shared_ptr<ILinksScheme>;
  using SPtrC = std::shared_ptr<const ILinksScheme>;

  virtual ~ILinksScheme() = default;
  // With a source: 1 when it has a link, else 0; without: the number of links.
  virtual uint64_t LinksCount(std::optional<std::string_view> source = {}) const = 0;
  virtual LinkNodes LinksGet(std::optional<std::string_view> source = {}) const = 0;
  // The replaced link when `update` replaced one, else an empty node reference.
  virtual nvbase::NvResult<NodeCPtr> LinkAdd(std::string_view source, bool update, const NodeCPtr& details) = 0;
  // The replaced link; without details the current link's details go with the new source.
  virtual nvbase::NvResult<NodeCPtr> LinkSourceChange(std::string_view source, std::string_view newSource,
                                                      const NodeCPtr& details = {}) = 0;
  virtual nvbase::NvResult<NodeCPtr> LinkRemove(std::string_view source) = 0;
  virtual LinkNodes LinksRemove() = 0;
};

// A link of the source: a copy of the details named after it, or an empty map node of that name.
NodeCPtr LinkNodeMake(std::string_view source, const NodeCPtr& details);

// Null links and links without a name are dropped; nothing else is vetted and the checker is not asked.
std::shared_ptr<ILinksScheme> LinksSchemeCreate(LinkNodes links, LinkChecker checker, std::string name);

}  // namespace nvkit
