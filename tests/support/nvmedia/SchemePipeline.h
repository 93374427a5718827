// A JSON scheme run the way the container will run it: every item made by the process-wide factory
// (CreateAndInit, in scheme order, fed the output streams of the items it links from), each scheme
// link a media link under destination 1 of a multi media link on its source that hands the units
// of the streams it subscribes to to the destination's MediaPut, and one pull task per source item
// standing in for the active outputs.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/handlers/base/MediaHandler.h"
#include "src/links/MediaLink.h"

namespace nvkit::testing {

class SchemePipeline {
 public:
  ~SchemePipeline() { Close(); }

  // Makes the items and their links; on failure nothing is left made and nothing runs.
  std::error_code Load(std::string_view json);
  // Starts the links and the pull tasks.
  void Start();
  // Ends every pull task and link, then closes the items.
  void Close();

  std::shared_ptr<IMediaHandler> Handler(const std::string& name) const;
  // The links made (multi links of the sources, then the destinations' media links).
  std::vector<std::shared_ptr<ILink>> Links() const;
  // Pull tasks still running.
  size_t TasksRunning() const { return running_.load(); }

 private:
  struct Source {
    std::shared_ptr<IMediaHandler> handler;
    std::shared_ptr<IMediaLink> multi;
    std::vector<std::shared_ptr<IMediaLink>> links;
  };

  std::error_code LinkItem(const std::string& destination, const std::string& source);
  void Pull(Source* source);

  std::vector<std::pair<std::string, std::shared_ptr<IMediaHandler>>> items_;
  std::map<std::string, Source> sources_;
  std::vector<std::thread> tasks_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> running_{0};
};

}  // namespace nvkit::testing
