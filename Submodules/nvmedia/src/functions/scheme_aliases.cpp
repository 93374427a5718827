/*
 * Keeps the alias table in an ordered map behind a reader-writer lock, with a factory that can
 * fill it at creation. Lookups and whole-table copies take the shared lock, adds and removals the
 * exclusive one. Results leave as values, so a later change to the map does not touch what a
 * caller already holds.
 */
#include "src/functions/scheme_aliases.h"

#include <mutex>
#include <shared_mutex>

#include "nvkit/base/NvError.h"
#include "src/functions/config_functions.h"

namespace nvkit {
namespace impl {

// A copy whose names own their text, so that no entry reads a caller's buffer later.
NvKeyPath OwnedPath(const NvKeyPath& path) {
  NvKeyPath owned = path;
  for (auto& key : owned)
    if (key.KindGet() == NvKey::Kind::kName) key.Own();
  return owned;
}

class SchemeAliases final : public ISchemeAliases {
 public:
  Aliases AliasesGet() const override {
    std::shared_lock lock(lock_);
    return aliases_;
  }

  std::error_code AliasAdd(const std::string& name, const NvKeyPath& path, const std::string& description) override {
    if (path.empty()) return NvError::PathIsEmpty;
    // The name check and the insertion share one exclusive lock, so two adds of the same name
    // cannot both pass. The later one gets AlreadyExists and the first entry stays as it was.
    std::unique_lock lock(lock_);
    if (aliases_.contains(name)) return NvError::AlreadyExists;
    aliases_.emplace(name, AliasDesc{OwnedPath(path), description});
    return {};
  }

  nvbase::NvResult<AliasDesc> AliasRemove(const std::string& name) override {
    std::unique_lock lock(lock_);
    // Extracting the node lets the description move out to the caller instead of being copied. An
    // unknown name gives an empty node and leaves the map unchanged.
    auto node = aliases_.extract(name);
    if (node.empty()) return make_error_code(NvError::NotFound);
    return std::move(node.mapped());
  }

  nvbase::NvResult<AliasDesc> AliasGet(const std::string& name) const override {
    std::shared_lock lock(lock_);
    const auto it = aliases_.find(name);
    if (it == aliases_.end()) return make_error_code(NvError::NotFound);
    return it->second;
  }

 private:
  mutable std::shared_mutex lock_;
  Aliases aliases_;
};

}  // namespace impl

std::unique_ptr<ISchemeAliases> SchemeAliasesCreate(const std::shared_ptr<const INode>& aliases) {
  auto table = std::make_unique<impl::SchemeAliases>();
  if (aliases) nvconfig::LoadAliases(table.get(), aliases);
  return table;
}

}  // namespace nvkit
