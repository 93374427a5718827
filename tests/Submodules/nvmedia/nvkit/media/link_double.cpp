#include "link_double.h"

#include "nvkit/node/Node.h"

namespace nvkit {

// The links library's ActiveLinkCreate, for this test program only.
nvbase::NvResult<std::shared_ptr<ILink>> ActiveLinkCreate(ILink::DataCallback callback,
                                                          const std::shared_ptr<INode>& name, const ILink::Info&,
                                                          const std::shared_ptr<INode>&, std::shared_ptr<void> owner) {
  return std::shared_ptr<ILink>(
      std::make_shared<testing::LinkDouble>(std::move(callback), name ? name->NameGet() : "", std::move(owner)));
}

namespace testing {

std::any ActiveHandlerDouble::Query(uint64_t iid) {
  if (iid == InterfaceId<IActiveHandler>) return std::shared_ptr<IActiveHandler>(shared_from_this());
  if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(shared_from_this());
  return {};
}

std::error_code ActiveHandlerDouble::OutputStart(LinkFactory factory, std::shared_ptr<void>,
                                                 std::optional<std::vector<uint64_t>>) {
  for (const auto& stream : streams) {
    const auto link = std::dynamic_pointer_cast<LinkDouble>(factory(stream).value_or(nullptr));
    if (!link) continue;
    links.push_back(link);
    for (const auto& unit : units[stream->UidsGet().stm_uid.value_or(0)]) link->Put(unit);
  }
  return startAnswer;
}

}  // namespace testing

}  // namespace nvkit
