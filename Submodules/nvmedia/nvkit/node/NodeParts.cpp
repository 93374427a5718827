/*
 * Translates between public keys and container keys, finds and removes repeated children in
 * arrays, and assembles nodes from these pieces. NodeCreate gives the container to a matcher and
 * pairs it with a validator of the same shape. Node methods then convert keys through the matcher
 * on the way in and out, and ask the validator where a child sits.
 */
#include "nvkit/node/NodeParts.h"

namespace nvkit::impl {

using Key = IContainer::Key;
using Entry = IContainer::Entry;

Key NvContainerMatchBase::KeyToContainer(const NvKey& key, bool) const {
  if (const auto index = key.Index()) return Key(*index);
  if (const auto name = key.Name()) return Key(std::string(*name));
  return Key();
}

NvKey NvContainerMatchBase::KeyFromContainer(const Key& key) const {
  if (const auto* index = std::get_if<uint64_t>(&key)) return NvKey(*index);
  if (const auto* name = std::get_if<std::string>(&key)) return NvKey::FromString(*name);
  return NvKey();
}

Key NvContainerMatchMap::KeyToContainer(const NvKey& key, bool lookup) const {
  const auto index = key.Index();
  if (!lookup || !index) return NvContainerMatchBase::KeyToContainer(key, lookup);
  const IContainer& container = Container();
  // A position is resolved by walking the entries: in a map of a and b, index 1 passes a and stops
  // at b. An index past the end, or any index in an empty map, gives the empty key.
  uint64_t n = *index;
  if (n == NvKey::kLast && !container.IsEmpty()) n = container.Count() - 1;
  if (n >= container.Count()) return Key();
  Key found;
  container.ForEach(
      [&n, &found](const Key& entryKey, const Entry&) {
        if (n-- > 0) return false;
        found = entryKey;
        return true;
      },
      std::nullopt);
  return found;
}

std::pair<Key, Entry> NvParentValidatorArray::ChildFind(const IContainer& container, Entry entry) const {
  std::pair<Key, Entry> result;
  container.ForEach(
      [&](const Key& key, const Entry& stored) {
        // Only values are compared, so callers may pass any time stamp. With no match the result
        // holds an empty value, which callers test with HasValue.
        if (!NvValue::Equals(stored.value, entry.value)) return false;
        result = {key, stored};
        return true;
      },
      std::nullopt);
  return result;
}

Key NvParentValidatorArray::ChildDuplicateRemove(IContainer& container, Entry entry, const Key& key) const {
  if (container.Count() < 2) return Key();
  Key kept = key;
  // The marker must become a real position, or the kept element would itself match as a duplicate.
  if (kept == Key(NvKey::kLast)) kept = Key(container.Count() - 1);
  Key removed;
  container.ForEachUpdate(
      [&](const Key& elementKey, Entry& element) {
        if (elementKey == kept || !NvValue::Equals(element.value, entry.value)) return nvnode::OnEachRes::kContinue;
        removed = elementKey;
        // One duplicate at most is removed per call, and the returned key is its position before
        // the removal.
        return nvnode::OnEachRes::kRemoveAndStop;
      },
      std::nullopt, nullptr);
  return removed;
}

std::shared_ptr<NvNodeFactory> NvNodeFactory::Instance() {
  static const std::shared_ptr<NvNodeFactory> instance = std::make_shared<NvNodeFactory>();
  return instance;
}

std::shared_ptr<INode> NvNodeFactory::NodeCreate(int kind, std::string_view name, uint64_t uid) {
  auto container = NvContainerFactory::Instance()->ContainerCreate(kind == 2 ? 2 : 1, kind == 1);
  if (!container) return nullptr;
  if (kind == 2)
    return NvNodeMake(std::make_unique<NvContainerMatchArray>(std::move(container)),
                      std::make_unique<NvParentValidatorArray>(), uid, name);
  return NvNodeMake(std::make_unique<NvContainerMatchMap>(std::move(container)), std::make_unique<NvParentValidatorMap>(),
                    uid, name);
}

}  // namespace nvkit::impl
