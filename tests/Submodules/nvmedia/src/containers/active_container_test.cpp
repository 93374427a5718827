// Active containers made by the factory from JSON schemes: the links each mode makes and the units
// that reach the output, Init's failures and options, the running operations, insertion into a
// running container, the parallel close, sub-containers fed by links and the registered rows.
#include <gtest/gtest.h>

#include "ContainerHandlers.h"
#include "nvkit/node/NodeJson.h"
#include "src/factory/handlers_factory_impl.h"

namespace nvkit::testing {
namespace {

using impl::handlers::ActiveContainer;

// An empty list gives an empty path, which HandlerGet answers with the container itself. Each
// further key goes one level down, so {"sub", "P"} names item P inside the sub-container "sub".
NvKeyPath Path(std::initializer_list<std::string> keys) {
  NvKeyPath path;
  for (const auto& key : keys) path.push_back(NvKey::FromString(key));
  return path;
}

std::shared_ptr<INode> Props(const std::string& json) { return NodeFromJson(json).node; }

// The item of that name, or the end for an empty text.
NvKey Position(const std::string& name) { return name.empty() ? NvKey() : NvKey::FromString(name); }

// One row of the mode table: the scheme to build and what must be seen after an Init that is
// offered stream 7. The `copies` value also picks the branch of the test: 0 expects a put to be
// refused, 1 expects the units 1..100 in order.
struct ModeCase {
  const char* name;
  std::string scheme;
  // The sources must be written in sorted order, because InputsOf sorts the link names before the
  // comparison ("A" comes before "container_source"). An item left out of the map is not checked.
  std::map<std::string, std::vector<std::string>> inputs;  // item -> the sources of its links
  size_t unsubscribed;                                       // input streams Init gives back
  size_t copies;                                             // arrivals of each unit at the output
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModeCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const ModeCase& mode, std::ostream* out) { *out << mode.name; }

class ContainerModes : public ContainerFixture, public ::testing::WithParamInterface<ModeCase> {};

// Follows one scheme from Init through its links and its start to the units at the output. The
// links are checked before the start, so a wrong chain shows up as a wrong link and not just as
// missing units.
TEST_P(ContainerModes, LinksAndUnitsOfTheMode) {
  const ModeCase& mode = GetParam();
  auto container = Make(mode.scheme);
  ASSERT_TRUE(container);
  auto init = container->Init({}, nullptr, {StreamUnit(7)});
  ASSERT_NE(init.KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError) << ErrorText(init.Error());
  EXPECT_EQ(init.Value().size(), mode.unsubscribed);
  for (const auto& [item, sources] : mode.inputs) EXPECT_EQ(InputsOf(*container, item), sources) << item;
  ASSERT_FALSE(Start(*container));
  EXPECT_EQ(container->HandlerStateGet(), State::Running);
  // With no item linked to the source, the running container has nobody to take stream 7 and
  // refuses the put. Nothing will arrive, so the test ends here instead of waiting for the time
  // limit.
  if (mode.copies == 0) {
    EXPECT_EQ(container->MediaPut(Packet(7, 1), nullptr), make_error_code(NvError::Unexpected));
    return;
  }
  PutUnits(*container, 100);
  // The wait ends at the hundredth arrival, whatever its uid is. A unit delivered twice among them
  // pushes another one out of the first hundred, so the comparison with 1..100 below fails on
  // duplicates as well as on losses and on a wrong order.
  ASSERT_TRUE(collected_.WaitFor(100 * mode.copies)) << collected_.Units().size();
  const auto arrived = collected_.OfStream(7);
  if (mode.copies == 1) {
    EXPECT_EQ(arrived, Counting(100));
  } else {
    for (uint64_t i = 1; i <= 100; ++i) EXPECT_EQ(std::count(arrived.begin(), arrived.end(), i), 2) << i;
  }
}

// None of the three items has links in the scheme, so the links found later come from the
// container's mode alone.
const std::string kThree = Item("A") + "," + Item("B") + "," + Item("C");

// The case name becomes part of the test's name, so it may hold letters, digits and underscores
// but no spaces. In the second serial case B takes stream 7 both from A and straight from the
// source, and each unit is still expected once at the output.
INSTANTIATE_TEST_SUITE_P(
    Modes, ContainerModes,
    ::testing::Values(
        ModeCase{"SerialChain", SchemeJson("serial_container", kThree),
                 {{"A", {"container_source"}}, {"B", {"A"}}, {"C", {"B"}}}, 0, 1},
        ModeCase{"SerialKeepsASchemeLinkAndAddsTheChain",
                 SchemeJson("serial_container",
                            Item("A") + "," + Item("B", kPassType, LinksFrom({"container_source"})) + "," + Item("C")),
                 {{"B", {"A", "container_source"}}, {"C", {"B"}}}, 0, 1},
        ModeCase{"SerialDoesNotDoubleASchemeLink",
                 SchemeJson("serial_container", Item("A") + "," + Item("B", kPassType, LinksFrom({"A"})) + "," + Item("C")),
                 {{"B", {"A"}}}, 0, 1},
        // Both items deliver stream 7: the sink takes it from the first one only.
        ModeCase{"ParallelFromTheSourceIntoTheSink", SchemeJson("parallel_container", Item("A") + "," + Item("B")),
                 {{"A", {"container_source"}}, {"B", {"container_source"}}}, 0, 1},
        ModeCase{"FreeConnectsNothing", SchemeJson("free_container", Item("A") + "," + Item("B")),
                 {{"A", {}}, {"B", {}}}, 1, 0},
        ModeCase{"SelectorGivesAStreamToOneItem", SchemeJson("selector_container", Item("A") + "," + Item("B")),
                 {{"A", {"container_source"}}, {"B", {"container_source"}}}, 0, 1}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

class ContainerInit : public ContainerFixture {};

// PassThrough keeps the streams its Init is offered and reports them as its inputs, so
// InputStreamsGet shows how the selector shared them out: A was offered stream 7 and B an empty
// list. The container itself still counts the stream as one input.
TEST_F(ContainerInit, SelectorLeavesTheTakenStreamToTheFirstItem) {
  auto container = Make(SchemeJson("selector_container", Item("A") + "," + Item("B")));
  ASSERT_TRUE(container);
  ASSERT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  EXPECT_EQ(container->HandlerGet(Path({"A"}))->InputStreamsGet({}).size(), 1u);
  EXPECT_TRUE(container->HandlerGet(Path({"B"}))->InputStreamsGet({}).empty());
  EXPECT_EQ(container->InputStreamsGet({}).size(), 1u);
}

// The scheme holds three faults: an item of an unregistered type, a link from a name that does not
// exist, and a link from B, which comes after A in the scheme. Each must end as a single log line
// while Init goes on with what is left.
TEST_F(ContainerInit, SkippedItemsAndFailedLinksDoNotFailInit) {
  LogCapture log;
  auto container = Make(SchemeJson("free_container", Item("gone", "no_such_type") + "," +
                                                         Item("A", kPassType, LinksFrom({"nobody", "B"})) + "," + Item("B")));
  ASSERT_TRUE(container);
  // The option "stop_at_error" set to false is what lets Init pass over these faults, so the
  // result may be of any kind but an error.
  const auto init = container->Init({}, Props(R"({"stop_at_error":false})"), {});
  EXPECT_NE(init.KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError) << ErrorText(init.Error());
  // "gone" is missing here because the running items are listed, not the entries of the scheme.
  EXPECT_EQ(container->ItemNamesGet(), (std::vector<std::string>{"A", "B"}));
  const auto skipped = log.With("EmplaceActive_(gone) Failed:");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, 2u);
  // An unknown source and a later item are both no source yet.
  for (const char* source : {"Connect to(nobody:", "Connect to(B:"}) {
    const auto failed = log.With(source);
    ASSERT_EQ(failed.size(), 1u) << source;
    EXPECT_EQ(failed[0].level, 2u);
    EXPECT_NE(failed[0].text.find("LinkSourceNotFound"), std::string::npos) << failed[0].text;
  }
  EXPECT_EQ(container->HandlerStateGet(), State::Ready);
}

// A's link is made by the serial mode and B's comes from the scheme, so the loop covers both
// origins. A plain key such as "mark" must land in the link's props, while "max_deq_size" under
// "link_props" must land in its dequeue properties.
TEST_F(ContainerInit, LinkDetailsGoIntoEveryLinkButNotIntoTheScheme) {
  auto container = Make(SchemeJson("serial_container", Item("A") + "," + Item("B", kPassType, LinksFrom({"A"}))));
  ASSERT_TRUE(container);
  ASSERT_NE(container->Init({}, Props(R"({"link_details":{"mark":5,"link_props":{"max_deq_size":3}}})"), {}).KindGet(),
            nvbase::NvResult<StreamUnits>::Kind::kError);
  for (const char* item : {"A", "B"}) {
    const auto active = QueryPtr<IActiveHandler>(container->HandlerGet(Path({item})));
    const auto links = std::as_const(*active->ActiveInputGet()).LinksGet(std::nullopt);
    ASSERT_EQ(links.size(), 1u) << item;
    EXPECT_EQ(links[0]->PropsGet()->ValueGetConst(NvKey("mark")).value.ToInt64(0), 5) << item;
    EXPECT_EQ(links[0]->DeqPropsGet()->max_deq_size, 3u) << item;
  }
  // ItemLinksGet reads the links as the scheme describes them. If the details were merged into
  // these nodes and not just into the links made from them, "mark" would show up here and would
  // stay in the scheme after this Init.
  const auto own = container->ItemLinksGet(Path({"B"}))->LinksGet();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_FALSE(own[0]->ValueGetConst(NvKey("mark")).value.HasValue());
}

TEST_F(ContainerInit, AnAliasReachesTheItemAtItsPath) {
  // The alias path names the item first and then the key within it: "A::level" turns the
  // container's "gain" of 3 into "level" 3 for item A.
  auto container = Make(SchemeJson("free_container", Item("A"), R"(,"aliases":{"gain":{"path":"A::level"}})"));
  ASSERT_TRUE(container);
  ASSERT_NE(container->Init({}, Props(R"({"gain":3})"), {}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  // PassThrough merges its init props into its props node, so what the item was given at Init can
  // be read back here. The alias name itself must not come along with the translated key.
  const auto props = container->HandlerGet(Path({"A"}))->PropsGet({});
  EXPECT_EQ(props->ValueGetConst(NvKey("level")).value.ToInt64(0), 3);
  EXPECT_FALSE(props->ValueGetConst(NvKey("gain")).value.HasValue());
}

// The units are handed to Init directly, with no link at the container's input, and this is logged
// as one DIRECT line that shows their stream uids.
TEST_F(ContainerInit, DirectInputPublishesTheGivenUnits) {
  LogCapture log;
  auto container = Make(SchemeJson("free_container", Item("A")));
  ASSERT_TRUE(container);
  const auto init = container->Init({}, nullptr, {StreamUnit(7), StreamUnit(8)});
  ASSERT_EQ(init.Value().size(), 2u);  // a free container's items take nothing unlinked
  const auto lines = log.With(") DIRECT Input props:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("stm_uid"), std::string::npos) << lines[0].text;
}

TEST_F(ContainerInit, AFailingItemLeavesNothingBehind) {
  auto container = Make(SchemeJson("serial_container", Item("A") + "," + Item("bad", kFailInitType) + "," + Item("C")));
  ASSERT_TRUE(container);
  // The second round proves that the first cleaned up: a container that still counted as
  // initialised would answer AlreadyInit instead of the item's own error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(container->Init({}, nullptr, {StreamUnit(7)}).Error(), make_error_code(NvError::InitializationFailed));
    EXPECT_TRUE(container->ItemNamesGet().empty());
    EXPECT_EQ(container->HandlerStateGet(), State::Blank);
    EXPECT_EQ(container->OutputStart({}, nullptr, std::nullopt), make_error_code(NvError::NotInitialized));
  }
  // The undo covers the running items only. The scheme keeps its three entries, so Init can be
  // tried again on them.
  EXPECT_EQ(container->ItemsGet().size(), 3u);
}

// The repeated calls offer no streams. Had one of them taken effect, the container would have lost
// stream 7 and the units put at the end would not arrive. The refusal is checked both before and
// after the start.
TEST_F(ContainerInit, ASecondInitChangesNothing) {
  auto container = Make(SchemeJson("serial_container", Item("A")));
  ASSERT_TRUE(container);
  ASSERT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  EXPECT_EQ(container->Init({}, nullptr, {}).Error(), make_error_code(NvError::AlreadyInit));
  ASSERT_FALSE(Start(*container));
  EXPECT_EQ(container->Init({}, nullptr, {}).Error(), make_error_code(NvError::AlreadyInit));
  EXPECT_EQ(container->ItemNamesGet(), std::vector<std::string>{"A"});
  PutUnits(*container, 10);
  ASSERT_TRUE(collected_.WaitFor(10));
  EXPECT_EQ(collected_.OfStream(7), Counting(10));
}

class ContainerRunning : public ContainerFixture {};

// The refusals depend on the container's state and are checked in that order: NotRunning before
// Init, then LinksUsed once it runs with an upstream link. MediaGet is refused even while running,
// since this container hands its units out by pushing.
TEST_F(ContainerRunning, PutAndGetRefusals) {
  auto container = Make(SchemeJson("serial_container", Item("A")));
  ASSERT_TRUE(container);
  EXPECT_EQ(container->MediaPut(Packet(7, 1), nullptr), make_error_code(NvError::NotRunning));
  // A link at the input is what changes the later answer: while one exists, units are expected
  // through it and a direct put is refused.
  ASSERT_TRUE(container->ActiveInputGet()->LinkAdd(MapNode({}, "upstream"), {}));
  ASSERT_NE(container->Init({}, nullptr, {}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  ASSERT_FALSE(Start(*container));
  EXPECT_EQ(container->MediaPut(Packet(7, 1), nullptr), make_error_code(NvError::LinksUsed));
  EXPECT_EQ(container->MediaGet(std::nullopt, nullptr).Error(), std::make_error_code(std::errc::not_supported));
}

TEST_F(ContainerRunning, AUnitAtTheSinkBeforeTheStartEndsItsLink) {
  LogCapture log;
  auto container = Make(SchemeJson("free_container", Item("src", kCountType), R"(,"sink_links":[{"link_source":"src"}])"));
  ASSERT_TRUE(container);
  ASSERT_NE(container->Init({}, nullptr, {}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  const auto source = QueryPtr<IActiveHandler>(container->HandlerGet(Path({"src"})));
  // The link is fetched and held before the source starts, so that its state can still be read
  // from this pointer after it has ended.
  const auto sinkLink = std::as_const(*source).OutputLinksGet()->LinksGet(ILinks::kAutoDetectStreams);
  ASSERT_EQ(sinkLink.size(), 1u);
  // The source begins to push while the container's own output has no receiver. The sink then has
  // nowhere to pass a unit on to and gives no answer, which ends the link.
  ASSERT_FALSE(source->OutputStart({}, nullptr, std::nullopt));  // the item alone, not the container
  EXPECT_TRUE(corvane::test::Eventually([&] { return sinkLink[0]->StatusGet().state == LinkState::kExpired; }));
  EXPECT_FALSE(log.With(") NO RECEIVERS (stop receiving):").empty());
}

TEST_F(ContainerRunning, ASecondStartSucceedsAndLogsTheItemsAlreadyStarted) {
  auto container = Make(SchemeJson("serial_container", Item("A") + "," + Item("B")));
  ASSERT_TRUE(container);
  ASSERT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  ASSERT_FALSE(Start(*container));
  // Capturing begins after the first start, so the log holds only what the second one writes.
  LogCapture log;
  // The items answer AlreadyStarted, but the container only logs this and reports success. The
  // empty factory given here must not replace the first one: the units below still reach the first
  // collector, each of them once.
  EXPECT_FALSE(container->OutputStart({}, nullptr, std::nullopt));
  for (const char* item : {"item[0](A)->OutputStart() Failed:", "item[1](B)->OutputStart() Failed:"}) {
    const auto lines = log.With(item);
    ASSERT_EQ(lines.size(), 1u) << item;
    EXPECT_EQ(lines[0].level, 3u);
    EXPECT_NE(lines[0].text.find("AlreadyStarted"), std::string::npos);
  }
  PutUnits(*container, 10);
  ASSERT_TRUE(collected_.WaitFor(10));
  EXPECT_EQ(collected_.OfStream(7), Counting(10));
}

// Goes through the scheme's editing calls on a serial container that holds a parallel
// sub-container. The steps build on each other: Q must be gone before the names of the
// sub-container are checked, and ItemsClear comes last because it empties the container.
TEST_F(ContainerRunning, SchemeEditsWhileReadyOrRunning) {
  auto sub = R"({"name":"sub","handler_type":"parallel_container","container_items":[)" + Item("P") + "," + Item("Q") + "]}";
  auto container = Make(SchemeJson("serial_container", Item("A") + "," + sub));
  ASSERT_TRUE(container);
  IContainerScheme::ItemDesc other;
  other.handler = std::string(kPassType);
  EXPECT_TRUE(container->ItemReplace(NvKey("A"), other));  // Blank: the scheme takes it
  ASSERT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  ASSERT_FALSE(Start(*container));
  EXPECT_EQ(container->ItemReplace(NvKey("A"), other).Error(), make_error_code(NvError::BlankStateRequired));

  // The running serial container refuses to give up an item of its own, and both the running items
  // and the scheme stay at two.
  EXPECT_FALSE(container->ItemRemove(Path({"A"})));
  EXPECT_EQ(container->ItemNamesGet(), (std::vector<std::string>{"A", "sub"}));
  EXPECT_EQ(container->ItemsGet().size(), 2u);

  // The rule follows the container that owns the item, not the one that is asked: Q belongs to the
  // parallel sub-container and may go, although the path leads through the serial one.
  const auto removed = container->ItemRemove(Path({"sub", "Q"}));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->name, "Q");
  const auto subcontainer = QueryPtr<IActiveContainer>(container->HandlerGet(Path({"sub"})));
  ASSERT_TRUE(subcontainer);
  EXPECT_EQ(subcontainer->ItemNamesGet(), std::vector<std::string>{"P"});

  // An empty path means the container itself. A path that goes on below a plain item finds
  // nothing, just like an unknown name.
  EXPECT_EQ(container->HandlerGet({}), std::shared_ptr<IMediaHandler>(container));
  EXPECT_TRUE(container->HandlerGet(Path({"sub", "P"})));
  EXPECT_FALSE(container->HandlerGet(Path({"A", "P"})));
  EXPECT_FALSE(container->HandlerGet(Path({"nobody"})));

  // The statistics node has one child for each side's links and one for each running item, under
  // the item's name.
  const auto stat = container->StatGet({});
  for (const char* child : {"input_links", "output_links", "A", "sub"})
    EXPECT_TRUE(stat->ValueGetConst(NvKey::FromString(child)).value.ToConstNode()) << child;
  // Clearing is allowed here although replacing an item was refused above. The result holds the
  // two items taken out, and neither the running items nor the scheme keep an entry.
  EXPECT_EQ(container->ItemsClear().size(), 2u);
  EXPECT_TRUE(container->ItemNamesGet().empty());
  EXPECT_TRUE(container->ItemsGet().empty());
}

// What the container answers a delivery at its sink, by what its output's push function gives.
TEST_F(ContainerRunning, TheSinkAnswersByThePushResult) {
  auto container = Make(SchemeJson("free_container", Item("A")));
  ASSERT_TRUE(container);
  const auto clock = ClockCreate(nullptr);
  ILink::Info info;
  // The sink works out the time of a retry from the clock in the link's info, so the info needs
  // one. It holds a bare pointer, and `clock` has to live as long as the deliveries below.
  info.task.clock = clock.get();
  struct Case {
    std::optional<std::error_code> pushed;
    bool answered;
    bool retried;
  };
  // Success and an ordinary error are both answered without a retry, so the link goes on to its
  // next unit. Full buffers ask for the same unit again later. An empty result gives no answer,
  // which is how a link learns to stop.
  for (const Case& c : {Case{std::error_code(), true, false}, Case{make_error_code(NvError::Unexpected), true, false},
                        Case{make_error_code(NvError::BuffersAreFull), true, true}, Case{std::nullopt, false, false}}) {
    Impl(container).ActivePushSet([&c](const std::shared_ptr<const IMediaObject>&) { return c.pushed; });
    // Read before the delivery, so it is a lower bound for the time the sink sees. With a clock at
    // 5000000 the retry may not be set before 5100000.
    const int64_t before = clock->TimeGet();
    const auto answer = Impl(container).OnOutput(&info, Packet(7, 1), 7);
    ASSERT_EQ(answer.has_value(), c.answered);
    if (!answer) continue;
    EXPECT_EQ(answer->repeat, c.retried);
    EXPECT_EQ(answer->next_time.has_value(), c.retried);
    if (c.retried) {
      EXPECT_GE(*answer->next_time, before + 100000);
    }
  }
}

class ContainerInsert : public ContainerFixture {};

// The sink's own link from A is not made again: A's units arrive once, and so do the new item's.
TEST_F(ContainerInsert, AnItemInsertedIntoARunningParallelContainerRunsOnce) {
  // The sink link from A is written into the scheme on purpose, since inserting B makes the
  // container connect its sink while that link already exists.
  auto container = Make(SchemeJson("parallel_container", Item("A"), R"(,"sink_links":[{"link_source":"A"}])"));
  ASSERT_TRUE(container);
  ASSERT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  ASSERT_FALSE(Start(*container));
  IContainerScheme::ItemDesc added;
  added.handler = std::string(kPassType);
  added.name = "B";
  // B needs a stream of its own. With both items on stream 7 the sink would take it from the first
  // one only, and B's units could not be counted.
  added.init_props = Props(R"({"stream_uid":9})");
  // No sub-container mode is given, so B joins the container itself. The call also has to link and
  // start it, as nothing below starts the container again.
  ASSERT_TRUE(container->ItemInsert(added, std::nullopt, {}, {}));
  EXPECT_EQ(InputsOf(*container, "B"), std::vector<std::string>{"container_source"});
  for (const char* item : {"A", "B"}) {
    const auto active = QueryPtr<IActiveHandler>(container->HandlerGet(Path({item})));
    EXPECT_EQ(std::as_const(*active).OutputLinksGet()->LinksCount(ILinks::kAutoDetectStreams), 1u) << item;
  }
  EXPECT_EQ(container->HandlerGet(Path({"B"}))->HandlerStateGet(), State::Running);
  PutUnits(*container, 100);
  // 200 is 100 units on stream 7 from A and 100 on stream 9 from B. A second sink link from A
  // would show up as doubled uids in the lists below.
  ASSERT_TRUE(collected_.WaitFor(200));
  EXPECT_EQ(collected_.OfStream(7), Counting(100));
  EXPECT_EQ(collected_.OfStream(9), Counting(100));
}

// Two refusals of different kinds: the serial container rejects a plain insertion by its mode,
// while the parallel one fails at the new item's Init and has to take the entry out of its scheme
// again.
TEST_F(ContainerInsert, RefusedInsertionsLeaveTheSchemeAsItWas) {
  auto serial = Make(SchemeJson("serial_container", Item("A")));
  auto parallel = Make(SchemeJson("parallel_container", Item("A")));
  ASSERT_TRUE(serial && parallel);
  for (const auto& container : {serial, parallel}) {
    ASSERT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
    ASSERT_FALSE(container->OutputStart({}, nullptr, std::nullopt));
  }
  IContainerScheme::ItemDesc desc;
  desc.handler = std::string(kPassType);
  EXPECT_EQ(serial->ItemInsert(desc, std::nullopt, {}, {}).Error(), make_error_code(NvError::NotSupportedInSerialMode));
  desc.handler = std::string(kFailInitType);
  EXPECT_EQ(parallel->ItemInsert(desc, std::nullopt, {}, {}).Error(), make_error_code(NvError::InitializationFailed));
  for (const auto& container : {serial, parallel}) {
    EXPECT_EQ(container->ItemsGet().size(), 1u);
    EXPECT_EQ(container->ItemNamesGet(), std::vector<std::string>{"A"});
  }
}

// An insert with a sub-container mode into a running container: the item's sub-container is
// appended, wraps the plain item at the position, or is the running one there; in each case the item
// runs, the links from a wrapped item and a serial container's sink follow, and the units reach the
// container's output.
TEST_F(ContainerInsert, AnItemInsertedWithASubContainerModeRuns) {
  using nvconfig::DataFlowMode;
  struct Case {
    const char* name;
    std::string scheme;
    DataFlowMode mode;
    // Empty means append, as Position turns it into an empty key. Otherwise it names the item to
    // wrap or the existing sub-container to join.
    const char* position;
    // Two keys: the sub-container, then the item in it. An appended sub-container goes by its
    // type's name, a wrapping one takes over the name of the item it wraps.
    std::vector<std::string> path;      // of the new item
    std::map<uint64_t, size_t> copies;  // stream -> arrivals of each unit at the output
  };
  const std::string sub = R"({"name":"S","handler_type":"parallel_container","container_items":[)" +
                          Item("P", kPassType, R"(,"init_props":{"stream_uid":8})") + "]}";
  const std::string restamp = R"(,"init_props":{"stream_uid":5})";
  // The streams tell which way the units went. Wrapping A in a serial sub-container sends them
  // through A and then B, so only stream 9 comes out. Joining S leaves three parallel branches: 7
  // from A, 8 from P and 9 from B. In the last case C puts both branches on stream 5, so each uid
  // arrives twice.
  const std::vector<Case> cases = {
      {"appended", SchemeJson("parallel_container", Item("A")), DataFlowMode::kSerial, "", {"serial_container", "B"},
       {{7, 1}, {9, 1}}},
      {"wrapping", SchemeJson("parallel_container", Item("A")), DataFlowMode::kSerial, "A", {"A", "B"}, {{9, 1}}},
      {"existing", SchemeJson("parallel_container", Item("A") + "," + sub), DataFlowMode::kParallel, "S", {"S", "B"},
       {{7, 1}, {8, 1}, {9, 1}}},
      // The sink moves from A to the appended sub-container fed by A.
      {"serial appended", SchemeJson("serial_container", Item("A")), DataFlowMode::kParallel, "",
       {"parallel_container", "B"}, {{9, 1}}},
      // C takes both branches of the sub-container that took A's place.
      {"serial wrapping", SchemeJson("serial_container", Item("A") + "," + Item("C", kPassType, restamp)),
       DataFlowMode::kParallel, "A", {"A", "B"}, {{5, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case collects on its own. The fixture's collector would carry the units of one case
    // over into the counts of the next.
    Collected seen;
    auto container = Make(c.scheme);
    ASSERT_TRUE(container);
    ASSERT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
    ASSERT_FALSE(Start(*container, [&seen](const std::shared_ptr<const IMediaObject>& unit) { seen.Add(*unit); }));
    IContainerScheme::ItemDesc added;
    added.handler = std::string(kPassType);
    added.name = "B";
    added.init_props = Props(R"({"stream_uid":9})");
    const auto inserted = container->ItemInsert(added, c.mode, {}, Position(c.position));
    ASSERT_TRUE(inserted) << ErrorText(inserted.Error());
    EXPECT_EQ(inserted.Value().name, "B");
    const auto item = container->HandlerGet(Path({c.path[0], c.path[1]}));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->HandlerStateGet(), State::Running);
    EXPECT_EQ(container->HandlerGet(Path({c.path[0]}))->HandlerStateGet(), State::Running);
    // One running item per scheme item: a wrapped item's old handler is gone.
    EXPECT_EQ(container->ItemNamesGet().size(), container->ItemsGet().size());
    PutUnits(*container, 100);
    size_t total = 0;
    // For example, the case with streams 7, 8 and 9 expects 300 units, and the one with stream 5
    // twice expects 200.
    for (const auto& [stream, copies] : c.copies) total += 100 * copies;
    EXPECT_TRUE(seen.WaitFor(total));
    container->Close();  // before `seen` goes
    // WaitFor is content with more units than asked for. The exact count is taken after the close,
    // when no late duplicate can follow.
    EXPECT_EQ(seen.Units().size(), total);
    for (const auto& [stream, copies] : c.copies) {
      std::vector<uint64_t> expected;
      // Repeats each uid as often as it should arrive: two copies give 1, 1, 2, 2 and so on. The
      // arrivals are sorted to match, because parallel branches may overtake each other.
      for (uint64_t unit : Counting(100)) expected.insert(expected.end(), copies, unit);
      auto arrived = seen.OfStream(stream);
      std::sort(arrived.begin(), arrived.end());
      EXPECT_EQ(arrived, expected) << stream;
    }
  }
}

// An item that fails to initialise in a new sub-container: the appended one goes again, the wrapped
// item gets its place back and runs on.
TEST_F(ContainerInsert, AFailedInsertWithASubContainerModeUndoesTheSchemeInsert) {
  // The empty position appends a new sub-container and "A" wraps the running item, so the two ways
  // of undoing are both tried.
  for (const char* position : {"", "A"}) {
    SCOPED_TRACE(position);
    Collected seen;
    auto container = Make(SchemeJson("parallel_container", Item("A")));
    ASSERT_TRUE(container);
    ASSERT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
    ASSERT_FALSE(Start(*container, [&seen](const std::shared_ptr<const IMediaObject>& unit) { seen.Add(*unit); }));
    IContainerScheme::ItemDesc failing;
    failing.handler = std::string(kFailInitType);
    EXPECT_EQ(container->ItemInsert(failing, nvconfig::DataFlowMode::kSerial, {}, Position(position)).Error(),
              make_error_code(NvError::InitializationFailed));
    ASSERT_EQ(container->ItemsGet().size(), 1u);
    const auto [props, index] = container->ItemGet(Path({"A"}));
    ASSERT_TRUE(props);
    // The handler is a variant. If A's entry still held something other than a type name, get_if
    // would give null and the empty text would fail the comparison instead of throwing.
    EXPECT_EQ(std::get_if<std::string>(&props->desc.handler) ? *std::get_if<std::string>(&props->desc.handler) : "",
              kPassType);
    EXPECT_FALSE(container->SubcontainerGet(Path({"A"})));
    EXPECT_EQ(container->ItemNamesGet(), std::vector<std::string>{"A"});
    // Correct names alone would not show that A is linked again, so units are sent through it to
    // the output.
    PutUnits(*container, 100);
    EXPECT_TRUE(seen.WaitFor(100));
    container->Close();  // before `seen` goes
    EXPECT_EQ(seen.OfStream(7), Counting(100));
  }
}

class ContainerClose : public ContainerFixture {
 protected:
  // A free container of the four slow-closing items "a" to "d", initialised.
  std::shared_ptr<IActiveContainer> FourSlowItems() {
    auto container = Make(SchemeJson("free_container", Item("a", kSlowCloseType) + "," + Item("b", kSlowCloseType) + "," +
                                                           Item("c", kSlowCloseType) + "," + Item("d", kSlowCloseType)));
    if (container) {
      // An ASSERT macro returns without a value and cannot stand in a function that returns one.
      // Callers therefore check the pointer themselves.
      EXPECT_NE(container->Init({}, nullptr, {}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
    }
    return container;
  }
};

TEST_F(ContainerClose, ItemsCloseInParallelAndCloseWaitsForTheLast) {
  // Each Close now waits until four have begun. Closed one after another, the first item would
  // wait its full 10 seconds and not be counted in Met, so Met at 4 proves that they overlapped.
  SlowClose::Reset(4);
  auto container = FourSlowItems();
  ASSERT_TRUE(container);
  ASSERT_FALSE(Start(*container));
  container->Close();
  {
    std::lock_guard guard(SlowClose::Mutex());
    EXPECT_EQ(SlowClose::Met(), 4);
    // Ended is raised as the last step of an item's wait. Reading 4 straight after the container's
    // Close shows that it did not return before the slowest item.
    EXPECT_EQ(SlowClose::Ended(), 4);
  }
  EXPECT_EQ(container->HandlerStateGet(), State::Closed);
  EXPECT_EQ(container->OutputStart({}, nullptr, std::nullopt), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(container->MediaPut(Packet(7, 1), nullptr), make_error_code(NvError::NotRunning));
  EXPECT_FALSE(Impl(container).OnActiveInput(nullptr, Packet(7, 1), std::nullopt));
  EXPECT_FALSE(Impl(container).OnOutput(nullptr, Packet(7, 1), std::nullopt));
  LogCapture log;
  // Closing again is allowed and must not log a second change to Closed. The capture starts after
  // the first close to see just this call.
  container->Close();
  EXPECT_TRUE(log.With("->Closed").empty());
}

// Every thread of the process pool busy, so that the close steps wait in its queue, and the queue
// then dropped: the close runs the dropped steps itself, and every item is closed when it returns.
TEST_F(ContainerClose, StepsThePoolDropsRunOnTheClosingThread) {
  // With 0 expected, an item's Close goes through without waiting for the others. This is needed
  // because the dropped steps may run one after another on a single thread.
  SlowClose::Reset(0);
  auto container = FourSlowItems();
  ASSERT_TRUE(container);
  // The items stay held here, so that a dropped step cannot close one by letting it go.
  std::vector<std::shared_ptr<IMediaHandler>> items;
  for (const char* name : {"a", "b", "c", "d"}) items.push_back(container->HandlerGet(Path({name})));

  const IWorker::SPtr pool = WorkerPoolGet();
  // The pending count is read through the concrete worker type, so the test depends on the pool
  // being a WorkerImpl.
  auto* queue = dynamic_cast<WorkerImpl*>(pool.get());
  ASSERT_TRUE(queue);
  constexpr int kPoolThreads = 128;  // the process pool's largest size
  std::promise<void> gate;
  // A shared future can be copied into each task, so one set_value on the gate lets all of them
  // go.
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> busy{0};
  for (int i = 0; i < kPoolThreads; ++i)
    ASSERT_NE(pool->TaskAdd([&busy, opened] {
      ++busy;
      opened.wait();
      return IWorker::RepeatType::kDone;
    }),
              0u);
  // Polls every 10 ms for up to 60 seconds and gives the last answer, so a pool that never gets
  // there fails the test instead of hanging it.
  const auto until = [](auto done) {
    for (int i = 0; i < 6000 && !done(); ++i) corvane::test::SleepMs(10);
    return done();
  };
  ASSERT_TRUE(until([&] { return busy.load() == kPoolThreads; })) << busy.load() << " pool threads busy";
  // Close blocks until its steps are done, and these cannot start while the pool is busy, so it
  // needs a thread of its own.
  std::thread closing([&] { container->Close(); });
  // The count holds the running tasks too.
  const bool queued = until([&] { return queue->PendingCount() >= kPoolThreads + items.size(); });
  // ClearAndWait also waits for the running tasks, which are held by the gate. Called on this
  // thread, it would never let the gate be opened.
  std::thread dropping([&] { pool->ClearAndWait(); });
  const bool dropped = until([&] { return queue->PendingCount() == size_t{kPoolThreads}; });
  // The gate opens only after the count is back at 128, that is, after the queued steps were
  // dropped. Opened earlier, a freed pool thread could take a step and the closing thread would
  // have less to do itself.
  gate.set_value();
  dropping.join();
  closing.join();
  // The two results are checked after the joins, because returning from the test with a thread
  // still joinable would end the process.
  ASSERT_TRUE(queued);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(container->HandlerStateGet(), State::Closed);
  std::lock_guard guard(SlowClose::Mutex());
  EXPECT_EQ(SlowClose::Ended(), 4);
}

// Closed is reached straight from Blank, without an Init or a start in between.
TEST_F(ContainerClose, ANeverInitialisedContainerClosesToClosed) {
  auto container = Make(SchemeJson("serial_container", Item("A")));
  ASSERT_TRUE(container);
  container->Close();
  EXPECT_EQ(container->HandlerStateGet(), State::Closed);
}

class ContainerNesting : public ContainerFixture {};

TEST_F(ContainerNesting, AParallelSubContainerFedByLinksPassesUnitsOn) {
  // Capturing starts before Init, because the lines that tell how each container gets its input
  // are written there. The outer one is handed its streams directly, while "sub" gets them through
  // the link from A.
  LogCapture log;
  auto sub = R"({"name":"sub","handler_type":"parallel_container","container_items":[)" + Item("P") + "]}";
  auto container = Make(SchemeJson("serial_container", Item("A") + "," + sub + "," + Item("C")));
  ASSERT_TRUE(container);
  ASSERT_NE(container->Init({}, nullptr, {StreamUnit(7)}).KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError);
  const auto subcontainer = QueryPtr<IActiveContainer>(container->HandlerGet(Path({"sub"})));
  ASSERT_TRUE(subcontainer);
  EXPECT_EQ(subcontainer->FlowModeGet(), nvconfig::DataFlowMode::kParallel);
  EXPECT_EQ(log.With("(sub) LINKS Input props:").size(), 1u);
  EXPECT_EQ(log.With(") DIRECT Input props:").size(), 1u);  // the outer one
  ASSERT_FALSE(Start(*container));
  PutUnits(*container, 100);
  ASSERT_TRUE(collected_.WaitFor(100));
  EXPECT_EQ(collected_.OfStream(7), Counting(100));
}

TEST_F(ContainerNesting, ASchemeThatOutlivesItsContainerMakesNoSubContainerThroughIt) {
  IContainerScheme::SPtr scheme;
  {
    auto container = Make(SchemeJson("serial_container", Item("A")));
    ASSERT_TRUE(container);
    // With an empty path this gives the container's own scheme, which can be held apart from the
    // container.
    scheme = container->SubcontainerGet({});
    // The fixture holds a reference as well. Only when this one and the local pointer are both
    // gone does the container end while its scheme lives on.
    made_.clear();
  }
  IContainerScheme::ItemDesc sub;
  sub.handler = std::string("parallel_container");
  sub.name = "late";
  // Editing the scheme still works without the container. Making the sub-container for the new
  // entry does not, so the lookup below finds none.
  ASSERT_TRUE(scheme->ItemInsert(sub, std::nullopt, {}, {}));
  EXPECT_FALSE(scheme->SubcontainerGet(Path({"late"})));
}

// Every container row makes a container of its mode that answers at once; a row's configuration
// reaches only the handlers of that row.
TEST(ContainerRows, EachRowMakesItsMode) {
  auto config = NodeFromJson(R"({"container":{"serial_container":{"depth":4}}})").node;
  // A factory of its own, so that this configuration applies and the process-wide one used by the
  // other tests stays as it is.
  impl::HandlersFactoryImpl factory(config);
  const std::pair<const char*, nvconfig::DataFlowMode> rows[] = {{"free_container", nvconfig::DataFlowMode::kFree},
                                                                 {"serial_container", nvconfig::DataFlowMode::kSerial},
                                                                 {"parallel_container", nvconfig::DataFlowMode::kParallel},
                                                                 {"selector_container", nvconfig::DataFlowMode::kSelector}};
  for (const auto& [type, mode] : rows) {
    auto made = factory.CreateByType(type, std::nullopt, nullptr, nullptr);
    ASSERT_TRUE(made && made.Value()) << type;
    const auto container = QueryPtr<IActiveContainer>(made.Value());
    ASSERT_TRUE(container) << type;
    EXPECT_TRUE(QueryPtr<IActiveOutput>(made.Value())) << type;
    EXPECT_EQ(container->FlowModeGet(), mode) << type;
    EXPECT_EQ(container->NameGet(), type);
    const auto specs = container->SpecsGet();
    EXPECT_EQ(specs.category, HandlerCategory::kContainer);
    EXPECT_EQ(specs.input_types, 0xF0Eu);
    EXPECT_EQ(specs.output_types, 0xF0Eu);
    EXPECT_EQ(specs.description, std::string(type) + " handler");
    // The value 0 is the fallback for a missing key: "depth" is configured under the serial row
    // alone and must not reach the other three.
    EXPECT_EQ(container->PropsGet({})->ValueGetConst(NvKey("depth")).value.ToInt64(0), mode == nvconfig::DataFlowMode::kSerial ? 4 : 0)
        << type;
  }
}

}  // namespace
}  // namespace nvkit::testing
