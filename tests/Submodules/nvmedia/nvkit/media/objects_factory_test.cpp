// The objects factory: object types and flags, failures that leave the arguments in place, payloads
// of its own or of the caller, derivation of frames, packets and units, and decoder frames wrapped
// without a copy.
#include <gtest/gtest.h>

#include <cstring>

#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaData.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace nvkit::testing {

namespace {

IMediaObjectsFactory& Factory() { return *ObjectsFactoryGet(); }

NvFormat VideoFormat(int32_t width = 64, int32_t height = 32) {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = width;
  video.height = height;
  return format;
}

// Each id is optional because "not given" differs from 0: when a unit is derived from another, an
// absent id can be filled from the source.
IMediaObject::Uids Uids(std::optional<uint64_t> stm, std::optional<uint64_t> grp, std::optional<uint64_t> src) {
  IMediaObject::Uids uids;
  uids.stm_uid = stm;
  uids.grp_uid = grp;
  uids.src_uid = src;
  return uids;
}

// All units made here share the ids 10, 20 and 30. The format is not validated at this point, so
// even an unusable one gives a unit; the failure tests rely on that to reach the later calls.
std::shared_ptr<IMediaUnit> Unit(const NvFormat& format, std::shared_ptr<const INode> props = {}) {
  return Factory().UnitCreate(Uids(10, 20, 30), format, std::nullopt, props, {}, nullptr).Value();
}

// A unit of the same stream without any format.
std::shared_ptr<IMediaUnit> UnitWithoutFormat() {
  // The last argument lists the keys to leave out of the copy. An empty format argument would not
  // do, since that means "keep the source's format".
  return Factory()
      .UnitCreateFrom(Unit(VideoFormat()).get(), {}, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
                      {DataKey<NvFormat>()})
      .Value();
}

NvTime TimeAt(int64_t ts) {
  NvTime time;
  time.ts = ts;
  return time;
}

}  // namespace

TEST(ObjectsFactoryTest, OneInstanceForEveryThread) {
  // The array outlives the threads, and each thread writes a slot of its own, so no lock is
  // needed. The slots are read only after every thread has been joined.
  IMediaObjectsFactory* seen[4] = {};
  std::vector<std::thread> threads;
  // slot is itself a reference to an array element, so capturing it by reference binds to that
  // element and stays valid after the loop step ends.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = ObjectsFactoryGet(); });
  for (auto& thread : threads) thread.join();
  for (auto* factory : seen) EXPECT_EQ(ObjectsFactoryGet(), factory);
}

TEST(ObjectsFactoryTest, ObjectTypesAndFlags) {
  const auto unit = Unit(VideoFormat());
  // The type combines the kind of object with the media parts present in its format. The flags
  // depend on how the object was made: a fresh unit is marked kStreamInfo, while the packet, frame
  // and chunk below are kRegular.
  EXPECT_EQ(NvObjectType::PropsVideo, unit->ObjectTypeGet());
  EXPECT_EQ(NvMediaFlags::kStreamInfo, unit->FlagsGet());
  EXPECT_EQ(10u, unit->UidsGet().stm_uid);
  NvFormat av = VideoFormat();
  av.audio.emplace();  // present though empty: a media type still
  EXPECT_EQ(NvObjectType::PropsAV, Unit(av)->ObjectTypeGet());

  auto packet = Factory().PacketCreate(unit.get(), TimeAt(0), 0, nullptr, {}, {}, {});
  ASSERT_TRUE(packet.HasValue());
  EXPECT_EQ(NvObjectType::PacketVideo, packet.Value()->ObjectTypeGet());
  EXPECT_EQ(NvMediaFlags::kRegular, packet.Value()->FlagsGet());
  auto frame = Factory().FrameCreate(unit.get(), TimeAt(0), nullptr, {}, {}, {});
  EXPECT_EQ(NvObjectType::FrameVideo, frame.Value()->ObjectTypeGet());
  auto chunk = Factory().ChunkCreate(0, nullptr, {}, std::nullopt, std::nullopt, nullptr);
  EXPECT_EQ(NvObjectType::Chunk, chunk.Value()->ObjectTypeGet());
  EXPECT_EQ(NvMediaFlags::kRegular, chunk.Value()->FlagsGet());
  // With no format there is no media kind to add, so the type is the bare Props, and the format
  // getter returns null. Callers that work on such units have to test for it.
  EXPECT_EQ(NvObjectType::Props, UnitWithoutFormat()->ObjectTypeGet());
  EXPECT_EQ(nullptr, UnitWithoutFormat()->FormatGet());
}

TEST(ObjectsFactoryTest, FailuresLeaveTheArgumentsInPlace) {
  NvFormat invalid;
  invalid.video.emplace().pixel_format = "yuv420p";  // no size: no valid part
  // The unit is created although its video part has no size. The format is judged only when a
  // packet or frame is made from it, so this unit and the one without a format reach different
  // branches below.
  const auto invalidUnit = Unit(invalid);
  const auto noFormat = UnitWithoutFormat();
  const std::error_code wrongFormat = make_error_code(NvError::WrongFormat);
  const std::error_code invalidArgument = std::make_error_code(std::errc::invalid_argument);

  // The arguments carry recognisable contents, so that a failed call which had already consumed
  // any of them would show.
  std::any holder(std::string("decoder packet"));
  std::vector<NvSideData> side = {NvSideData{SideDataType::PALETTE, DataRefMakeShared(4, nullptr)}};
  std::shared_ptr<INode> props = NodeFactoryCreate(1);
  static const uint8_t bytes[8] = {};
  // std::move only casts; whether anything is taken depends on the factory. It must finish its
  // checks before it moves anything, so that a caller can retry or release the same holder, side
  // data and properties after an error.
  auto packet = Factory().PacketCreate(invalidUnit.get(), TimeAt(0), 8, bytes, std::move(holder), std::move(side),
                                       std::move(props));
  EXPECT_EQ(wrongFormat, packet.Error());
  // The numeric value is part of the contract as well, for code that passes on the plain number
  // instead of the error_code.
  EXPECT_EQ(-999, packet.Error().value());
  EXPECT_EQ("decoder packet", std::any_cast<std::string>(holder));
  EXPECT_EQ(1u, side.size());
  EXPECT_NE(nullptr, props);
  EXPECT_EQ(invalidArgument, Factory().PacketCreate(nullptr, TimeAt(0), 0, nullptr, {}, {}, {}).Error());

  std::vector<NvFrameSideData> frameSide(2);
  // The holder and props that the failed packet call left behind are used again here, which works
  // only because that call did not consume them. FrameCreate reports a unit with no format as
  // invalid_argument.
  EXPECT_EQ(invalidArgument, Factory().FrameCreate(noFormat.get(), TimeAt(0), nullptr, std::move(holder),
                                                   std::move(frameSide), std::move(props)).Error());
  EXPECT_EQ(2u, frameSide.size());
  EXPECT_TRUE(holder.has_value());
  EXPECT_TRUE(Factory().FrameCreate(invalidUnit.get(), TimeAt(0), nullptr, {}, {}, {}).HasValue());  // no validity check
  // FrameCreateEx is stricter than FrameCreate: it reports WrongFormat both for an absent format
  // and for an invalid one, and keeps invalid_argument for a null source.
  EXPECT_EQ(wrongFormat, Factory().FrameCreateEx(noFormat.get(), TimeAt(0), {}, {}, {}, {}, {}, {}).Error());
  EXPECT_EQ(wrongFormat, Factory().FrameCreateEx(invalidUnit.get(), TimeAt(0), {}, {}, {}, {}, {}, {}).Error());
  EXPECT_EQ(invalidArgument, Factory().FrameCreateEx(nullptr, TimeAt(0), {}, {}, {}, {}, {}, {}).Error());
  auto derived = Factory().UnitCreateFrom(nullptr, {}, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, {});
  // The error is the plain EINVAL, 22, in the generic category and with no detail object, so
  // callers can compare it with std::errc values.
  EXPECT_EQ(22, derived.Error().value());
  EXPECT_EQ(&std::generic_category(), &derived.Error().category());
  EXPECT_EQ(nullptr, derived.Detail());
}

TEST(ObjectsFactoryTest, Payloads) {
  const auto unit = Unit(VideoFormat());
  // A size of 0 with null data is valid and gives an empty payload whose pointer is null; readers
  // have to go by the size.
  const auto empty = Factory().PacketCreate(unit.get(), TimeAt(0), 0, nullptr, {}, {}, {}).Value();
  EXPECT_EQ(0u, empty->PacketDataGet().size);
  EXPECT_EQ(nullptr, empty->PacketDataGet().data);

  // A size with null data asks for a buffer: the packet allocates 16 bytes and sets them to zero.
  const auto zeros = Factory().PacketCreate(unit.get(), TimeAt(0), 16, nullptr, {}, {}, {}).Value();
  std::any holder;
  // The optional argument receives whatever owns the bytes. For a payload of the packet's own that
  // is a shared NvByteVector, and the pointer returned points into it, so keeping the holder keeps
  // the bytes.
  const auto payload = zeros->PacketDataGet(&holder);
  ASSERT_EQ(16u, payload.size);
  EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(payload.data, payload.data + 16));
  const auto* vector = std::any_cast<std::shared_ptr<NvByteVector>>(&holder);
  ASSERT_NE(nullptr, vector);
  EXPECT_EQ((*vector)->data(), payload.data);

  // Null data with a holder: zeros of the packet's own rather than a view of address 0.
  const auto nullWithHolder =
      Factory().PacketCreate(unit.get(), TimeAt(0), 16, nullptr, std::any(std::string("owner")), {}, {}).Value();
  std::any nullHolder;
  const auto nullPayload = nullWithHolder->PacketDataGet(&nullHolder);
  ASSERT_NE(nullptr, nullPayload.data);
  EXPECT_EQ(0, nullPayload.data[15]);
  // The caller's "owner" string is not what comes back: since the packet made its own buffer, the
  // holder is that buffer's vector.
  EXPECT_NE(nullptr, std::any_cast<std::shared_ptr<NvByteVector>>(&nullHolder));

  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
  // Data without a holder is copied, because nothing tells the packet how long the caller's bytes
  // will live. The address differs and the contents are equal.
  const auto copied = Factory().PacketCreate(unit.get(), TimeAt(0), 16, bytes, {}, {}, {}).Value();
  EXPECT_NE(bytes, copied->PacketDataGet().data);
  EXPECT_EQ(0, std::memcmp(bytes, copied->PacketDataGet().data, 16));

  // Any non-empty holder, even a plain int, switches from copying to viewing the caller's memory.
  // The factory does not look at what the holder owns, so the caller must make sure it really
  // keeps the bytes; here the local array outlives the chunk.
  const auto viewed = Factory().ChunkCreate(16, bytes, std::any(1), std::nullopt, std::nullopt, nullptr).Value();
  EXPECT_EQ(bytes, viewed->ChunkDataGet().data);
  EXPECT_EQ(16u, viewed->ChunkDataGet().size);
  const auto own = Factory().ChunkCreate(16, bytes, {}, Uids(5, {}, {}), 777, nullptr).Value();
  EXPECT_NE(bytes, own->ChunkDataGet().data);
  EXPECT_EQ(777, own->CreationTimeGet());
  EXPECT_EQ(5u, own->UidsGet().stm_uid);
  // A chunk over a base store takes every entry but the payload.
  const auto over = Factory().ChunkCreate(2, bytes, {}, std::nullopt, std::nullopt, copied->DataGet()).Value();
  // The base packet had 16 bytes and the chunk reports 2, so the new payload replaces the old one.
  // The packet's time and format are still found in the chunk's store.
  EXPECT_EQ(2u, over->ChunkDataGet().size);
  EXPECT_NE(nullptr, DataValueGet<NvTime>(over->DataGet()));
  EXPECT_NE(nullptr, DataValueGet<NvFormat>(over->DataGet()));
}

TEST(ObjectsFactoryTest, FramesDerivedFromFramesKeepTheStreamOnly) {
  // The node is kept in a variable so that the last frame's properties can be compared with it by
  // address.
  auto props = NodeFactoryCreate(1);
  const auto unit = Unit(VideoFormat(), props);
  NvSubtitle subtitle;
  subtitle.text = "hello";
  IMediaObjectsFactory::FrameContent content = subtitle;
  std::vector<NvFrameSideData> side(1);
  // This frame gets everything a frame may carry: content, side data and private properties.
  // Frames derived from it then show which of these pass on.
  const auto first = Factory()
                         .FrameCreate(unit.get(), TimeAt(1), &content, {}, std::move(side), NodeFactoryCreate(1))
                         .Value();
  EXPECT_EQ("hello", first->SubtitleGet()->text);
  EXPECT_EQ(1u, first->SideDataGet().size());

  static const uint8_t bytes[4] = {};
  IMediaObjectsFactory::FrameContent audio = std::vector<NvPlaneA>{{bytes, 4}};
  const auto second = Factory().FrameCreate(first.get(), TimeAt(2), &audio, std::any(3), {}, {}).Value();
  EXPECT_EQ("hello", second->SubtitleGet()->text);  // the subtitle passes on
  // The addresses are equal, so the format is shared along the chain and not copied. The unit's
  // properties are also the same node, two steps away from the unit.
  EXPECT_EQ(first->FormatGet(), second->FormatGet());
  EXPECT_EQ(props, second->PropsGet());
  EXPECT_EQ(2, second->TimeGet()->ts);
  // Side data and private properties belong to a single picture or block, so they do not pass on;
  // a caller that wants them on the derived frame has to hand them over again.
  EXPECT_TRUE(second->SideDataGet().empty());
  EXPECT_EQ(nullptr, second->PrivatePropsGetConst());
  EXPECT_EQ(1u, second->AudioPlanesGet().size());
  // Planes do not pass on either: without content of its own the third frame has none, although
  // its source had one.
  const auto third = Factory().FrameCreate(second.get(), TimeAt(3), nullptr, {}, {}, {}).Value();
  EXPECT_TRUE(third->AudioPlanesGet().empty());
}

TEST(ObjectsFactoryTest, FrameCreateExHolderPlacement) {
  const auto unit = Unit(VideoFormat());
  static const uint8_t bytes[8] = {};
  // A video plane lists data, width, height and line size; an audio plane lists data and byte
  // size. Only the counts and holders are looked at here, so it does not matter that the planes
  // overlap in one small array.
  const std::vector<NvPlaneV> video = {{bytes, 4, 2, 4}, {bytes + 4, 2, 1, 2}};
  const std::vector<NvPlaneA> audio = {{bytes, 8}};
  NvSubtitle subtitle;
  subtitle.ass = "Dialogue";
  const auto frame =
      Factory().FrameCreateEx(unit.get(), TimeAt(0), audio, video, std::any(std::string("owner")), subtitle, {}, {}).Value();
  std::any videoHolder, audioHolder;
  EXPECT_EQ(2u, frame->VideoPlanesGet(&videoHolder).size());
  EXPECT_EQ(1u, frame->AudioPlanesGet(&audioHolder).size());
  // A frame with both kinds of plane stores the single holder with the video planes. Code that
  // keeps only the audio planes gets an empty holder and so does not keep the memory alive through
  // it.
  EXPECT_EQ("owner", std::any_cast<std::string>(videoHolder));
  EXPECT_FALSE(audioHolder.has_value());
  EXPECT_EQ("Dialogue", frame->SubtitleGet()->ass);

  // With no video planes the holder moves to the audio planes, so one of the two kinds carries it
  // whenever there are planes to hold.
  const auto audioOnly = Factory().FrameCreateEx(unit.get(), TimeAt(0), audio, {}, std::any(9), std::nullopt, {}, {}).Value();
  std::any holder;
  audioOnly->AudioPlanesGet(&holder);
  EXPECT_EQ(9, std::any_cast<int>(holder));
  // An empty optional leaves the frame without a subtitle entry, and the getter returns null
  // instead of an empty subtitle.
  EXPECT_EQ(nullptr, audioOnly->SubtitleGet());
}

TEST(ObjectsFactoryTest, ManyPlanesKeepTheirOrderAndRecordsOutliveTheirFrame) {
  // Eight planar channels: more planes than come with the frame's own records.
  const auto unit = Unit(VideoFormat());
  static const uint8_t bytes[8] = {};
  std::vector<NvPlaneA> channels;
  // Each plane has its own address and its own size, from 1 to 8, so a swapped, lost or repeated
  // plane shows in the loop below.
  for (int32_t i = 0; i < 8; ++i) channels.push_back({bytes + i, i + 1});
  IMediaObjectsFactory::FrameContent content = channels;
  auto frame = Factory().FrameCreate(unit.get(), TimeAt(5), &content, std::any(std::string("owner")), {}, {}).Value();
  std::any holder;
  const auto planes = frame->AudioPlanesGet(&holder);
  ASSERT_EQ(channels.size(), planes.size());
  for (size_t i = 0; i < planes.size(); ++i) {
    EXPECT_EQ(channels[i].data, planes[i].data) << i;
    EXPECT_EQ(channels[i].size, planes[i].size) << i;
  }
  EXPECT_EQ("owner", std::any_cast<std::string>(holder));
  for (size_t i = 1; i < planes.size(); ++i) {  // the holder is on the first plane only
    std::any none;
    // This reads the store entry by index instead of through the frame's getter, which reports a
    // single holder for the whole group.
    DataValueGet<NvPlaneA>(frame->DataGet(), i, &none);
    EXPECT_FALSE(none.has_value()) << i;
  }

  // A clone with its own time keeps the planes and the old time of the first frame's records after
  // that frame has gone.
  const NvTime later = TimeAt(9);
  const auto clone = frame->Clone(nullptr, {}, &later);
  // The address of the time record is taken while the first frame still exists. Comparing it after
  // the reset is meaningful only because the plain clone shares that record and keeps it alive.
  const NvTime* firstTime = frame->TimeGet();
  const auto kept = frame->Clone(nullptr, {});
  frame.reset();
  // Passing a time replaces it in that clone only: it reads 9, while the other clone still reads 5
  // from the shared record. Both have lost their source frame by now.
  EXPECT_EQ(9, clone->TimeGet()->ts);
  EXPECT_EQ(firstTime, kept->TimeGet());
  EXPECT_EQ(5, kept->TimeGet()->ts);
  EXPECT_EQ(8, clone->AudioPlanesGet()[7].size);

  // Packets: payload and time alike.
  const uint8_t payload[4] = {1, 2, 3, 4};
  auto packet = Factory().PacketCreate(unit.get(), TimeAt(6), 4, payload, std::any(1), {}, {}).Value();
  const auto packetClone = packet->Clone(nullptr, {});
  packet.reset();
  // The packet had a holder, so its payload is a view of the local array. The clone gives the same
  // address, which means that cloning copies neither the bytes nor the time.
  EXPECT_EQ(payload, packetClone->PacketDataGet(nullptr).data);
  EXPECT_EQ(6, packetClone->TimeGet()->ts);
}

TEST(ObjectsFactoryTest, UnitsFromUnits) {
  std::vector<NvProgram> programs(2);
  // One item gets a node and the other a number: the node shows whether the item was moved from,
  // and the number shows whether the order was kept.
  programs[0].meta = NodeFactoryCreate(1);
  programs[1].program_num = 7;
  // The time is taken before the unit is made, because the unit stamps itself with the current
  // time when it is given none.
  const int64_t before = SystemTimeNow();
  const auto source = Factory().UnitCreate(Uids(1, 2, 3), VideoFormat(), NvStreamInfo{}, {}, std::move(programs), nullptr).Value();
  EXPECT_GE(source->CreationTimeGet(), before);
  // The vector still has two elements, because the items were moved out one by one and not the
  // vector as a whole. The emptied meta pointer is the visible trace; a caller must not reuse the
  // items.
  EXPECT_EQ(2u, programs.size());  // the items were moved
  EXPECT_EQ(nullptr, programs[0].meta);
  EXPECT_EQ(7u, source->ProgramsGet()[1].program_num);

  const auto same = Factory().UnitCreateFrom(source.get(), Uids({}, 99, {}), std::nullopt, std::nullopt, std::nullopt,
                                             nullptr, nullptr, {}).Value();
  // The ids passed in have a group, 99, but no stream id, and the source's ids 1 and 2 remain.
  // Giving a group alone therefore does not move a unit to another group.
  EXPECT_EQ(1u, same->UidsGet().stm_uid);
  EXPECT_EQ(2u, same->UidsGet().grp_uid);
  // A derived unit keeps the creation time of its source but not its flags: kStreamInfo becomes
  // kRegular.
  EXPECT_EQ(source->CreationTimeGet(), same->CreationTimeGet());
  EXPECT_EQ(NvMediaFlags::kRegular, same->FlagsGet());
  EXPECT_EQ(source->FormatGet(), same->FormatGet());
  EXPECT_EQ(2u, same->ProgramsGet().size());

  NvFormat audio;
  audio.audio.emplace().sample_format = "s16";
  // The extra store brings further entries for the new unit. It holds a stream info whose name
  // differs from the source's empty one, so the result shows which of the two wins.
  auto extra = DataCreate();
  NvStreamInfo named;
  named.name = "from extra";
  DataValueSet(extra.get(), 0, named);
  const std::vector<NvProgram> one(1);
  const auto changed = Factory().UnitCreateFrom(source.get(), Uids(5, {}, 6), audio, std::nullopt,
                                                std::shared_ptr<const INode>(), &one, extra.get(), {}).Value();
  // The given format replaces the source's video format as a whole and is not merged with it, so
  // the type becomes PropsAudio and not PropsAV.
  EXPECT_EQ(NvObjectType::PropsAudio, changed->ObjectTypeGet());
  EXPECT_EQ("from extra", changed->StreamInfoGet()->name);
  // With a stream id present the given ids apply: 5 and 6 replace 1 and 3, while the absent group
  // is filled with the source's 2.
  EXPECT_EQ(5u, changed->UidsGet().stm_uid);
  EXPECT_EQ(2u, changed->UidsGet().grp_uid);
  EXPECT_EQ(6u, changed->UidsGet().src_uid);
  EXPECT_EQ(1u, changed->ProgramsGet().size());
  // An optional holding a null pointer is not the same as an empty optional: the null is stored as
  // an entry, whereas nullopt would mean that no properties were given.
  EXPECT_EQ(1u, changed->DataGet()->Count(DataKey<std::shared_ptr<const INode>>()));  // an empty props pointer too

  // Per-unit items of a frame source do not pass to a unit; a base's descriptions do not pass to UnitCreate.
  const auto frame = Factory().FrameCreate(source.get(), TimeAt(4), nullptr, {}, {}, {}).Value();
  // The source is a frame this time. Its time belongs to that one frame, so the unit made from it
  // has none.
  const auto fromFrame = Factory().UnitCreateFrom(frame.get(), {}, std::nullopt, std::nullopt, std::nullopt, nullptr,
                                                  nullptr, {}).Value();
  EXPECT_EQ(nullptr, fromFrame->TimeGet());
  auto base = DataCreate();
  DataValueSet(base.get(), 0, NvTime{});
  DataValueSet(base.get(), 0, named);
  // This key matches none of the factory's own kinds. It shows that UnitCreate filters the known
  // descriptions out of the base and lets unrelated entries through.
  base->Set(12345, std::any(1), {});
  const auto fresh = Factory().UnitCreate(Uids(1, {}, {}), VideoFormat(), std::nullopt, {}, {}, base.get()).Value();
  // Both were in the base, yet they are absent from the unit, because UnitCreate takes
  // descriptions only from its own arguments.
  EXPECT_EQ(nullptr, fresh->TimeGet());
  EXPECT_EQ(nullptr, fresh->StreamInfoGet());
  EXPECT_EQ(1u, fresh->DataGet()->Count(12345));  // entries of other kinds pass
}

// A decoder's 1080p picture wrapped with its reference as the holder: no copy, and the planes
// stay valid after the caller lets its frame go.
TEST(ObjectsFactoryTest, DecodedFramesAreWrappedWithoutACopy) {
  // FFmpeg needs the format, width and height set before av_frame_get_buffer, which works out the
  // plane sizes from them. The alignment argument 0 lets it choose the line sizes, so they may
  // exceed the width.
  AVFrame* decoded = av_frame_alloc();
  decoded->format = AV_PIX_FMT_YUV420P;
  decoded->width = 1920;
  decoded->height = 1080;
  ASSERT_EQ(0, av_frame_get_buffer(decoded, 0));
  // Whole lines are filled, padding included. The third plane has half the height, 540 lines, and
  // gets another value so that a mix-up of planes would show.
  std::memset(decoded->data[0], 0x5a, static_cast<size_t>(decoded->linesize[0]) * decoded->height);
  std::memset(decoded->data[2], 0xc3, static_cast<size_t>(decoded->linesize[2]) * decoded->height / 2);
  std::vector<NvPlaneV> planes;
  for (int i = 0; i < 3; ++i) {
    // In yuv420p both chroma planes are halved in each direction: 1920x1080 luma goes with 960x540
    // chroma.
    const int shift = i == 0 ? 0 : 1;
    planes.push_back({decoded->data[i], decoded->width >> shift, decoded->height >> shift, decoded->linesize[i]});
  }
  const uint8_t* luma = decoded->data[0];
  // av_frame_clone adds a reference to the same buffers and copies no pixels. The deleter gives
  // that reference back when the last copy of the holder goes. The planes were taken from the
  // original frame, and their addresses stay valid as long as this reference does.
  std::any holder(std::shared_ptr<AVFrame>(av_frame_clone(decoded), [](AVFrame* f) { av_frame_free(&f); }));
  NvFormat format = VideoFormat(1920, 1080);
  const auto unit = Unit(format);
  IMediaObjectsFactory::FrameContent content = std::move(planes);
  auto frame = Factory().FrameCreate(unit.get(), TimeAt(0), &content, std::move(holder), {}, {}).Value();
  // The caller gives up its own reference before the planes are read, so from here on only the
  // holder keeps the pixels alive.
  av_frame_free(&decoded);

  std::any kept;
  const auto got = frame->VideoPlanesGet(&kept);
  ASSERT_EQ(3u, got.size());
  // The same address as in the decoder's frame proves that the pixels were not copied.
  EXPECT_EQ(luma, got[0].data);
  const auto* reference = std::any_cast<std::shared_ptr<AVFrame>>(&kept);
  ASSERT_NE(nullptr, reference);
  // A count of 1 also shows that the holder given back is a copy of the shared_ptr, which shares
  // the one AVFrame and does not add a buffer reference.
  EXPECT_EQ(1, av_buffer_get_ref_count((*reference)->buf[0]));  // the frame's reference alone
  // FFmpeg may place every plane in one buffer: each plane lies in one of the frame's buffers.
  for (int i = 0; i < 3; ++i) {
    bool inside = false;
    // The buf array has a fixed length and unused slots are null, so each pointer is tested before
    // its range is compared.
    for (const AVBufferRef* buffer : (*reference)->buf)
      inside = inside || (buffer && got[i].data >= buffer->data && got[i].data < buffer->data + buffer->size);
    EXPECT_TRUE(inside) << i;
  }
  EXPECT_EQ(0x5a, got[0].data[1919 + static_cast<size_t>(got[0].linesize) * 1079]);
  EXPECT_EQ(0xc3, got[2].data[959 + static_cast<size_t>(got[2].linesize) * 539]);
  // The clone is made first, then the frame and the extracted holder are dropped. If the clone did
  // not share the holder, the buffers would be freed before the final read.
  const auto clone = frame->Clone(nullptr, {});
  frame.reset();
  kept.reset();
  EXPECT_EQ(0x5a, clone->VideoPlanesGet()[0].data[0]);  // the clone's store holds the reference
}

}  // namespace nvkit::testing
