// The callback through which the link finder of the frame-level source reports senders that came
// and went: it hands the handler copies of the finder's maps (sender name to format text) and
// returns the handler's answer, true when the handler is done with the list and polling may end.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace nvkit {

using SendersMap = std::map<std::string, std::string>;
using FinderCallback =
    std::function<bool(std::string_view protocol, const SendersMap& all, const SendersMap& added, const SendersMap& removed)>;

// Over a handler that answers OnSourcesUpdated(protocol, all, added, removed); the handler owns the
// finder whose poll task keeps the callback, so the plain pointer outlives every call.
template <class Handler>
FinderCallback FinderCallbackMake(Handler* handler) {
  return [handler](std::string_view protocol, SendersMap all, SendersMap added, SendersMap removed) {
    return handler->OnSourcesUpdated(protocol, all, added, removed);
  };
}

}  // namespace nvkit
