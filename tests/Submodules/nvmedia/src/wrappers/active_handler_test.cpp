// The active-handler wrapper as built: its active input (node, scheduler, callback), its queries
// for the active interfaces, and its output operations before an output exists.
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "../links/LinkTestKit.h"
#include "NvHandlerStub.h"
#include "src/utilities/commands_executor.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Clock.h"
#include "src/containers/active_handler.h"

namespace nvkit::testing {
namespace {

using impl::wrappers::ActiveHandlerWrapper;

// A wrapped handler driven by its public fields: a test sets the state, the answers and the
// streams before it calls the wrapper, then reads from `puts` and `inits` what got through.
class Sink final : public HandlerStub {
 public:
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    ++puts;
    // The put is counted before the answer is chosen, so a refused unit also shows in `puts`. That
    // separates a refusal by the handler from a delivery the wrapper held back.
    return make_error_code(next);
  }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&,
                                     const StreamUnits& streams) override {
    inits.push_back(streams);
    return StreamUnits{};
  }
  StreamUnits InputStreamsGet(const std::vector<uint64_t>&) const override { return wants; }
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return outputs; }
  State HandlerStateGet() const override { return state; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    // A script that has run out answers success with a null unit, which is not an error.
    if (gets.empty()) return std::shared_ptr<const IMediaUnit>();
    // The binding copies the front pair. A reference would dangle after pop_front, before the
    // error and the unit are read.
    const auto [error, unit] = gets.front();
    gets.pop_front();
    if (error != NvError::Ok) return make_error_code(error);
    return unit;
  }
  int puts = 0;
  NvError next = NvError::Ok;
  State state = State::Running;
  // Scripted MediaGet answers: an error, else the unit.
  std::deque<std::pair<NvError, std::shared_ptr<const IMediaUnit>>> gets;
  std::vector<StreamUnits> inits;  // the input streams of each Init
  StreamUnits wants;               // the input streams it takes
  StreamUnits outputs;             // its output streams
};

// The creator takes the events before the props, the reverse of this helper's order. The cast is
// unchecked and relies on the creator building an ActiveHandlerWrapper.
std::shared_ptr<ActiveHandlerWrapper> MakeActive(std::shared_ptr<IMediaHandler> handler, std::shared_ptr<INode> props,
                                                 std::shared_ptr<const IData> events = {}) {
  return std::static_pointer_cast<ActiveHandlerWrapper>(impl::wrappers::ActiveHandlerWrapperCreator()(
      WrapperTarget(std::move(handler)), NodeFactoryCreate(1, "active_handler"), events, props));
}

// Construction adds an "input_links" node to the caller's props, and the active input works on
// that same node, not on a copy. It holds no values until links are added.
TEST(ActiveHandlerWrapper, InputNode) {
  auto props = NodeFactoryCreate(1, "item");
  auto wrapper = MakeActive(std::make_shared<Sink>(), props);
  const auto node = props->ValueGetConst(NvKey("input_links")).value.ToConstNode();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->ValuesCount(), 0u);
  EXPECT_EQ(wrapper->ActiveInputExGet()->NodeGet(), node);
  EXPECT_TRUE(props->ValueGetConst(NvKey("active_handler")).value.ToConstNode());

  // Without props the wrapper's own props node gets no "input_links" and the input no node.
  auto bare = MakeActive(std::make_shared<Sink>(), nullptr);
  EXPECT_EQ(bare->ActiveInputExGet()->NodeGet(), nullptr);
  EXPECT_FALSE(bare->PropsNodeGet()->ValueGetConst(NvKey("input_links")).value.HasValue());
}

TEST(ActiveHandlerWrapper, SchedulerFromTheEventsData) {
  auto scheduler = SchedulerCreate(std::make_shared<ClockBasic>(), nullptr);
  auto events = std::shared_ptr<IData>(DataCreate());
  // The data holds a weak pointer, so it does not keep the scheduler alive. After the reset below,
  // a wrapper built from the same data finds an expired pointer and its input has no scheduler.
  events->Set(InterfaceId<IScheduler>, std::weak_ptr<IScheduler>(scheduler), {}, IData::kAppend);
  EXPECT_EQ(MakeActive(std::make_shared<Sink>(), nullptr, events)->ActiveInputExGet()->SchedulerGet(), scheduler);
  scheduler.reset();
  EXPECT_EQ(MakeActive(std::make_shared<Sink>(), nullptr, events)->ActiveInputExGet()->SchedulerGet(), nullptr);
  EXPECT_EQ(MakeActive(std::make_shared<Sink>(), nullptr)->ActiveInputExGet()->SchedulerGet(), nullptr);
}

TEST(ActiveHandlerWrapper, InterfacesAndEmptyOutput) {
  auto sink = std::make_shared<Sink>();
  auto wrapper = MakeActive(sink, nullptr);
  IActiveInput* input = wrapper->ActiveInputGet();
  ASSERT_NE(input, nullptr);
  // Before Init there is no output.
  EXPECT_EQ(wrapper->OutputStart({}, nullptr, std::nullopt), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(wrapper->OutputUpdateStreams({}), make_error_code(NvError::InBlankState));
  EXPECT_EQ(wrapper->OutputLinksGet(), nullptr);
  EXPECT_EQ(wrapper->OutputHintsSet(NodeFactoryCreate(1)), nullptr);
  // Init creates the output, while the input exists from construction on and stays the same
  // object, so the pointer taken before Init remains valid.
  EXPECT_FALSE(wrapper->Init({}, nullptr, {}).Error());
  EXPECT_EQ(wrapper->ActiveInputGet(), input);
  EXPECT_EQ(QueryPtr<IActiveOutput>(wrapper), std::static_pointer_cast<IActiveOutput>(wrapper));
  EXPECT_EQ(QueryPtr<IActiveHandler>(wrapper), std::static_pointer_cast<IActiveHandler>(wrapper));
  EXPECT_TRUE(wrapper->OutputLinksGet());

  // Deliveries through the input's callback go into the wrapped handler; Repeat asks again.
  const auto& callback = wrapper->ActiveInputExGet()->CallbackGet();
  // A null link info and a null unit are accepted here: the call still ends in the handler's
  // MediaPut, as the count of two puts below confirms.
  auto res = callback(nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->repeat);
  sink->next = NvError::Repeat;
  EXPECT_TRUE(callback(nullptr, nullptr, std::nullopt)->repeat);
  EXPECT_EQ(sink->puts, 2);

  // Built but not owned: both own answers are empty pointers.
  WrapperTarget target{std::shared_ptr<IMediaHandler>(sink)};
  ActiveHandlerWrapper loose(target, NodeFactoryCreate(1, "a"), nullptr, nullptr);
  const std::any output = loose.Query(InterfaceId<IActiveOutput>);
  // The two checks differ: the cast of the address proves that the query answered with this
  // pointer type, and the next line that the pointer is null. No shared_ptr owns the stack object,
  // so it has none of its own to hand out.
  ASSERT_TRUE(std::any_cast<std::shared_ptr<IActiveOutput>>(&output));
  EXPECT_EQ(std::any_cast<std::shared_ptr<IActiveOutput>>(output), nullptr);
  const std::any handler = loose.Query(InterfaceId<IActiveHandler>);
  ASSERT_TRUE(std::any_cast<std::shared_ptr<IActiveHandler>>(&handler));
  EXPECT_EQ(std::any_cast<std::shared_ptr<IActiveHandler>>(handler), nullptr);
}

TEST(ActiveHandlerWrapper, DeliveriesByState) {
  auto sink = std::make_shared<Sink>();
  auto wrapper = MakeActive(sink, nullptr);
  const auto& callback = wrapper->ActiveInputExGet()->CallbackGet();
  // The clock runs on a generator that moves only by hand, so `now` stays the time the callback
  // sees and next_time can be compared exactly.
  ManualSyncGenerator generator(5000000);
  ClockBasic clock(generator, int64_t{0}, nullptr);
  ILink::Info info;
  info.task.clock = &clock;
  const auto unit = std::shared_ptr<const IMediaObject>(StreamUnit(7));
  const int64_t now = clock.TimeGet();
  struct Case {
    const char* what;
    State state;
    NvError answer;
    bool ends;    // no answer: the link is destroyed
    bool repeat;  // asked again 10 ms later
    int puts;     // puts that reached the handler
  };
  // Two things decide the result. The handler's state comes first: error ends the link, and blank,
  // closed and closing ask again without a put. Only in the other states does the handler's answer
  // count: Repeat asks again, while another error such as WrongFormat drops the unit and keeps the
  // link.
  const std::vector<Case> cases = {
      {"error state ends the link", State::Error, NvError::Ok, true, false, 0},
      {"blank", State::Blank, NvError::Ok, false, true, 0},
      {"closed", State::Closed, NvError::Ok, false, true, 0},
      {"closing", State::Closing, NvError::Ok, false, true, 0},
      {"running, taken", State::Running, NvError::Ok, false, false, 1},
      {"ready, repeat", State::Ready, NvError::Repeat, false, true, 1},
      {"waiting, refused: dropped", State::WaitForData, NvError::WrongFormat, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One wrapper and one handler serve all rows, so state, answer and counter are set anew each
    // time.
    sink->state = c.state;
    sink->next = c.answer;
    sink->puts = 0;
    const auto res = callback(&info, unit, std::nullopt);
    EXPECT_EQ(!res, c.ends);
    if (res) {
      EXPECT_EQ(res->repeat, c.repeat);
      // Times are in 100-ns units, so the 100000 added here is 10 ms. Without a repeat no next
      // time is given.
      EXPECT_EQ(res->next_time, c.repeat ? std::optional<int64_t>(now + 100000) : std::nullopt);
    }
    EXPECT_EQ(sink->puts, c.puts);
  }
  // No wrapped handler at all: the link ends at once.
  auto empty = MakeActive(nullptr, nullptr);
  EXPECT_FALSE(empty->ActiveInputExGet()->CallbackGet()(&info, unit, std::nullopt));
}

// Init reaches the handler twice. The first call passes the streams the links offer; the handler
// then names the streams it wants, and the second call passes those of them that could be
// subscribed.
TEST(ActiveHandlerWrapper, InitAgainOnTheSubscribedStreams) {
  LogCapture log;
  auto sink = std::make_shared<Sink>();
  auto wrapper = MakeActive(sink, nullptr);
  auto link = wrapper->ActiveInputExGet()->LinkAdd(MapNode({}, "in"), nullptr);
  ASSERT_TRUE(link.HasValue());
  // The link's upstream offers stream 7 only.
  const std::shared_ptr<const IMediaUnit> offered = StreamUnit(7);
  std::shared_ptr<IMediaUnitAgent> upstream = CreateMediaUnitAgent({}, false, "upstream");
  MediaUnits units{offered};
  upstream->SetMediaUnits(units, ModificationType::kReplaceCurrent);
  const auto client = QueryPtr<IMediaUnitClient>(link.Value());
  ASSERT_TRUE(client);
  // The agent has to be in place before Init, because it is what makes the link offer stream 7.
  client->SetMediaUnitAgent(upstream);
  sink->wants = {offered, StreamUnit(9)};
  // The given streams are ignored while the links offer some.
  ASSERT_FALSE(wrapper->Init({}, nullptr, {StreamUnit(3)}).Error());
  // The handler wants 7 and 9 but only 7 is offered. The shortfall is logged once and Init still
  // succeeds, with stream 7 alone in the second call.
  EXPECT_EQ(log.With("Not all props subscribed").size(), 1u);
  ASSERT_EQ(sink->inits.size(), 2u);
  ASSERT_EQ(sink->inits[0].size(), 1u);
  EXPECT_EQ(sink->inits[0][0]->UidsGet().stm_uid, 7u);
  ASSERT_EQ(sink->inits[1].size(), 1u);
  EXPECT_EQ(sink->inits[1][0]->UidsGet().stm_uid, 7u);
  EXPECT_TRUE(wrapper->OutputLinksGet());
}

TEST(ActiveHandlerWrapper, RecreatedHandlerAnnouncesItsStreamsAgain) {
  auto sink = std::make_shared<Sink>();
  auto wrapper = MakeActive(sink, nullptr);
  ASSERT_FALSE(wrapper->Init({}, nullptr, {}).Error());
  auto probe = std::make_shared<ProbeLink>();
  probe->Start();
  ASSERT_TRUE(wrapper->OutputLinksGet()->LinkAdd(ILinks::kAllDestinations, probe).HasValue());
  // The output streams are set only after Init and after the probe was linked, so stream 4 can
  // reach the probe only if the wrapper asks the handler again on the event. The end-of-file event
  // must not cause that.
  sink->outputs = {StreamUnit(4)};
  wrapper->OnMediaEvent(nullptr, MediaEvent::kEOFReached, nullptr);
  EXPECT_TRUE(probe->puts.empty());
  wrapper->OnMediaEvent(nullptr, MediaEvent::kRecreationSucceeded, nullptr);
  ASSERT_EQ(probe->puts.size(), 1u);
  EXPECT_EQ(probe->puts[0].unit->UidsGet().stm_uid, 4u);
}

TEST(ActiveHandlerWrapper, PutRefusedWhileLinksDeliver) {
  auto sink = std::make_shared<Sink>();
  auto wrapper = MakeActive(sink, nullptr);
  // Without input links a direct put goes through to the handler. One added link is enough to
  // refuse the next put, and the count of 1 at the end shows that the refused unit did not reach
  // the handler.
  EXPECT_FALSE(wrapper->MediaPut(StreamUnit(7), nullptr));
  ASSERT_TRUE(wrapper->ActiveInputExGet()->LinkAdd(MapNode({}, "in"), nullptr).HasValue());
  EXPECT_EQ(wrapper->MediaPut(StreamUnit(7), nullptr), make_error_code(NvError::LinksUsed));
  EXPECT_EQ(sink->puts, 1);
}

class EventLog final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>&, MediaEvent event, const std::shared_ptr<INode>& details) override {
    // Other events are skipped, so the size of `errors` is the number of pull errors announced.
    if (event != MediaEvent::kMediaGetError) return;
    std::lock_guard guard(mutex);
    errors.push_back(details);
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<INode>> errors;
};

// With this hint MediaGet pulls from the wrapped handler. Without it the call reads the unit that
// was pulled last, as the take mode test below does.
std::shared_ptr<INode> PullHints() { return MapNode({{NvKey("active_output_req"), NvValue(true)}}); }

// Each failed pull is logged, but only the first of a run raises an event. Of the five pulls, the
// first InvalidCast raises one and the second none; the unit ends the run, so OpenFailed raises
// the next, and EndOfFile adds none although its code differs. That makes four log lines and two
// events.
TEST(ActiveHandlerWrapper, PullErrorsRaiseOneEventUntilTheNextUnit) {
  LogCapture log;
  auto sink = std::make_shared<Sink>();
  auto events = std::make_shared<EventLog>();
  auto wrapper = MakeActive(sink, nullptr, CreateNotificationData(events));
  const auto unit = std::shared_ptr<const IMediaUnit>(StreamUnit(7));
  sink->gets = {{NvError::InvalidCast, nullptr}, {NvError::InvalidCast, nullptr}, {NvError::Ok, unit},
                {NvError::OpenFailed, nullptr}, {NvError::EndOfFile, nullptr}};
  for (int i = 0; i < 5; ++i) wrapper->MediaGet(std::nullopt, PullHints());
  EXPECT_EQ(log.With("MediaGet() Error:").size(), 4u);
  ASSERT_EQ(events->errors.size(), 2u);
  const auto& node = events->errors[0];
  EXPECT_EQ(node->NameGet(), "error");
  EXPECT_EQ(node->ValueGetConst(NvKey("error_name")).value.ToString({}), "nvkit_error:-986(InvalidCast)");
  EXPECT_EQ(node->ValueGetConst(NvKey("error_code")).value.ToInt64(0), -986);
  EXPECT_TRUE(node->ValueGetConst(NvKey("error_category")).value.HasValue());
  // The event also carries the hints of the failed pull.
  EXPECT_TRUE(node->ValueGetConst(NvKey("hints")).value.ToConstNode());
}

TEST(ActiveHandlerWrapper, TakeModeReadsTheLatestPulledUnit) {
  auto sink = std::make_shared<Sink>();
  auto wrapper = MakeActive(sink, nullptr);
  // Both units have stream uid 7, so only the pointer comparisons below tell the first from the
  // second.
  const auto first = std::shared_ptr<const IMediaUnit>(StreamUnit(7));
  const auto second = std::shared_ptr<const IMediaUnit>(StreamUnit(7));
  sink->gets = {{NvError::Ok, first}};
  ASSERT_EQ(wrapper->MediaGet(std::nullopt, PullHints()).Value(), first);
  // With keep_media a read leaves the unit in place, so it can be repeated; a read without it
  // takes the unit away.
  const auto keep = MapNode({{NvKey("keep_media"), NvValue(true)}, {NvKey("stream_uid"), NvValue(7)}});
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, keep).Value(), first);
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, keep).Value(), first);
  // Taken: the next reader waits for the next pulled unit.
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, MapNode()).Value(), first);
  EXPECT_EQ(wrapper->MediaGet(std::nullopt, MapNode()).Error(), make_error_code(NvError::Timeout));
  // The reader may start before or after the second pull: it either waits for the unit or finds it
  // already there. The timeout of 60000 ms only bounds the wait if no unit arrives.
  auto waiting = std::async(std::launch::async, [&] {
    return wrapper->MediaGet(std::nullopt, MapNode({{NvKey("timeout_msec"), NvValue(60000)}})).Value();
  });
  sink->gets = {{NvError::Ok, second}};
  wrapper->MediaGet(std::nullopt, PullHints());
  EXPECT_EQ(waiting.get(), second);
}

}  // namespace
}  // namespace nvkit::testing
