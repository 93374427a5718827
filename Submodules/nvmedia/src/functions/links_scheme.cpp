/*
 * Holds the links of one destination in a plain vector and guards every read and change of it with
 * one reader-writer lock. A change looks up the source, builds the new node, asks the checker, and
 * touches the vector last, so a refused change leaves the list as it was. Stored nodes are const
 * and are swapped for new ones, which keeps lists already handed to callers valid after the lock
 * is released.
 */
#include "src/functions/links_scheme.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit {

// Copying is what lets LinkSourceChange pass the stored link as the details: the new node takes
// the new name while the old one keeps its own and can still be returned.
NodeCPtr LinkNodeMake(std::string_view source, const NodeCPtr& details) {
  if (details) return NodeCopy(NvValue::FromConstObject(details), true, {}, source);
  return NodeFactoryCreate(1, source);
}

namespace impl {

class LinksScheme final : public ILinksScheme {
 public:
  LinksScheme(LinkNodes links, LinkChecker checker, std::string name)
      : links_(std::move(links)), checker_(std::move(checker)), name_(std::move(name)) {
    // Find calls NameIs on each link without a null test, so null entries must be gone before the
    // first lookup.
    std::erase_if(links_, [](const NodeCPtr& link) { return !link || link->NameGet().empty(); });
  }

  uint64_t LinksCount(std::optional<std::string_view> source) const override {
    std::shared_lock lock(lock_);
    if (!source) return links_.size();
    return Find(*source) != links_.end() ? 1 : 0;
  }

  LinkNodes LinksGet(std::optional<std::string_view> source) const override {
    std::shared_lock lock(lock_);
    if (!source) return links_;
    const auto it = Find(*source);
    return it != links_.end() ? LinkNodes{*it} : LinkNodes{};
  }

  nvbase::NvResult<NodeCPtr> LinkAdd(std::string_view source, bool update, const NodeCPtr& details) override {
    if (source.empty()) return make_error_code(NvError::LinkSourceMissed);
    std::unique_lock lock(lock_);
    const auto it = Find(source);
    const bool exists = it != links_.end();
    if (exists && !update) return make_error_code(NvError::AlreadyExists);
    NodeCPtr link = LinkNodeMake(source, details);
    // The checker runs under the exclusive lock, so it must not call back into this scheme: the
    // mutex is not recursive.
    if (const auto refused = Check(exists ? *it : NodeCPtr(), link)) return refused;
    if (!exists) {
      links_.push_back(std::move(link));
      return NodeCPtr();
    }
    // The new link takes the old one's position, and after the swap `link` holds the replaced node
    // for the caller.
    std::swap(*it, link);
    return link;
  }

  nvbase::NvResult<NodeCPtr> LinkSourceChange(std::string_view source, std::string_view newSource,
                                              const NodeCPtr& details) override {
    if (source.empty() || newSource.empty() || source == newSource) return make_error_code(NvError::InvalidArgument);
    std::unique_lock lock(lock_);
    const auto it = Find(source);
    if (it == links_.end()) return make_error_code(NvError::NotFound);
    // With links a and b, changing a to b stops here with AlreadyExists, while a to c puts c in
    // the first position.
    if (Find(newSource) != links_.end()) return make_error_code(NvError::AlreadyExists);
    NodeCPtr link = LinkNodeMake(newSource, details ? details : *it);
    if (const auto refused = Check(*it, link)) return refused;
    std::swap(*it, link);
    return link;
  }

  nvbase::NvResult<NodeCPtr> LinkRemove(std::string_view source) override {
    std::unique_lock lock(lock_);
    const auto it = Find(source);
    if (it == links_.end()) return make_error_code(NvError::NotFound);
    // A removal is only announced: the checker cannot keep a link.
    Check(*it, {});
    // The node is moved out first because erase destroys the element.
    NodeCPtr link = std::move(*it);
    links_.erase(it);
    return link;
  }

  LinkNodes LinksRemove() override {
    std::unique_lock lock(lock_);
    LinkNodes removed;
    removed.swap(links_);
    // The list is already empty when the checker hears of each removal, and its answers are
    // ignored.
    for (const auto& link : removed) Check(link, {});
    return removed;
  }

 private:
  LinkNodes::const_iterator Find(std::string_view source) const {
    return std::find_if(links_.begin(), links_.end(), [&](const NodeCPtr& link) { return link->NameIs(source); });
  }
  LinkNodes::iterator Find(std::string_view source) {
    return std::find_if(links_.begin(), links_.end(), [&](const NodeCPtr& link) { return link->NameIs(source); });
  }
  // Callers hold the exclusive lock. Without a checker the default error code is zero, which
  // accepts the change.
  std::error_code Check(const NodeCPtr& current, const NodeCPtr& proposed) const {
    return checker_ ? checker_(name_, current, proposed) : std::error_code();
  }

  mutable std::shared_mutex lock_;
  LinkNodes links_;
  const LinkChecker checker_;
  const std::string name_;
};

}  // namespace impl

std::shared_ptr<ILinksScheme> LinksSchemeCreate(LinkNodes links, LinkChecker checker, std::string name) {
  return std::make_shared<impl::LinksScheme>(std::move(links), std::move(checker), std::move(name));
}

}  // namespace nvkit
