// The wrapper template's operations over a counting handler type of the process-wide factory: the
// answers without a wrapped handler, the own-path rule, the active face, lazy creation from the
// description (open target, init props, chains, re-creation after Close), cancelling a running
// Init from another thread, and the events of the made handler.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "NvHandlerStub.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"
#include "src/wrappers/media_handler_wrapper.h"
#include "src/wrappers/recreate_wrapper.h"

namespace nvkit::testing {
namespace {

using namespace impl::wrappers;

// A handler that counts the calls it gets. Init with the init prop "slow" waits until Close.
class Counting final : public HandlerStub, public std::enable_shared_from_this<Counting> {
 public:
  explicit Counting(std::shared_ptr<const IData> events) : events_(std::move(events)) {}
  uint64_t UidGet() const override { return uid_; }
  std::any Query(uint64_t iid) override {
    if (iid == InterfaceId<IMediaHandler>) return std::shared_ptr<IMediaHandler>(shared_from_this());
    return {};
  }
  State HandlerStateGet() const override { return State::WaitForData; }
  std::shared_ptr<INode> StatGet(NvKeyPath) const override { return stat; }
  std::shared_ptr<INode> PropsGet(NvKeyPath) const override { return props; }
  INode::SetRes PropValueSet(NvKeyPath, const NvValue&) override {
    ++valueSets;
    return {};
  }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits&) override {
    std::unique_lock guard(mutex);
    openedWith = source;
    initPropsSeen = initProps;
    if (initProps && initProps->ValueGetConst(NvKey("slow")).value.ToBool(false)) {
      initRunning = true;
      changed.notify_all();
      changed.wait(guard, [&] { return closes > 0; });
      return make_error_code(NvError::Canceled);
    }
    return StreamUnits{};
  }
  int64_t Close() override {
    std::lock_guard guard(mutex);
    ++closes;
    changed.notify_all();
    return 0;
  }
  // Reports an event to whoever the creation data names.
  void Report(MediaEvent event, std::shared_ptr<IMediaHandler> sender) {
    NotificationTargetGet(events_.get(), 0)->OnMediaEvent(sender, event, nullptr);
  }

  const uint64_t uid_ = NextUid();
  std::shared_ptr<INode> stat = NodeFactoryCreate(1, "counting_stat");
  std::shared_ptr<INode> props = NodeFactoryCreate(1, "counting_props");
  std::mutex mutex;
  std::condition_variable changed;
  bool initRunning = false;
  int closes = 0;
  int valueSets = 0;
  IContainerScheme::Source openedWith;
  std::shared_ptr<INode> initPropsSeen;

 private:
  std::shared_ptr<const IData> events_;
};

// The handlers the type made; the creator may run on another thread than the test.
std::mutex madeMutex;
std::condition_variable madeChanged;
std::vector<std::weak_ptr<Counting>>& Made() {
  static std::vector<std::weak_ptr<Counting>> made;
  return made;
}

void RegisterCountingType() {
  static const bool registered = [] {
    IMediaHandler::Specs specs;
    specs.category = HandlerCategory::kDecoder;
    specs.type_name = "counting_decoder";
    specs.description = "Counting Decoder";
    specs.creator = [](const IMediaHandler::Specs&, const std::shared_ptr<const INode>&, std::string_view,
                       std::shared_ptr<const IData> events, std::shared_ptr<INode>) -> HandlerResult {
      auto made = std::make_shared<Counting>(std::move(events));
      std::lock_guard guard(madeMutex);
      Made().push_back(made);
      madeChanged.notify_all();
      return std::shared_ptr<IMediaHandler>(made);
    };
    return !HandlersFactoryGet()->HandlerRegister(std::move(specs));
  }();
  ASSERT_TRUE(registered);
}

class WrapperForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCountingType();
    Made().clear();
  }

  static IContainerScheme::ItemDesc Item(std::shared_ptr<INode> initProps = {}) {
    IContainerScheme::ItemDesc desc;
    desc.handler = std::string("counting_decoder");
    desc.name = "dec1";
    desc.source = std::string("file://own.ts");
    desc.init_props = std::move(initProps);
    return desc;
  }
  static std::shared_ptr<IMediaHandler> Around(IContainerScheme::ItemDesc desc, std::shared_ptr<const IData> events = {}) {
    return WrapperCreatorFor("rate_control")(WrapperTarget(std::move(desc)), NodeFactoryCreate(1, "pace"), events,
                                             nullptr);
  }
  static std::shared_ptr<Counting> Last() { return Made().empty() ? nullptr : Made().back().lock(); }
};

TEST_F(WrapperForwarding, AnswersWithoutAWrappedHandler) {
  auto wrapper = Around(Item());
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Blank);
  EXPECT_EQ(wrapper->SpecsGet().description, "Counting Decoder");
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::InBlankState));
  EXPECT_EQ(wrapper->MediaPut(nullptr, nullptr), make_error_code(NvError::InBlankState));
  EXPECT_EQ(wrapper->CommandsExecute(NodeFactoryCreate(1)).Error(), make_error_code(NvError::InBlankState));
  auto active = QueryPtr<IActiveItem>(wrapper);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->OnActiveStart("start").Error(), make_error_code(NvError::InBlankState));
  EXPECT_FALSE(active->ActivePushSet([](const auto&) { return std::nullopt; }));
  EXPECT_FALSE(wrapper->LastError());
  // Statistics come from the wrapper's own node; props from a fresh node named after the item.
  EXPECT_EQ(wrapper->StatGet({})->NameGet(), "dec1");
  EXPECT_EQ(wrapper->PropsGet(NvKeyPath::FromText("other"))->NameGet(), "dec1");
  EXPECT_EQ(wrapper->PropValueSet(NvKeyPath::FromText("other::x"), NvValue(1)).changed, false);

  ASSERT_FALSE(wrapper->Init({}, nullptr, {}).Error());
  const auto made = Last();
  ASSERT_TRUE(made);
  EXPECT_NE(wrapper->UidGet(), made->UidGet());
  EXPECT_EQ(wrapper->HandlerStateGet(), State::WaitForData);
  // A handler without an active face: the transitions say so, the push is not taken.
  EXPECT_EQ(active->OnActiveStop("stop").Error(), make_error_code(NvError::InvalidCast));
  EXPECT_FALSE(active->ActivePushSet([](const auto&) { return std::nullopt; }));
  // Queries: own faces answer the wrapper, others are passed on.
  EXPECT_EQ(QueryPtr<IMediaInput>(wrapper), std::dynamic_pointer_cast<IMediaInput>(wrapper));
  EXPECT_EQ(QueryPtr<IFormatConversion>(wrapper), nullptr);
  // Statistics are the wrapped handler's for every path.
  EXPECT_EQ(wrapper->StatGet({}), made->stat);
  EXPECT_EQ(wrapper->StatGet(NvKeyPath::FromText("pace")), made->stat);
}

TEST_F(WrapperForwarding, OwnPathRule) {
  auto wrapper = std::static_pointer_cast<RateControlWrapper>(Around(Item()));
  ASSERT_FALSE(wrapper->Init({}, nullptr, {}).Error());
  const auto made = Last();
  const auto own = wrapper->ConfigGet();
  EXPECT_EQ(wrapper->NameGet(), "pace");

  EXPECT_TRUE(wrapper->PropValueSet(NvKeyPath::FromText("pace::x"), NvValue(5)).changed);
  EXPECT_EQ(own->ValueGetConst(NvKey("x")).value.ToInt64(0), 5);
  EXPECT_EQ(made->valueSets, 0);
  INode::Batch batch{{NvKey("y"), NvValue(2)}};
  EXPECT_EQ(wrapper->PropsSet(batch, NvKeyPath::FromText("pace::sub")), 1u);
  const auto sub = own->ValueGet(NvKey("sub")).value.ToNode();
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->ValueGetConst(NvKey("y")).value.ToInt64(0), 2);

  struct Case {
    const char* path;
    std::shared_ptr<INode> expected;
  };
  const std::vector<Case> cases = {
      {"pace", own},
      {"pace::sub", sub},
      {"other", made->props},
      {"other::pace", made->props},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(wrapper->PropsGet(NvKeyPath::FromText(c.path)), c.expected);
  }
  wrapper->PropValueSet(NvKeyPath::FromText("other::x"), NvValue(1));
  EXPECT_EQ(made->valueSets, 1);
}

TEST_F(WrapperForwarding, CreationFromTheDescription) {
  auto ownProps = NodeFactoryCreate(1, "init");
  ownProps->ValueSet(NvKey("kept"), NvValue(1));
  ownProps->ValueSet(NvKey("over"), NvValue(1));
  auto wrapper = Around(Item(ownProps));

  // An empty open target: the description's; the given init props override key by key.
  auto given = NodeFactoryCreate(1, "given");
  given->ValueSet(NvKey("over"), NvValue(2));
  ASSERT_FALSE(wrapper->Init({}, given, {}).Error());
  auto first = Last();
  EXPECT_EQ(std::get<std::string>(first->openedWith), "file://own.ts");
  EXPECT_EQ(first->initPropsSeen->ValueGetConst(NvKey("kept")).value.ToInt64(0), 1);
  EXPECT_EQ(first->initPropsSeen->ValueGetConst(NvKey("over")).value.ToInt64(0), 2);
  EXPECT_EQ(ownProps->ValueGetConst(NvKey("over")).value.ToInt64(0), 1);

  // Close releases the made handler; the next Init, with its own URL, makes a new one.
  wrapper->Close();
  EXPECT_GE(first->closes, 1);
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Blank);
  ASSERT_FALSE(wrapper->Init(std::string("file://given.ts"), nullptr, {}).Error());
  auto second = Last();
  EXPECT_NE(first, second);
  EXPECT_EQ(std::get<std::string>(second->openedWith), "file://given.ts");
  first.reset();
  EXPECT_TRUE(Made().front().expired());

  // A wrapper around an existing handler keeps it through Close and cannot create one.
  auto held = std::static_pointer_cast<RateControlWrapper>(WrapperCreatorFor("rate_control")(
      WrapperTarget(std::shared_ptr<IMediaHandler>(second)), NodeFactoryCreate(1, "pace"), nullptr, nullptr));
  held->Close();
  EXPECT_EQ(held->WrappedGet(), second);
  EXPECT_EQ(held->HandlerStateGet(), State::WaitForData);
  EXPECT_EQ(held->WrappedCreate({}, nullptr, {}, nullptr, false).Error(), make_error_code(NvError::InvalidWrapperType));
  EXPECT_FALSE(held->WrappedInitCancel());
}

TEST_F(WrapperForwarding, ChainFromTheFactory) {
  auto desc = Item();
  auto entries = NodeFactoryCreate(2, "wrappers");
  for (const char* type : {"recreation", "times_corrector", "rate_control"}) {
    entries->ValueInsert(NvKey::kAppend, NvValue::FromObject(NodeFactoryCreate(1, type)));
  }
  desc.wrappers = entries;
  auto made = HandlersFactoryGet()->Create(desc, {}, nullptr, nullptr);
  ASSERT_TRUE(made.HasValue());
  auto outer = std::dynamic_pointer_cast<RateControlWrapper>(made.Value());
  ASSERT_TRUE(outer);
  auto middle = std::dynamic_pointer_cast<TimesCorrectorWrapper>(outer->WrappedGet());
  ASSERT_TRUE(middle);
  auto inner = std::dynamic_pointer_cast<RecreateWrapper>(middle->WrappedGet());
  ASSERT_TRUE(inner);
  EXPECT_EQ(outer->HandlerStateGet(), State::Blank);

  ASSERT_FALSE(outer->Init({}, nullptr, {}).Error());
  ASSERT_EQ(Made().size(), 1u);
  auto handler = Last();
  EXPECT_EQ(inner->WrappedGet(), handler);
  EXPECT_EQ(outer->HandlerStateGet(), State::WaitForData);

  // The times corrector's Close only forgets its time line: the handler below stays open until
  // the chain goes.
  outer->Close();
  EXPECT_EQ(handler->closes, 0);
  EXPECT_EQ(inner->WrappedGet(), handler);
  EXPECT_EQ(middle->WrappedGet(), inner);
  outer.reset();
  middle.reset();
  inner.reset();
  made = std::shared_ptr<IMediaHandler>();
  EXPECT_GE(handler->closes, 1);
  handler.reset();
  EXPECT_TRUE(Made().front().expired());
}

TEST_F(WrapperForwarding, CancelWhileInitRuns) {
  auto slow = NodeFactoryCreate(1, "init");
  slow->ValueSet(NvKey("slow"), NvValue(true));
  auto wrapper = std::static_pointer_cast<RateControlWrapper>(Around(Item(slow)));
  auto init = std::async(std::launch::async, [&] { return wrapper->Init({}, nullptr, {}); });
  // Wait until the made handler's Init runs, then cancel from this thread.
  std::shared_ptr<Counting> running;
  {
    std::unique_lock guard(madeMutex);
    madeChanged.wait(guard, [] { return !Made().empty(); });
    running = Last();
  }
  ASSERT_TRUE(running);
  {
    std::unique_lock guard(running->mutex);
    running->changed.wait(guard, [&] { return running->initRunning; });
  }
  EXPECT_TRUE(wrapper->WrappedInitCancel());
  EXPECT_EQ(init.get().Error(), make_error_code(NvError::Canceled));
  EXPECT_EQ(running->closes, 1);
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Blank);
  EXPECT_FALSE(wrapper->WrappedInitCancel());
}

class Listener final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event, const std::shared_ptr<INode>&) override {
    senders.push_back(source.get());
    events.push_back(event);
  }
  // Plain pointers: the wrapper's events data holds this listener.
  std::vector<const IMediaHandler*> senders;
  std::vector<MediaEvent> events;
};

TEST_F(WrapperForwarding, EventsOfTheMadeHandler) {
  auto listener = std::make_shared<Listener>();
  auto wrapper = Around(Item(), CreateNotificationData(listener));
  ASSERT_FALSE(wrapper->Init({}, nullptr, {}).Error());
  auto made = Last();
  made->Report(MediaEvent::kEOFReached, made);
  made->Report(MediaEvent::kEOFReached, nullptr);
  ASSERT_EQ(listener->senders.size(), 2u);
  EXPECT_EQ(listener->senders[0], static_cast<const IMediaHandler*>(made.get()));
  EXPECT_EQ(listener->senders[1], wrapper.get());
  // Without events data nothing is published.
  auto silent = std::static_pointer_cast<RateControlWrapper>(Around(Item()));
  EXPECT_EQ(silent->EventForward(MediaEvent::kEOFReached, nullptr, 0, nullptr).first,
            make_error_code(NvError::NoEventsHanders));
}

}  // namespace
}  // namespace nvkit::testing
