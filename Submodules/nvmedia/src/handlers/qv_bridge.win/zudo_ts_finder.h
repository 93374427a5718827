// The link finder of the frame-level source: it polls the frame factory's list of running senders
// (IVxSenders) every 500 ms on a worker of its own, keeps a map from sender name to format text of
// the senders that answer one of the three sender interfaces, and tells a callback what was added
// and removed, until the callback answers true. The pause waits on a sync generator, so that tests
// step it; Stop wakes it.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "TypeLib/TESSALYLib.h"
#include "nvkit/node/Node.h"
#include "nvkit/runtime/Clock.h"
#include "nvkit/runtime/Worker.h"
#include "src/handlers/qv_bridge.win/finder_callback.h"

namespace nvkit {

// Finds media sources by name for one or more protocols.
class IMediaFinder {
 public:
  virtual ~IMediaFinder() = default;
  // Starts the search; the callback hears of every change.
  virtual std::error_code Start(FinderCallback callback, std::string_view protocol,
                                const std::shared_ptr<const INode>& props) = 0;
  // Ends the search: queued polls are dropped and a running one is waited for.
  virtual void Stop() = 0;
  // The known sources whose name holds `text` (all for an empty text), for the protocols given
  // (every protocol for none).
  virtual SendersMap MediaGet(const std::set<std::string>& protocols, std::string_view text,
                              bool ignoreCase) const = 0;
};

namespace qv_bridge {

class ZrLinkFinder final : public IMediaFinder {
 public:
  static constexpr int64_t kPollPause = 5000000;  // 500 ms

  // With `startNow` the search starts at once without a callback.
  explicit ZrLinkFinder(bool startNow, const ISyncGenerator& generator = SyncGeneratorStd());
  ~ZrLinkFinder() override;
  ZrLinkFinder(const ZrLinkFinder&) = delete;
  ZrLinkFinder& operator=(const ZrLinkFinder&) = delete;

  // resource_unavailable_try_again when the sender list cannot be made.
  std::error_code Start(FinderCallback callback, std::string_view protocol,
                        const std::shared_ptr<const INode>& props) override;
  void Stop() override;
  SendersMap MediaGet(const std::set<std::string>& protocols, std::string_view text, bool ignoreCase) const override;

  // One scan of the list; true when the callback is done with it.
  bool Scan(IVxSenders* senders, const FinderCallback& callback);
  // The stored map brought up to the fresh one (descriptions of known names kept); the callback's
  // answer when something changed and there is a callback, else false.
  bool UpdateSourcesMap_(const SendersMap& fresh, const FinderCallback& callback);

 private:
  // The pause between two scans; false when Stop ended it.
  bool Pause();

  mutable std::recursive_mutex lock_;
  SendersMap sources_;
  const ISyncGenerator& generator_;
  std::mutex pause_lock_;
  std::condition_variable pause_cv_;
  bool stopping_ = false;  // under pause_lock_
  IWorker::SPtr worker_;
  uint64_t task_ = 0;
};

}  // namespace qv_bridge
}  // namespace nvkit
