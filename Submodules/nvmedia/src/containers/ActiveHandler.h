// Active handlers push their output into links instead of being read: the output side that starts
// the push, asking a link factory for the link of each output stream, and the input side, the
// links that deliver to the handler.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "src/handlers/base/MediaHandler.h"
#include "src/links/Link.h"
#include "src/links/MediaUnitAgent.h"

namespace nvkit {

class IActiveOutput {
 public:
  // Given a new output stream's unit, the link that receives its units (an empty pointer: none).
  using LinkFactory = std::function<std::optional<std::shared_ptr<ILink>>(const std::shared_ptr<const IMediaObject>&)>;

  virtual ~IActiveOutput() = default;
  virtual std::error_code OutputStart(LinkFactory factory, std::shared_ptr<void> worker,
                                      std::optional<std::vector<uint64_t>> selection) = 0;
  // The hints in force for the next request: the given node over the former ones.
  virtual std::shared_ptr<INode> OutputHintsSet(const std::shared_ptr<INode>& hints) = 0;
  virtual void OutputStop(bool flush, bool wait) = 0;
  virtual std::error_code OutputUpdateStreams(const StreamUnits& units) = 0;
  virtual std::shared_ptr<ILinks> OutputLinksGet() = 0;
  virtual std::shared_ptr<const ILinks> OutputLinksGet() const = 0;
};

// The links that deliver to an active item, by the name of their configuration node.
class IActiveInput {
 public:
  virtual ~IActiveInput() = default;
  // A new media link from the configuration ("filter", "link_props"), not started; an empty worker
  // is the scheduler's default one.
  virtual nvbase::NvResult<std::shared_ptr<IMediaLink>> LinkAdd(const std::shared_ptr<INode>& config,
                                                                IWorker::SPtr worker = {}) = 0;
  // The links of the name; every link without one.
  virtual size_t LinksCount(const std::optional<std::string>& name = {}) const = 0;
  // By name, then in order of addition.
  virtual std::vector<std::shared_ptr<const IMediaLink>> LinksGet(const std::optional<std::string>& name = {}) const = 0;
  virtual std::vector<std::shared_ptr<IMediaLink>> LinksGet(const std::optional<std::string>& name = {}) = 0;
  // Removes the links of the name (every link without one) and closes each.
  virtual std::vector<std::shared_ptr<IMediaLink>> LinksRemove(bool flush, const std::optional<std::string>& name = {}) = 0;
  // Removes and closes the link of the uid; empty when none has it.
  virtual std::shared_ptr<IMediaLink> LinkRemove(bool flush, uint64_t uid) = 0;
};

class IActiveHandler : public IMediaHandler, public IActiveOutput {
 public:
  // The handler's active input; the handler keeps it.
  virtual IActiveInput* ActiveInputGet() = 0;
};

}  // namespace nvkit
