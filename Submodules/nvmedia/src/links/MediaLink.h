// The media links: a single one that carries one producer's units to one consumer, which picks its
// streams by subscribing (through the answers of its data callback) in an upstream agent; and a
// multi one on an output with several consumers, a collection of links keyed by stream uid whose
// automatic links (destination 1) are shown the streams first and registered for the streams they
// subscribe to.
#pragma once
#include "src/links/MediaUnitAgent.h"

namespace nvkit::nvlink {

using MediaLinkResult = nvbase::NvResult<std::shared_ptr<IMediaLink>>;

// A media link over an active link of the callback; `check` decides what its own agent supports.
MediaLinkResult CreateMedialinkEx(ILink::DataCallback callback, MediaUnitsCheck check,
                                  const std::shared_ptr<INode>& props, const DeqProps& deq, IWorker::SPtr worker = {},
                                  IScheduler::SPtr scheduler = {});
// A multi media link over a multi link; with an upstream agent its subscriptions are forwarded there
// and its streams follow it. Its ILinks face takes the links.
MediaLinkResult CreateMultiMedialinkEx(const std::shared_ptr<INode>& props, bool exclusive, MediaUnitsCheck check,
                                       std::shared_ptr<IMediaUnitAgent> upstream, const DeqProps& deq);

}  // namespace nvkit::nvlink
