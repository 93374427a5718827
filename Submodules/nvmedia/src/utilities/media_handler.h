// The media handler interfaces as far as the pipeline utilities use them: the events a handler
// reports (MediaEvent), the receiver of those events (IMediaNotification), the handler's own props
// node (its name names the handler in log lines), and the active output and container as command
// targets. The handler base and the containers bring the rest of their operations.
#pragma once
#include <cstdint>
#include <memory>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/base/Object.h"
#include "nvkit/node/Node.h"
#include "src/functions/container_scheme.h"

namespace nvkit {

NVENUM(MediaEvent, int32_t, kStateChanged = 1, kEOFReached, kMediaGetError, kConnectionBroken, kRecreationStart,
       kRecreationFailed, kRecreationSucceeded, kMediaUnitChanged);

class IMediaHandler : public IObject {
 public:
  // The props node at the path; an empty path gives the handler's own props node.
  virtual std::shared_ptr<INode> PropsGet(const NvKeyPath& path) = 0;
};

class IMediaNotification {
 public:
  virtual ~IMediaNotification() = default;
  virtual void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                            const std::shared_ptr<INode>& details) = 0;
};

// An output that pulls media through its handler; reached by the output commands.
class IActiveOutput {
 public:
  virtual ~IActiveOutput() = default;
};

class IActiveContainer : public IMediaHandler, public IContainerScheme {
 public:
  using SPtr = std::shared_ptr<IActiveContainer>;  // both bases name one
  // The container itself for an empty path, else the handler of the item at the path; empty when
  // an item or a sub-container on the way is missing.
  virtual std::shared_ptr<IMediaHandler> HandlerGet(const NvKeyPath& path) = 0;
};

}  // namespace nvkit
