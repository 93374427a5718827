// Active handlers push their output into links instead of being read: the output side that starts
// the push, asking a link factory for the link of each output stream, and the input side, the
// links that deliver to the handler.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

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
  // The hints in force for the next request: the given node over the former ones.
  virtual std::shared_ptr<INode> OutputHintsSet(const std::shared_ptr<INode>& hints) = 0;
  virtual void OutputStop(bool flush, bool wait) = 0;
  virtual std::error_code OutputUpdateStreams(const StreamUnits& units) = 0;
  virtual std::shared_ptr<ILinks> OutputLinksGet() = 0;
  virtual std::shared_ptr<const ILinks> OutputLinksGet() const = 0;
};

// The links that deliver to an active item.
class IActiveInput {
 public:
  virtual ~IActiveInput() = default;
  virtual nvbase::NvResult<uint64_t> LinkAdd(uint64_t dest, const std::shared_ptr<ILink>& link,
                                             std::optional<size_t> maxCount = {}) = 0;
  virtual size_t LinksCount(std::optional<uint64_t> dest = {}) const = 0;
  virtual std::vector<std::shared_ptr<const ILink>> LinksGet(std::optional<uint64_t> dest = {}) const = 0;
  virtual std::vector<std::shared_ptr<ILink>> LinksGet(std::optional<uint64_t> dest = {}) = 0;
  virtual std::vector<std::shared_ptr<ILink>> LinksRemove(std::optional<uint64_t> dest, bool allExcept) = 0;
  virtual ILinks::LinkWithKeys LinkRemove(uint64_t uid, std::optional<uint64_t> dest = {}) = 0;
};

class IActiveHandler : public IMediaHandler, public IActiveOutput {
 public:
  // The handler's active input; the handler keeps it.
  virtual IActiveInput* ActiveInputGet() = 0;
};

}  // namespace nvkit
