// The scheme JSON form: property-tree nodes ("container_items", "links", "aliases", "sink_links")
// turned into container schemes and back. The property tree reads and writes the text; these
// functions read and write the tree.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nvkit/base/NvResult.h"
#include "src/functions/container_scheme.h"

namespace nvkit::nvconfig {

using NodePtr = std::shared_ptr<INode>;

// A scheme node (an object with "container_items") as a scheme without creator or checker.
nvbase::NvResult<IContainerScheme::SPtr> LoadScheme(const NodeCPtr& node, std::optional<std::string> name = {});
// The number of elements of the array, skipped ones included.
nvbase::NvResult<uint64_t> LoadContainerItems(const IContainerScheme::SPtr& scheme, const NodeCPtr& items);
nvbase::NvResult<IContainerScheme::ItemDesc> LoadItemDesc(const NodeCPtr& item, std::optional<std::string> name = {});
// No node gives no links.
nvbase::NvResult<LinkNodes> LoadLinks(const NodeCPtr& links);
// The number of entries with a path text, added or not.
nvbase::NvResult<uint64_t> LoadAliases(ISchemeAliases* table, const NodeCPtr& aliases);

nvbase::NvResult<NodePtr> StoreItemDesc(const IContainerScheme::ItemDesc& desc, NodePtr node = {});
nvbase::NvResult<NodePtr> StoreContainerItems(const IContainerScheme::SPtr& scheme, NodePtr node = {});
nvbase::NvResult<NodePtr> StoreLinks(const LinkNodes& links, NodePtr node = {});
// An empty table writes nothing and answers an empty result (no value, code 0).
nvbase::NvResult<NodePtr> StoreAliases(const ISchemeAliases* table, NodePtr node = {});
nvbase::NvResult<NodePtr> StoreScheme(const IContainerScheme::SPtr& scheme, NodePtr node = {});

// A handler type text that holds a scheme in JSON becomes the sub-container it describes; the flag
// tells whether the description was replaced.
std::pair<IContainerScheme::ItemDesc, bool> UpdateSchemeFromJson(const IContainerScheme::ItemDesc& desc);

}  // namespace nvkit::nvconfig
