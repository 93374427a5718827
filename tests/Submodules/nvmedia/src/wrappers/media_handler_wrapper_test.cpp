// Wrapper construction in both forms, the interface queries, the kinds' set-up, Init from an item
// description, events and the teardown order.
#include <gtest/gtest.h>

#include "NvHandlerStub.h"
#include "nvkit/node/NodeTree.h"
#include "src/wrappers/media_handler_wrapper.h"
#include "src/wrappers/recreate_wrapper.h"
#include "src/wrappers/stream_buffer_wrapper.h"

namespace nvkit::testing {
namespace {

using namespace impl::wrappers;

// An interface that only the innermost handler offers.
class IProbe {
 public:
  virtual ~IProbe() = default;
};

// The innermost handler of the wrapper chains. It must be owned by a shared_ptr before it is
// queried, because shared_from_this throws otherwise.
class Inner final : public HandlerStub, public IProbe, public std::enable_shared_from_this<Inner> {
 public:
  // std::any_cast matches the stored type exactly, so the pointer is converted to the interface's
  // shared_ptr before it is stored. Left as a shared_ptr to Inner, it would not be found by a
  // caller asking for the interface.
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IProbe>) return std::shared_ptr<IProbe>(shared_from_this());
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(shared_from_this());
    return {};
  }
  // The answer is a string rather than a pointer, so a test can tell that it came from here and
  // not from a wrapper on the way.
  std::any QueryConst(uint64_t iid) const override {
    if (iid == InterfaceId<const IMediaNotification>) return std::string("inner's answer");
    return {};
  }
  // The hook runs inside Close, which lets a test look at the wrapper at the very moment it closes
  // its handler.
  int64_t Close() override {
    ++closes;
    if (onClose) onClose();
    return 0;
  }
  int closes = 0;
  std::function<void()> onClose;
};

// Without a type the wrapper_type key is left out altogether, which is the case where the wrapper
// falls back to the configuration's name.
std::shared_ptr<INode> Config(std::string name, std::optional<NvValue> type = {}) {
  auto config = NodeFactoryCreate(1, name);
  if (type) config->ValueSet(NvKey("wrapper_type"), *type);
  return config;
}

// The optional arguments are in another order than the creator's: props come before events here,
// but events before props there. The static cast holds only because the kind is fixed to
// rate_control.
std::shared_ptr<RateControlWrapper> Wrap(std::shared_ptr<IMediaHandler> handler, const std::shared_ptr<INode>& config,
                                         std::shared_ptr<INode> props = {}, std::shared_ptr<const IData> events = {}) {
  return std::static_pointer_cast<RateControlWrapper>(
      WrapperCreatorFor("rate_control")(WrapperTarget(std::move(handler)), config, events, props));
}

// Without a name the description's name stays empty, and the wrapper then has to name its props
// after the handler type.
IContainerScheme::ItemDesc Item(std::string type, std::optional<std::string> name = {}) {
  IContainerScheme::ItemDesc desc;
  desc.handler = std::move(type);
  desc.name = std::move(name);
  return desc;
}

// Checks where a wrapper's name comes from. Around a handler it is the wrapper_type value turned
// into text, or the configuration's name if there is none; with a description it is the
// configuration's name in either case.
TEST(WrapperConstruction, Names) {
  struct Case {
    const char* what;
    std::optional<NvValue> type;
    bool fromDesc;
    std::string expected;
  };
  // Values that are not text are converted: 7 gives "7", and 1.5 gives "1.500000" with six
  // decimals.
  const std::vector<Case> cases = {
      {"text", NvValue::FromString("rate_control"), false, "rate_control"},
      {"none", std::nullopt, false, "w1"},
      {"integer", NvValue(7), false, "7"},
      {"boolean", NvValue(true), false, "true"},
      {"double", NvValue(1.5), false, "1.500000"},
      {"description form ignores it", NvValue::FromString("rate_control"), true, "w1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto config = Config("w1", c.type);
    // The type name is unknown on purpose: construction from a description must succeed without a
    // matching type.
    WrapperTarget target = c.fromDesc ? WrapperTarget(Item("no_such_type", "dec1"))
                                      : WrapperTarget(std::shared_ptr<IMediaHandler>(std::make_shared<Inner>()));
    auto wrapper = std::static_pointer_cast<RateControlWrapper>(
        WrapperCreatorFor("rate_control")(std::move(target), config, nullptr, nullptr));
    EXPECT_EQ(wrapper->NameGet(), c.expected);
    EXPECT_EQ(wrapper->ConfigGet()->NameGet(), "w1");
    // Without props: a new node (named after the configuration, or the item) holding one empty child.
    const auto props = wrapper->PropsNodeGet();
    EXPECT_EQ(props->NameGet(), c.fromDesc ? "dec1" : "w1");
    EXPECT_EQ(props->ValuesCount(), 1u);
    // The child is keyed by the wrapper's name, not by the name of the props node. In the integer
    // case the node is called "w1" and its child is found under "7".
    const auto child = props->ValueGetConst(NvKey(c.expected)).value.ToConstNode();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->ValuesCount(), 0u);
  }
  // Without a name the item's base name serves.
  auto unnamed = WrapperCreatorFor("recreation")(WrapperTarget(Item("av_decoder")), Config("w1"), nullptr, nullptr);
  EXPECT_EQ(std::static_pointer_cast<RecreateWrapper>(unnamed)->PropsNodeGet()->NameGet(), "av_decoder");
}

TEST(WrapperConstruction, NodesAndTarget) {
  // Given props keep an existing child as it is; a missing child is added to the caller's node.
  auto props = NodeFactoryCreate(1, "p");
  auto existing = NodeFactoryCreate(1, "rate_control");
  existing->ValueSet(NvKey("kept"), NvValue(1));
  props->ValueSet(NvKey("rate_control"), NvValue::FromObject(existing));
  auto config = Config("w1", NvValue::FromString("rate_control"));
  config->ValueSet(NvKey("lead"), NvValue(3));
  auto handler = std::shared_ptr<IMediaHandler>(std::make_shared<Inner>());
  WrapperTarget target(handler);
  auto wrapper = std::static_pointer_cast<RateControlWrapper>(WrapperCreatorFor("rate_control")(std::move(target), config, nullptr, props));
  EXPECT_EQ(wrapper->PropsNodeGet(), props);
  EXPECT_EQ(props->ValueGetConst(NvKey("rate_control")).value.ToConstNode(), existing);
  // The count is still 1, so the wrapper added nothing to the child it found.
  EXPECT_EQ(existing->ValuesCount(), 1u);
  auto bare = NodeFactoryCreate(1, "q");
  // The wrapper is a temporary and is gone after this statement, but the child it added stays in
  // the caller's node.
  Wrap(handler, Config("w2"), bare);
  EXPECT_TRUE(bare->ValueGetConst(NvKey("w2")).value.ToConstNode());

  // The configuration is the wrapper's own copy.
  config->ValueSet(NvKey("lead"), NvValue(9));
  EXPECT_NE(wrapper->ConfigGet(), config);
  EXPECT_EQ(wrapper->ConfigGet()->ValueGetConst(NvKey("lead")).value.ToInt64(0), 3);

  // The handler moved out of the caller's variant into the wrapper.
  WrapperTarget moved(handler);
  auto again = WrapperCreatorFor("multistream")(std::move(moved), Config("w3"), nullptr, nullptr);
  // Alternative 0 of the target is the handler. It is null only because the pointer was moved; a
  // copy would have left it set.
  EXPECT_EQ(std::get<0>(moved), nullptr);
  EXPECT_EQ(std::static_pointer_cast<MultistreamWrapper>(again)->WrappedGet(), handler);
  // Uids also grow across different kinds of wrapper, in order of construction.
  EXPECT_LT(wrapper->UidGet(), again->UidGet());

  // A description no type suits leaves the type record empty.
  auto unsuitable = WrapperCreatorFor("recreation")(WrapperTarget(Item("no_such_type")), Config("w4"), nullptr, nullptr);
  EXPECT_EQ(unsuitable->SpecsGet().category, HandlerCategory::kUnknown);
  EXPECT_TRUE(unsuitable->SpecsGet().type_name.empty());
  EXPECT_TRUE(std::static_pointer_cast<RecreateWrapper>(unsuitable)->ItemDescGet());
}

TEST(WrapperQueries, OwnAndPassedOn) {
  auto inner = std::make_shared<Inner>();
  auto first = Wrap(inner, Config("w1"));
  auto second = Wrap(first, Config("w2"));
  EXPECT_EQ(QueryPtr<IMediaNotification>(second), std::static_pointer_cast<IMediaNotification>(second));
  // The query passes two wrappers, from second to first to inner, since neither of them offers
  // IProbe itself.
  EXPECT_EQ(QueryPtr<IProbe>(second), std::static_pointer_cast<IProbe>(inner));
  // The const query for the notification interface is passed on, down to the innermost handler.
  const std::any passed = std::as_const(*second).QueryConst(InterfaceId<const IMediaNotification>);
  // The pointer form of any_cast gives null for another type, so the test stops here instead of
  // throwing on the next line.
  ASSERT_TRUE(std::any_cast<std::string>(&passed));
  EXPECT_EQ(std::any_cast<std::string>(passed), "inner's answer");
  // A rate control wrapper does not offer format conversion and neither does inner, so the query
  // ends in null. The av_converter wrapper below answers it itself.
  EXPECT_EQ(QueryPtr<IFormatConversion>(second), nullptr);
  auto converter = WrapperCreatorFor("av_converter")(WrapperTarget(std::shared_ptr<IMediaHandler>(inner)), Config("c"), nullptr, nullptr);
  EXPECT_TRUE(QueryPtr<IFormatConversion>(converter));

  // Without a wrapped handler passed-on queries answer nothing; before hand-out own ones are empty.
  WrapperTarget empty(std::shared_ptr<IMediaHandler>{});
  // Built on the stack instead of by the creator, this wrapper has no shared owner to give a
  // pointer to.
  RateControlWrapper loose(empty, Config("w3"), nullptr, nullptr);
  EXPECT_FALSE(loose.QueryConst(InterfaceId<const IMediaNotification>).has_value());
  EXPECT_FALSE(loose.Query(InterfaceId<IProbe>).has_value());
  const std::any own = loose.Query(InterfaceId<IMediaHandler>);
  // An own interface still answers with the right type, but the pointer in it is null. Passed-on
  // queries differ: they return an any with no value at all.
  ASSERT_TRUE(std::any_cast<std::shared_ptr<IMediaHandler>>(&own));
  EXPECT_EQ(std::any_cast<std::shared_ptr<IMediaHandler>>(own), nullptr);
}

class Receiver final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent, const std::shared_ptr<INode>&) override {
    ++calls;
    lastSource = source;
  }
  int calls = 0;
  std::shared_ptr<IMediaHandler> lastSource;
};

TEST(WrapperEvents, SentThroughTheNotificator) {
  auto receiver = std::make_shared<Receiver>();
  auto inner = std::make_shared<Inner>();
  auto wrapper = Wrap(inner, Config("w1"), nullptr, CreateNotificationData(receiver));
  // With no source given, the wrapper names itself as the source. The second call gives inner as
  // the source, and that one is passed on unchanged.
  wrapper->OnMediaEvent(nullptr, MediaEvent::kEOFReached, nullptr);
  EXPECT_EQ(receiver->lastSource, std::static_pointer_cast<IMediaHandler>(wrapper));
  wrapper->OnMediaEvent(inner, MediaEvent::kEOFReached, nullptr);
  EXPECT_EQ(receiver->lastSource, std::static_pointer_cast<IMediaHandler>(inner));
  EXPECT_EQ(receiver->calls, 2);
  // Without events data the event is dropped.
  Wrap(inner, Config("w2"))->OnMediaEvent(nullptr, MediaEvent::kEOFReached, nullptr);
}

TEST(WrapperKinds, SetUpSteps) {
  auto inner = std::shared_ptr<IMediaHandler>(std::make_shared<Inner>());
  // The rate state takes the clock the events data offers, else one of its own.
  auto clock = std::make_shared<ClockBasic>();
  auto events = std::shared_ptr<IData>(DataCreate());
  events->Set(InterfaceId<IClock>, std::shared_ptr<IClock>(clock), {}, IData::kAppend);
  auto paced = Wrap(inner, Config("w1"), nullptr, events);
  ASSERT_TRUE(paced->RateStateGet());
  EXPECT_EQ(paced->RateStateGet()->clock, clock);
  EXPECT_EQ(paced->RateStateGet()->max_jump, 50000000);
  auto own = Wrap(inner, Config("w2"));
  ASSERT_TRUE(own->RateStateGet()->clock);
  EXPECT_NE(own->RateStateGet()->clock, clock);

  auto config = Config("sb");
  // The settings are put into the configuration before the creator runs, because the wrapper works
  // on its own copy of it.
  config->ValueSet(NvKey("dynamic_streams"), NvValue(true));
  config->ValueSet(NvKey("active_buffers_max"), NvValue(8));
  config->ValueSet(NvKey("active_buffers_min"), NvValue(2));
  auto buffered = std::static_pointer_cast<StreamBufferWrapper>(
      WrapperCreatorFor("stream_buffers_out")(WrapperTarget(inner), config, nullptr, nullptr));
  EXPECT_TRUE(buffered->SettingsGet().dynamic_streams);
  EXPECT_EQ(buffered->SettingsGet().active_buffers_max, 8u);
  EXPECT_EQ(buffered->SettingsGet().active_buffers_min, 2u);

  auto sideConfig = Config("tc");
  sideConfig->ValueSet(NvKey("correction_side"), NvValue::FromString("input"));
  auto corrector = std::static_pointer_cast<TimesCorrectorWrapper>(
      WrapperCreatorFor("times_corrector")(WrapperTarget(inner), sideConfig, nullptr, nullptr));
  EXPECT_EQ(corrector->CorrectionSideGet(), TimesCorrectorWrapper::CorrectionSide::kInput);

  auto fixed = std::static_pointer_cast<EosWrapper>(WrapperCreatorFor("fixed_segment")(WrapperTarget(inner), Config("fs"), nullptr, nullptr));
  // The streams' props object exists right after construction, though it holds no streams yet.
  ASSERT_TRUE(fixed->StreamsPropsGet());
  EXPECT_TRUE(fixed->StreamsPropsGet()->StreamsIsEmpty());
  // An unknown kind gives an empty creator, so a name that is not fixed has to be checked before
  // the call.
  EXPECT_FALSE(WrapperCreatorFor("no_such_wrapper"));
}

// A type of the process-wide factory whose handlers the test can see.
std::vector<std::weak_ptr<Inner>>& MadeInners() {
  // The pointers are weak, so this list does not keep a handler alive and expired() shows whether
  // its last owner has let go.
  static std::vector<std::weak_ptr<Inner>> made;
  return made;
}
// These pointers are strong: the events data given to a made handler lives on until the list is
// cleared. The lifetime test clears it before dropping the wrapper.
std::vector<std::shared_ptr<const IData>>& MadeEvents() {
  static std::vector<std::shared_ptr<const IData>> events;
  return events;
}

// The static initializer registers the type once per process, however often the test runs.
// HandlerRegister returns an error code, so the negation turns success into true.
void RegisterProbeType() {
  static const bool registered = [] {
    IMediaHandler::Specs specs;
    specs.category = HandlerCategory::kDecoder;
    specs.type_name = "probe_decoder";
    specs.description = "Probe Decoder";
    // The return type is spelled out because the lambda returns a plain shared_ptr, which has to
    // become a HandlerResult.
    specs.creator = [](const IMediaHandler::Specs&, const std::shared_ptr<const INode>&, std::string_view,
                       std::shared_ptr<const IData> events, std::shared_ptr<INode>) -> HandlerResult {
      auto inner = std::make_shared<Inner>();
      MadeInners().push_back(inner);
      MadeEvents().push_back(events);
      return std::shared_ptr<IMediaHandler>(inner);
    };
    return !HandlersFactoryGet()->HandlerRegister(std::move(specs));
  }();
  ASSERT_TRUE(registered);
}

TEST(WrapperLifetime, DescriptionFormMakesAndDropsItsHandler) {
  RegisterProbeType();
  // Both lists outlive a single test run, and the checks below rely on index 0 being the handler
  // made here.
  MadeInners().clear();
  MadeEvents().clear();
  auto wrapper = WrapperCreatorFor("recreation")(WrapperTarget(Item("probe_decoder", "dec1")), Config("w1"), nullptr, nullptr);
  EXPECT_EQ(wrapper->SpecsGet().description, "Probe Decoder");
  EXPECT_FALSE(wrapper->Init({}, nullptr, {}).Error());
  // Exactly one handler has been made by the end of Init. The check also guards the access to
  // element 0 that follows.
  ASSERT_EQ(MadeInners().size(), 1u);
  auto inner = MadeInners()[0].lock();
  ASSERT_TRUE(inner);
  EXPECT_EQ(std::static_pointer_cast<RecreateWrapper>(wrapper)->WrappedGet(), inner);
  // The made handler reports to the wrapper.
  EXPECT_EQ(NotificationTargetGet(MadeEvents()[0].get(), 0), std::dynamic_pointer_cast<IMediaNotification>(wrapper));
  MadeEvents().clear();
  // It starts as false, so the test also fails if the hook is not called at all.
  bool droppedBeforeMembers = false;
  // A raw pointer is needed: a shared one captured by the hook would keep the wrapper alive
  // through its own handler, and the reset below would not destroy it.
  auto* raw = static_cast<RecreateWrapper*>(wrapper.get());
  // The hook runs while the wrapper is being destroyed. A configuration that is still set shows
  // that the handler is closed before the wrapper's members go.
  inner->onClose = [&] { droppedBeforeMembers = raw->ConfigGet() != nullptr; };
  // The test gives up its own reference first, so that the wrapper is the last owner and the
  // expired() check can hold.
  inner.reset();
  wrapper.reset();
  EXPECT_TRUE(droppedBeforeMembers);
  EXPECT_TRUE(MadeInners()[0].expired());
}

TEST(WrapperLifetime, HandlerFormLeavesAHeldHandlerAlive) {
  auto inner = std::make_shared<Inner>();
  auto wrapper = Wrap(inner, Config("w1"));
  // The two owners are the test and the wrapper, so the wrapper keeps a single reference.
  EXPECT_EQ(inner.use_count(), 2);
  wrapper.reset();
  // Dropping the wrapper closes the handler even though someone else still holds it; only the
  // wrapper's reference goes away. The count may be above one, as closing more than once is
  // allowed here.
  EXPECT_GE(inner->closes, 1);
  EXPECT_EQ(inner.use_count(), 1);
}

}  // namespace
}  // namespace nvkit::testing
