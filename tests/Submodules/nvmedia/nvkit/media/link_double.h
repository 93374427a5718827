// Stand-ins for the pipeline's active items in this folder's test program: an active link that hands
// each unit put into it to its data callback at once, and an active handler whose output pushes
// given units into the links its factory answers and which reports what it is given.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/containers/ActiveHandler.h"

namespace nvkit::testing {

class LinkDouble final : public ILink {
 public:
  LinkDouble(ILink::DataCallback callback, std::string name, std::shared_ptr<void> owner)
      : callback_(std::move(callback)), name_(std::move(name)), owner_(std::move(owner)) {}

  uint64_t UidGet() const override { return 0; }
  std::any Query(uint64_t) override { return {}; }
  std::any QueryConst(uint64_t) const override { return {}; }

  std::optional<ILink::OnDataRes> Put(const std::shared_ptr<const IMediaObject>& unit) {
    return callback_(&info_, unit, std::nullopt);
  }
  const std::string& Name() const { return name_; }
  const std::shared_ptr<void>& Owner() const { return owner_; }

 private:
  ILink::DataCallback callback_;
  ILink::Info info_;
  std::string name_;
  std::shared_ptr<void> owner_;
};

// Output streams and the units each delivers when its output starts.
class ActiveHandlerDouble final : public IActiveHandler, public std::enable_shared_from_this<ActiveHandlerDouble> {
 public:
  StreamUnits streams;
  std::map<uint64_t, StreamUnits> units;  // by stream uid
  std::vector<std::shared_ptr<LinkDouble>> links;
  std::error_code startAnswer;
  StreamUnits inputs;
  std::shared_ptr<INode> props;
  std::shared_ptr<INode> stat;

  uint64_t UidGet() const override { return 77; }
  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t) const override { return {}; }
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return inputs; }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return streams; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    return {};
  }
  Specs SpecsGet() const override { return {HandlerCategory::kDecoder, "double"}; }
  State HandlerStateGet() const override { return State::Ready; }
  std::shared_ptr<INode> StatGet(NvKeyPath) const override { return stat; }
  std::shared_ptr<INode> PropsGet(NvKeyPath) const override { return props; }
  std::error_code OutputStart(LinkFactory factory, std::shared_ptr<void>,
                              std::optional<std::vector<uint64_t>>) override;
};

}  // namespace nvkit::testing
