// The multistream wrapper over a probe handler type of the process-wide factory: Init's streams,
// handlers made by MediaPut, round robin and the end-of-file and error rules of MediaGet, the
// statistics children and Close.
#include <gtest/gtest.h>

#include <deque>

#include "WrapperTestKit.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "src/wrappers/media_handler_wrapper.h"

namespace nvkit::testing {
namespace {

using namespace impl::wrappers;

constexpr uint64_t kRefused = 9;  // the probe leaves this stream untaken
constexpr uint64_t kFailing = 13;  // the probe's Init fails for this stream
constexpr uint64_t kRepeating = 7;  // the probe answers Repeat when it has nothing

// A one-stream handler: takes its stream at Init, queues what is put, hands it out, then EndOfFile.
class Probe final : public HandlerStub {
 public:
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&,
                                     const StreamUnits& streams) override {
    uid = streams.empty() ? 0 : streams.front()->UidsGet().stm_uid.value_or(0);
    if (uid == kFailing) return make_error_code(NvError::Unexpected);
    if (uid == kRefused) return streams;
    return StreamUnits{};
  }
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>&) override {
    queue.push_back(QueryConstPtr<IMediaUnit>(unit));
    return {};
  }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    if (queue.empty()) return make_error_code(uid == kRepeating ? NvError::Repeat : NvError::EndOfFile);
    auto unit = queue.front();
    queue.pop_front();
    return unit;
  }
  State HandlerStateGet() const override { return State::WaitForData; }
  int64_t Close() override { return ++closes; }

  uint64_t uid = 0;
  int closes = 0;
  std::deque<std::shared_ptr<const IMediaUnit>> queue;
};

std::vector<std::weak_ptr<Probe>>& Probes() {
  static std::vector<std::weak_ptr<Probe>> made;
  return made;
}

class Multistream : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      IMediaHandler::Specs specs;
      specs.category = HandlerCategory::kDecoder;
      specs.type_name = "stream_probe";
      specs.description = "Stream Probe";
      specs.creator = [](const IMediaHandler::Specs&, const std::shared_ptr<const INode>&, std::string_view,
                         std::shared_ptr<const IData>, std::shared_ptr<INode>) -> HandlerResult {
        auto made = std::make_shared<Probe>();
        Probes().push_back(made);
        return std::shared_ptr<IMediaHandler>(made);
      };
      return !HandlersFactoryGet()->HandlerRegister(std::move(specs));
    }();
    ASSERT_TRUE(registered);
    IContainerScheme::ItemDesc desc;
    desc.handler = std::string("stream_probe");
    desc.name = "probe";
    stat_ = NodeFactoryCreate(1, "stat");
    wrapper_ = std::static_pointer_cast<MultistreamWrapper>(
        WrapperCreatorFor("multistream")(WrapperTarget(desc), NodeFactoryCreate(1, "multi"), nullptr, stat_));
  }

  std::vector<uint64_t> Uids(const StreamUnits& units) const {
    std::vector<uint64_t> uids;
    for (const auto& unit : units) uids.push_back(unit->UidsGet().stm_uid.value_or(999));
    return uids;
  }
  bool HasStatChild(uint64_t uid) const {
    const std::string name = ObjectLinkName(Description(uid, std::nullopt));
    return stat_->ValueGetConst(NvKey(name)).value.IsObject();
  }
  uint64_t GotUid() {
    auto got = wrapper_->MediaGet(std::nullopt, nullptr);
    return got.HasValue() && got.Value() ? got.Value()->UidsGet().stm_uid.value_or(0) : 0;
  }

  std::shared_ptr<INode> stat_;
  std::shared_ptr<MultistreamWrapper> wrapper_;
};

TEST_F(Multistream, InitKeepsOneHandlerPerUid) {
  EXPECT_EQ(wrapper_->HandlerStateGet(), State::Blank);
  const StreamUnits streams = {Description(5, std::nullopt), Description(5, std::nullopt),
                               Description(std::nullopt, std::nullopt), Description(0, std::nullopt),
                               Description(kRefused, std::nullopt), Description(kFailing, std::nullopt)};
  auto left = wrapper_->Init({}, nullptr, streams);
  ASSERT_TRUE(left.HasValue());
  EXPECT_EQ(left.Value(), (StreamUnits{streams[1], streams[2], streams[3], streams[4], streams[5]}));
  EXPECT_EQ(wrapper_->HandlerStateGet(), State::WaitForData);
  // The kept handler has its statistics child; the refused and failed ones have none.
  EXPECT_TRUE(HasStatChild(5));
  EXPECT_FALSE(HasStatChild(kRefused));
  EXPECT_FALSE(HasStatChild(kFailing));
  // uid 0 is never selected by MediaGet, nor a uid without handler.
  EXPECT_EQ(wrapper_->MediaGet(0, nullptr).Error(), std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(wrapper_->MediaGet(6, nullptr).Error(), std::make_error_code(std::errc::invalid_argument));
}

TEST_F(Multistream, RoundRobinOverTheStreams) {
  for (uint64_t uid : {3, 1, 2}) {
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(wrapper_->MediaPut(TimedUnit(uid, i), nullptr));
  }
  std::vector<uint64_t> order;
  for (int i = 0; i < 4; ++i) order.push_back(GotUid());
  EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 1}));
  // A selected stream answers for itself.
  EXPECT_EQ(wrapper_->MediaGet(2, nullptr).Value()->UidsGet().stm_uid, 2u);
}

TEST_F(Multistream, EndOfFileOnlyWhenEveryStreamEnded) {
  // No handlers: an empty answer, and the counter still moves (1 comes second, not first).
  EXPECT_EQ(wrapper_->MediaGet(std::nullopt, nullptr).Error(), std::error_code());
  wrapper_->MediaPut(TimedUnit(1, 0), nullptr);
  wrapper_->MediaPut(TimedUnit(2, 0), nullptr);
  EXPECT_EQ(GotUid(), 2u);
  EXPECT_EQ(GotUid(), 1u);
  EXPECT_EQ(wrapper_->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::EndOfFile));
  wrapper_->MediaPut(TimedUnit(kRepeating, 0), nullptr);
  EXPECT_EQ(GotUid(), kRepeating);
  EXPECT_EQ(wrapper_->MediaGet(std::nullopt, nullptr).Error(), make_error_code(NvError::Repeat));
}

TEST_F(Multistream, PutErrorsAndFailedCreation) {
  EXPECT_EQ(wrapper_->MediaPut(nullptr, nullptr), make_error_code(NvError::MissedStreamUid));
  EXPECT_EQ(wrapper_->MediaPut(TimedUnit(std::nullopt, 0), nullptr), make_error_code(NvError::MissedStreamUid));
  // The failing stream's creation error comes back once; its later units are swallowed.
  EXPECT_EQ(wrapper_->MediaPut(TimedUnit(kFailing, 0), nullptr), make_error_code(NvError::Unexpected));
  EXPECT_FALSE(HasStatChild(kFailing));
  EXPECT_FALSE(wrapper_->MediaPut(TimedUnit(kFailing, 1), nullptr));
  // uid 0 gets a handler, reached only without selection.
  EXPECT_FALSE(wrapper_->MediaPut(TimedUnit(0, 0), nullptr));
  EXPECT_TRUE(HasStatChild(0));
  EXPECT_EQ(wrapper_->MediaGet(0, nullptr).Error(), std::make_error_code(std::errc::invalid_argument));
  auto got = wrapper_->MediaGet(std::nullopt, nullptr);
  ASSERT_TRUE(got.HasValue());
  EXPECT_EQ(got.Value()->UidsGet().stm_uid, 0u);
}

TEST_F(Multistream, CloseAndASecondInitDropTheHandlers) {
  Probes().clear();
  wrapper_->MediaPut(TimedUnit(4, 0), nullptr);
  ASSERT_EQ(Probes().size(), 1u);
  // A second Init replaces the table: the handler made by MediaPut is released.
  wrapper_->Init({}, nullptr, {Description(5, std::nullopt)});
  EXPECT_TRUE(Probes()[0].expired());
  EXPECT_EQ(Uids(wrapper_->OutputStreamsGet({})), std::vector<uint64_t>{});
  const auto five = Probes()[1].lock();
  wrapper_->Close();
  EXPECT_EQ(five->closes, 1);
  EXPECT_EQ(wrapper_->HandlerStateGet(), State::Blank);
  EXPECT_EQ(wrapper_->MediaGet(5, nullptr).Error(), std::make_error_code(std::errc::invalid_argument));
}

TEST(MultistreamWrapper, AroundAHandlerItCreatesNothing) {
  auto wrapper = std::static_pointer_cast<MultistreamWrapper>(WrapperCreatorFor("multistream")(
      WrapperTarget(std::shared_ptr<IMediaHandler>(std::make_shared<Probe>())), NodeFactoryCreate(1, "m"), nullptr,
      nullptr));
  const StreamUnits streams = {Description(1, std::nullopt)};
  EXPECT_EQ(wrapper->Init({}, nullptr, streams).Value(), streams);
  EXPECT_EQ(wrapper->HandlerStateGet(), State::Ready);
  EXPECT_EQ(wrapper->MediaPut(TimedUnit(1, 0), nullptr), make_error_code(NvError::InvalidWrapperType));
  EXPECT_FALSE(wrapper->MediaPut(TimedUnit(1, 1), nullptr));
}

}  // namespace
}  // namespace nvkit::testing
