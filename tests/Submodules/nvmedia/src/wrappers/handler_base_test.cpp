// The handler base: its own configuration and props nodes, its type record, and its events.
#include <gtest/gtest.h>

#include "nvkit/node/NodeTree.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::testing {
namespace {

// The stream and media methods answer with empty results, so what the tests see of names, nodes,
// state and events comes from the base class. The second using-declaration lets a test call Notify
// from outside the class.
class BaseHandler final : public impl::MediaHandlerBase<BaseHandler> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  using MediaHandlerBase::Notify;
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return {}; }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>&, const std::shared_ptr<INode>&) override { return {}; }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return {}; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>, const std::shared_ptr<INode>&) override {
    return {};
  }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    return StreamUnits{};
  }
};

class Receiver final : public IMediaNotification {
 public:
  // Stores each event in order of arrival, so a test can compare the whole sequence, including
  // events the handler sends by itself.
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event, const std::shared_ptr<INode>&) override {
    events.push_back(event);
    lastSource = source;
  }
  std::vector<MediaEvent> events;
  // This strong pointer closes a ring: the handler holds its events data, that holds the receiver,
  // and the receiver holds the handler. A test must reset it before it ends, or none of them is
  // freed.
  std::shared_ptr<IMediaHandler> lastSource;
};

// Fills the record with values the tests read back through SpecsGet.
IMediaHandler::Specs DecoderSpecs() {
  IMediaHandler::Specs specs;
  specs.category = HandlerCategory::kDecoder;
  specs.type_name = "av_decoder";
  specs.input_types = 0xF06;
  specs.description = "AV Decoder";
  // The tests construct their handlers directly, so the result of this creator does not matter to
  // them. It only has to be set, so that its absence from a handler's own record can be noticed.
  specs.creator = [](const IMediaHandler::Specs&, const std::shared_ptr<const INode>&, std::string_view,
                     std::shared_ptr<const IData>, std::shared_ptr<INode>) { return nvbase::NvResult<std::shared_ptr<IMediaHandler>>(); };
  return specs;
}

TEST(HandlerBase, NodesAndSpecification) {
  auto config = NodeFactoryCreate(1, "registered");
  config->ValueSet(NvKey("threads"), NvValue(4));
  auto made = std::make_shared<BaseHandler>(DecoderSpecs(), config, "dec1", nullptr, nullptr);
  auto given = NodeFactoryCreate(1, "given");
  auto second = std::make_shared<BaseHandler>(DecoderSpecs(), nullptr, "dec2", nullptr, given);

  // The configuration is merged into a node of the handler's own, named after it.
  config->ValueSet(NvKey("threads"), NvValue(8));
  // Props: a new node named after the handler, or the given one.
  EXPECT_EQ(made->PropsAtPath({})->NameGet(), "dec1");
  // This compares pointers: the handler uses the caller's node itself, not a copy of it.
  EXPECT_EQ(second->PropsGet({}), given);
  EXPECT_EQ(made->SpecsGet().description, "AV Decoder");
  EXPECT_EQ(made->SpecsGet().input_types, 0xF06u);
  // DecoderSpecs sets a creator, yet the handler's record has none, while the description and
  // input types are carried over.
  EXPECT_FALSE(made->SpecsGet().creator);
  // Uids grow in order of construction, so this depends on made being built before second.
  EXPECT_LT(made->UidGet(), second->UidGet());
  EXPECT_EQ(made->HandlerStateGet(), State::Blank);
  EXPECT_EQ(QueryPtr<IMediaHandler>(made), made);
}

// Publishes ConfigNode, so that a test can read the node the handler keeps for its configuration.
class ConfigProbe final : public impl::MediaHandlerBase<ConfigProbe> {
 public:
  using MediaHandlerBase::ConfigNode;
  using MediaHandlerBase::MediaHandlerBase;
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return {}; }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>&, const std::shared_ptr<INode>&) override { return {}; }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return {}; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>, const std::shared_ptr<INode>&) override {
    return {};
  }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    return StreamUnits{};
  }
};

TEST(HandlerBase, ConfigurationIsACopy) {
  auto config = NodeFactoryCreate(1, "registered");
  config->ValueSet(NvKey("threads"), NvValue(4));
  auto probe = std::make_shared<ConfigProbe>(DecoderSpecs(), config, "dec1", nullptr, nullptr);
  // The change must come after construction: a handler sharing the node would now read 8, while
  // one with its own copy still reads 4.
  config->ValueSet(NvKey("threads"), NvValue(8));
  EXPECT_EQ(probe->ConfigNode()->NameGet(), "dec1");
  EXPECT_EQ(probe->ConfigNode()->ValueGetConst(NvKey("threads")).value.ToInt64(0), 4);
}

TEST(HandlerBase, EventsAndClose) {
  auto receiver = std::make_shared<Receiver>();
  auto handler = std::make_shared<BaseHandler>(DecoderSpecs(), nullptr, "dec1", CreateNotificationData(receiver), nullptr);
  // The last argument limits how often the event may go out. With a limit of 1 the first call
  // succeeds and the second returns MaxCountExceeded without reaching the receiver.
  EXPECT_FALSE(handler->Notify(MediaEvent::kEOFReached, nullptr, 1).first);
  EXPECT_EQ(handler->Notify(MediaEvent::kEOFReached, nullptr, 1).first, make_error_code(NvError::MaxCountExceeded));
  // Close sends kStateChanged itself, which is the middle entry in the list expected below.
  handler->Close();
  EXPECT_EQ(handler->HandlerStateGet(), State::Closed);
  // After Close a limited event goes out again.
  EXPECT_FALSE(handler->Notify(MediaEvent::kEOFReached, nullptr, 1).first);
  EXPECT_EQ(receiver->events,
            (std::vector<MediaEvent>{MediaEvent::kEOFReached, MediaEvent::kStateChanged, MediaEvent::kEOFReached}));
  EXPECT_EQ(receiver->lastSource, handler);
  receiver->lastSource.reset();  // the handler's events data holds the receiver

  auto silent = std::make_shared<BaseHandler>(DecoderSpecs(), nullptr, "dec2", nullptr, nullptr);
  // With no events data there is nobody to tell: the error says so and the second member of the
  // pair is 0.
  const auto sent = silent->Notify(MediaEvent::kEOFReached, nullptr);
  EXPECT_EQ(sent.first, make_error_code(NvError::NoEventsHanders));
  EXPECT_EQ(sent.second, 0u);
}

}  // namespace
}  // namespace nvkit::testing
