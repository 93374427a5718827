// Active handlers push their output into links instead of being read: the output side that starts
// the push, asking a link factory for the link of each output stream.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "src/handlers/base/MediaHandler.h"
#include "src/links/Link.h"

namespace nvkit {

class IActiveOutput {
 public:
  // Given a new output stream's unit, the link that receives its units (an empty pointer: none).
  using LinkFactory = std::function<std::optional<std::shared_ptr<ILink>>(const std::shared_ptr<const IMediaObject>&)>;

  virtual ~IActiveOutput() = default;
  virtual std::error_code OutputStart(LinkFactory factory, std::shared_ptr<void> worker,
                                      std::optional<std::vector<uint64_t>> selection) = 0;
};

class IActiveHandler : public IMediaHandler, public IActiveOutput {};

// An item of a container that pushes what it makes into a callback once started.
class IActiveItem {
 public:
  // Given one unit; an error stops the item.
  using ActiveCallback = std::function<std::optional<std::error_code>(const std::shared_ptr<const IMediaObject>&)>;

  virtual ~IActiveItem() = default;
  virtual bool ActiveCallbackSet(ActiveCallback callback) = 0;
  virtual nvbase::NvResult<State> OnActiveStart(int32_t reason) = 0;
  virtual nvbase::NvResult<State> OnActiveStop(int32_t reason) = 0;
};

}  // namespace nvkit
