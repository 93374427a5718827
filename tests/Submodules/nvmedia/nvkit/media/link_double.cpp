/*
 * Plays prepared units into links: each stream's link is obtained, started, fed and stopped before
 * the next stream's turn, and queries hand out shared owners of the object itself.
 */
#include "link_double.h"

#include "nvkit/node/Node.h"

namespace nvkit {

namespace testing {

std::any ActiveHandlerDouble::Query(uint64_t iid) {
  if (iid == InterfaceId<IActiveHandler>) return std::shared_ptr<IActiveHandler>(shared_from_this());
  if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(shared_from_this());
  return {};
}

std::error_code ActiveHandlerDouble::OutputStart(LinkFactory factory, std::shared_ptr<void>,
                                                 std::optional<std::vector<uint64_t>>) {
  for (const auto& stream : streams) {
    const auto link = factory(stream).value_or(nullptr);
    if (!link) continue;
    links.push_back(link);
    link->Start();
    // A stream without a uid takes the units under 0, and an unlisted uid has none.
    for (const auto& unit : units[stream->UidsGet().stm_uid.value_or(0)]) link->Put(unit);
    link->Stop(false, true);
  }
  return startAnswer;
}

}  // namespace testing

}  // namespace nvkit
