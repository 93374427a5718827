// The companions the node factory gives each node: the key matcher that owns its container and
// converts keys (on a map, an index looked up names the n-th live entry), and the parent
// validator that keeps a child at most once in an array; and the factory itself.
#pragma once
#include <memory>
#include <string_view>
#include <utility>

#include "nvkit/node/Container.h"
#include "nvkit/node/Node.h"

namespace nvkit {

class IContainerMatch {
 public:
  virtual ~IContainerMatch() = default;
  virtual IContainer::Key KeyToContainer(const NvKey& key, bool lookup) const = 0;
  // A key that owns its text.
  virtual NvKey KeyFromContainer(const IContainer::Key& key) const = 0;
  virtual IContainer& Container() = 0;
  virtual const IContainer& Container() const = 0;
};

class IParentValidator {
 public:
  virtual ~IParentValidator() = default;
  // The key and entry of an element already holding the entry's value, or (nothing, empty entry).
  virtual std::pair<IContainer::Key, IContainer::Entry> ChildFind(const IContainer& container,
                                                                  IContainer::Entry entry) const = 0;
  // Removes another element holding the value just stored at `key`; its key, or nothing.
  virtual IContainer::Key ChildDuplicateRemove(IContainer& container, IContainer::Entry entry,
                                               const IContainer::Key& key) const = 0;
};

}  // namespace nvkit

namespace nvkit::impl {

class NvContainerMatchBase : public IContainerMatch {
 public:
  explicit NvContainerMatchBase(std::unique_ptr<IContainer> container) : container_(std::move(container)) {}
  IContainer::Key KeyToContainer(const NvKey& key, bool lookup) const override;
  NvKey KeyFromContainer(const IContainer::Key& key) const override;
  IContainer& Container() override { return *container_; }
  const IContainer& Container() const override { return *container_; }

 private:
  std::unique_ptr<IContainer> container_;
};

class NvContainerMatchMap : public NvContainerMatchBase {
 public:
  using NvContainerMatchBase::NvContainerMatchBase;
  IContainer::Key KeyToContainer(const NvKey& key, bool lookup) const override;
};

class NvContainerMatchArray : public NvContainerMatchBase {
 public:
  using NvContainerMatchBase::NvContainerMatchBase;
};

class NvParentValidatorBase : public IParentValidator {
 public:
  std::pair<IContainer::Key, IContainer::Entry> ChildFind(const IContainer&, IContainer::Entry) const override { return {}; }
  IContainer::Key ChildDuplicateRemove(IContainer&, IContainer::Entry, const IContainer::Key&) const override { return {}; }
};

class NvParentValidatorMap : public NvParentValidatorBase {};

class NvParentValidatorArray : public NvParentValidatorBase {
 public:
  std::pair<IContainer::Key, IContainer::Entry> ChildFind(const IContainer& container,
                                                          IContainer::Entry entry) const override;
  IContainer::Key ChildDuplicateRemove(IContainer& container, IContainer::Entry entry,
                                       const IContainer::Key& key) const override;
};

class NvNodeFactory final : public INodeFactory, public std::enable_shared_from_this<NvNodeFactory> {
 public:
  static std::shared_ptr<NvNodeFactory> Instance();
  std::shared_ptr<INode> NodeCreate(int kind, std::string_view name = {}, uint64_t uid = 0) override;
};

// A node over the given companions, owned by a shared pointer from the start.
std::shared_ptr<INode> NvNodeMake(std::unique_ptr<IContainerMatch> matcher, std::unique_ptr<IParentValidator> validator,
                                  uint64_t uid, std::string_view name);

}  // namespace nvkit::impl
