// The common base of the links that keep their own state: uid, property node, complete queue
// limits, last activity and the state word; it answers the ILink and IObject queries.
#pragma once
#include <atomic>
#include <memory>

#include "src/links/Link.h"

namespace nvkit::impl {

class LinkBase : public ILink, public std::enable_shared_from_this<LinkBase> {
 public:
  // A null node becomes a new empty map node; absent limits take their defaults.
  LinkBase(std::shared_ptr<INode> props, const DeqProps& deq);

  uint64_t UidGet() const override { return uid_; }
  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  const DeqProps* DeqPropsGet() const override { return &deq_props_; }
  const std::shared_ptr<INode>& PropsGet() const override { return props_; }
  LinkStatus StatusGet() const override { return {StateGet(), 0}; }
  int64_t IdleTime() const override;
  nvbase::NvResult<std::shared_ptr<ILink>> Clone(const DeqProps& over, const std::shared_ptr<INode>& props,
                                                 IWorker::SPtr worker) override;

 protected:
  LinkState StateGet() const { return state_.load(std::memory_order_acquire); }
  void StateSet(LinkState state) { state_.store(state, std::memory_order_release); }
  bool StateChange(LinkState from, LinkState to) { return state_.compare_exchange_strong(from, to); }
  LinkState StateExchange(LinkState to) { return state_.exchange(to); }
  void ActivityMark();

 private:
  const uint64_t uid_;
  const std::shared_ptr<INode> props_;
  const DeqProps deq_props_;
  std::atomic<int64_t> last_activity_;
  std::atomic<LinkState> state_{LinkState::kStopped};
};

}  // namespace nvkit::impl
