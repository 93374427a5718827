// The active input: links by name in order of addition, removal by name and by uid (closing
// each), the "filter" and "link_props" of a link's configuration, and its agent side.
#include <gtest/gtest.h>

#include "../links/LinkTestKit.h"
#include "src/containers/active_handler.h"

namespace nvkit::testing {
namespace {

using impl::ActiveInputEx;

class ActiveInputTest : public ::testing::Test {
 protected:
  // The node's name becomes the link's name, under which the counts and removals below find it. A
  // failed add is recorded as a test failure and gives null, so callers that use the link rely on
  // the add succeeding.
  std::shared_ptr<IMediaLink> Add(std::string name, INode::Batch batch = {}) {
    auto made = input->LinkAdd(MapNode(std::move(batch), name), nullptr);
    EXPECT_TRUE(made.HasValue());
    return made.HasValue() ? made.Value() : nullptr;
  }

  ManualScheduler scheduler;
  Recorder recorder;
  // Declared last because its initializer uses the recorder and the scheduler; members go in
  // reverse order, so this reference is released before either of them.
  std::shared_ptr<ActiveInputEx> input = impl::ActiveInputExCreate(recorder.Callback(), scheduler.Get(), nullptr);
};

TEST_F(ActiveInputTest, LinksByName) {
  auto first = Add("in");
  auto other = Add("a_side");
  auto second = Add("in");
  EXPECT_EQ(input->LinksCount("in"), 2u);
  EXPECT_EQ(input->LinksCount(std::nullopt), 3u);
  EXPECT_EQ(input->LinksCount("none"), 0u);
  const std::vector<std::shared_ptr<IMediaLink>> all = input->LinksGet(std::nullopt);
  // Names come in sorted order, and order of addition counts only within one name: "a_side" was
  // added second but precedes both "in" links.
  EXPECT_EQ(all, (std::vector<std::shared_ptr<IMediaLink>>{other, first, second}));
  EXPECT_EQ(input->LinkAdd(nullptr, nullptr).Error(), Code(NvError::NullPointer));

  const auto removed = input->LinksRemove(false, "in");
  EXPECT_EQ(removed, (std::vector<std::shared_ptr<IMediaLink>>{first, second}));
  EXPECT_EQ(first->StatusGet().state, LinkState::kExpired);
  // Three links less the two named "in" leaves one, which also shows that the refused null node
  // added nothing.
  EXPECT_EQ(input->LinksCount(std::nullopt), 1u);
  // A uid whose link is already removed gives null, not an error.
  EXPECT_EQ(input->LinkRemove(false, first->Uid()), nullptr);
  EXPECT_EQ(input->LinkRemove(true, other->Uid()), other);
  EXPECT_EQ(other->StatusGet().state, LinkState::kExpired);
  EXPECT_EQ(input->LinksCount(std::nullopt), 0u);
}

TEST_F(ActiveInputTest, FilterAndLinkProps) {
  auto filter = MapNode({{NvKey("max_audio"), NvValue(1)}});
  auto limits = MapNode({{NvKey("max_deq_size"), NvValue(3)}});
  auto filtered = Add("f", {{NvKey("filter"), NvValue::FromObject(filter)}, {NvKey("link_props"), NvValue::FromObject(limits)}});
  auto open = Add("o");
  EXPECT_EQ(filtered->DeqPropsGet()->max_deq_size, 3u);
  const MediaUnits offered = {StreamUnit(1, NvObjectType::Audio), StreamUnit(2, NvObjectType::Audio),
                              StreamUnit(3, NvObjectType::Video)};
  // Each link gets its own copy, since CheckMediaUnits takes the units it accepts out of the list
  // passed in.
  MediaUnits forFiltered = offered;
  const auto takenFiltered = filtered->CheckMediaUnits(forFiltered);
  // With max_audio 1, audio unit 1 fills the limit, audio unit 2 is refused, and video unit 3
  // isn't counted against it.
  ASSERT_EQ(takenFiltered.size(), 2u);
  EXPECT_EQ(takenFiltered[0]->UidsGet().stm_uid, 1u);
  EXPECT_EQ(takenFiltered[1]->UidsGet().stm_uid, 3u);
  MediaUnits forOpen = offered;
  EXPECT_EQ(open->CheckMediaUnits(forOpen).size(), 3u);
}

TEST_F(ActiveInputTest, AgentSide) {
  Add("in");
  MediaUnits units = {StreamUnit(1)};
  const auto change = input->SetMediaUnits(units, ModificationType::kReplaceCurrent);
  EXPECT_TRUE(change.added.empty());
  EXPECT_TRUE(change.removed.empty());
  // Unlike CheckMediaUnits below, SetMediaUnits leaves the caller's list as it was.
  EXPECT_EQ(units.size(), 1u);
  EXPECT_FALSE(input->IsExclusive());
  MediaUnits checked = {StreamUnit(1), StreamUnit(2)};
  EXPECT_EQ(input->CheckMediaUnits(checked).size(), 2u);
  EXPECT_TRUE(checked.empty());
  const auto state = input->GetMediaUnitState(42, std::nullopt);
  EXPECT_FALSE(state.subscribed);
  EXPECT_FALSE(state.unit);
}

}  // namespace
}  // namespace nvkit::testing
