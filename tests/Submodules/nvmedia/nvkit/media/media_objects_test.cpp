// Media objects over their store: the store accessors, clones and what they replace or share,
// queries, holders handed out, side-data filters, props, and concurrent clones and reads.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "nvkit/media/MediaObjectsImpl.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit::testing {

namespace {

NvFormat VideoFormat() {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 64;
  video.height = 32;
  return format;
}

IMediaObject::Uids UidsOf(std::optional<uint64_t> stm, std::optional<uint64_t> grp, std::optional<uint64_t> src) {
  IMediaObject::Uids uids;
  uids.stm_uid = stm;
  uids.grp_uid = grp;
  uids.src_uid = src;
  return uids;
}

// Stream 1, group 2 and source 3 are the numbers the clone tests measure against; no time is
// given, so TimeGet answers null.
std::shared_ptr<IMediaUnit> UnitMake(std::vector<NvProgram> programs = {}, std::shared_ptr<const INode> props = {}) {
  return ObjectsFactoryGet()
      ->UnitCreate(UidsOf(1, 2, 3), VideoFormat(), std::nullopt, props, std::move(programs), nullptr)
      .Value();
}

NvProgram Program(uint32_t number) {
  NvProgram program;
  program.program_num = number;
  return program;
}

NvSideData PacketSide(SideDataType type, uint8_t byte) {
  // The address of the parameter is good only until the return, so this relies on the call copying
  // the byte.
  return NvSideData{type, DataRefMakeShared(1, &byte)};
}

NvFrameSideData FrameSide(FrameSideDataType type, uint8_t byte) {
  return NvFrameSideData{type, DataRefMakeShared(1, &byte), nullptr};
}

// A frame of two video planes with a holder and two side-data items.
std::shared_ptr<IMediaFrame> FrameMake(const IMediaUnit& unit, std::any holder, std::shared_ptr<INode> privateProps = {}) {
  // Static because the planes only point at these bytes and the frame outlives this call.
  static const uint8_t bytes[64] = {};
  IMediaObjectsFactory::FrameContent content = std::vector<NvPlaneV>{{bytes, 64, 32, 64}, {bytes + 32, 32, 16, 32}};
  NvTime time;
  time.ts = 400000;
  // The two A53_CC items stand on either side of the AFD one, so a filter by type has to step over
  // an item and keep the order.
  return ObjectsFactoryGet()
      ->FrameCreate(&unit, time, &content, std::move(holder),
                    {FrameSide(FrameSideDataType::A53_CC, 1), FrameSide(FrameSideDataType::AFD, 2),
                     FrameSide(FrameSideDataType::A53_CC, 3)},
                    std::move(privateProps))
      .Value();
}

std::vector<int> Bytes(const std::vector<NvFrameSideData>& items) {
  std::vector<int> bytes;
  for (const auto& item : items) bytes.push_back(item.data.Data()[0]);
  return bytes;
}

}  // namespace

TEST(MediaDataTest, KeysAndAccessors) {
  // A key is the FNV-1a hash of the type's full spelling, namespaces and const included, so
  // renaming or moving a type changes its key.
  EXPECT_EQ(nvbase::Fnv1a64("nvkit::IMediaObject::Uids"), DataKey<IMediaObject::Uids>());
  EXPECT_EQ(nvbase::Fnv1a64("std::shared_ptr<const nvkit::INode>"), DataKey<std::shared_ptr<const INode>>());
  EXPECT_NE(DataKey<std::shared_ptr<const INode>>(), DataKey<std::shared_ptr<INode>>());

  auto data = DataCreate();
  // Appending answers the index that the entry got, 0, 1 and 2; a set at an existing index
  // replaces that entry and leaves the count at 3.
  EXPECT_EQ(0, DataValueSet(data.get(), IData::kAppend, NvPlaneA{nullptr, 1}));
  EXPECT_EQ(1, DataValueSet(data.get(), IData::kAppend, NvPlaneA{nullptr, 2}, std::any(7)));
  EXPECT_EQ(2, DataValueSet(data.get(), IData::kAppend, NvPlaneA{nullptr, 3}, std::any(8)));
  EXPECT_EQ(0, DataValueSet(data.get(), 0, NvPlaneA{nullptr, 4}));  // replaced
  EXPECT_EQ(-1, DataValueSet<NvPlaneA>(nullptr, 0, {}));
  std::any holder;
  const auto planes = DataValuesGet<NvPlaneA>(data.get(), &holder);
  ASSERT_EQ(3u, planes.size());
  EXPECT_EQ(4, planes[0].size);
  EXPECT_EQ(7, std::any_cast<int>(holder));  // the first entry that has one
  EXPECT_TRUE(DataValuesGet<NvPlaneA>(nullptr).empty());
  EXPECT_EQ(nullptr, DataValueGet<NvPlaneA>(data.get(), 3));
  EXPECT_EQ(nullptr, DataValueGet<NvPlaneV>(data.get()));
  data->Set(DataKey<NvPlaneV>(), std::any(5), {});  // another type under the key: absent
  EXPECT_EQ(nullptr, DataValueGet<NvPlaneV>(data.get()));
  // The entry under this key holds an int, so the read counts as missing and the fallback with its
  // width of 9 comes back.
  EXPECT_EQ(9, DataValueGetOr<NvPlaneV>(data.get(), 0, NvPlaneV{nullptr, 9, 0, 0}).width);
}

// A store of another implementation, which the accessors read through Get's copies.
class ForwardingData final : public IData {
 public:
  // Calls are passed on to a store from DataCreate, but the wrapper is a different type, so the
  // accessors cannot reach its records directly and have to go through Get.
  UPtr Copy(const Keys& keys, KeysMode mode) const override { return inner_->Copy(keys, mode); }
  size_t WriteInto(IData& target, bool overwrite, const Keys& keys, KeysMode mode) const override {
    return inner_->WriteInto(target, overwrite, keys, mode);
  }
  size_t Set(uint64_t key, std::any value, std::any holder, size_t index) override {
    return inner_->Set(key, std::move(value), std::move(holder), index);
  }
  size_t Count(uint64_t key) const override { return inner_->Count(key); }
  Entry Get(uint64_t key, size_t index) const override { return inner_->Get(key, index); }
  Entry Take(uint64_t key, size_t index) override { return inner_->Take(key, index); }
  bool Erase(uint64_t key) override { return inner_->Erase(key); }
  size_t KeysCount() const override { return inner_->KeysCount(); }

 private:
  UPtr inner_ = DataCreate();
};

TEST(MediaDataTest, AccessorsReadEveryStoreAlike) {
  std::vector<IData::UPtr> stores;
  stores.push_back(DataCreate());
  stores.push_back(std::make_unique<ForwardingData>());
  for (const IData::UPtr& data : stores) {
    // DataImplGet tells the two apart: it finds the project's own store and answers null for the
    // wrapper, and the trace names the round in a failure.
    SCOPED_TRACE(DataImplGet(*data) ? "own store" : "other store");
    DataValueSet(data.get(), 0, NvTime{});
    DataValueSet(data.get(), IData::kAppend, NvPlaneV{nullptr, 1, 0, 0});
    DataValueSet(data.get(), IData::kAppend, NvPlaneV{nullptr, 2, 0, 0}, std::any(5));
    data->Set(DataKey<NvFormat>(), std::any(7), {});  // another type under the key
    std::any holder;
    const auto planes = DataValuesGet<NvPlaneV>(data.get(), &holder);
    ASSERT_EQ(2u, planes.size());
    EXPECT_EQ(2, planes[1].width);
    EXPECT_EQ(5, std::any_cast<int>(holder));
    // Both accessors have to lead to the one record in the store, even where Get hands out a copy
    // of the entry. The raw pointer owns nothing, so it is good only while something else keeps
    // the record.
    EXPECT_EQ(DataValueGet<NvTime>(data.get()).get(), DataRecordGet<NvTime>(data.get()));
    EXPECT_NE(nullptr, DataRecordGet<NvTime>(data.get()));
    EXPECT_EQ(2, DataRecordGet<NvPlaneV>(data.get(), 1)->width);
    EXPECT_EQ(nullptr, DataRecordGet<NvPlaneV>(data.get(), 2));
    EXPECT_EQ(nullptr, DataRecordGet<NvFormat>(data.get()));
    EXPECT_EQ(nullptr, DataValueGet<NvFormat>(data.get()));
    // A read that finds nothing leaves the caller's holder alone, so the 1 must still be there.
    std::any untouched(1);
    EXPECT_EQ(nullptr, DataValueGet<NvFormat>(data.get(), 0, &untouched));
    EXPECT_EQ(1, std::any_cast<int>(untouched));
  }
  EXPECT_EQ(nullptr, DataRecordGet<NvTime>(nullptr));
}

TEST(MediaObjectsTest, CloneSharesRecordsAndTakesANewUid) {
  const auto unit = UnitMake({Program(1), Program(2)});
  const auto clone = unit->Clone({});
  EXPECT_NE(unit->UidGet(), clone->UidGet());
  EXPECT_EQ(unit->ObjectTypeGet(), clone->ObjectTypeGet());
  EXPECT_EQ(unit->FlagsGet(), clone->FlagsGet());
  EXPECT_EQ(unit->CreationTimeGet(), clone->CreationTimeGet());
  EXPECT_EQ(unit->FormatGet(), clone->FormatGet());  // the same record
  EXPECT_EQ(2u, clone->ProgramsGet().size());
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<impl::NvMediaUnit>(clone));

  // A null programs argument keeps the source's list, as in the clone above, while a pointer to an
  // empty list replaces it with none.
  const std::vector<NvProgram> none;
  EXPECT_TRUE(unit->Clone({}, nullptr, {}, nullptr, &none)->ProgramsGet().empty());
  NvTime time;
  time.ts = 5;
  NvStreamInfo info;
  info.name = "second";
  const auto replaced = unit->Clone({}, &time, NvMediaFlags::kEndOfStream, &info, nullptr, 12345);
  EXPECT_EQ(5, replaced->TimeGet()->ts);
  EXPECT_EQ("second", replaced->StreamInfoGet()->name);
  EXPECT_EQ(NvMediaFlags::kEndOfStream, replaced->FlagsGet());
  EXPECT_EQ(12345, replaced->CreationTimeGet());
  EXPECT_EQ(nullptr, unit->TimeGet());  // the source is not changed
}

TEST(MediaObjectsTest, CloneReplacesOnlyStreamAndSourceUids) {
  const auto unit = UnitMake();
  // The group in the argument is ignored: 9 is given twice and 2 stays. An absent stream or source
  // keeps the unit's own, so stream 7 and source 8 turn 1, 2, 3 into 7, 2, 8.
  struct Case {
    IMediaObject::Uids given;
    uint64_t stm, grp, src;
  } cases[] = {
      {UidsOf({}, 9, {}), 1, 2, 3},
      {UidsOf(7, {}, 8), 7, 2, 8},
      {UidsOf(7, 9, {}), 7, 2, 3},
      {UidsOf({}, {}, 8), 1, 2, 8},
  };
  for (const auto& c : cases) {
    const auto clone = unit->Clone(c.given);
    const auto uids = clone->UidsGet();
    EXPECT_EQ(c.stm, uids.stm_uid);
    EXPECT_EQ(c.grp, uids.grp_uid);
    EXPECT_EQ(c.src, uids.src_uid);
    // Read from the store as well, because the record itself must be replaced and not only the
    // getter's answer.
    EXPECT_EQ(c.stm, DataValueGet<IMediaObject::Uids>(clone->DataGet())->stm_uid);
  }
}

TEST(MediaObjectsTest, PacketCloneReplacesSideData) {
  const auto unit = UnitMake();
  NvTime time;
  auto packet = ObjectsFactoryGet()
                    ->PacketCreate(unit.get(), time, 4, nullptr, {}, {PacketSide(SideDataType::PALETTE, 1)}, {})
                    .Value();
  const std::vector<NvSideData> two = {PacketSide(SideDataType::A53_CC, 5), PacketSide(SideDataType::AFD, 6)};
  // The two items take the place of the packet's single one rather than joining it, and the source
  // packet keeps its own.
  const auto clone = packet->Clone(&two, {});
  const auto items = clone->SideDataGet();
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(SideDataType::A53_CC, items[0].type);
  EXPECT_EQ(6, items[1].data.Data()[0]);
  EXPECT_EQ(1u, packet->SideDataGet().size());
  EXPECT_EQ(packet->PacketDataGet().data, clone->PacketDataGet().data);  // the payload is shared
  // The cast selects the unit's Clone, which is given no side-data list; the result must still be
  // a packet and bring the one item along.
  const auto asUnit = static_cast<const IMediaUnit&>(*packet).Clone({});
  EXPECT_EQ(1u, QueryConstPtr<IMediaPacket>(asUnit)->SideDataGet().size());
}

TEST(MediaObjectsTest, FrameUnitCloneStaysAFrame) {
  const auto unit = UnitMake();
  const auto frame = FrameMake(*unit, std::any(std::string("holder")));
  // Cloned through the unit interface, the copy must keep the frame's planes, side data and type
  // and still answer to the frame interface, or code that knows only units would lose them.
  const std::shared_ptr<IMediaUnit> clone = static_cast<const IMediaUnit&>(*frame).Clone({});
  const auto asFrame = QueryPtr<IMediaFrame>(clone);
  ASSERT_NE(nullptr, asFrame);
  EXPECT_EQ(2u, asFrame->VideoPlanesGet().size());
  EXPECT_EQ(3u, asFrame->SideDataGet().size());
  EXPECT_EQ(NvObjectType::FrameVideo, clone->ObjectTypeGet());
  EXPECT_NE(nullptr, QueryConstPtr<IMediaFrame>(static_cast<const IMediaUnit*>(clone.get())));
  EXPECT_EQ(nullptr, QueryPtr<IMediaPacket>(clone));
  EXPECT_NE(nullptr, QueryPtr<IMediaObject>(clone));
  // A plain unit does not turn into a frame by being asked; the unsupported interface comes back
  // as null.
  EXPECT_EQ(nullptr, QueryPtr<IMediaFrame>(unit));

  const std::vector<NvFrameSideData> one = {FrameSide(FrameSideDataType::PANSCAN, 9)};
  EXPECT_EQ(std::vector<int>{9}, Bytes(frame->Clone(&one, {})->SideDataGet()));
}

TEST(MediaObjectsTest, HoldersAndSideDataFilters) {
  const auto unit = UnitMake();
  const auto frame = FrameMake(*unit, std::any(std::string("decoder frame")));
  std::any holder;
  frame->VideoPlanesGet(&holder);
  EXPECT_EQ("decoder frame", std::any_cast<std::string>(holder));
  std::any taken(42);
  EXPECT_EQ(2u, frame->VideoPlanesGet(&taken).size());
  EXPECT_EQ(42, std::any_cast<int>(taken));  // a value already there stays
  std::any none;
  EXPECT_TRUE(frame->AudioPlanesGet(&none).empty());
  EXPECT_FALSE(none.has_value());

  EXPECT_EQ((std::vector<int>{1, 3}), Bytes(frame->SideDataGet(FrameSideDataType::A53_CC)));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Bytes(frame->SideDataGet()));
  EXPECT_TRUE(frame->SideDataGet(FrameSideDataType::ICC_PROFILE).empty());
  // Two calls give separate views over the same bytes, so items cannot be matched by the address
  // of their view, only by that of their bytes.
  const auto copies = frame->SideDataGet();
  EXPECT_EQ(copies[0].data.Data(), frame->SideDataGet()[0].data.Data());  // bytes shared, views copied
  EXPECT_NE(copies[0].data.ViewGet(), frame->SideDataGet()[0].data.ViewGet());

  NvTime time;
  auto packet = ObjectsFactoryGet()->PacketCreate(unit.get(), time, 0, nullptr, {}, {}, {}).Value();
  std::any untouched(std::string("mine"));
  // A packet without a payload has no owner to hand out, so the size is 0, the pointer null and
  // the caller's value unchanged.
  const auto payload = packet->PacketDataGet(&untouched);
  EXPECT_EQ(0u, payload.size);
  EXPECT_EQ(nullptr, payload.data);
  EXPECT_EQ("mine", std::any_cast<std::string>(untouched));

  // A payload read into an owner the caller already holds leaves that owner in place, even when
  // it is the last reference to what it keeps alive; an empty owner takes the packet's.
  const uint8_t bytes[4] = {1, 2, 3, 4};
  auto owned = ObjectsFactoryGet()->PacketCreate(unit.get(), time, 4, bytes, std::any(std::string("packet")), {}, {});
  const auto ownedPacket = owned.Value();
  std::any held(std::make_shared<int>(5));
  // held is now the sole owner of the int. If the call put the packet's owner in its place, the
  // int would be destroyed and watch would expire.
  const std::weak_ptr<int> watch = std::any_cast<std::shared_ptr<int>>(held);
  EXPECT_EQ(4u, ownedPacket->PacketDataGet(&held).size);
  EXPECT_FALSE(watch.expired());
  std::any empty;
  ownedPacket->PacketDataGet(&empty);
  EXPECT_EQ("packet", std::any_cast<std::string>(empty));
}

TEST(MediaObjectsTest, PropsAndPrivateProps) {
  EXPECT_EQ(nullptr, UnitMake()->PropsGet());
  auto props = NodeFactoryCreate(1);
  auto child = NodeFactoryCreate(1, "child");
  child->ValueSet("x", NvValue(5));
  NodeChildAttach(props, child, true);
  const auto unit = UnitMake({}, props);
  EXPECT_EQ(props, unit->PropsGet());
  EXPECT_EQ(5, unit->PropsGet(NvKeyPath::FromText("child"))->ValueGetConst("x").value.ToInt64(0));
  // No private node was given, so there is nothing to make the path under and the answer is null.
  EXPECT_EQ(nullptr, unit->PrivatePropsGet(NvKeyPath::FromText("a"), 1));  // no private props

  auto privateProps = NodeFactoryCreate(1);
  const auto frame = FrameMake(*unit, {}, privateProps);
  // privateProps starts out empty, so getting a node here shows that a missing path is made on
  // request.
  const auto made = frame->PrivatePropsGet(NvKeyPath::FromText("stats::decoder"), 1);
  ASSERT_NE(nullptr, made);
  made->ValueSet("late", NvValue(true));
  // The value was written after the node was handed out and a new read still sees it: the frame
  // gives the live node, not a snapshot.
  EXPECT_TRUE(frame->PrivatePropsGetConst(NvKeyPath::FromText("stats::decoder"))->ValueGetConst("late").value.ToBool(false));
  const auto clone = frame->Clone(nullptr, {});
  EXPECT_EQ(frame->PrivatePropsGetConst(), clone->PrivatePropsGetConst());  // clones share the node
  EXPECT_EQ(props, frame->PropsGet());  // shared props pass to frames
}

TEST(MediaObjectsTest, RecordsOutliveTheirOtherOwners) {
  const NvFormat* format = nullptr;
  std::shared_ptr<IMediaUnit> clone;
  {
    const auto unit = UnitMake();
    // This raw pointer owns nothing. unit is gone after the block, and the record stays at the
    // same address only because clone shares it.
    format = unit->FormatGet();
    clone = unit->Clone({});
  }
  EXPECT_EQ(format, clone->FormatGet());
  EXPECT_EQ(64, clone->FormatGet()->VideoConst()->width);
}

TEST(MediaObjectsTest, QueriesOfUnownedObjectsRaise) {
  // Built on the stack with no shared_ptr owner. A query for an interface it has needs such an
  // owner and raises, while a query for one it lacks gives an empty value without raising.
  impl::NvMediaUnit loose(impl::NvMediaObjectNoQuery::Make(DataCreate(), NvObjectType::Props, NvMediaFlags::kRegular));
  EXPECT_THROW(loose.Query(InterfaceId<IMediaUnit>), std::bad_weak_ptr);
  EXPECT_FALSE(loose.Query(InterfaceId<IMediaFrame>).has_value());
  // The inner object turns down even a query for IObject. 77 is its creation time, and its empty
  // store gives uids without values.
  auto inner = impl::NvMediaObjectNoQuery::Make(DataCreate(), NvObjectType::Props, NvMediaFlags::kRegular, 77);
  EXPECT_FALSE(inner->Query(InterfaceId<IObject>).has_value());
  EXPECT_FALSE(inner->QueryConst(InterfaceId<const IMediaObject>).has_value());
  EXPECT_EQ(77, inner->CreationTimeGet());
  EXPECT_FALSE(inner->UidsGet().stm_uid.has_value());
}

TEST(MediaObjectsTest, ThreadsCloneAndReadOneFrame) {
  const auto unit = UnitMake({Program(1)});
  const std::shared_ptr<const IMediaFrame> frame = FrameMake(*unit, std::any(std::make_shared<int>(1)));
  constexpr int kThreads = 8, kRounds = 500;
  // Holds the threads until all 8 have arrived, so that their rounds can overlap.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  // One slot per thread, written by that thread alone and read after the joins, so no lock is
  // needed.
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // Each clone carries its thread's number as stream uid, so a record mixed up between
        // threads shows in the checks that follow.
        const auto clone = frame->Clone(nullptr, UidsOf(static_cast<uint64_t>(t), {}, {}));
        std::any holder;
        if (clone->VideoPlanesGet(&holder).size() != 2 || !holder.has_value()) ++faults[t];
        if (clone->FormatGet() != frame->FormatGet() || clone->UidsGet().stm_uid != static_cast<uint64_t>(t)) ++faults[t];
        if (frame->SideDataGet(FrameSideDataType::AFD).size() != 1 || clone->ProgramsGet().size() != 1) ++faults[t];
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(kThreads, 0), faults);
}

}  // namespace nvkit::testing
