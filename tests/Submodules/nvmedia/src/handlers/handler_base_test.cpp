// The handler base: construction and teardown, the state machine with its record, trace line and
// event, the interface query, the props veto through the subscriptions, the events and the default
// answers.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "nvkit/node/NodeTree.h"
#include "NvTraceCapture.h"
#include "src/av_wrappers/av_base.h"

extern "C" {
#include <libavutil/log.h>
}
#include "src/handlers/base/MediaHandlerBase.h"
#include "src/utilities/media_handler.h"

namespace nvkit::testing {
namespace {

using impl::handlers::MediaHandlerBase;

// Raises protected members of the base to public so the tests can drive the state, the events and
// the stream tables directly. The interface is a parameter, so the same class can stand on other
// handler interfaces.
template <class Iface>
class TestHandlerOf : public MediaHandlerBase<TestHandlerOf<Iface>, Iface> {
 public:
  using Base = MediaHandlerBase<TestHandlerOf<Iface>, Iface>;
  using Base::Base;
  using Base::CloseForTeardown;
  using Base::HandlerStateSet;
  using Base::NotifyEvent;
  using Base::InputStreams;
  using Base::OutputStreams;
  // Goes straight to Ready, the state from which OnActiveStart is accepted; tests that need a
  // running handler call the two in this order.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    this->HandlerStateSet(State::Ready, "");
    return StreamUnits{};
  }
};
using TestHandler = TestHandlerOf<IMediaHandler>;

// Adds the converter interface to the base, so the query test can ask for an interface that a
// plain handler does not have. The methods are the least that makes the class complete.
class TestConverter final : public MediaHandlerBase<TestConverter, IMediaConverter> {
 public:
  using MediaHandlerBase::MediaHandlerBase;
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    return StreamUnits{};
  }
  std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const override { return {}; }
  nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat>, std::shared_ptr<INode>) override { return true; }
};

// A handler whose own Close, run by its destructor, notes the state it found.
class ClosingHandler final : public MediaHandlerBase<ClosingHandler> {
 public:
  // The vector is held by reference and written during destruction, so it has to be declared
  // before the handler and outlive it.
  ClosingHandler(std::vector<State>& closedFrom, std::shared_ptr<INode>&& stat)
      : MediaHandlerBase(Specs(), nullptr, "closing", nullptr, std::move(stat)), closedFrom_(closedFrom) {}
  // The call has to stand in the destructor of the final class: once a base destructor runs,
  // virtual calls no longer reach this class, and the Close below would be skipped.
  ~ClosingHandler() override { CloseForTeardown(); }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    return StreamUnits{};
  }
  int64_t Close() override {
    // The state is noted before the base's Close, which changes it to Closed.
    closedFrom_.push_back(HandlerStateGet());
    return MediaHandlerBase::Close();
  }
  // Static because it supplies an argument of the base constructor, when there is no object yet to
  // call it on.
  static IMediaHandler::Specs Specs() { return {}; }

 private:
  std::vector<State>& closedFrom_;
};

class Receiver final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>& source, MediaEvent event,
                    const std::shared_ptr<INode>& details) override {
    events.push_back(event);
    lastSource = source;
    lastDetails = details;
  }
  std::vector<MediaEvent> events;
  // Holds the handler strongly, and the handler holds the receiver through its creation data. This
  // circle keeps both alive until the pointer is reset, so a test that wants to see a handler
  // destroyed must reset it first.
  std::shared_ptr<IMediaHandler> lastSource;
  std::shared_ptr<INode> lastDetails;
};

IMediaHandler::Specs DecoderSpecs() {
  IMediaHandler::Specs specs;
  specs.category = HandlerCategory::kDecoder;
  specs.type_name = "av_decoder";
  specs.input_types = 0xF06;
  specs.description = "AV Decoder";
  // Present only so that a test can see that the specification a handler gives out no longer
  // carries it.
  specs.creator = [](const IMediaHandler::Specs&, const std::shared_ptr<const INode>&, std::string_view,
                     std::shared_ptr<const IData>, std::shared_ptr<INode>) { return nvbase::NvResult<std::shared_ptr<IMediaHandler>>(); };
  return specs;
}

// The two fallback texts differ, so a failed comparison tells whether the value or the whole node
// was absent.
std::string TextAt(const std::shared_ptr<INode>& node, const char* key) {
  return node ? node->ValueGetConst(NvKey(key)).value.ToString("<none>") : std::string("<no node>");
}
// Here a missing node, a missing value and a value that is no number all read as -1, so no test
// may use -1 as real data.
int64_t IntAt(const std::shared_ptr<INode>& node, const char* key) {
  return node ? node->ValueGetConst(NvKey(key)).value.ToInt64(-1) : -1;
}

class HandlerBase : public ::testing::Test {
 protected:
  void TearDown() override { receiver_->lastSource.reset(); }  // the creation data holds the receiver
  std::shared_ptr<TestHandler> Make(std::string_view name = "dec1", std::shared_ptr<INode> stat = nullptr,
                                    std::shared_ptr<const INode> config = nullptr) {
    return std::make_shared<TestHandler>(DecoderSpecs(), config, name, CreateNotificationData(receiver_), std::move(stat));
  }
  static std::vector<TraceLine> Lines() { return TraceCapture::Lines(); }
  TraceCapture capture_;
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
};

TEST_F(HandlerBase, NodesAndSpecification) {
  auto config = NodeFactoryCreate(1, "registered");
  config->ValueSet(NvKey("threads"), NvValue(4));
  auto sub = NodeFactoryCreate(1);
  sub->ValueSet(NvKey("depth"), NvValue(2));
  config->ValueSet(NvKey("nested"), NvValue::FromObject(sub));
  auto made = Make("dec1", nullptr, config);
  // Made without a configuration, to show that the values of the first handler do not leak into
  // the next one.
  auto second = Make("dec2");
  // The type configuration is in the props at once, all levels deep, as a copy.
  config->ValueSet(NvKey("threads"), NvValue(8));
  EXPECT_EQ(made->PropsGet({})->NameGet(), "dec1");
  EXPECT_EQ(IntAt(made->PropsGet({}), "threads"), 4);
  EXPECT_EQ(IntAt(made->PropsGet(NvKeyPath::FromText("nested")), "depth"), 2);
  // A different node with the same content proves that nested levels are copied too and not shared
  // with the registered configuration.
  EXPECT_NE(made->PropsGet(NvKeyPath::FromText("nested")), sub);
  EXPECT_TRUE(second->PropsGet({})->ValuesEmpty());
  EXPECT_EQ(made->StatGet({})->NameGet(), "dec1");
  EXPECT_EQ(made->StatGet(NvKeyPath::FromText("missing")), nullptr);
  EXPECT_EQ(made->SpecsGet().description, "AV Decoder");
  EXPECT_EQ(made->SpecsGet().input_types, 0xF06u);
  EXPECT_FALSE(made->SpecsGet().creator);
  // Uids grow in the order of creation, across handlers and, as the next check shows, between a
  // handler and its own nodes.
  EXPECT_LT(made->UidGet(), second->UidGet());
  // The handler's uid is drawn after its nodes'.
  EXPECT_GT(made->UidGet(), made->StatGet({})->UidGet());
  EXPECT_EQ(made->HandlerStateGet(), State::Blank);
  EXPECT_TRUE(Lines().empty());  // construction logs nothing
}

TEST_F(HandlerBase, GivenStatusNodeIsEmptiedUsedAndDetached) {
  auto parent = NodeFactoryCreate(1, "parent");
  auto stat = NodeFactoryCreate(1, "stats");
  stat->ValueSet(NvKey("old"), NvValue(1));
  stat->ValueSet(NvKey("child"), NvValue::FromObject(NodeFactoryCreate(1)));
  // Gives the status node a parent, so that the detaching at the end can be seen from both sides.
  parent->ValueSet(NvKey("stats"), NvValue::FromObject(stat));
  ASSERT_EQ(stat->ParentGet(), parent);
  auto handler = Make("dec1", stat);
  // The handler works on the very node it was given, so a caller that keeps it can read the status
  // without the handler.
  EXPECT_EQ(handler->StatGet({}), stat);
  EXPECT_TRUE(stat->ValuesEmpty());
  handler->HandlerStateSet(State::Ready, "");
  EXPECT_EQ(TextAt(stat->ValueGet(NvKey("state")).value.ToNode(), "current"), "Ready");
  // The state change above left a strong pointer in the receiver; without this line the next one
  // would not destroy the handler.
  receiver_->lastSource.reset();
  handler.reset();
  EXPECT_EQ(stat->ParentGet(), nullptr);
  EXPECT_FALSE(parent->ValueGetConst(NvKey("stats")).value.ToNode());
}

TEST_F(HandlerBase, EmptyNameGivesUnnamedNodes) {
  auto handler = Make("");
  EXPECT_EQ(handler->PropsGet({})->NameGet(), "");
  EXPECT_EQ(handler->StatGet({})->NameGet(), "");
}

TEST_F(HandlerBase, StateChanges) {
  auto handler = Make();
  // Looks the node up anew at each use, because it does not exist before the first real change of
  // state.
  const auto state = [&] { return handler->StatGet(NvKeyPath::FromText("state")); };
  EXPECT_EQ(handler->HandlerStateSet(State::Blank, "again"), State::Blank);
  EXPECT_EQ(state(), nullptr);  // the same state writes nothing, logs nothing, sends nothing
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(receiver_->events.empty());

  // The answer is the state before the call, not the one just set.
  EXPECT_EQ(handler->HandlerStateSet(State::Ready, "opened"), State::Blank);
  EXPECT_EQ(TextAt(state(), "details"), "opened");
  EXPECT_EQ(handler->HandlerStateSet(State::Running, ""), State::Ready);
  EXPECT_EQ(TextAt(state(), "current"), "Running");
  EXPECT_EQ(TextAt(state(), "previous"), "Ready");
  EXPECT_EQ(IntAt(state(), "counter"), 2);
  // Empty details remove the entry of the previous change; otherwise "opened" would seem to belong
  // to the step to Running.
  EXPECT_FALSE(state()->ValueGetConst(NvKey("details")).value.HasValue());
  EXPECT_EQ(handler->HandlerStateSet(State::Running, "x"), State::Running);
  // Setting Running again is no change, so the counter stays at 2, one for Ready and one for
  // Running.
  EXPECT_EQ(IntAt(state(), "counter"), 2);

  const auto lines = Lines();
  // Two changes with two lines each make four, which is why the state lines are found at 0 and 2.
  ASSERT_EQ(lines.size(), 4u);  // each change: the state line, then the notificator's line
  EXPECT_EQ(lines[0].level, 6u);
  EXPECT_EQ(lines[0].line, 300);
  EXPECT_EQ(lines[0].text, u"(dec1) Blank->Ready (opened)");
  EXPECT_EQ(lines[2].text, u"(dec1) Ready->Running ()");
  // The expected name spells out the template arguments, this file's test class and namespace
  // among them. Renaming either means changing this text as well.
  EXPECT_EQ(lines[0].function,
            "nvkit::impl::handlers::MediaHandlerBase<class nvkit::testing::{anonymous}::TestHandlerOf<nvkit::IMediaHandler>"
            ",class nvkit::IMediaHandler>::HandlerStateSet");
  EXPECT_EQ(receiver_->events, (std::vector<MediaEvent>{MediaEvent::kStateChanged, MediaEvent::kStateChanged}));
  // The event carries the live status node itself, not a copy, so a receiver that keeps it sees
  // later changes.
  EXPECT_EQ(receiver_->lastDetails, state());
  EXPECT_EQ(receiver_->lastSource, handler);
}

TEST_F(HandlerBase, ActivityTransitions) {
  struct Case {
    State from;
    bool start;
    std::optional<State> answer;  // the previous state, or none for the error
    NvError error;
    State after;
  };
  // Starting works from Ready and is harmless when already Running; from other states in the table
  // it answers NotInitialized. Stopping is stricter: from Ready it is an error, not a repeated
  // success. A refusal leaves the state alone.
  const Case cases[] = {
      {State::Ready, true, State::Ready, NvError::Ok, State::Running},
      {State::Running, true, State::Running, NvError::Ok, State::Running},
      {State::WaitForData, true, std::nullopt, NvError::NotInitialized, State::WaitForData},
      {State::Blank, true, std::nullopt, NvError::NotInitialized, State::Blank},
      {State::Running, false, State::Running, NvError::Ok, State::Ready},
      {State::Ready, false, std::nullopt, NvError::NotRunning, State::Ready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(StateName2(c.from)) + (c.start ? " start" : " stop"));
    auto handler = Make();
    // Puts the handler into the starting state directly, without the calls that would normally
    // lead there. For Blank this changes nothing.
    handler->HandlerStateSet(c.from, "");
    // Drops the event of the preparation, so the count below covers the start or stop alone.
    receiver_->events.clear();
    const auto answer = c.start ? handler->OnActiveStart("go") : handler->OnActiveStop("halt");
    if (c.answer) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer.Value(), *c.answer);
    } else {
      EXPECT_EQ(answer.Error(), make_error_code(c.error));
    }
    EXPECT_EQ(handler->HandlerStateGet(), c.after);
    // An event goes out only with a real change: Ready to Running sends one, while starting a
    // running handler succeeds and sends none.
    EXPECT_EQ(receiver_->events.size(), c.after != c.from ? 1u : 0u);
  }
}

TEST_F(HandlerBase, CloseWithoutEventsContextStillRecordsClosed) {
  // The null notification data means there is nobody to send events to; the state and its record
  // must not depend on that.
  auto handler = std::make_shared<TestHandler>(DecoderSpecs(), nullptr, "dec2", nullptr, nullptr);
  handler->Close();
  EXPECT_EQ(handler->HandlerStateGet(), State::Closed);
  EXPECT_EQ(TextAt(handler->StatGet(NvKeyPath::FromText("state")), "details"), "MediaHandlerBase::Close");
  handler->Close();  // a second close changes nothing
  // The counter would read 2 if the second Close had been recorded.
  EXPECT_EQ(IntAt(handler->StatGet(NvKeyPath::FromText("state")), "counter"), 1);
  const auto sent = handler->NotifyEvent(MediaEvent::kEOFReached, nullptr);
  // With no events context the call reports an error and a count of 0, and does not fail in any
  // other way.
  EXPECT_EQ(sent.first, make_error_code(NvError::NoEventsHanders));
  EXPECT_EQ(sent.second, 0u);
}

TEST_F(HandlerBase, EventsAndClose) {
  auto handler = Make();
  // The last argument limits how often this event may be sent; with 1 the first call passes and
  // the second is refused.
  EXPECT_FALSE(handler->NotifyEvent(MediaEvent::kEOFReached, nullptr, 1).first);
  EXPECT_EQ(handler->NotifyEvent(MediaEvent::kEOFReached, nullptr, 1).first, make_error_code(NvError::MaxCountExceeded));
  handler->Close();
  EXPECT_EQ(handler->HandlerStateGet(), State::Closed);
  // After Close a limited event goes out again.
  EXPECT_FALSE(handler->NotifyEvent(MediaEvent::kEOFReached, nullptr, 1).first);
  // The refused event is missing from the list, so exceeding the limit really sends nothing; the
  // state change in the middle comes from Close.
  EXPECT_EQ(receiver_->events,
            (std::vector<MediaEvent>{MediaEvent::kEOFReached, MediaEvent::kStateChanged, MediaEvent::kEOFReached}));
  EXPECT_EQ(receiver_->lastSource, handler);
}

template <class I>
bool HoldsLive(const std::any& answer) {
  const auto* held = std::any_cast<std::shared_ptr<I>>(&answer);
  return held && *held;
}

TEST_F(HandlerBase, Query) {
  auto handler = std::make_shared<TestConverter>(DecoderSpecs(), nullptr, "conv", nullptr, nullptr);
  struct Case {
    const char* what;
    uint64_t id;
    bool constant;
    std::function<bool(const std::any&)> holds;
  };
  // The const flag chooses which query is asked. Const and plain forms of an interface have
  // separate ids, and each row must be answered with the matching pointer type.
  const Case cases[] = {
      {"IObject", InterfaceId<IObject>, false, HoldsLive<IObject>},
      {"IMediaHandler", InterfaceId<IMediaHandler>, false, HoldsLive<IMediaHandler>},
      {"IMediaInput", InterfaceId<IMediaInput>, false, HoldsLive<IMediaInput>},
      {"IMediaOutput", InterfaceId<IMediaOutput>, false, HoldsLive<IMediaOutput>},
      {"IActiveItem", InterfaceId<IActiveItem>, false, HoldsLive<IActiveItem>},
      {"IMediaConverter", InterfaceId<IMediaConverter>, false, HoldsLive<IMediaConverter>},
      {"const IMediaInput", InterfaceId<const IMediaInput>, true, HoldsLive<const IMediaInput>},
      {"const IMediaConverter", InterfaceId<const IMediaConverter>, true, HoldsLive<const IMediaConverter>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::any answer = c.constant ? std::as_const(*handler).QueryConst(c.id) : handler->Query(c.id);
    EXPECT_TRUE(c.holds(answer));
    // A const id is answered by QueryConst only, and the reverse.
    EXPECT_FALSE((c.constant ? handler->Query(c.id) : std::as_const(*handler).QueryConst(c.id)).has_value());
  }
  EXPECT_FALSE(handler->Query(InterfaceId<IFormatConversion>).has_value());  // the converter class's own
  EXPECT_FALSE(handler->Query(InterfaceId<IMediaNotification>).has_value());

  // The answer keeps the handler alive.
  auto input = std::any_cast<std::shared_ptr<IMediaInput>>(handler->Query(InterfaceId<IMediaInput>));
  // Watches the handler without owning it. After handler.reset() the queried interface pointer is
  // the last owner, so the object must live exactly until that is reset too.
  std::weak_ptr<TestConverter> weak = handler;
  handler.reset();
  EXPECT_FALSE(weak.expired());
  input.reset();
  EXPECT_TRUE(weak.expired());

  // Without a shared owner: an empty pointer of the interface, nothing thrown.
  TestHandler unowned(DecoderSpecs(), nullptr, "alone", nullptr, nullptr);
  const std::any answer = unowned.Query(InterfaceId<IMediaInput>);
  ASSERT_TRUE(answer.has_value());
  // This form of any_cast throws if the type differs, so the line checks two things: that the
  // answer has the right pointer type and that it is empty.
  EXPECT_EQ(std::any_cast<std::shared_ptr<IMediaInput>>(answer), nullptr);
  EXPECT_EQ(std::any_cast<std::shared_ptr<const IObject>>(unowned.QueryConst(InterfaceId<const IObject>)), nullptr);
}

TEST_F(HandlerBase, PropsVetoWhileActive) {
  auto handler = Make();
  // The path names a node and a value in it; the first write creates the node "video" and
  // subscribes the handler to it.
  const auto path = NvKeyPath::FromText("video::bitrate");
  EXPECT_TRUE(handler->PropValueSet(path, NvValue(1000)).changed);
  auto second = handler->PropValueSet(path, NvValue(2000));
  EXPECT_TRUE(second.changed);
  EXPECT_EQ(second.value.value.ToInt64(0), 1000);  // the previous value
  // Kept to write to the node later without going through the handler, which is how the test shows
  // that the veto sits on the node.
  const auto video = handler->PropsGet(NvKeyPath::FromText("video"));

  // Init brings the test handler to Ready and the start to Running, the state in which the veto
  // holds.
  handler->Init({}, nullptr, {});
  handler->OnActiveStart("");
  ASSERT_EQ(handler->HandlerStateGet(), State::Running);
  EXPECT_FALSE(handler->PropValueSet(path, NvValue(3000)).changed);
  EXPECT_FALSE(video->ValueSet(NvKey("bitrate"), NvValue(4000)).changed);  // a write by anyone
  // Still the value of the second write, so both refused writes left nothing behind.
  EXPECT_EQ(IntAt(video, "bitrate"), 2000);
  // A node not subscribed to takes the write.
  EXPECT_TRUE(handler->PropsGet({})->ValueSet(NvKey("loose"), NvValue(1)).changed);

  handler->Close();
  INode::Batch values{{NvKey("bitrate"), NvValue(5000)}, {NvKey("gop"), NvValue(50)}};
  // After Close the same subscription lets writes through again; the answer counts the values
  // changed, one overwritten and one new.
  EXPECT_EQ(handler->PropsSet(values, NvKeyPath::FromText("video")), 2u);
  EXPECT_EQ(IntAt(video, "gop"), 50);

  // An empty path names no value, so nothing is written and the returned value has no time.
  EXPECT_FALSE(handler->PropValueSet({}, NvValue(1)).changed);
  EXPECT_EQ(handler->PropValueSet({}, NvValue(1)).value.time, kNvNoTime);
}

TEST_F(HandlerBase, OneSubscriptionPerNodeAcrossThreads) {
  auto handler = Make();
  // The first write creates the node and makes the subscription before the threads start, so all
  // of them must find it and none may add another.
  handler->PropValueSet(NvKeyPath::FromText("a::x"), NvValue(0));
  const auto node = handler->PropsGet(NvKeyPath::FromText("a"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The 4 * 50 = 200 writes use separate ranges per thread, 0 to 49, 100 to 149 and so on, so
      // writes from different threads never carry the same value.
      for (int i = 0; i < 50; ++i) handler->PropValueSet(NvKeyPath::FromText("a::x"), NvValue(t * 100 + i));
    });
  for (auto& thread : threads) thread.join();
  // One callback: removing it once leaves none (a second id is unknown).
  EXPECT_EQ(node->CallbacksClear(), 1u);
}

TEST_F(HandlerBase, DeadHandlerIsNotCalledAndItsCallbackDropped) {
  auto handler = Make();
  handler->PropValueSet(NvKeyPath::FromText("a::x"), NvValue(1));
  const auto node = handler->PropsGet(NvKeyPath::FromText("a"));
  handler->Init({}, nullptr, {});
  handler->OnActiveStart("");
  // Shows that the veto is in force, so that the successful write at the end can only be due to
  // the handler being gone.
  EXPECT_FALSE(node->ValueSet(NvKey("x"), NvValue(2)).changed);
  receiver_->lastSource.reset();
  std::weak_ptr<TestHandler> weak = handler;
  handler.reset();
  EXPECT_TRUE(weak.expired());  // the node's callback never held it
  EXPECT_EQ(node->CallbacksClear(), 0u);  // the teardown unsubscribed
  EXPECT_TRUE(node->ValueSet(NvKey("x"), NvValue(3)).changed);
}

TEST_F(HandlerBase, DestroyedWithoutInitClosesFromBlank) {
  std::vector<State> closedFrom;
  // The test keeps its own share of the status node, so what the teardown wrote can be read after
  // the handler is destroyed.
  auto stat = NodeFactoryCreate(1, "closing");
  { auto handler = std::make_shared<ClosingHandler>(closedFrom, std::shared_ptr<INode>(stat)); }
  // One entry means that the teardown closed the handler once, and Blank that it did so although
  // Init was never called.
  EXPECT_EQ(closedFrom, std::vector<State>{State::Blank});
  EXPECT_EQ(TextAt(stat->ValueGet(NvKey("state")).value.ToNode(), "current"), "Closed");
}

TEST_F(HandlerBase, DefaultAnswersAndStreamSides) {
  auto handler = Make();
  // A handler that overrides none of these answers with an error that names what is missing. Put
  // and get report the absent streams even when given null or nothing.
  EXPECT_EQ(handler->CommandsExecute(nullptr).Error(), make_error_code(NvError::CommandsNotSupported));
  EXPECT_EQ(handler->MediaPut(nullptr, nullptr), make_error_code(NvError::NoInputStreams));
  EXPECT_EQ(handler->MediaGet({}, nullptr).Error(), make_error_code(NvError::NoOutputStreams));
  EXPECT_FALSE(handler->LastError());
  EXPECT_FALSE(handler->ActivePushSet([](const std::shared_ptr<const IMediaObject>&) { return std::nullopt; }));

  // The input stream gets uid 11 and the output stream uid 12, so a lookup that searched the wrong
  // side would find the wrong stream or none.
  IMediaObject::Uids uids;
  uids.stm_uid = 11;
  NvFormat video;
  video.video = NvVideoFormat{};
  ASSERT_TRUE(handler->InputStreams().StreamCreate(video, uids, {}));
  uids.stm_uid = 12;
  ASSERT_TRUE(handler->OutputStreams().StreamCreate(video, uids, {}));
  // An empty list of uids selects all streams of that side, while a list with uids selects only
  // those.
  EXPECT_EQ(handler->InputStreamsGet({}).size(), 1u);
  EXPECT_NE(handler->InputStreamGet(11), nullptr);
  EXPECT_EQ(handler->InputStreamGet(12), nullptr);
  EXPECT_EQ(handler->OutputStreamsGet({12}).size(), 1u);
  EXPECT_TRUE(handler->OutputStreamsGet({11}).empty());
  EXPECT_NE(handler->OutputStreamGet(12), nullptr);
}

TEST_F(HandlerBase, ErrorToStatCountsUnderThePath) {
  auto stat = NodeFactoryCreate(1, "src1");
  const auto path = NvKeyPath::FromText("open");
  const auto node = impl::handlers::ErrorToStat(stat, path, make_error_code(NvError::OpenFailed));
  // The same path leads to the same node again, so repeated errors are counted in one place, here
  // to 2, instead of adding nodes.
  ASSERT_EQ(impl::handlers::ErrorToStat(stat, path, make_error_code(NvError::OpenFailed)), node);
  // The record lies under "error" and then the given path, apart from the handler's other status
  // values.
  EXPECT_EQ(stat->ValueGet(NvKey("error")).value.ToNode()->ValueGet(NvKey("open")).value.ToNode(), node);
  EXPECT_EQ(IntAt(node, "counter"), 2);
  EXPECT_EQ(TextAt(node, "description"), ErrorText(make_error_code(NvError::OpenFailed)));
  EXPECT_FALSE(node->ValueGetConst(NvKey("log")).value.HasValue());  // not an FFmpeg error
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 6u);
  EXPECT_EQ(lines[0].line, 327);
  EXPECT_EQ(lines[0].text.substr(0, 6), u"(src1,");

  // An FFmpeg error takes the thread's last FFmpeg line, here none.
  const auto av = impl::handlers::ErrorToStat(stat, NvKeyPath::FromText("read"), av_lib::AVErrorCode(-5));
  EXPECT_EQ(TextAt(av, "log"), "");
  EXPECT_EQ(TextAt(av, "description"), ErrorText(av_lib::AVErrorCode(-5)));

  // A line FFmpeg wrote just before on this thread is kept with the error (a few tries: the line
  // must be at most 3 ms old, and a busy machine may hold this thread up for longer).
  av_lib::AvLogHookEnsure(AV_LOG_ERROR);
  bool kept = false;
  for (int attempt = 0; attempt < 5 && !kept; ++attempt) {
    // The message must come directly before the error is recorded and on the same thread, or it
    // would not be taken as belonging to it.
    av_log(nullptr, AV_LOG_ERROR, "decode failed\n");
    const auto withLine = impl::handlers::ErrorToStat(stat, NvKeyPath::FromText("read"), av_lib::AVErrorCode(-5));
    kept = TextAt(withLine, "log").find("decode failed") != std::string::npos;
  }
  EXPECT_TRUE(kept);
}

// A key that is present gives its stored value and leaves the maker uncalled. An absent key with
// no maker gives 0 and is not inserted. An absent key with a maker is inserted, and the flag is
// true for that call alone; asking again gives 42 with false.
TEST(FindOrInsertLocked, ThreeCases) {
  std::shared_mutex lock;
  impl::handlers::SubscriptionsMap map;
  const auto present = NodeFactoryCreate(1);
  const auto absent = NodeFactoryCreate(1);
  map.emplace(present, 7);
  // Counts the maker's runs. In the base the made value is a subscription, so a needless run would
  // leave an extra callback on a node.
  int calls = 0;
  const auto make = [&] {
    ++calls;
    return uint64_t{42};
  };
  EXPECT_EQ(impl::handlers::FindOrInsertLocked(lock, map, present, make), std::pair(uint64_t{7}, false));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(impl::handlers::FindOrInsertLocked(lock, map, absent, {}), std::pair(uint64_t{0}, false));
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(impl::handlers::FindOrInsertLocked(lock, map, absent, make), std::pair(uint64_t{42}, true));
  EXPECT_EQ(impl::handlers::FindOrInsertLocked(lock, map, absent, make), std::pair(uint64_t{42}, false));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(map.size(), 2u);
}

}  // namespace
}  // namespace nvkit::testing

// The container's form of the base builds too (its container operations are the container's own).
namespace nvkit::testing {
// A declaration is enough, since the base takes the class only as a template argument and no
// object of it is made.
class ContainerProbe;
}
// Explicit instantiation compiles the base's ordinary members for this interface, used or not, so
// a member that does not fit the container form fails the build rather than a test.
template class nvkit::impl::handlers::MediaHandlerBase<nvkit::testing::ContainerProbe, nvkit::IActiveContainer>;
