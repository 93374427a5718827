// The media links: the single link's agent face with and without an upstream, subscriptions from
// its callback's answers, detaching; the multi media link's stream information for automatic
// links, end of stream, subscriptions that register links per stream, and its link collection.
#include "LinkTestKit.h"
#include "src/links/MediaLink.h"

namespace nvkit::testing {

namespace {

using MT = ModificationType;
using Res = nvmedia::IsSuitableRes;

std::vector<std::optional<uint64_t>> Streams(const MediaUnits& units) {
  std::vector<std::optional<uint64_t>> streams;
  for (const auto& unit : units) streams.push_back(unit->UidsGet().stm_uid);
  return streams;
}
using S = std::vector<std::optional<uint64_t>>;

// Accepts every stream but `refused`.
MediaUnitsCheck AllBut(uint64_t refused) {
  return [refused](const MediaUnits&, size_t, const std::shared_ptr<const IMediaUnit>& unit) {
    return unit->UidsGet().stm_uid == refused ? Res::kNotSuitable : Res::kSuitable;
  };
}

class MediaLinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<IMediaLink> Media(MediaUnitsCheck check = {}, DeqProps deq = {}, std::shared_ptr<INode> props = {},
                                    Recorder* recorder = nullptr) {
    return nvlink::CreateMedialinkEx((recorder ? *recorder : recorder_).Callback(), std::move(check), props, deq, {},
                                     scheduler_.Get())
        .Value();
  }
  std::shared_ptr<IMediaLink> MultiMedia(std::shared_ptr<IMediaUnitAgent> upstream = {}) {
    return nvlink::CreateMultiMedialinkEx({}, false, {}, std::move(upstream), {}).Value();
  }
  // A published upstream agent with streams 1, 2 and 3.
  std::unique_ptr<IMediaUnitAgent> Upstream() {
    auto agent = CreateMediaUnitAgent({}, false, "up");
    MediaUnits units = {StreamUnit(1), StreamUnit(2), StreamUnit(3)};
    agent->SetMediaUnits(units, MT::kAddToCurrent);
    return agent;
  }
  static std::shared_ptr<IMediaUnitAgent> Shared(std::unique_ptr<IMediaUnitAgent> agent) {
    return std::shared_ptr<IMediaUnitAgent>(std::move(agent));
  }

  ManualScheduler scheduler_;
  Recorder recorder_;
};

}  // namespace

TEST_F(MediaLinkTest, OwnUidAndTheAgentFaceWithoutUpstream) {
  const auto link = Media();
  ASSERT_TRUE(link->Start());
  ASSERT_TRUE(link->Put(StreamUnit(1)).HasValue());
  ASSERT_TRUE(recorder_.WaitFor(1));
  EXPECT_NE(link->Uid(), recorder_.Seen()[0].info.link_uid);
  EXPECT_EQ(link.get(), QueryPtr<IMediaLink>(link).get());
  ASSERT_NE(nullptr, QueryPtr<IMediaUnitClient>(link));
  ASSERT_NE(nullptr, QueryPtr<IMediaUnitAgent>(link));

  MediaUnits units = {StreamUnit(1), StreamUnit(2)};
  EXPECT_EQ(2u, link->SetMediaUnits(units, MT::kAddToCurrent).added.size());
  MediaUnits wanted = {StreamUnit(1)};
  const auto none = link->SubscribeToMediaUnits(wanted, MT::kAddToCurrent, {});
  EXPECT_TRUE(none.added.empty());
  EXPECT_EQ(1u, wanted.size());  // no subscriber uid: nothing happens
  EXPECT_EQ(1u, link->SubscribeToMediaUnits(wanted, MT::kAddToCurrent, 9).added.size());
  EXPECT_TRUE(link->GetMediaUnitState(1, 9).subscribed);
  EXPECT_EQ(S({1, 2}), Streams(link->GetMediaUnits(MediaUnitsKind::kAll, {}, MediaUnitsMerge::kAppend)));
  link->Stop(false, true);
}

TEST_F(MediaLinkTest, TheAgentFaceWithAnUpstream) {
  const auto up = Shared(Upstream());
  const auto link = Media(AllBut(2));
  EXPECT_EQ(nullptr, QueryPtr<IMediaUnitClient>(link)->SetMediaUnitAgent(up));
  MediaUnits mine = {StreamUnit(9)};
  EXPECT_TRUE(link->SetMediaUnits(mine, MT::kAddToCurrent).added.empty());
  EXPECT_EQ(1u, mine.size());
  // The caller's list, then the upstream's units that the link's check takes.
  const auto own = StreamUnit(1);
  EXPECT_EQ(S({1, 1, 3}), Streams(link->GetMediaUnits(MediaUnitsKind::kAll, {own}, MediaUnitsMerge::kReplaceSame)));
  // Subscriptions act upstream under the link's uid, whatever uid the caller names.
  MediaUnits wanted = {StreamUnit(3)};
  EXPECT_EQ(1u, link->SubscribeToMediaUnits(wanted, MT::kAddToCurrent, 77).added.size());
  EXPECT_TRUE(up->GetMediaUnitState(3, link->Uid()).subscribed);
  EXPECT_FALSE(up->GetMediaUnitState(3, 77).subscribed);
  EXPECT_TRUE(link->GetMediaUnitState(3, {}).subscribed);
  EXPECT_EQ(S({3}), Streams(link->GetSubscribedMediaUnits({}, MediaUnitsMerge::kAppend, {})));

  // Re-attaching (to another agent or the same one) drops the subscriptions held before.
  const auto other = Shared(Upstream());
  EXPECT_EQ(up, QueryPtr<IMediaUnitClient>(link)->SetMediaUnitAgent(other));
  EXPECT_FALSE(up->GetMediaUnitState(3).subscribed);
  MediaUnits again = {StreamUnit(1)};
  link->SubscribeToMediaUnits(again, MT::kAddToCurrent, {});
  EXPECT_EQ(other, QueryPtr<IMediaUnitClient>(link)->SetMediaUnitAgent(other));
  EXPECT_FALSE(other->GetMediaUnitState(1).subscribed);
}

TEST_F(MediaLinkTest, CallbackAnswersSubscribeUpstream) {
  const auto up = Shared(Upstream());
  const auto link = Media();
  QueryPtr<IMediaUnitClient>(link)->SetMediaUnitAgent(up);
  MediaUnits two = {StreamUnit(2)};
  link->SubscribeToMediaUnits(two, MT::kAddToCurrent, {});
  ASSERT_TRUE(link->Start());
  struct Case {
    MT mode;
    uint64_t stream;
    S subscribed;
  };
  const std::vector<Case> cases = {
      {MT::kAddToCurrent, 1, {1, 2}},
      {MT::kRemoveFromCurrent, 2, {1}},
      {MT::kReplaceCurrent, 3, {3}},
  };
  size_t delivered = 0;
  for (const Case& c : cases) {
    recorder_.AnswerSet([mode = c.mode](const Delivery&) { return ILink::OnDataRes{{}, false, mode}; });
    ASSERT_TRUE(link->Put(StreamUnit(c.stream)).HasValue());
    ASSERT_TRUE(recorder_.WaitFor(++delivered));
    link->Stop(false, true);  // the answer has been applied once the task ended
    ASSERT_TRUE(link->Start());
    EXPECT_EQ(c.subscribed, Streams(up->GetSubscribedMediaUnits({}, MediaUnitsMerge::kAppend, link->Uid())))
        << ModificationTypeText(c.mode);
  }
  // A flush mark names no stream: nothing changes.
  link->Flush(1);
  ASSERT_TRUE(recorder_.WaitFor(++delivered));
  link->Close(false, true);
  // Closed: no subscription left upstream.
  EXPECT_TRUE(up->GetSubscribedMediaUnits({}, MediaUnitsMerge::kAppend, {}).empty());
}

TEST_F(MediaLinkTest, ADroppedMediaLinkLeavesNoSubscription) {
  const auto up = Shared(Upstream());
  auto link = Media();
  QueryPtr<IMediaUnitClient>(link)->SetMediaUnitAgent(up);
  MediaUnits one = {StreamUnit(1)};
  link->SubscribeToMediaUnits(one, MT::kAddToCurrent, {});
  EXPECT_TRUE(up->GetMediaUnitState(1).subscribed);
  link.reset();
  EXPECT_FALSE(up->GetMediaUnitState(1).subscribed);
}

TEST_F(MediaLinkTest, StreamInfoForAutomaticLinks) {
  LogCapture log;
  const auto multi = MultiMedia();
  const auto links = QueryPtr<ILinks>(multi);
  EXPECT_EQ(Code(NvError::NullPointer), links->LinkAdd(1, nullptr, {}).Error());
  const auto plain = nvlink::CreateActiveLink(recorder_.Callback(), {}, {}, {}, scheduler_.Get()).Value();
  EXPECT_EQ(Code(NvError::MediaLinkRequired), links->LinkAdd(1, plain, {}).Error());
  EXPECT_TRUE(links->LinkAdd(5, plain, {}).HasValue());
  ASSERT_TRUE(multi->Start());
  const auto info = StreamUnit(5);
  EXPECT_EQ(Code(NvError::NoAutomaticLinks), multi->Put(info, {}).Error());
  EXPECT_EQ(Code(NvError::MissedStreamUid), multi->Put(StreamUnit(std::nullopt), {}).Error());

  // One rejects, one fails its put (its callback refuses in the producer's thread), one takes it.
  Recorder refusing;
  refusing.AnswerSet([](const Delivery&) { return std::optional<ILink::OnDataRes>(); });
  const auto rejects = Media(AllBut(5));
  const auto fails = Media({}, Limits({}, 0), {}, &refusing);
  const auto takes = Media({}, Limits(100));
  ASSERT_TRUE(links->LinkAdd(1, rejects, {}).HasValue());
  ASSERT_TRUE(links->LinkAdd(1, fails, {}).HasValue());
  ASSERT_TRUE(links->LinkAdd(1, takes, {}).HasValue());
  ASSERT_TRUE(takes->Put(StreamUnit(5), 5).HasValue());  // one unit queued before
  EXPECT_EQ(2u, multi->Put(info, {}).Value());
  EXPECT_EQ(1u, log.With("(NvError::MediaNotSuitable) media:").size());
  EXPECT_EQ(1u, log.With("auto_link(1/3)->Put()=").size());
  EXPECT_EQ(1u, log.With("auto_link:2/3 OK(deq:2)").size());
  // Published once per accepting link.
  EXPECT_NE(nullptr, multi->GetMediaUnitState(5).unit);
  multi->Stop(false, false);
}

// A client already attached here withdraws its subscriptions from this link when it is handed the
// agent again; that happens before the link takes its own lock, so adding it twice cannot hang.
TEST_F(MediaLinkTest, AddingAnAttachedAutomaticLinkAgain) {
  const auto multi = MultiMedia();
  const auto links = QueryPtr<ILinks>(multi);
  const auto automatic = Media();
  ASSERT_TRUE(links->LinkAdd(1, automatic, {}).HasValue());
  ASSERT_TRUE(multi->Start());
  ASSERT_TRUE(multi->Put(StreamUnit(31), {}).HasValue());
  MediaUnits wanted = {StreamUnit(31)};
  automatic->SubscribeToMediaUnits(wanted, MT::kAddToCurrent, {});
  EXPECT_EQ(1u, links->LinksCount(31));
  EXPECT_EQ(Code(NvError::AlreadyExists), links->LinkAdd(1, automatic, {}).Error());
  EXPECT_FALSE(multi->GetMediaUnitState(31).subscribed);  // withdrawn
  EXPECT_EQ(0u, links->LinksCount(31));
  multi->Stop(false, true);
}

TEST_F(MediaLinkTest, EndOfStreamLeavesTheAgentBeforeThePut) {
  const auto multi = MultiMedia();
  const auto links = QueryPtr<ILinks>(multi);
  const auto probe = std::make_shared<ProbeLink>();
  bool publishedAtPut = true;
  probe->onPut = [&](const std::shared_ptr<const IMediaObject>&) {
    publishedAtPut = multi->GetMediaUnitState(4).unit != nullptr;
  };
  links->LinkAdd(4, probe, {});
  ASSERT_TRUE(multi->Start());
  MediaUnits units = {StreamUnit(4)};
  multi->SetMediaUnits(units, MT::kAddToCurrent);
  // A frame of stream 4 flagged end of stream.
  const auto stream = StreamUnit(4);
  const auto frame = ObjectsFactoryGet()->FrameCreate(stream.get(), NvTime{}, nullptr, {}, {}, {}).Value();
  const auto last = frame->Clone({}, nullptr, NvMediaFlags::kEndOfStream);
  ASSERT_TRUE(multi->Put(last, {}).HasValue());
  EXPECT_FALSE(publishedAtPut);
  ASSERT_EQ(1u, probe->puts.size());
  EXPECT_EQ(std::optional<uint64_t>(4), probe->puts[0].dest);  // the stream uid as destination
}

TEST_F(MediaLinkTest, SubscriptionsRegisterLinksPerStream) {
  for (const bool perStream : {false, true}) {
    const auto multi = MultiMedia();
    const auto links = QueryPtr<ILinks>(multi);
    INode::Batch batch = {{NvKey("thread_per_stream"), NvValue(perStream)}};
    const auto automatic = Media({}, {}, NodeCreateMap(batch));
    ASSERT_TRUE(links->LinkAdd(1, automatic, {}).HasValue());
    ASSERT_TRUE(multi->Start());
    // The automatic link learns the streams and subscribes to two of them through its agent face.
    ASSERT_TRUE(multi->Put(StreamUnit(21), {}).HasValue());
    ASSERT_TRUE(multi->Put(StreamUnit(22), {}).HasValue());
    MediaUnits wanted = {StreamUnit(21), StreamUnit(22)};
    EXPECT_EQ(2u, automatic->SubscribeToMediaUnits(wanted, MT::kAddToCurrent, {}).added.size());
    const auto under21 = links->LinksGet(21), under22 = links->LinksGet(22);
    ASSERT_EQ(1u, under21.size());
    ASSERT_EQ(1u, under22.size());
    if (perStream) {
      EXPECT_NE(automatic.get(), under21[0].get());
      EXPECT_NE(under21[0].get(), under22[0].get());
      for (const auto& clone : {under21[0], under22[0]})
        EXPECT_EQ(automatic->Uid(), clone->PropsGet()->ValueGet("cloned_from_uid").value.ToUint64(0, 0));
    } else {
      EXPECT_EQ(automatic.get(), under21[0].get());
      EXPECT_EQ(automatic.get(), under22[0].get());
    }
    // Unsubscribing takes the link (or its clone) from the stream.
    MediaUnits drop = {StreamUnit(21)};
    automatic->SubscribeToMediaUnits(drop, MT::kRemoveFromCurrent, {});
    EXPECT_EQ(0u, links->LinksCount(21)) << perStream;
    EXPECT_EQ(1u, links->LinksCount(22)) << perStream;
    multi->Stop(false, true);
  }
}

TEST_F(MediaLinkTest, AnUpstreamDecidesTheStreams) {
  const auto up = Shared(Upstream());
  const auto multi = MultiMedia(up);
  MediaUnits units = {StreamUnit(8)};
  const auto change = multi->SetMediaUnits(units, MT::kAddToCurrent);
  EXPECT_TRUE(change.added.empty());
  EXPECT_EQ(1u, units.size());
  // Units follow the upstream's.
  EXPECT_EQ(S({1, 2, 3}), Streams(multi->GetMediaUnits(MediaUnitsKind::kAll, {}, MediaUnitsMerge::kAppend)));
  // Subscriptions go on upstream as the union of the link's.
  MediaUnits wanted = {StreamUnit(2)};
  multi->SubscribeToMediaUnits(wanted, MT::kAddToCurrent, 5);
  EXPECT_TRUE(up->GetMediaUnitState(2).subscribed);
}

}  // namespace nvkit::testing
