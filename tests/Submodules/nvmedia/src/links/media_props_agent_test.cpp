// The media unit agent's published list and subscriptions, and the input filter check.
#include "LinkTestKit.h"
#include "src/links/MediaUnitAgent.h"

namespace nvkit::testing {

namespace {

using Res = nvmedia::IsSuitableRes;
using MT = ModificationType;

// Keeps the order of the list and gives std::nullopt for a unit without a stream uid, so one
// comparison checks both which units are there and where. Each pointer is dereferenced, so the
// list must hold no null unit.
std::vector<std::optional<uint64_t>> Streams(const MediaUnits& units) {
  std::vector<std::optional<uint64_t>> streams;
  for (const auto& unit : units) streams.push_back(unit->UidsGet().stm_uid);
  return streams;
}
using S = std::vector<std::optional<uint64_t>>;

// Builds agents and fills them for the tests below. An agent made with the default empty check
// takes what it is given; exclusive limits a stream to one subscriber at a time.
class AgentTest : public ::testing::Test {
 protected:
  std::unique_ptr<IMediaUnitAgent> Make(MediaUnitsCheck check = {}, bool exclusive = false) {
    return CreateMediaUnitAgent(std::move(check), exclusive, "agent");
  }
  // Publishes one new unit per stream uid and returns the same pointers, so a test can tell the
  // agent's unit from another unit of the same stream.
  MediaUnits Publish(IMediaUnitAgent& agent, std::vector<uint64_t> streams) {
    MediaUnits units;
    for (uint64_t s : streams) units.push_back(StreamUnit(s));
    // SetMediaUnits takes the units it accepts out of the list it is handed. The copy is the one
    // that gets emptied, and the returned list stays whole.
    MediaUnits given = units;
    agent.SetMediaUnits(given, MT::kAddToCurrent);
    return units;
  }
};

}  // namespace

TEST_F(AgentTest, CheckWithAndWithoutAFilter) {
  LogCapture log;
  const auto open = Make();
  MediaUnits units = {StreamUnit(1), StreamUnit(2)};
  EXPECT_EQ(S({1, 2}), Streams(open->CheckMediaUnits(units)));
  // Accepted units move out of the caller's list into the result. What is left afterwards is what
  // was refused, here nothing.
  EXPECT_TRUE(units.empty());
  EXPECT_TRUE(log.With("(with pf)").empty());

  std::vector<size_t> seenOthers;
  const auto odd = Make([&](const MediaUnits& others, size_t index, const std::shared_ptr<const IMediaUnit>& unit) {
    seenOthers.push_back(others.size());
    // The index size_t(-1) says that the candidate takes the place of no existing unit.
    // CheckMediaUnits passes it for each unit, as nothing is published here.
    EXPECT_EQ(static_cast<size_t>(-1), index);
    return *unit->UidsGet().stm_uid % 2 ? Res::kSuitable : Res::kNotSuitable;
  });
  units = {StreamUnit(1), StreamUnit(2), StreamUnit(3)};
  EXPECT_EQ(S({1, 3}), Streams(odd->CheckMediaUnits(units)));
  EXPECT_EQ(S({2}), Streams(units));
  // Unit 1 is checked against an empty list and passes. Unit 2 sees one other and is refused, so
  // unit 3 still sees one.
  EXPECT_EQ((std::vector<size_t>{0, 1, 1}), seenOthers);  // the units accepted so far
  // The call writes one line for its result, not one for each of the two units that passed.
  EXPECT_EQ(1u, log.With("(agent) (with pf) Supported:").size());
}

TEST_F(AgentTest, PublishedList) {
  const auto agent = Make();
  Publish(*agent, {1, 2});
  // Replace with an empty list: everything goes, all former units in removed.
  MediaUnits none;
  auto change = agent->SetMediaUnits(none, MT::kReplaceCurrent);
  EXPECT_EQ(S({1, 2}), Streams(change.removed));
  EXPECT_TRUE(agent->GetMediaUnits(MediaUnitsKind::kAll, {}, MediaUnitsMerge::kAppend).empty());

  // Two units of one stream in one call: the first adds, the second replaces in place.
  const auto first = StreamUnit(5), second = StreamUnit(5);
  MediaUnits twice = {first, second};
  // Both units leave the caller's list, but added names only the first. The replacement shows up
  // only in the agent's state, where the second unit now stands for stream 5.
  change = agent->SetMediaUnits(twice, MT::kAddToCurrent);
  ASSERT_EQ(1u, change.added.size());
  EXPECT_EQ(first, change.added[0]);
  EXPECT_TRUE(twice.empty());
  EXPECT_EQ(second, agent->GetMediaUnitState(5).unit);

  // Removing an unknown stream leaves it in the caller's list.
  MediaUnits unknown = {StreamUnit(9)};
  // Leftovers mean the same on removal as on adding: the agent did nothing with that unit. An
  // unknown stream is no error.
  EXPECT_TRUE(agent->SetMediaUnits(unknown, MT::kRemoveFromCurrent).removed.empty());
  EXPECT_EQ(1u, unknown.size());

  // A check that refuses stream 7 sees the entries' units and the index of the stream's entry.
  std::vector<std::pair<size_t, size_t>> calls;
  const auto checked = Make([&](const MediaUnits& others, size_t index, const std::shared_ptr<const IMediaUnit>& unit) {
    calls.emplace_back(others.size(), index);
    return *unit->UidsGet().stm_uid == 7 ? Res::kNotSuitable : Res::kSuitable;
  });
  MediaUnits mixed = {StreamUnit(6), StreamUnit(7), StreamUnit(6)};
  // The first 6 meets an empty list and gives {0, -1}. Unit 7 sees one entry, gives {1, -1}, is
  // refused and stays in mixed. The second 6 finds its stream at entry 0 and gives {1, 0}, so the
  // others still include the entry it would replace.
  change = checked->SetMediaUnits(mixed, MT::kAddToCurrent);
  EXPECT_EQ(S({6}), Streams(change.added));
  EXPECT_EQ(S({7}), Streams(mixed));
  EXPECT_EQ((std::vector<std::pair<size_t, size_t>>{{0, size_t(-1)}, {1, size_t(-1)}, {1, 0}}), calls);
}

TEST_F(AgentTest, Subscriptions) {
  LogCapture log;
  const auto agent = Make();
  const auto units = Publish(*agent, {1, 2, 3});
  // These are new objects that share only their stream uids with the published ones, so the agent
  // has to match by uid and not by pointer.
  MediaUnits wanted = {StreamUnit(1), StreamUnit(2), StreamUnit(4)};
  auto change = agent->SubscribeToMediaUnits(wanted, MT::kAddToCurrent, 50);
  EXPECT_EQ(S({1, 2}), Streams(change.added));
  EXPECT_EQ(units[0], change.added[0]);  // the agent's unit, not the caller's
  EXPECT_EQ(S({4}), Streams(wanted));    // unknown stream stays

  // Republishing keeps the subscribers.
  const auto fresh = StreamUnit(1);
  MediaUnits again = {fresh};
  // The new unit takes over the entry of stream 1. Subscriber 50 belongs to that entry and not to
  // the unit object, so it outlives the swap.
  agent->SetMediaUnits(again, MT::kAddToCurrent);
  EXPECT_TRUE(agent->GetMediaUnitState(1, 50).subscribed);
  EXPECT_EQ(fresh, agent->GetMediaUnitState(1).unit);

  // Unsubscribing keeps the unit published.
  MediaUnits drop = {StreamUnit(2)};
  change = agent->SubscribeToMediaUnits(drop, MT::kRemoveFromCurrent, 50);
  EXPECT_EQ(S({2}), Streams(change.removed));
  EXPECT_FALSE(agent->GetMediaUnitState(2).subscribed);
  EXPECT_NE(nullptr, agent->GetMediaUnitState(2).unit);
  EXPECT_EQ(3u, agent->GetMediaUnits(MediaUnitsKind::kAll, {}, MediaUnitsMerge::kAppend).size());

  // Replace with an empty list unsubscribes from everything it held.
  MediaUnits empty;
  // Stream 2 was dropped above, so stream 1 is all that subscriber 50 still holds and the only one
  // reported as removed.
  change = agent->SubscribeToMediaUnits(empty, MT::kReplaceCurrent, 50);
  EXPECT_EQ(S({1}), Streams(change.removed));
  EXPECT_TRUE(agent->GetSubscribedMediaUnits({}, MediaUnitsMerge::kAppend).empty());

  // No subscriber: the agent's own uid, marked (DEF) in the lines.
  MediaUnits three = {StreamUnit(3)};
  agent->SubscribeToMediaUnits(three, MT::kAddToCurrent);
  EXPECT_TRUE(agent->GetMediaUnitState(3).subscribed);
  // A subscription under the agent's own uid doesn't count for another subscriber: asked about 50,
  // the same stream is not subscribed.
  EXPECT_FALSE(agent->GetMediaUnitState(3, 50).subscribed);
  EXPECT_EQ(2u, log.With(" (DEF) kAddToCurrent").size());
  // An unknown stream gives a state with a null unit, so callers have to test the unit before
  // using it.
  EXPECT_FALSE(agent->GetMediaUnitState(99).unit);
}

TEST_F(AgentTest, ExclusiveHolderAndAvailableUnits) {
  const auto exclusive = Make({}, true);
  Publish(*exclusive, {1, 2});
  MediaUnits one = {StreamUnit(1)};
  EXPECT_EQ(1u, exclusive->SubscribeToMediaUnits(one, MT::kAddToCurrent, 10).added.size());
  MediaUnits other = {StreamUnit(1)};
  EXPECT_TRUE(exclusive->SubscribeToMediaUnits(other, MT::kAddToCurrent, 20).added.empty());
  EXPECT_EQ(1u, other.size());  // held by another: back in the list
  MediaUnits holder = {StreamUnit(1)};
  // Subscribing again as the present holder is accepted and reported as added, unlike the attempt
  // by subscriber 20, which gets its unit back.
  EXPECT_EQ(1u, exclusive->SubscribeToMediaUnits(holder, MT::kAddToCurrent, 10).added.size());
  // With an exclusive agent a held stream is no longer available, so kAvailable and kNotSubscribed
  // give the same list.
  EXPECT_EQ(S({2}), Streams(exclusive->GetMediaUnits(MediaUnitsKind::kAvailable, {}, MediaUnitsMerge::kAppend)));
  EXPECT_EQ(S({2}), Streams(exclusive->GetMediaUnits(MediaUnitsKind::kNotSubscribed, {}, MediaUnitsMerge::kAppend)));

  const auto shared = Make();
  Publish(*shared, {1, 2});
  MediaUnits all = {StreamUnit(1), StreamUnit(2)};
  shared->SubscribeToMediaUnits(all, MT::kAddToCurrent, 10);
  // Without exclusivity a subscribed stream stays open to others, so both streams are available
  // and subscribed at once.
  EXPECT_EQ(S({1, 2}), Streams(shared->GetMediaUnits(MediaUnitsKind::kAvailable, {}, MediaUnitsMerge::kAppend)));
  EXPECT_EQ(S({1, 2}), Streams(shared->GetMediaUnits(MediaUnitsKind::kSubscribed, {}, MediaUnitsMerge::kAppend)));
}

TEST_F(AgentTest, MergesIntoTheCallersList) {
  const auto agent = Make();
  const auto units = Publish(*agent, {1, 2});
  const auto mine = StreamUnit(1);
  // The field replaced tells whose object must come first for stream 1: the agent's when true, the
  // caller's when false. Uids alone can't show that.
  struct Case {
    MediaUnitsMerge merge;
    S streams;
    bool replaced;
  };
  // The caller brings its own unit of stream 1 and the agent holds 1 and 2. kAppend adds both
  // without looking for duplicates, kReplaceSame puts the agent's unit in the caller's place, and
  // kAddMissing keeps the caller's unit and adds only 2.
  for (const Case& c : {Case{MediaUnitsMerge::kAppend, {1, 1, 2}, false}, Case{MediaUnitsMerge::kReplaceSame, {1, 2}, true},
                        Case{MediaUnitsMerge::kAddMissing, {1, 2}, false}}) {
    const auto merged = agent->GetMediaUnits(MediaUnitsKind::kAll, {mine}, c.merge);
    EXPECT_EQ(c.streams, Streams(merged)) << static_cast<int>(c.merge);
    EXPECT_EQ(c.replaced ? units[0] : mine, merged[0]) << static_cast<int>(c.merge);
  }
}

TEST(LinkFilterCheckTest, StepsInOrder) {
  NvProgram p1;
  p1.program_num = 1;
  NvProgram p2;
  p2.program_num = 2;
  // The two units share source 7 but differ in stream, type, program and pid, so a filter value
  // taken from the audio unit is a sure mismatch for the video one.
  const auto video = StreamUnit(10, NvObjectType::Video, {p1}, 0x100, 7);
  const auto audio = StreamUnit(11, NvObjectType::Audio, {p2}, 0x101, 7);
  const auto noStream = StreamUnit(std::nullopt);
  const auto list = [](std::vector<NvValue> values) {
    auto array = NodeCreateArray(values);
    return NvValue::FromObject(array);
  };
  const auto text = [](const char* t) { return NvValue::FromString(t); };
  // taken holds the units accepted so far and index is the place the candidate would fill. An
  // index equal to the size of taken adds a unit; a lower one replaces that entry.
  struct Case {
    const char* name;
    INode::Batch filter;
    MediaUnits taken;
    size_t index;
    std::shared_ptr<const IMediaUnit> candidate;
    bool accepted;
  };
  // With max_streams 1 and the audio unit taken, index 1 would make two streams and is refused,
  // while index 0 swaps the audio out and keeps one. For max_programs the audio is in program 2
  // and the video in program 1, which makes two against a limit of one.
  const std::vector<Case> cases = {
      {"no candidate", {}, {}, 0, nullptr, true},
      {"no stream uid", {}, {}, 0, noStream, false},
      {"type matches", {{NvKey("objects_type"), list({text("Nothing"), text("Video")})}}, {}, 0, video, true},
      {"type differs", {{NvKey("objects_type"), list({text("Audio")})}}, {}, 0, video, false},
      {"unknown type name", {{NvKey("objects_type"), list({text("Bogus")})}}, {}, 0, video, false},
      {"source listed", {{NvKey("source_uids"), list({NvValue(7)})}}, {}, 0, video, true},
      {"source absent", {{NvKey("source_uids"), list({NvValue(8)})}}, {}, 0, video, false},
      {"stream listed", {{NvKey("stream_uids"), list({NvValue(10)})}}, {}, 0, video, true},
      {"stream absent", {{NvKey("stream_uids"), list({NvValue(11)})}}, {}, 0, video, false},
      {"pid listed", {{NvKey("stream_pids"), list({NvValue(0x100)})}}, {}, 0, video, true},
      {"pid absent", {{NvKey("stream_pids"), list({NvValue(0x101)})}}, {}, 0, video, false},
      {"program listed", {{NvKey("program_numbers"), list({NvValue(1)})}}, {}, 0, video, true},
      {"program absent", {{NvKey("program_numbers"), list({NvValue(2)})}}, {}, 0, video, false},
      {"max streams counts the candidate", {{NvKey("max_streams"), NvValue(1)}}, {audio}, 1, video, false},
      {"candidate replaces its entry", {{NvKey("max_streams"), NvValue(1)}}, {audio}, 0, video, true},
      {"max video", {{NvKey("max_video"), NvValue(0)}}, {}, 0, video, false},
      {"max audio leaves video alone", {{NvKey("max_audio"), NvValue(0)}}, {}, 0, video, true},
      {"max programs", {{NvKey("max_programs"), NvValue(1)}}, {audio}, 1, video, false},
      {"first failing step rejects", {{NvKey("stream_uids"), list({NvValue(10)})}, {NvKey("max_video"), NvValue(0)}},
       {}, 0, video, false},
  };
  // Without a filter even a unit with no stream uid passes. An empty filter refuses the same unit
  // in the table, so null and empty are not interchangeable.
  EXPECT_TRUE(LinkFilterCheck(nullptr, {}, 0, noStream));
  for (const Case& c : cases) {
    INode::Batch batch = c.filter;
    EXPECT_EQ(c.accepted, LinkFilterCheck(NodeCreateMap(batch), c.taken, c.index, c.candidate)) << c.name;
  }
}

TEST(LinkHelpersTest, TakeByUid) {
  MediaUnits units = {StreamUnit(1), StreamUnit(std::nullopt), StreamUnit(1)};
  const auto second = units[2];
  // The last argument is the position where the search starts. Starting at 1 skips the first unit
  // of stream 1 and takes the one at position 2 out of the list.
  EXPECT_EQ(second, TakeByUid(units, 1, 1));
  EXPECT_EQ(2u, units.size());
  // std::nullopt is matched like a value and finds the unit that has no stream uid.
  EXPECT_NE(nullptr, TakeByUid(units, std::nullopt));
  // A start beyond the end gives null, as does an unknown uid, and neither changes the list. One
  // unit of the three remains.
  EXPECT_EQ(nullptr, TakeByUid(units, 1, 5));
  EXPECT_EQ(nullptr, TakeByUid(units, 3));
  EXPECT_EQ(1u, units.size());
}

}  // namespace nvkit::testing
