/*
 * Holds the items of a container in order, with the links into each item, and keeps links running
 * from earlier items to later ones. An insertion copies the description, settles a unique name,
 * builds a sub-container if the item stands for one, and creates a links scheme whose checker
 * calls back into the container. Paths are resolved one key per level, each level handing the rest
 * to its sub-container. One lock per container guards its item list; links schemes have locks of
 * their own, taken before the container's. CreateContainerScheme makes the containers, and
 * CopyScheme fills one from another through the same insertion path.
 */
#include "src/functions/container_scheme.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Utils.h"

namespace nvkit {

namespace nvconfig {
namespace {
// Both lookups below scan this one table, so the two directions agree. The names are also the
// "handler_type" texts of stored schemes and the default container names, so changing one affects
// schemes already written.
constexpr std::array<std::pair<DataFlowMode, std::string_view>, 4> kContainerTypes = {{
    {DataFlowMode::kFree, "free_container"},
    {DataFlowMode::kSerial, "serial_container"},
    {DataFlowMode::kParallel, "parallel_container"},
    {DataFlowMode::kSelector, "selector_container"},
}};
}  // namespace

std::optional<DataFlowMode> ContainerTypeToFlowMode(std::string_view type) {
  for (const auto& [mode, name] : kContainerTypes)
    if (name == type) return mode;
  return std::nullopt;
}

std::optional<std::string_view> FlowModeToContainerType(DataFlowMode mode) {
  for (const auto& [m, name] : kContainerTypes)
    if (m == mode) return name;
  return std::nullopt;
}
}  // namespace nvconfig

// These two names stand for the container's own ends in links and paths, so an item that bore one
// could not be told from them.
bool IsReservedItemName(std::string_view name) { return name == kContainerSource || name == kContainerSink; }

std::string ItemBaseName(const IContainerScheme::ItemDesc& desc) {
  // The first name found wins: the asked name, then the sub-container's own name or its container
  // type, then the handler type, then the category text. A null sub-container gives empty text.
  if (desc.name && !desc.name->empty()) return *desc.name;
  if (const auto* sub = std::get_if<IContainerScheme::SPtr>(&desc.handler)) {
    if (!*sub) return {};
    if (!(*sub)->NameGet().empty()) return (*sub)->NameGet();
    return std::string(nvconfig::FlowModeToContainerType((*sub)->FlowModeGet()).value_or(""));
  }
  if (const auto* type = std::get_if<std::string>(&desc.handler)) return *type;
  const auto category = std::get<HandlerCategory>(desc.handler);
  return NvEnumReflector::ToText(category, "");
}

namespace impl {
namespace {

using nvconfig::DataFlowMode;
using ItemDesc = IContainerScheme::ItemDesc;
using ItemProps = IContainerScheme::ItemProps;
using ItemRes = IContainerScheme::ItemRes;

std::shared_ptr<INode> DeepCopy(const std::shared_ptr<INode>& node) {
  return node ? NodeCopy(NvValue::FromObject(node), true, {}) : nullptr;
}

// A copy of the description that shares no node with the caller's.
ItemDesc DescCopy(const ItemDesc& desc) {
  // This first copy still shares init_props and wrappers, so both are replaced below. A
  // sub-container in the handler stays shared until SubcontainerFromTemplate swaps it.
  ItemDesc copy = desc;
  copy.init_props = DeepCopy(desc.init_props);
  copy.wrappers = DeepCopy(desc.wrappers);
  return copy;
}

bool AsksName(const ItemDesc& desc) { return desc.name && !desc.name->empty(); }

LinkNodes FromContainerSource() { return {LinkNodeMake(kContainerSource, {})}; }

}  // namespace

// Must be owned by a shared_ptr, since SubcontainerGet and the link checkers take references to
// the container from itself; CreateContainerScheme sees to that. Stored item properties are
// replaced as whole objects on an update, not edited, so pointers handed out earlier keep showing
// the old state.
class ContainerScheme final : public IContainerScheme, public std::enable_shared_from_this<ContainerScheme> {
 public:
  // The sink links are created with an empty checker, so the order rule for items is not applied
  // to them.
  ContainerScheme(DataFlowMode mode, std::string name, SubcontainerCreator creator, LinkChecker checker)
      : mode_(mode),
        name_(std::move(name)),
        sinkLinks_(LinksSchemeCreate({}, {}, {})),
        aliases_(SchemeAliasesCreate()),
        creator_(std::move(creator)),
        checker_(std::move(checker)) {}

  Aliases AliasesGet() const override { return aliases_->AliasesGet(); }
  std::error_code AliasAdd(const std::string& name, const NvKeyPath& path, const std::string& description) override {
    return aliases_->AliasAdd(name, path, description);
  }
  nvbase::NvResult<AliasDesc> AliasRemove(const std::string& name) override { return aliases_->AliasRemove(name); }
  nvbase::NvResult<AliasDesc> AliasGet(const std::string& name) const override { return aliases_->AliasGet(name); }

  DataFlowMode FlowModeGet() const override { return mode_; }
  const std::string& NameGet() const override { return name_; }

  nvbase::NvResult<ItemRes> ItemInsert(const ItemDesc& desc, std::optional<DataFlowMode> mode, LinkNodes links,
                                       const NvKey& position) override {
    std::unique_lock lock(lock_);
    auto index = PositionResolve(position);
    if (!index) return make_error_code(NvError::NotFound);
    // With a mode the item goes into a sub-container at that position, and without one it becomes
    // an item of this container. An inner container's lock is taken while this one is held, so
    // locks nest from outer to inner.
    if (mode) return InsertIntoSubcontainer(desc, DefaultSubcontainerMode(*mode), std::move(links), *index);
    return InsertPlain(desc, std::move(links), *index);
  }

  nvbase::NvResult<ItemRes> ItemUpdate(const NvKey& key, const ItemDesc& desc) override {
    std::unique_lock lock(lock_);
    const auto index = IndexOf(key);
    if (!index) return make_error_code(NvError::NotFound);
    Entry& entry = items_[*index];
    ItemDesc copy = DescCopy(desc);
    // Without an asked name the item keeps its present one, so links that name it as their source
    // stay valid. The name is checked before anything is built, so a refusal leaves the item as it
    // was.
    std::string name = entry.props->name;
    if (AsksName(copy)) {
      if (!NameIsFree(*copy.name)) return make_error_code(NvError::DuplicatedName);
      name = *copy.name;
    }
    SPtr sub;
    if (std::holds_alternative<SPtr>(copy.handler)) sub = SubcontainerFromTemplate(copy);
    auto props = std::make_shared<ItemProps>(ItemProps{std::move(copy), entry.props->links, name});
    // Filled before the entry is overwritten, because it hands the old properties back to the
    // caller. The links scheme is carried over to the new ones.
    ItemRes res{{}, name, *index, props->links, entry.props};
    entry = Entry{std::move(props), std::move(sub)};
    return res;
  }

  std::vector<ItemPropsPtr> ItemsGet() const override {
    std::shared_lock lock(lock_);
    std::vector<ItemPropsPtr> props;
    props.reserve(items_.size());
    for (const auto& entry : items_) props.push_back(entry.props);
    return props;
  }

  ItemWithPos ItemGet(NvKeyPath path) const override {
    if (path.empty()) return {};
    const NvKey key = path.TakeFront();
    SPtr sub;
    {
      std::shared_lock lock(lock_);
      const auto index = IndexOf(key);
      if (!index) return {};
      if (path.empty()) return {items_[*index].props, *index};
      // The shared pointer keeps the sub-container alive once the lock is released, even if
      // another thread removes the item. The index answered at the end is the position in the
      // innermost container.
      if (const auto* held = std::get_if<SPtr>(&items_[*index].props->desc.handler)) sub = *held;
    }
    return sub ? sub->ItemGet(std::move(path)) : ItemWithPos{};
  }

  std::shared_ptr<ItemProps> ItemRemove(NvKeyPath path) override {
    if (path.empty()) return {};
    // All keys but the last lead to the container that holds the item: for a/b/c, the path a/b
    // finds the container and c is removed from it.
    if (path.size() >= 2) {
      NvKey last = path.TakeBack();
      const SPtr sub = SubcontainerGet(std::move(path));
      return sub ? sub->ItemRemove(NvKeyPath{std::move(last)}) : nullptr;
    }
    std::shared_ptr<ItemProps> removed;
    std::vector<std::shared_ptr<ILinksScheme>> later;
    {
      std::unique_lock lock(lock_);
      const auto index = IndexOf(path.front());
      if (!index) return {};
      removed = std::move(items_[*index].props);
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*index));
      // After the erase, *index is the item that followed the removed one: taking out 1 of four
      // items collects the former 2 and 3. Earlier items are not visited, as the link rule wants a
      // source ahead of its destination.
      for (size_t i = *index; i < items_.size(); ++i) later.push_back(items_[i].props->links);
    }
    // The links from the removed item go after the lock is released: a link change holds its links
    // scheme's lock and then asks for this container's, so the two must not be held the other way round.
    for (const auto& links : later)
      if (links) links->LinkRemove(removed->name);
    return removed;
  }

  std::vector<std::shared_ptr<ItemProps>> ItemsClear() override {
    std::vector<Entry> taken;
    {
      std::unique_lock lock(lock_);
      // The swap keeps the locked part short; the old entries are taken apart after the release.
      // Aliases and sink links stay.
      taken.swap(items_);
    }
    std::vector<std::shared_ptr<ItemProps>> props;
    props.reserve(taken.size());
    for (auto& entry : taken) props.push_back(std::move(entry.props));
    return props;
  }

  SPtr SubcontainerGet(NvKeyPath path) override {
    if (path.empty()) return shared_from_this();
    return SubcontainerAt(std::move(path));
  }

  std::shared_ptr<ILinksScheme> LinksSchemeGet(NvKeyPath path) override { return LinksAt(std::move(path)); }
  std::shared_ptr<const ILinksScheme> LinksSchemeGet(NvKeyPath path) const override { return LinksAt(std::move(path)); }

 private:
  // The subcontainer is the same scheme that props->desc.handler holds. ItemGet follows the
  // handler and SubcontainerAt this field, so a change must set both together.
  struct Entry {
    std::shared_ptr<ItemProps> props;
    SPtr subcontainer;  // empty for a plain handler item
  };

  // The index an insertion at `position` goes to (the end for an empty key or "container_sink").
  std::optional<size_t> PositionResolve(const NvKey& position) const {
    if (position.IsEmpty() || position.IsName(kContainerSink)) return items_.size();
    // An index past the end means the end: 7 in a container of three items becomes 3. A name must
    // exist, and the new item goes in front of it.
    if (const auto index = position.Index()) return static_cast<size_t>(std::min<uint64_t>(*index, items_.size()));
    const auto index = IndexOf(position);
    if (!index) return std::nullopt;
    return *index;
  }

  // The index of the item the key selects: the first of that name, or the index itself.
  std::optional<size_t> IndexOf(const NvKey& key) const {
    // The caller must hold lock_, since the index is valid only as long as the list does not
    // change. An empty key selects nothing.
    if (const auto index = key.Index()) {
      if (*index < items_.size()) return static_cast<size_t>(*index);
      return std::nullopt;
    }
    if (const auto name = key.Name()) {
      for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].props->name == *name) return i;
    }
    return std::nullopt;
  }

  bool NameIsFree(std::string_view name) const {
    if (IsReservedItemName(name)) return false;
    return std::none_of(items_.begin(), items_.end(), [&](const Entry& e) { return e.props->name == name; });
  }

  std::string UniqueItemName(const std::string& base) const {
    std::string candidate = base;
    // The base is tried bare first, then with a number: "mixer", "mixer_01", "mixer_02", and
    // "mixer_100" after "mixer_99". A reserved base is never free and so gets a number at once.
    for (size_t n = 1; !NameIsFree(candidate); ++n) candidate = nvutils::str_format("%s_%02zd", base.c_str(), n);
    return candidate;
  }

  DataFlowMode DefaultSubcontainerMode(DataFlowMode asked) const {
    // Only kDefault is replaced, so that nesting alternates: a parallel or selector container gets
    // a serial one inside, a serial one gets a parallel one, and others get a free one.
    if (asked != DataFlowMode::kDefault) return asked;
    switch (mode_) {
      case DataFlowMode::kParallel:
      case DataFlowMode::kSelector:
        return DataFlowMode::kSerial;
      case DataFlowMode::kSerial:
        return DataFlowMode::kParallel;
      default:
        return DataFlowMode::kFree;
    }
  }

  nvbase::NvResult<SPtr> SubcontainerMake(DataFlowMode mode, std::string_view name) const {
    // Without a creator the new container has neither creator nor checker, so this container's
    // outside checker does not reach the links inside it.
    if (creator_) return creator_(mode, name);
    return CreateContainerScheme(mode, std::string(name));
  }

  // A new sub-container filled from the template the description holds; the description then
  // holds the new one (empty when it could not be made).
  SPtr SubcontainerFromTemplate(ItemDesc& desc) const {
    const SPtr tmpl = std::get<SPtr>(desc.handler);
    SPtr sub;
    if (tmpl) {
      auto made = SubcontainerMake(tmpl->FlowModeGet(), tmpl->NameGet());
      if (made) sub = std::move(made).Value();
      // CopyScheme inserts each item into the new container, and that insertion comes back here
      // for nested templates, so the whole tree is copied and no level is shared with the
      // caller's.
      if (sub) CopyScheme(tmpl, sub);
    }
    desc.handler = sub;
    return sub;
  }

  // The sub-container an inserted item stands for: from a template, or an empty one for a
  // container type name; none for a handler.
  SPtr SubcontainerForInsert(ItemDesc& desc) const {
    if (std::holds_alternative<SPtr>(desc.handler)) return SubcontainerFromTemplate(desc);
    const auto* type = std::get_if<std::string>(&desc.handler);
    // A type text such as "serial_container" stands for an empty container of that mode; other
    // type texts are handlers and return with the description untouched.
    const auto mode = type ? nvconfig::ContainerTypeToFlowMode(*type) : std::nullopt;
    if (!mode) return {};
    auto made = SubcontainerMake(*mode, desc.name.value_or(""));
    SPtr sub = made ? std::move(made).Value() : nullptr;
    desc.handler = sub;
    return sub;
  }

  // The item's links; its checker applies the link rule through a weak reference to this container.
  std::shared_ptr<ILinksScheme> ItemLinksCreate(const std::string& name, LinkNodes links) const {
    // The checker must know which links scheme it belongs to, but is built before that scheme
    // exists. This shared slot is filled right after creation, and the pointer in it is only
    // compared, not followed.
    auto self = std::make_shared<const ILinksScheme*>(nullptr);
    // A strong reference would close a ring of container, item, links scheme and checker, and none
    // of them would be freed. Once the container is gone, the checker answers Expired.
    std::weak_ptr<const ContainerScheme> container = weak_from_this();
    auto scheme = LinksSchemeCreate(
        std::move(links),
        [container, self](const std::string&, const NodeCPtr& current, const NodeCPtr& proposed) -> std::error_code {
          const auto locked = container.lock();
          if (!locked) return NvError::Expired;
          return locked->LinkRuleCheck(*self, current, proposed);
        },
        name);
    *self = scheme.get();
    return scheme;
  }

  nvbase::NvResult<ItemRes> InsertPlain(const ItemDesc& desc, LinkNodes links, size_t index) {
    ItemDesc copy = DescCopy(desc);
    if (AsksName(copy) && !NameIsFree(*copy.name)) return make_error_code(NvError::DuplicatedName);
    // The name is settled before SubcontainerForInsert, which may leave a null handler behind when
    // the container cannot be made; the base name would then be empty.
    const std::string name = AsksName(copy) ? *copy.name : UniqueItemName(ItemBaseName(copy));
    SPtr sub = SubcontainerForInsert(copy);
    auto props = std::make_shared<ItemProps>(ItemProps{std::move(copy), ItemLinksCreate(name, std::move(links)), name});
    index = std::min(index, items_.size());
    // Built before the insertion, which moves both props and sub away.
    ItemRes res{sub, name, index, props->links, {}};
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), Entry{std::move(props), std::move(sub)});
    return res;
  }

  // The sub-container at the index that takes an item of the mode, wrapping a plain item or
  // appending a new sub-container when needed; `links` are left to the new item or moved to the
  // appended container.
  nvbase::NvResult<SPtr> InsertTargetPrepare(DataFlowMode mode, LinkNodes& links, size_t index) {
    if (index >= items_.size()) return SubcontainerAppend(mode, links);
    Entry& entry = items_[index];
    if (entry.subcontainer) {
      // An existing sub-container is taken only if its mode is the asked one; it is not converted.
      if (entry.subcontainer->FlowModeGet() != mode) return make_error_code(NvError::InvalidFlowMode);
      return entry.subcontainer;
    }
    return SubcontainerWrap(mode, entry);
  }

  // The plain item moves into a new sub-container of its name, which takes its place and its links.
  nvbase::NvResult<SPtr> SubcontainerWrap(DataFlowMode mode, Entry& entry) {
    auto made = SubcontainerMake(mode, entry.props->name);
    if (!made) return made.ErrorPass<SPtr>();
    SPtr sub = std::move(made).Value();
    if (!sub) return make_error_code(NvError::NullPointer);
    // The moved item is the first one inside, so it starts from the container's source. Its former
    // links stay with the wrapper, in the same links scheme object, so the link rule still finds
    // their destination.
    sub->ItemInsert(entry.props->desc, std::nullopt, FromContainerSource(), {});
    ItemDesc container;
    container.handler = sub;
    container.name = entry.props->desc.name;
    entry = Entry{std::make_shared<ItemProps>(ItemProps{std::move(container), entry.props->links, entry.props->name}), sub};
    return sub;
  }

  nvbase::NvResult<SPtr> SubcontainerAppend(DataFlowMode mode, LinkNodes& links) {
    auto made = SubcontainerMake(mode, {});
    if (!made) return made.ErrorPass<SPtr>();
    SPtr sub = std::move(made).Value();
    if (!sub) return make_error_code(NvError::NullPointer);
    const std::string name = UniqueItemName(sub->NameGet());
    ItemDesc container;
    container.handler = sub;
    auto props = std::make_shared<ItemProps>(ItemProps{std::move(container), ItemLinksCreate(name, std::move(links)), name});
    items_.push_back(Entry{std::move(props), sub});
    // The caller's links now lead into the new container, so the item that goes inside it is
    // linked to that container's source instead.
    links = FromContainerSource();
    return sub;
  }

  nvbase::NvResult<ItemRes> InsertIntoSubcontainer(const ItemDesc& desc, DataFlowMode mode, LinkNodes links,
                                                   size_t index) {
    auto target = InsertTargetPrepare(mode, links, index);
    if (!target) return target.ErrorPass<ItemRes>();
    SPtr sub = std::move(target).Value();
    auto res = sub->ItemInsert(desc, std::nullopt, std::move(links), {});
    // The name and index in the result are those inside the sub-container; the field is set to
    // that container so the caller can tell where the item went.
    if (res) res.Value().subcontainer = std::move(sub);
    return res;
  }

  std::shared_ptr<ILinksScheme> LinksAt(NvKeyPath path) const {
    if (path.empty()) return {};
    if (path.size() >= 2) {
      NvKey last = path.TakeBack();
      const SPtr sub = SubcontainerAt(std::move(path));
      return sub ? sub->LinksSchemeGet(NvKeyPath{std::move(last)}) : nullptr;
    }
    // Checked before the items and without the lock, as the pointer is const from construction on.
    if (path.front().IsName(kContainerSink)) return sinkLinks_;
    std::shared_lock lock(lock_);
    const auto index = IndexOf(path.front());
    return index ? items_[*index].props->links : nullptr;
  }

  SPtr SubcontainerAt(NvKeyPath path) const {
    // The path must not be empty; SubcontainerGet and LinksAt make sure of that before the call.
    const NvKey key = path.TakeFront();
    SPtr sub;
    {
      std::shared_lock lock(lock_);
      const auto index = IndexOf(key);
      if (!index) return {};
      sub = items_[*index].subcontainer;
    }
    if (path.empty() || !sub) return sub;
    return sub->SubcontainerGet(std::move(path));
  }

  // The link rule for the links scheme `destination`: a source before its destination, both items
  // of this container; then the outside checker. The destination is the item that holds the links
  // scheme, so the rule follows a renamed item.
  std::error_code LinkRuleCheck(const ILinksScheme* destination, const NodeCPtr& current,
                                const NodeCPtr& proposed) const {
    // No proposed link means there is nothing to check. A link from the container's source has no
    // position to compare and is accepted without asking the outside checker.
    if (!proposed) return {};
    const std::string source = proposed->NameGet();
    if (source == kContainerSource) return {};
    std::string destName;
    {
      std::shared_lock lock(lock_);
      const auto sourceIndex = IndexOf(NvKey(std::string_view(source)));
      if (!sourceIndex) return NvError::LinkSourceNotFound;
      const auto it = std::find_if(items_.begin(), items_.end(),
                                   [&](const Entry& e) { return e.props->links.get() == destination; });
      // With items a, b, c, a link from a to c passes (0 before 2), while c to b (2 against 1) and
      // b to itself (1 against 1) are refused. A destination no longer in the list is refused with
      // the same code.
      if (it == items_.end() || *sourceIndex >= static_cast<size_t>(it - items_.begin()))
        return NvError::LinkSourceAfterDest;
      destName = it->props->name;
    }
    // Called after the lock is released, with a copied name, so the outside checker may read this
    // container.
    if (checker_) return checker_(destName, current, proposed);
    return {};
  }

  // Guards items_ alone. The members after it are const and are used without it.
  mutable std::shared_mutex lock_;
  std::vector<Entry> items_;
  const DataFlowMode mode_;
  const std::string name_;
  const std::shared_ptr<ILinksScheme> sinkLinks_;
  const std::unique_ptr<ISchemeAliases> aliases_;
  const SubcontainerCreator creator_;
  const LinkChecker checker_;
};

}  // namespace impl

nvbase::NvResult<IContainerScheme::SPtr> CreateContainerScheme(nvconfig::DataFlowMode mode,
                                                               std::optional<std::string> name,
                                                               SubcontainerCreator creator, LinkChecker checker) {
  std::string own = name.value_or("");
  // An empty name counts as none: a serial container is then called "serial_container". A mode
  // outside the table leaves the name empty.
  if (own.empty()) own = std::string(nvconfig::FlowModeToContainerType(mode).value_or(""));
  return IContainerScheme::SPtr(
      std::make_shared<impl::ContainerScheme>(mode, std::move(own), std::move(creator), std::move(checker)));
}

nvbase::NvResult<uint64_t> CopyScheme(const IContainerScheme::SPtr& source, const IContainerScheme::SPtr& target) {
  if (!source || !target) return make_error_code(NvError::NullPointer);
  uint64_t inserted = 0;
  for (const auto& props : source->ItemsGet()) {
    IContainerScheme::ItemDesc desc = props->desc;
    // The name in use is asked for explicitly, so made-up names such as "mixer_01" survive the
    // copy and the links that refer to them still match.
    desc.name = props->name;
    LinkNodes links = props->links ? props->links->LinksGet() : LinkNodes{};
    // A refused item is skipped and the copy goes on: five items, one of whose names the target
    // already has, give 4.
    if (target->ItemInsert(desc, std::nullopt, std::move(links), {})) ++inserted;
  }
  for (const auto& [name, alias] : source->AliasesGet()) target->AliasAdd(name, alias.path, alias.description);
  const NvKeyPath sink{NvKey(kContainerSink)};
  const auto targetSink = target->LinksSchemeGet(sink);
  if (const auto sourceSink = std::as_const(*source).LinksSchemeGet(sink); sourceSink && targetSink)
    for (const auto& link : sourceSink->LinksGet()) targetSink->LinkAdd(link->NameGet(), true, link);
  return inserted;
}

}  // namespace nvkit
