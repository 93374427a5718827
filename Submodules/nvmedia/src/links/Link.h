// A link carries the units of one stream from an output to its receiver. This header holds what the
// framework's media helpers need of it: the link interface, its information record, the data
// callback of an active link and the function that makes one (defined by the links library).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "nvkit/base/NvResult.h"
#include "nvkit/base/Object.h"

namespace nvkit {

class IMediaObject;
class INode;

class ILink : public IObject {
 public:
  // What a link tells its data callback about itself.
  struct Info {};
  // The data callback's answer to the link.
  struct OnDataRes {};
  using DataCallback = std::function<std::optional<OnDataRes>(const Info*, const std::shared_ptr<const IMediaObject>&,
                                                              std::optional<uint64_t>)>;
};

// An active link that hands each unit put into it to the callback; `name` is a map node that names
// the link, `owner` stays alive as long as the link. Fails only for lack of memory.
nvbase::NvResult<std::shared_ptr<ILink>> ActiveLinkCreate(ILink::DataCallback callback,
                                                          const std::shared_ptr<INode>& name, const ILink::Info& info,
                                                          const std::shared_ptr<INode>& props,
                                                          std::shared_ptr<void> owner);

}  // namespace nvkit
