// The thread-safe collection of links that one multi link feeds: entries of (destination key,
// link) in key order, equal keys in the order of adding; a lookup for a destination yields its
// links and then those under kAllDestinations. Closed links leave it when it is asked for links.
#pragma once
#include <map>
#include <memory>
#include <shared_mutex>

#include "src/links/Link.h"

namespace nvkit::impl {

class LinksImpl final : public ILinks {
 public:
  nvbase::NvResult<uint64_t> LinkAdd(uint64_t dest, const std::shared_ptr<ILink>& link,
                                     std::optional<size_t> maxCount) override;
  size_t LinksCount(std::optional<uint64_t> dest) const override;
  std::vector<std::shared_ptr<const ILink>> LinksGet(std::optional<uint64_t> dest) const override;
  std::vector<std::shared_ptr<ILink>> LinksGetActive(std::optional<uint64_t> dest) override;
  LinkWithKeys LinkFind(uint64_t uid, std::optional<uint64_t> dest) const override;
  std::vector<std::shared_ptr<ILink>> LinksRemove(std::optional<uint64_t> dest, bool allExcept) override;
  LinkWithKeys LinkRemove(uint64_t uid, std::optional<uint64_t> dest) override;

 private:
  using Entries = std::multimap<uint64_t, std::shared_ptr<ILink>>;
  // The links for the destination (every entry without one), under the caller's lock.
  std::vector<std::shared_ptr<ILink>> Gather(std::optional<uint64_t> dest) const;
  // The entries a lookup by uid visits: those of the key, or all.
  std::pair<Entries::const_iterator, Entries::const_iterator> Range(std::optional<uint64_t> dest) const;

  mutable std::shared_mutex lock_;
  Entries entries_;
};

}  // namespace nvkit::impl
