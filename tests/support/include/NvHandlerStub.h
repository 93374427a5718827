// A media handler for pipeline tests that answers every handler operation with nothing: a test
// derives from it (or from the stub over an interface that derives from the handler's, such as a
// container's) and overrides what it looks at.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "src/containers/ActiveHandler.h"
#include "src/handlers/base/MediaHandler.h"

namespace nvkit::testing {

template <class Base = IMediaHandler>
class HandlerStubOf : public Base {
 public:
  uint64_t UidGet() const override { return 0; }
  std::any Query(uint64_t) override { return {}; }
  std::any QueryConst(uint64_t) const override { return {}; }
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return {}; }
  std::shared_ptr<const IMediaUnit> InputStreamGet(uint64_t) const override { return nullptr; }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>&, const std::shared_ptr<INode>&) override {
    return {};
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return {}; }
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t) const override { return nullptr; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    return {};
  }
  IMediaHandler::Specs SpecsGet() const override { return {}; }
  State HandlerStateGet() const override { return {}; }
  std::shared_ptr<INode> StatGet(NvKeyPath) const override { return nullptr; }
  std::shared_ptr<INode> PropsGet(NvKeyPath) const override { return nullptr; }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override { return {}; }
  nvbase::NvResult<std::shared_ptr<INode>> CommandsExecute(const std::shared_ptr<INode>&) override { return {}; }
  uint64_t PropsSet(INode::Batch, NvKeyPath) override { return 0; }
  INode::SetRes PropValueSet(NvKeyPath, const NvValue&) override { return {}; }
  int64_t Close() override { return 0; }
};
using HandlerStub = HandlerStubOf<>;

// An active output that starts nothing, over any interface that has the active output's operations.
template <class Base = IActiveOutput>
class ActiveOutputStubOf : public Base {
 public:
  std::error_code OutputStart(IActiveOutput::LinkFactory, std::shared_ptr<void>,
                              std::optional<std::vector<uint64_t>>) override {
    return {};
  }
  std::shared_ptr<INode> OutputHintsSet(const std::shared_ptr<INode>& hints) override { return hints; }
  void OutputStop(bool, bool) override {}
  std::error_code OutputUpdateStreams(const StreamUnits&) override { return {}; }
  std::shared_ptr<ILinks> OutputLinksGet() override { return nullptr; }
  std::shared_ptr<const ILinks> OutputLinksGet() const override { return nullptr; }
};
using ActiveOutputStub = ActiveOutputStubOf<>;

}  // namespace nvkit::testing
