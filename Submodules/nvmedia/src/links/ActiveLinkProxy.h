// The base of the media links: a link face that forwards to an inner link, with a uid of its own,
// answering the ILink, IObject and IMediaLink queries from its weak self reference.
#pragma once
#include <memory>

#include "nvkit/runtime/Time.h"
#include "src/links/MediaUnitAgent.h"

namespace nvkit::impl {

// `I` is the link interface to present, and derived classes override just the calls they want to
// change. The object must be owned by a shared_ptr before it is queried, since shared_from_this
// throws std::bad_weak_ptr otherwise.
template <class I>
class ActiveLinkProxy : public I, public std::enable_shared_from_this<I> {
 public:
  // The link must not be null, because the forwarding methods dereference it without a test.
  explicit ActiveLinkProxy(std::shared_ptr<ILink> link) : link_(std::move(link)), uid_(NextUid()) {}

  uint64_t UidGet() const override { return uid_; }
  // The any holds exactly the shared_ptr type asked for, so the any_cast must name that same type.
  // An unknown id gives an empty any and is not passed on to the inner link.
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<ILink>) return std::shared_ptr<ILink>(this->shared_from_this());
    if (iid == InterfaceId<IObject>) return std::shared_ptr<IObject>(this->shared_from_this());
    if (iid == InterfaceId<I>) return std::shared_ptr<I>(this->shared_from_this());
    return {};
  }
  // Matches the const interface ids only; a non-const id gets an empty any here.
  std::any QueryConst(uint64_t iid) const override {
    if (iid == InterfaceId<const ILink>) return std::shared_ptr<const ILink>(this->shared_from_this());
    if (iid == InterfaceId<const IObject>) return std::shared_ptr<const IObject>(this->shared_from_this());
    if (iid == InterfaceId<const I>) return std::shared_ptr<const I>(this->shared_from_this());
    return {};
  }
  const DeqProps* DeqPropsGet() const override { return link_->DeqPropsGet(); }
  const std::shared_ptr<INode>& PropsGet() const override { return link_->PropsGet(); }
  LinkStatus StatusGet() const override { return link_->StatusGet(); }
  int64_t IdleTime() const override { return link_->IdleTime(); }
  bool Start() override { return link_->Start(); }
  nvbase::NvResult<size_t> Put(const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t> dest,
                               const std::optional<DeqProps>& over) override {
    return link_->Put(unit, dest, over);
  }
  size_t Flush(std::optional<uint64_t> mark) override { return link_->Flush(mark); }
  void Stop(bool flush, bool wait) override { link_->Stop(flush, wait); }
  void Close(bool flush, bool wait) override { link_->Close(flush, wait); }
  // The result is a clone of the inner link, not wrapped in a new proxy.
  nvbase::NvResult<std::shared_ptr<ILink>> Clone(const DeqProps& over, const std::shared_ptr<INode>& props,
                                                 IWorker::SPtr worker) override {
    return link_->Clone(over, props, std::move(worker));
  }

 protected:
  const std::shared_ptr<ILink>& Inner() const { return link_; }

 private:
  // Fixed for the proxy's life, so it is read without a lock.
  const std::shared_ptr<ILink> link_;
  const uint64_t uid_;
};

}  // namespace nvkit::impl
