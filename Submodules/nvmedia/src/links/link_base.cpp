/*
 * Provides what links share: queue limits whose fields may be unset, and a base class with a uid,
 * props and a time of last activity. Limits are read from a property node, completed with defaults
 * when a link is built, and can then be overlaid field by field for a single call. The
 * cloned_from_uid property ties clones to the link they came from, so that two links can be
 * compared by origin.
 */
#include "src/links/LinkBase.h"

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"

namespace nvkit {

// An unset field in over keeps the base value, while a 0 counts as set and replaces it. A complete
// base gives a complete result, and MakeRoom_ relies on that when it reads max_deq_size unchecked.
DeqProps DeqProps::Merge(const DeqProps& base, const std::optional<DeqProps>& over) {
  if (!over) return base;
  DeqProps merged = base;
  if (over->min_deq_size) merged.min_deq_size = over->min_deq_size;
  if (over->max_deq_size) merged.max_deq_size = over->max_deq_size;
  if (over->wait_for_free_msec) merged.wait_for_free_msec = over->wait_for_free_msec;
  if (over->on_full) merged.on_full = over->on_full;
  return merged;
}

// Leaves no field empty, so the limits a link starts with can be read directly.
DeqProps DeqProps::Complete(const DeqProps& props) {
  return {props.min_deq_size.value_or(kMinDefault), props.max_deq_size.value_or(kMaxDefault),
          props.wait_for_free_msec.value_or(kWaitForever), props.on_full.value_or(DeqFullAction::kFail)};
}

std::string ModificationTypeText(ModificationType type) {
  switch (type) {
    case ModificationType::kReplaceCurrent: return "kReplaceCurrent";
    case ModificationType::kAddToCurrent: return "kAddToCurrent";
    case ModificationType::kRemoveFromCurrent: return "kRemoveFromCurrent";
  }
  // Reached for a value outside the enumerators: 7 gives "ModificationType::7".
  return "ModificationType::" + std::to_string(static_cast<int32_t>(type));
}

namespace {

// A number, or a text that reads as one.
std::optional<uint64_t> NodeNumber(const INode& node, const char* key) {
  const NvValue value = node.ValueGetConst(key).value;
  switch (value.KindGet()) {
    case NvValue::Kind::kInt64:
    case NvValue::Kind::kUint64:
    case NvValue::Kind::kDouble:
      return value.ToUint64Opt();
    case NvValue::Kind::kString: {
      const std::string text(value.StringView());
      // Digits alone pass: "12" is read, while "-1", "1.5" and an empty text count as not set.
      if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
      return value.ToUint64Opt();
    }
    default:
      return {};
  }
}

}  // namespace

// Missing or unreadable keys stay unset, to be filled by Complete later. The node is not asked for
// on_full, so that keeps its default.
DeqProps DeqPropsFromNode(const std::shared_ptr<const INode>& node) {
  DeqProps props;
  if (!node) return props;
  props.min_deq_size = NodeNumber(*node, "min_deq_size");
  if (const auto max = NodeNumber(*node, "max_deq_size")) props.max_deq_size = static_cast<size_t>(*max);
  // Clamped before the narrowing cast, which would otherwise wrap: 5000000000 becomes 4294967295
  // and not 705032704.
  if (const auto wait = NodeNumber(*node, "wait_for_free_msec"))
    props.wait_for_free_msec = static_cast<uint32_t>(std::min<uint64_t>(*wait, UINT32_MAX));
  return props;
}

// Writes into the node given and returns it; keys of unset fields are left as they were.
std::shared_ptr<INode> DeqPropsToNode(const DeqProps& props, std::shared_ptr<INode> node) {
  if (!node) node = NodeFactoryCreate(1, "link_props");
  if (props.min_deq_size) node->ValueSet("min_deq_size", NvValue(uint64_t{*props.min_deq_size}));
  if (props.max_deq_size) node->ValueSet("max_deq_size", NvValue(uint64_t{*props.max_deq_size}));
  if (props.wait_for_free_msec) node->ValueSet("wait_for_free_msec", NvValue(uint64_t{*props.wait_for_free_msec}));
  return node;
}

std::shared_ptr<INode> DeqPropsToNode(const ILink& link) {
  DeqProps props = *link.DeqPropsGet();
  // Cleared in a local copy, so the node carries no minimum while the link keeps its own.
  props.min_deq_size.reset();
  return DeqPropsToNode(props);
}

// Falls back to the link's own uid when it is not a clone. If link 7 is cloned to 9 and 9 to 12,
// both clones carry 7.
uint64_t LinkClonedFromUid(const ILink* link) {
  if (!link || !link->PropsGet()) return 0;
  return link->PropsGet()->ValueGetConst("cloned_from_uid").value.ToUint64Opt().value_or(link->Uid());
}

bool IsSameLinkOrigin(const ILink* a, const ILink* b) {
  return a && b && LinkClonedFromUid(a) == LinkClonedFromUid(b);
}

std::string LinkName(const ILink* link) {
  return link && link->PropsGet() ? link->PropsGet()->NameGet() : std::string("null_details");
}

namespace impl {

namespace {

// Gives the base a node even when none was passed, because callers such as ActiveLink::Name use
// the props without a null test.
std::shared_ptr<INode> NodeOrNew(std::shared_ptr<INode> node) {
  if (node) return node;
  INode::Batch none;
  return NodeCreateMap(none);
}

}  // namespace

// The activity time starts at creation, so a link that has carried nothing is idle since then.
LinkBase::LinkBase(std::shared_ptr<INode> props, const DeqProps& deq)
    : uid_(NextUid()), props_(NodeOrNew(std::move(props))), deq_props_(DeqProps::Complete(deq)),
      last_activity_(SystemTimeNow()) {}

// std::any hands back only the exact type stored, hence the explicit conversion to the interface's
// pointer. An unknown id gives an empty any.
std::any LinkBase::Query(uint64_t iid) {
  if (iid == InterfaceId<ILink>) return std::shared_ptr<ILink>(shared_from_this());
  if (iid == InterfaceId<IObject>) return std::shared_ptr<IObject>(shared_from_this());
  return {};
}

std::any LinkBase::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const ILink>) return std::shared_ptr<const ILink>(shared_from_this());
  if (iid == InterfaceId<const IObject>) return std::shared_ptr<const IObject>(shared_from_this());
  return {};
}

int64_t LinkBase::IdleTime() const { return SystemTimeNow() - last_activity_.load(std::memory_order_acquire); }

void LinkBase::ActivityMark() { last_activity_.store(SystemTimeNow(), std::memory_order_release); }

// The default for links that cannot be cloned; ActiveLink overrides it.
nvbase::NvResult<std::shared_ptr<ILink>> LinkBase::Clone(const DeqProps&, const std::shared_ptr<INode>&,
                                                         IWorker::SPtr) {
  return nvbase::NvResult<std::shared_ptr<ILink>>(make_error_code(NvError::NotSupported));
}

}  // namespace impl

}  // namespace nvkit
