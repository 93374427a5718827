// The root of the framework's objects: IObject, reached through shared pointers and queried by
// interface id for its other interfaces; QueryPtr/QueryConstPtr on the caller's side.
#pragma once
#include <any>
#include <cstdint>
#include <memory>

#include "nvkit/base/TypeName.h"

namespace nvkit::nvbase {

// The empty base of each family's root interface (IObject, IData, IWorker, ...), with the pointer
// forms of the family.
template <class Root>
class PtrBase {
 public:
  using SPtr = std::shared_ptr<Root>;
  using SPtrC = std::shared_ptr<const Root>;
  using WPtr = std::weak_ptr<Root>;
  using UPtr = std::unique_ptr<Root>;
};

}  // namespace nvkit::nvbase

namespace nvkit {

class IObject : public nvbase::PtrBase<IObject> {
 public:
  virtual ~IObject() = default;
  // Fixed at construction, from NextUid unless the creator gave one.
  virtual uint64_t UidGet() const = 0;
  // A shared pointer to the interface of the plain id in a std::any; empty for an id the object does
  // not publish (const ids included).
  virtual std::any Query(uint64_t iid) = 0;
  // The same for the const ids, with a shared pointer to the const interface.
  virtual std::any QueryConst(uint64_t iid) const = 0;
};

// Interface I of the object, or empty (null object: no call; unanswered id or another type).
template <class I>
std::shared_ptr<I> QueryPtr(IObject* object) {
  if (!object) return {};
  const std::any answer = object->Query(InterfaceId<I>);
  if (const auto* ptr = std::any_cast<std::shared_ptr<I>>(&answer)) return *ptr;
  return {};
}

template <class I>
std::shared_ptr<const I> QueryConstPtr(const IObject* object) {
  if (!object) return {};
  const std::any answer = object->QueryConst(InterfaceId<const I>);
  if (const auto* ptr = std::any_cast<std::shared_ptr<const I>>(&answer)) return *ptr;
  return {};
}

template <class I, class P>
std::shared_ptr<I> QueryPtr(const std::shared_ptr<P>& object) {
  return QueryPtr<I>(static_cast<IObject*>(object.get()));
}

template <class I, class P>
std::shared_ptr<const I> QueryConstPtr(const std::shared_ptr<P>& object) {
  return QueryConstPtr<I>(static_cast<const IObject*>(object.get()));
}

}  // namespace nvkit
