/*
 * Keeps links in a table keyed by destination, where one link may stand under several keys.
 * Lookups take the lock shared and changes take it exclusively. Gather adds the links filed under
 * kAllDestinations to those of a given destination, while finding and removing go by the exact
 * key. Expired links are dropped from the table when the active ones are asked for.
 */
#include "src/links/LinksImpl.h"

#include <set>
#include <unordered_set>

#include "nvkit/base/NvError.h"
#include "src/links/LinkLog.h"

namespace nvkit::impl {

namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/links/links_impl";

std::string DestText(std::optional<uint64_t> dest) { return dest ? std::to_string(*dest) : std::string("all"); }

const void* Self(const LinksImpl* links) { return links; }

}  // namespace

// Tests and insertion share one exclusive lock, so two threads cannot both add the same link.
// Duplicates and clones are refused per destination; the same link may still be added under
// another one.
nvbase::NvResult<uint64_t> LinksImpl::LinkAdd(uint64_t dest, const std::shared_ptr<ILink>& link,
                                              std::optional<size_t> maxCount) {
  if (!link) return nvbase::NvResult<uint64_t>(make_error_code(NvError::NullPointer));
  std::unique_lock lock(lock_);
  size_t count = 0;
  const auto [first, last] = entries_.equal_range(dest);
  for (auto it = first; it != last; ++it) {
    if (it->second == link) return nvbase::NvResult<uint64_t>(make_error_code(NvError::AlreadyExists));
    if (IsSameLinkOrigin(it->second.get(), link.get()))
      return nvbase::NvResult<uint64_t>(make_error_code(NvError::CloneAlreadyExist));
    // With a maxCount of 2 and two other links present, the second turn raises count to 2 and
    // refuses the new link.
    if (maxCount && ++count >= *maxCount) return nvbase::NvResult<uint64_t>(make_error_code(NvError::MaxCountExceeded));
  }
  entries_.emplace_hint(last, dest, link);
  NVLINK_LOG(6, kSource, "LinksImpl::LinkAdd", "(%p) Added link:%llu (total:%zd) %s", Self(this), dest,
             entries_.size(), LinkName(link.get()));
  return link->Uid();
}

// Without a destination this counts entries, so a link under two keys counts twice.
size_t LinksImpl::LinksCount(std::optional<uint64_t> dest) const {
  std::shared_lock lock(lock_);
  return dest ? entries_.count(*dest) : entries_.size();
}

// The caller must hold lock_. A link filed under both dest and kAllDestinations appears twice in
// the result.
std::vector<std::shared_ptr<ILink>> LinksImpl::Gather(std::optional<uint64_t> dest) const {
  std::vector<std::shared_ptr<ILink>> links;
  if (!dest) {
    for (const auto& [key, link] : entries_) links.push_back(link);
    return links;
  }
  const auto add = [&](uint64_t key) {
    const auto [first, last] = entries_.equal_range(key);
    for (auto it = first; it != last; ++it) links.push_back(it->second);
  };
  add(*dest);
  // Skipped when dest is kAllDestinations itself, as its links would be added a second time.
  if (*dest != kAllDestinations) add(kAllDestinations);
  return links;
}

std::vector<std::shared_ptr<const ILink>> LinksImpl::LinksGet(std::optional<uint64_t> dest) const {
  std::shared_lock lock(lock_);
  const auto links = Gather(dest);
  return {links.begin(), links.end()};
}

std::vector<std::shared_ptr<ILink>> LinksImpl::LinksGetActive(std::optional<uint64_t> dest) {
  std::vector<std::shared_ptr<ILink>> links;
  {
    // The lock ends with this block because LinkRemove below takes it exclusively; calling it with
    // the shared lock held would deadlock.
    std::shared_lock lock(lock_);
    links = Gather(dest);
  }
  std::unordered_set<uint64_t> removed;
  std::erase_if(links, [&](const std::shared_ptr<ILink>& link) {
    if (link->StatusGet().state != LinkState::kExpired) return false;
    // Removes the link under every key at once, so the set of uids spares a second removal when
    // the link is listed twice.
    if (removed.insert(link->Uid()).second) LinkRemove(link->Uid(), std::nullopt);
    return true;
  });
  return links;
}

// The caller must hold lock_ for as long as it uses the iterators.
std::pair<LinksImpl::Entries::const_iterator, LinksImpl::Entries::const_iterator> LinksImpl::Range(
    std::optional<uint64_t> dest) const {
  if (!dest) return {entries_.begin(), entries_.end()};
  return entries_.equal_range(*dest);
}

// Collects each key in the range under which the link stands; an unknown uid gives a null link and
// no keys.
ILinks::LinkWithKeys LinksImpl::LinkFind(uint64_t uid, std::optional<uint64_t> dest) const {
  std::shared_lock lock(lock_);
  LinkWithKeys found;
  const auto [first, last] = Range(dest);
  for (auto it = first; it != last; ++it) {
    if (it->second->Uid() != uid) continue;
    found.link = it->second;
    found.keys.push_back(it->first);
  }
  return found;
}

ILinks::LinkWithKeys LinksImpl::LinkRemove(uint64_t uid, std::optional<uint64_t> dest) {
  std::unique_lock lock(lock_);
  LinkWithKeys removed;
  auto [it, last] = Range(dest);
  while (it != last) {
    if (it->second->Uid() != uid) {
      ++it;
      continue;
    }
    // The reference handed back keeps the link alive past the unlock, so its destructor, which may
    // wait for a task, does not run under lock_.
    removed.link = it->second;
    removed.keys.push_back(it->first);
    // Copied before the erase, which invalidates the iterator, because the log line still needs
    // it.
    const uint64_t key = it->first;
    it = entries_.erase(it);
    NVLINK_LOG(6, kSource, "LinksImpl::LinkRemove", "(%p, dest:%s) Removed link:%llu (total:%zd) %s", Self(this),
               DestText(dest), key, entries_.size(), LinkName(removed.link.get()));
  }
  return removed;
}

std::vector<std::shared_ptr<ILink>> LinksImpl::LinksRemove(std::optional<uint64_t> dest, bool allExcept) {
  std::unique_lock lock(lock_);
  // A set, so a link found under several keys is returned once; the order follows pointer values,
  // not insertion. The links are taken out of the table but not stopped.
  std::set<std::shared_ptr<ILink>> removed;
  // "All except" needs a destination to spare; without one nothing is removed.
  if (allExcept && !dest) return {};
  for (auto it = entries_.begin(); it != entries_.end();) {
    // For keys 1, 2 and 3 with dest 2, allExcept removes 1 and 3, and otherwise only 2 goes. No
    // dest matches every key.
    const bool match = allExcept ? it->first != *dest : (!dest || it->first == *dest);
    if (!match) {
      ++it;
      continue;
    }
    const auto link = it->second;
    const uint64_t key = it->first;
    it = entries_.erase(it);
    removed.insert(link);
    if (allExcept) {
      NVLINK_LOG(6, kSource, "LinksImpl::LinksRemove", "(%p, all excpept:%llu)  Removed link:%llu (total:%zd) %s",
                 Self(this), *dest, key, entries_.size(), LinkName(link.get()));
    } else {
      NVLINK_LOG(6, kSource, "LinksImpl::LinksRemove", "(%p, dest:%s)  Removed link:%llu(total:%zd) %s", Self(this),
                 DestText(dest), key, entries_.size(), LinkName(link.get()));
    }
  }
  return {removed.begin(), removed.end()};
}

}  // namespace nvkit::impl
