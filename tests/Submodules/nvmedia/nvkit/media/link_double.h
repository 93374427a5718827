// A stand-in for the pipeline's active handlers in this folder's test program: its output pushes
// given units into the links its factory answers (each started, fed and stopped with a wait for
// the deliveries) and it reports what it is given.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/containers/ActiveHandler.h"

namespace nvkit::testing {

// Output streams and the units each delivers when its output starts.
class ActiveHandlerDouble final : public IActiveHandler, public std::enable_shared_from_this<ActiveHandlerDouble> {
 public:
  StreamUnits streams;
  std::map<uint64_t, StreamUnits> units;  // by stream uid
  std::vector<std::shared_ptr<ILink>> links;
  std::error_code startAnswer;
  StreamUnits inputs;
  std::shared_ptr<INode> props;
  std::shared_ptr<INode> stat;

  uint64_t UidGet() const override { return 77; }
  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t) const override { return {}; }
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return inputs; }
  std::shared_ptr<const IMediaUnit> InputStreamGet(uint64_t) const override { return nullptr; }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>&, const std::shared_ptr<INode>&) override {
    return {};
  }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return streams; }
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t) const override { return nullptr; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    return {};
  }
  Specs SpecsGet() const override {
    Specs specs;
    specs.category = HandlerCategory::kDecoder;
    specs.type_name = "double";
    return specs;
  }
  State HandlerStateGet() const override { return State::Ready; }
  std::shared_ptr<INode> StatGet(NvKeyPath) const override { return stat; }
  std::shared_ptr<INode> PropsGet(NvKeyPath) const override { return props; }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override { return {}; }
  nvbase::NvResult<std::shared_ptr<INode>> CommandsExecute(const std::shared_ptr<INode>&) override { return {}; }
  uint64_t PropsSet(INode::Batch, NvKeyPath) override { return 0; }
  INode::SetRes PropValueSet(NvKeyPath, const NvValue&) override { return {}; }
  int64_t Close() override { return 0; }
  std::error_code OutputStart(LinkFactory factory, std::shared_ptr<void>,
                              std::optional<std::vector<uint64_t>>) override;
  std::shared_ptr<INode> OutputHintsSet(const std::shared_ptr<INode>& hints) override { return hints; }
  void OutputStop(bool, bool) override {}
  std::error_code OutputUpdateStreams(const StreamUnits&) override { return {}; }
  std::shared_ptr<ILinks> OutputLinksGet() override { return nullptr; }
  std::shared_ptr<const ILinks> OutputLinksGet() const override { return nullptr; }
  IActiveInput* ActiveInputGet() override { return nullptr; }
};

}  // namespace nvkit::testing
