// Starting the output of an active handler with data callbacks: each new output stream is linked to
// the callback (or to the one of its media type) through an active link named after the stream.
// In an object file of its own, so that only programs that start outputs need the links library.
#pragma once
#include <memory>
#include <system_error>

#include "nvkit/base/Object.h"
#include "src/links/Link.h"

namespace nvkit {

// InvalidCast for an object that is no active handler, else what OutputStart answers; the owner
// stays alive as long as the handler keeps the link factory.
std::error_code OutputStartWithCallback(const std::shared_ptr<IObject>& object, ILink::DataCallback callback,
                                        std::shared_ptr<void> owner);
std::error_code OutputStartByMediaType(const std::shared_ptr<IObject>& object, ILink::DataCallback video,
                                       ILink::DataCallback audio, ILink::DataCallback other,
                                       std::shared_ptr<void> owner);
// One callback over three: each unit goes to the callbacks of its media type (an empty object to
// all three, in that order); the last answer is returned.
ILink::DataCallback MediaTypeDispatcher(ILink::DataCallback video, ILink::DataCallback audio,
                                        ILink::DataCallback other);

}  // namespace nvkit
