// What the pipeline utilities add to the handler interfaces: the events a handler reports
// (MediaEvent), the receiver of those events (IMediaNotification), and the active container as a
// command target. The handler and active output interfaces themselves are the handler base's.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/base/Object.h"
#include "nvkit/node/Node.h"
#include "src/containers/ActiveHandler.h"
#include "src/functions/container_scheme.h"
#include "src/handlers/base/MediaHandler.h"

namespace nvkit {

NVENUM(MediaEvent, int32_t, kStateChanged = 1, kEOFReached, kMediaGetError, kConnectionBroken, kRecreationStart,
       kRecreationFailed, kRecreationSucceeded, kMediaUnitChanged);

class IMediaNotification {
 public:
  virtual ~IMediaNotification() = default;
  virtual void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                            const std::shared_ptr<INode>& details) = 0;
};

class IActiveContainer : public IActiveHandler, public IContainerScheme {
 public:
  using SPtr = std::shared_ptr<IActiveContainer>;  // both bases name one
  // Empties the scheme (the running items stay) and fills it with a copy of the given one.
  virtual std::error_code SchemeLoad(const IContainerScheme::SPtr& scheme) = 0;
  // The names of the running items, in order.
  virtual std::vector<std::string> ItemNamesGet() const = 0;
  // The container itself for an empty path, else the handler of the item at the path; empty when
  // an item or a sub-container on the way is missing.
  virtual std::shared_ptr<IMediaHandler> HandlerGet(const NvKeyPath& path) = 0;
  virtual std::shared_ptr<const IMediaHandler> HandlerGet(const NvKeyPath& path) const = 0;
};

}  // namespace nvkit
