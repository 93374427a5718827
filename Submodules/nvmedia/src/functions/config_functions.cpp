/*
 * Reads container schemes from property-tree nodes and writes them back, both by recursion. On
 * loading, LoadScheme makes an empty scheme and then adds items in array order, aliases and sink
 * links; LoadItemDesc calls LoadScheme again for an item that holds "container_items". On storing,
 * StoreScheme wraps the scheme in an item description, and StoreItemDesc descends through
 * SubcontainerStore and StoreContainerItems. A description that cannot be read or written ends the
 * whole call with an error, while unusable links and aliases are passed over. The functions keep
 * no state between calls.
 */
#include "src/functions/config_functions.h"

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::nvconfig {
namespace {

constexpr const char* kSource = "functions/config_functions";

using ItemDesc = IContainerScheme::ItemDesc;

template <class T>
nvbase::NvResult<T> Fail(NvError error) {
  return make_error_code(error);
}

// A failure passed on; one without a code is Unexpected.
template <class T, class U>
nvbase::NvResult<T> Passed(nvbase::NvResult<U>& result) {
  if (!result.Error()) return make_error_code(NvError::Unexpected);
  return result.template ErrorPass<T>();
}

// Kind 1 is a map of named children and kind 2 is an array. Both tests are false for a null node,
// so callers need no null check before them.
bool IsMap(const NodeCPtr& node) { return node && node->NodeKind() == 1; }
bool IsArray(const NodeCPtr& node) { return node && node->NodeKind() == 2; }

// Any scalar as text; absent keys and other kinds read as empty text.
std::string Text(const NodeCPtr& node, std::string_view key) {
  return node->ValueGetConst(NvKey(key)).value.ToString("");
}

// The text of the first key, or of the fallback key when the first is absent.
std::string TextOr(const NodeCPtr& node, std::string_view key, std::string_view fallback) {
  // Presence decides, not content: an empty "handler_type" still hides "subtype", and the answer
  // is then empty text. The node must not be null here or in Text.
  if (node->ValueGetConst(NvKey(key)).value.HasValue()) return Text(node, key);
  return Text(node, fallback);
}

// The entries of a node, in order, read under one lock and walked without it.
INode::Entries EntriesOf(const NodeCPtr& node) {
  return node->ValuesCollectConst([](const NvKey&, const INode::Timed&) { return nvnode::OnCopyRes::kCopy; });
}

NodeCPtr Child(const NodeCPtr& node, std::string_view key) {
  return node ? node->ValueGetConst(NvKey(key)).value.ToConstNode() : nullptr;
}

NodePtr DeepCopy(const NodeCPtr& node) { return node ? NodeCopy(NvValue::FromConstObject(node), true, {}) : nullptr; }

void TextSet(const NodePtr& node, std::string_view key, std::string_view text) {
  node->ValueSet(NvKey(key), NvValue::FromString(text));
}

void ChildSet(const NodePtr& node, std::string_view key, const NodePtr& child) {
  node->ValueSet(NvKey(key), NvValue::FromObject(child));
}

void Append(const NodePtr& array, const NodePtr& child) { NodeChildAttach(array, child, false); }

// The handler of an item node that is not a sub-container: a type name, else a known category.
nvbase::NvResult<IContainerScheme::Handler> HandlerLoad(const NodeCPtr& item) {
  // A type text wins over a category, so an item with both loads by type. The type is not looked
  // up here; an unknown category name, or kUnknown itself, is WrongFormat.
  std::string type = TextOr(item, "handler_type", "subtype");
  if (!type.empty()) return IContainerScheme::Handler(std::move(type));
  const auto category = NvEnumReflector::FromName<HandlerCategory>(TextOr(item, "handler_category", "type"));
  if (!category || *category == HandlerCategory::kUnknown) return Fail<IContainerScheme::Handler>(NvError::WrongFormat);
  return IContainerScheme::Handler(*category);
}

void SinkLinksLoad(const IContainerScheme::SPtr& scheme, const NodeCPtr& node) {
  // A missing "sink_links" gives an empty list and adds nothing; one that is not an array is
  // ignored, and the scheme still loads.
  auto links = LoadLinks(Child(node, "sink_links"));
  if (!links) return;
  const auto sink = scheme->LinksSchemeGet(NvKeyPath{NvKey(kContainerSink)});
  for (const auto& link : links.Value()) sink->LinkAdd(link->NameGet(), true, link);
}

// Writes the handler's keys; false when it has neither type nor category.
// The enumerator's name; empty text for a value without one.
std::string CategoryName(HandlerCategory category) {
  // The text is kept only if FromName reads it back as an enumerator, which is the same lookup
  // HandlerLoad uses on loading.
  std::string name = NvEnumReflector::ToText(category, " ");
  return NvEnumReflector::FromName<HandlerCategory>(name) ? name : std::string();
}

bool HandlerStore(const IContainerScheme::Handler& handler, const NodePtr& node) {
  if (const auto* type = std::get_if<std::string>(&handler)) {
    if (type->empty()) return false;
    TextSet(node, "handler_type", *type);
    return true;
  }
  if (const auto* sub = std::get_if<IContainerScheme::SPtr>(&handler)) {
    if (!*sub) return false;
    // A container is stored under its type name, from which LoadScheme gets the mode again:
    // kSerial becomes "serial_container" and loads as kSerial. A mode outside the table has no
    // "handler_type", so it loads back as kFree.
    if (const auto name = FlowModeToContainerType((*sub)->FlowModeGet()))
      TextSet(node, "handler_type", *name);
    else
      TextSet(node, "handler_category", "kContainer");
    return true;
  }
  const auto category = std::get<HandlerCategory>(handler);
  if (category == HandlerCategory::kUnknown) return false;
  TextSet(node, "handler_category", CategoryName(category));
  return true;
}

std::error_code SubcontainerStore(const IContainerScheme::SPtr& sub, const NodePtr& node) {
  auto items = StoreContainerItems(sub);
  if (!items) return items.Error() ? items.Error() : make_error_code(NvError::Unexpected);
  ChildSet(node, "container_items", items.Value());
  // StoreAliases gives no value for an empty table, so the "aliases" key is then left out. Only a
  // failure of the items ends the store.
  if (auto aliases = StoreAliases(sub.get()); aliases) ChildSet(node, "aliases", aliases.Value());
  const auto sink = std::as_const(*sub).LinksSchemeGet(NvKeyPath{NvKey(kContainerSink)});
  if (sink && sink->LinksCount() > 0)
    if (auto links = StoreLinks(sink->LinksGet(), {})) ChildSet(node, "sink_links", links.Value());
  return {};
}

// The children of `content` merged into a new node under the key, when there are any. The node
// keeps the content's own kind: an array read as "init_props" is written back as the array it was.
void ContentStore(const NodePtr& node, std::string_view key, const NodePtr& content) {
  // Empty content writes no key at all, so a description with an empty node and one with a null
  // pointer are stored alike.
  if (!content || content->ValuesEmpty()) return;
  auto copy = NodeFactoryCreate(content->NodeKind(), key);
  NodeMergeInto(content, copy, true, false);
  ChildSet(node, key, copy);
}

}  // namespace

nvbase::NvResult<IContainerScheme::SPtr> LoadScheme(const NodeCPtr& node, std::optional<std::string> name) {
  using Res = nvbase::NvResult<IContainerScheme::SPtr>;
  if (!IsMap(node)) return Fail<IContainerScheme::SPtr>(NvError::InvalidArgument);
  const auto items = Child(node, "container_items");
  // The key is tested before its kind to tell two failures apart: a map without "container_items"
  // is NotContainer, while one with a number under that key is WrongFormat.
  if (!node->ValueGetConst(NvKey("container_items")).value.HasValue()) return Fail<IContainerScheme::SPtr>(NvError::NotContainer);
  if (!name) name = node->ValueGetConst(NvKey("name")).value.GetString();
  if (!IsArray(items)) return Fail<IContainerScheme::SPtr>(NvError::WrongFormat);
  // An unknown or missing type name is no error; the scheme becomes a free container.
  const auto mode = ContainerTypeToFlowMode(TextOr(node, "handler_type", "subtype")).value_or(DataFlowMode::kFree);
  auto scheme = std::move(CreateContainerScheme(mode, std::move(name))).Value();
  if (auto loaded = LoadContainerItems(scheme, items); !loaded) return Passed<IContainerScheme::SPtr>(loaded);
  // The result is dropped on purpose of the format: a scheme without "aliases" makes LoadAliases
  // answer NullPointer, and such a scheme is valid.
  LoadAliases(scheme.get(), Child(node, "aliases"));
  SinkLinksLoad(scheme, node);
  return Res(std::move(scheme));
}

nvbase::NvResult<uint64_t> LoadContainerItems(const IContainerScheme::SPtr& scheme, const NodeCPtr& items) {
  if (!IsArray(items)) return Fail<uint64_t>(NvError::InvalidArgument);
  if (!scheme) return Fail<uint64_t>(NvError::NullPointer);
  const auto entries = EntriesOf(items);
  for (const auto& [key, timed] : entries) {
    const NodeCPtr element = timed.value.ToConstNode();
    auto desc = LoadItemDesc(element);
    // The first unreadable description ends the load. Items inserted before it stay in the scheme;
    // LoadScheme then drops that scheme, but a direct caller still holds it.
    if (!desc) return Passed<uint64_t>(desc);
    auto links = LoadLinks(Child(element, "links"));
    // An item whose "links" is not an array is left out but still counted: of three elements with
    // one such, two are inserted and the answer is 3.
    if (!links) continue;
    auto inserted = scheme->ItemInsert(desc.Value(), std::nullopt, std::move(links).Value(), {});
    if (!inserted) return Passed<uint64_t>(inserted);
  }
  return uint64_t{entries.size()};
}

nvbase::NvResult<ItemDesc> LoadItemDesc(const NodeCPtr& item, std::optional<std::string> name) {
  if (!IsMap(item)) return Fail<ItemDesc>(NvError::InvalidArgument);
  ItemDesc desc;
  // A given name replaces the node's "name" even when it is empty. Empty text leaves desc.name
  // unset, and the scheme then makes up a unique name at insertion.
  const std::string asked = name ? *name : Text(item, "name");
  if (!asked.empty()) desc.name = asked;
  // The presence of the key makes the item a sub-container, whatever its kind; LoadScheme then
  // refuses a value that is not an array.
  if (item->ValueGetConst(NvKey("container_items")).value.HasValue()) {
    auto sub = LoadScheme(item);
    if (!sub) return sub.ErrorPass<ItemDesc>();
    desc.handler = std::move(sub).Value();
  } else {
    auto handler = HandlerLoad(item);
    if (!handler) return handler.ErrorPass<ItemDesc>();
    desc.handler = std::move(handler).Value();
  }
  if (std::string url = Text(item, "open_url"); !url.empty()) desc.source = std::move(url);
  // Copies keep the description apart from the tree it was read from, so later changes to one do
  // not show in the other.
  desc.init_props = DeepCopy(Child(item, "init_props"));
  desc.wrappers = DeepCopy(Child(item, "wrappers"));
  return desc;
}

nvbase::NvResult<LinkNodes> LoadLinks(const NodeCPtr& node) {
  if (!node) return LinkNodes{};
  if (!IsArray(node)) return Fail<LinkNodes>(NvError::InvalidArgument);
  LinkNodes links;
  for (const auto& [key, timed] : EntriesOf(node)) {
    const NodeCPtr element = timed.value.ToConstNode();
    if (!IsMap(element)) continue;
    const std::string source = Text(element, "link_source");
    // The link node carries its source as its name, which the link rule and StoreLinks read back.
    // Elements that are not maps or have no source are skipped without an error.
    if (!source.empty()) links.push_back(LinkNodeMake(source, Child(element, "link_details")));
  }
  return links;
}

nvbase::NvResult<uint64_t> LoadAliases(ISchemeAliases* table, const NodeCPtr& node) {
  if (!table || !node) return Fail<uint64_t>(NvError::NullPointer);
  auto& log = LoggerLibrary::Instance();
  uint64_t count = 0;
  for (const auto& [key, timed] : EntriesOf(node)) {
    const std::string alias(key.Name().value_or(""));
    const NodeCPtr entry = timed.value.ToConstNode();
    const std::string path = entry ? Text(entry, "path") : std::string();
    if (path.empty()) {
      log.Trace(3, __LINE__, kSource, "nvkit::nvconfig::LoadAliases", "Empty path for:%s", alias);
      continue;
    }
    // Counted before the add, so a refused alias is included: of three entries, one without a path
    // and one refused by AliasAdd, the answer is 2.
    ++count;
    if (const auto error = table->AliasAdd(alias, NvKeyPath::FromText(path), Text(entry, "description")))
      log.Trace(2, __LINE__, kSource, "nvkit::nvconfig::LoadAliases", "AliasAdd(%s,%s)=%s", alias, path,
                ErrorText(error));
  }
  return count;
}

nvbase::NvResult<NodePtr> StoreItemDesc(const ItemDesc& desc, NodePtr node) {
  if (!node) node = NodeFactoryCreate(1, desc.name.value_or(""));
  if (node->NodeKind() != 1) return Fail<NodePtr>(NvError::MapNodeRequired);
  // The handler is written first, so a description with an empty type, a null sub-container or an
  // unknown category fails before other keys are set. A node passed in by the caller can hold some
  // keys after a later failure.
  if (!HandlerStore(desc.handler, node)) return Fail<NodePtr>(NvError::TypeOrSubtypeMissed);
  if (desc.name) TextSet(node, "name", *desc.name);
  // HandlerStore has already refused a null sub-container, so *sub is valid here. A
  // sub-container's source is not written, and for a handler only a text source is.
  if (const auto* sub = std::get_if<IContainerScheme::SPtr>(&desc.handler)) {
    if (const auto error = SubcontainerStore(*sub, node)) return error;
  } else if (const auto* url = std::get_if<std::string>(&desc.source); url && !url->empty()) {
    TextSet(node, "open_url", *url);
  }
  ContentStore(node, "init_props", desc.init_props);
  ContentStore(node, "wrappers", desc.wrappers);
  return node;
}

nvbase::NvResult<NodePtr> StoreContainerItems(const IContainerScheme::SPtr& scheme, NodePtr node) {
  if (!scheme) return Fail<NodePtr>(NvError::NullPointer);
  if (!node) node = NodeFactoryCreate(2, "container_items");
  if (node->NodeKind() != 2) return Fail<NodePtr>(NvError::ArrayNodeRequired);
  for (const auto& props : scheme->ItemsGet()) {
    // The unique name goes to the node's own name, while the "name" key comes from desc.name, so a
    // name the scheme made up is not written under that key.
    auto item = StoreItemDesc(props->desc, NodeFactoryCreate(1, props->name));
    if (!item) return Passed<NodePtr>(item);
    if (props->links && props->links->LinksCount() > 0)
      if (auto links = StoreLinks(props->links->LinksGet())) ChildSet(item.Value(), "links", links.Value());
    Append(node, item.Value());
  }
  return node;
}

nvbase::NvResult<NodePtr> StoreLinks(const LinkNodes& links, NodePtr node) {
  if (!node) node = NodeFactoryCreate(2, "links");
  if (node->NodeKind() != 2) return Fail<NodePtr>(NvError::ArrayNodeRequired);
  for (const auto& link : links) {
    auto element = NodeFactoryCreate(1);
    TextSet(element, "link_source", link->NameGet());
    ChildSet(element, "link_details", NodeCopy(NvValue::FromConstObject(link), true, {}, "link_details"));
    Append(node, element);
  }
  return node;
}

nvbase::NvResult<NodePtr> StoreAliases(const ISchemeAliases* table, NodePtr node) {
  if (!table) return Fail<NodePtr>(NvError::NullPointer);
  const auto aliases = table->AliasesGet();
  if (aliases.empty()) return {};
  // Unlike the other store functions, this one does not refuse a node of the wrong kind but starts
  // a new map, so callers must use the returned node.
  if (!node || node->NodeKind() != 1) node = NodeFactoryCreate(1, "aliases");
  for (const auto& [name, alias] : aliases) {
    auto entry = NodeFactoryCreate(1, name);
    TextSet(entry, "path", alias.path.ToString());
    if (!alias.description.empty()) TextSet(entry, "description", alias.description);
    ChildSet(node, name, entry);
  }
  return node;
}

nvbase::NvResult<NodePtr> StoreScheme(const IContainerScheme::SPtr& scheme, NodePtr node) {
  // The scheme is stored as an item that has nothing but a handler, so a null scheme ends in
  // TypeOrSubtypeMissed.
  ItemDesc desc;
  desc.handler = scheme;
  // The scheme's own name goes with it, unless it is the one a load derives from the mode anyway.
  if (scheme && !scheme->NameGet().empty() && scheme->NameGet() != FlowModeToContainerType(scheme->FlowModeGet()))
    desc.name = scheme->NameGet();
  return StoreItemDesc(desc, std::move(node));
}

std::pair<ItemDesc, bool> UpdateSchemeFromJson(const ItemDesc& desc) {
  const auto* type = std::get_if<std::string>(&desc.handler);
  // A brace anywhere in the type text marks it as JSON; plain type names return at once, unparsed.
  if (!type || type->find('{') == std::string::npos) return {desc, false};
  auto& log = LoggerLibrary::Instance();
  const auto parsed = NodeFromJson(*type);
  if (parsed.status != 0) {
    // A positive status is the offset of the parse error and is logged as it is, for example 17; a
    // negative one is logged as position 0.
    const int64_t offset = parsed.status > 0 ? parsed.status : 0;
    log.Trace(2, __LINE__, kSource, "nvkit::nvconfig::UpdateSchemeFromJson", "Error parse scheme json(pos:%zd):%s",
              offset, *type);
    return {desc, false};
  }
  auto scheme = LoadScheme(parsed.node);
  if (!scheme) {
    log.Trace(6, __LINE__, kSource, "nvkit::nvconfig::UpdateSchemeFromJson", "Error load scheme(%s):%s",
              ErrorText(scheme.Error()), *type);
    return {desc, false};
  }
  // Only the handler is replaced; name, source, init_props and wrappers stay those of the given
  // description. On failure the caller gets the description back unchanged, with the text still as
  // its type.
  ItemDesc updated = desc;
  updated.handler = std::move(scheme).Value();
  return {std::move(updated), true};
}

}  // namespace nvkit::nvconfig
