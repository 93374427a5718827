// The media handler and notification interfaces as far as the pipeline utilities use them: the
// events a handler reports (MediaEvent), the receiver of those events (IMediaNotification) and the
// handler's own props node, whose name names the handler in log lines. The handler base brings the
// rest of IMediaHandler (streams, state, init, commands).
#pragma once
#include <cstdint>
#include <memory>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/base/Object.h"
#include "nvkit/node/Node.h"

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

}  // namespace nvkit
