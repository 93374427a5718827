// The active-handler wrapper as built: its active input (node, scheduler, callback), its queries
// for the active interfaces, and its output operations before an output exists.
#include <gtest/gtest.h>

#include "NvHandlerStub.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Clock.h"
#include "src/containers/active_handler.h"

namespace nvkit::testing {
namespace {

using impl::wrappers::ActiveHandlerWrapper;

class Sink final : public HandlerStub {
 public:
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    ++puts;
    return make_error_code(next);
  }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&, const StreamUnits&) override {
    return StreamUnits{};
  }
  int puts = 0;
  NvError next = NvError::Ok;
};

std::shared_ptr<ActiveHandlerWrapper> MakeActive(std::shared_ptr<IMediaHandler> handler, std::shared_ptr<INode> props,
                                                 std::shared_ptr<const IData> events = {}) {
  return std::static_pointer_cast<ActiveHandlerWrapper>(impl::wrappers::ActiveHandlerWrapperCreator()(
      WrapperTarget(std::move(handler)), NodeFactoryCreate(1, "active_handler"), events, props));
}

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
  EXPECT_FALSE(wrapper->Init({}, nullptr, {}).Error());
  EXPECT_EQ(wrapper->ActiveInputGet(), input);
  EXPECT_EQ(QueryPtr<IActiveOutput>(wrapper), std::static_pointer_cast<IActiveOutput>(wrapper));
  EXPECT_EQ(QueryPtr<IActiveHandler>(wrapper), std::static_pointer_cast<IActiveHandler>(wrapper));
  EXPECT_EQ(wrapper->OutputStart({}, nullptr, std::nullopt), make_error_code(NvError::InBlankState));
  EXPECT_EQ(wrapper->OutputUpdateStreams({}), make_error_code(NvError::NotInitialized));
  EXPECT_EQ(wrapper->OutputLinksGet(), nullptr);
  EXPECT_EQ(wrapper->OutputHintsSet(NodeFactoryCreate(1)), nullptr);

  // Deliveries through the input's callback go into the wrapped handler; Repeat asks again.
  const auto& callback = wrapper->ActiveInputExGet()->CallbackGet();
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
  ASSERT_TRUE(std::any_cast<std::shared_ptr<IActiveOutput>>(&output));
  EXPECT_EQ(std::any_cast<std::shared_ptr<IActiveOutput>>(output), nullptr);
  const std::any handler = loose.Query(InterfaceId<IActiveHandler>);
  ASSERT_TRUE(std::any_cast<std::shared_ptr<IActiveHandler>>(&handler));
  EXPECT_EQ(std::any_cast<std::shared_ptr<IActiveHandler>>(handler), nullptr);
}

}  // namespace
}  // namespace nvkit::testing
