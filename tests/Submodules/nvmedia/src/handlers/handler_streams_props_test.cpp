// The handler's stream store: lookups, additions and their refusals, updates, format changes,
// removal order and the change callback.
#include <gtest/gtest.h>

#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaData.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "src/handlers/base/HandlerStreamsProps.h"

namespace nvkit::testing {
namespace {

using UnitPtr = std::shared_ptr<const IMediaUnit>;

// Two calls with the same width give separate objects with equal content, and the format-change
// and find tests rely on that to tell comparison by content from comparison by address. The height
// follows at 16:9, so 640 gives 360 and 1920 gives 1080.
NvFormat Video(int32_t width) {
  NvFormat format;
  format.video = NvVideoFormat{};
  format.video->pixel_format = "yuv420p";
  format.video->width = width;
  format.video->height = width * 9 / 16;
  return format;
}

NvFormat Audio(int32_t rate) {
  NvFormat format;
  format.audio = NvAudioFormat{};
  format.audio->sample_format = "fltp";
  format.audio->channels = 2;
  format.audio->sample_rate = rate;
  return format;
}

// The uid is optional so that the refusal cases can build a unit without a stream uid. The
// creation result is unwrapped without a check, so callers must pass a format the factory accepts.
UnitPtr Unit(std::optional<uint64_t> uid, const NvFormat& format) {
  IMediaObject::Uids uids;
  uids.stm_uid = uid;
  return ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, nullptr, {}, nullptr).Value();
}

// A unit without a format (a chunk answers no IMediaUnit; this one does, but carries no format).
UnitPtr UnitWithoutFormat(uint64_t uid) {
  // The unit is first made with a format and then cloned with the format's key in the list of data
  // to leave out. The source unit is needed only for the duration of the call.
  const UnitPtr unit = Unit(uid, Video(640));
  return ObjectsFactoryGet()->UnitCreateFrom(unit.get(), {}, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
                                             {DataKey<NvFormat>()}).Value();
}

std::error_code Code(NvError error) { return make_error_code(error); }

// Results have a third state besides value and error: no value, with the code Ok. The store
// answers so when a request changes nothing, and a plain truth check would not tell that apart
// from a real failure.
template <class T>
bool IsOkWithoutValue(const nvbase::NvResult<T>& result) {
  return !result.HasValue() && result.Error() == Code(NvError::Ok);
}

std::vector<uint64_t> Uids(const IHandlerStreamsProps& store) {
  std::vector<uint64_t> uids;
  // An empty request list asks for the stored units, in store order. Dereferencing the stream uid
  // depends on the store refusing units that have none.
  for (const auto& unit : store.StreamsGet({})) uids.push_back(*unit->UidsGet().stm_uid);
  return uids;
}

class StreamStore : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts with an empty
  // store. No change callback is given here; the callback test makes its own store.
  std::unique_ptr<IHandlerStreamsProps> store_ = CreateHandlerStreamsProps();
};

TEST_F(StreamStore, EmptyStoreAnswers) {
  EXPECT_EQ(store_->StreamsCount(), 0u);
  EXPECT_TRUE(store_->StreamsIsEmpty());
  const UnitPtr given = Unit(1, Video(640));
  // With nothing stored, the units passed in come back unchanged. They are not added by this, as
  // the lookup of uid 1 below still finds nothing.
  EXPECT_EQ(store_->StreamsGet({given}), StreamUnits{given});
  // Lookups report a miss as an entry with a null stream, while removal and the mutable calls
  // report NotFound. Callers of the lookups therefore have to test the stream pointer.
  EXPECT_FALSE(store_->StreamPropsGet(1).stream);
  EXPECT_FALSE(store_->StreamPropsFind(nullptr, 0).stream);
  EXPECT_EQ(store_->StreamRemove(1).Error(), Code(NvError::NotFound));
  EXPECT_EQ(store_->StreamIsMutable(1).Error(), Code(NvError::NotFound));
  EXPECT_EQ(store_->StreamMutableGet(1).Error(), Code(NvError::NotFound));
  EXPECT_TRUE(store_->StreamsPropsGet().empty());
}

TEST_F(StreamStore, AdditionsAndTheirRefusals) {
  auto added = store_->StreamAdd(Unit(7, Video(640)), std::string("seven"));
  ASSERT_TRUE(added);
  // The value is not the uid, which is 7 here; with one stream stored it agrees with the count.
  EXPECT_EQ(added.Value(), 1u);
  struct Case {
    const char* what;
    UnitPtr unit;
    NvError error;
  };
  // The last case reuses uid 7 with an audio format, which shows that the uid alone decides what a
  // duplicate is, whatever the media type.
  const Case cases[] = {
      {"null unit", nullptr, NvError::InvalidArgument},
      {"no stream uid", Unit(std::nullopt, Video(640)), NvError::MissedStreamUid},
      {"no format", UnitWithoutFormat(8), NvError::MissedFormat},
      {"same stream uid", Unit(7, Audio(48000)), NvError::AlreadyExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(store_->StreamAdd(c.unit, {}).Error(), Code(c.error));
  }
  // None of the four refused additions may leave a trace: the count stays at one and uid 7 keeps
  // the data it was added with.
  EXPECT_EQ(store_->StreamsCount(), 1u);
  EXPECT_EQ(std::any_cast<std::string>(store_->StreamPropsGet(7).data), "seven");
}

TEST_F(StreamStore, UpdateKeepsPlaceAndData) {
  const UnitPtr first = Unit(1, Video(640));
  const UnitPtr second = Unit(2, Video(1280));
  ASSERT_TRUE(store_->StreamAdd(first, 10));
  ASSERT_TRUE(store_->StreamAdd(second, 20));

  // Updating with the very unit that is already stored changes nothing, hence Ok without a value.
  EXPECT_TRUE(IsOkWithoutValue(store_->StreamUpdate(first)));
  const UnitPtr replacement = Unit(1, Audio(44100));
  auto replaced = store_->StreamUpdate(replacement);
  ASSERT_TRUE(replaced);
  // A successful update hands back the unit it displaced. The entry stays at index 0 and keeps its
  // data 10, although the stream turned from video into audio.
  EXPECT_EQ(replaced.Value(), first);
  const auto entries = store_->StreamsPropsGet();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].stream, replacement);
  EXPECT_EQ(std::any_cast<int>(entries[0].data), 10);

  // This unit does have a format, but one with neither a video nor an audio part, and the update
  // treats that as a missing format.
  NvFormat empty;
  const UnitPtr noMedia = Unit(2, empty);
  EXPECT_EQ(store_->StreamUpdate(noMedia).Error(), Code(NvError::MissedFormat));
  // An update does not add an unknown uid. A null unit gives InvalidCast here, whereas StreamAdd
  // answers InvalidArgument for it.
  EXPECT_EQ(store_->StreamUpdate(Unit(3, Video(640))).Error(), Code(NvError::NotFound));
  EXPECT_EQ(store_->StreamUpdate(nullptr).Error(), Code(NvError::InvalidCast));
  EXPECT_EQ(store_->StreamPropsGet(2).stream, second);
}

TEST_F(StreamStore, FormatChange) {
  const UnitPtr unit = Unit(5, Video(640));
  ASSERT_TRUE(store_->StreamAdd(unit, {}));
  NvFormat empty;
  // A format without a media part is refused before the uid is looked at.
  EXPECT_EQ(store_->StreamFormatChange(99, empty).Error(), Code(NvError::WrongFormat));
  EXPECT_EQ(store_->StreamFormatChange(99, Video(640)).Error(), Code(NvError::NotFound));
  // The format passed is a new object equal to the stored one, so the comparison is by content and
  // the stored unit stays in place.
  EXPECT_TRUE(IsOkWithoutValue(store_->StreamFormatChange(5, Video(640))));
  EXPECT_EQ(store_->StreamPropsGet(5).stream, unit);  // nothing made

  auto changed = store_->StreamFormatChange(5, Video(1920));
  ASSERT_TRUE(changed);
  // A real change makes a new unit under the same stream uid and stores it in place of the old
  // one, so a pointer taken earlier no longer matches the store.
  EXPECT_NE(changed.Value(), unit);
  EXPECT_EQ(changed.Value()->FormatGet()->video->width, 1920);
  EXPECT_EQ(*changed.Value()->UidsGet().stm_uid, 5u);
  EXPECT_EQ(store_->StreamPropsGet(5).stream, changed.Value());
}

TEST_F(StreamStore, RemovalKeepsOrderAndFindCountsMatches) {
  // The uid doubles as the attached data. The loop variable has to be uint64_t, because any_cast
  // further down throws unless the stored type matches exactly.
  for (uint64_t uid : {1, 2, 3}) ASSERT_TRUE(store_->StreamAdd(Unit(uid, uid == 2 ? Audio(48000) : Video(640)), uid));
  // The index counts from zero over the matching streams. Without a format all three match, so
  // index 2 is uid 3; with the 640 video format only uids 1 and 3 match, so index 1 is uid 3 as
  // well.
  EXPECT_EQ(*store_->StreamPropsFind(nullptr, 2).stream->UidsGet().stm_uid, 3u);
  const NvFormat video = Video(640);
  EXPECT_EQ(*store_->StreamPropsFind(&video, 1).stream->UidsGet().stm_uid, 3u);
  // A width of 320 matches none of the 640 streams, so the search compares more than the media
  // type.
  const NvFormat other = Video(320);
  EXPECT_FALSE(store_->StreamPropsFind(&other, 0).stream);

  auto removed = store_->StreamRemove(2);
  ASSERT_TRUE(removed);
  // Removal returns the whole entry, attached data included, and the remaining streams close up
  // without changing their order.
  EXPECT_EQ(std::any_cast<uint64_t>(removed.Value().data), 2u);
  EXPECT_EQ(Uids(*store_), (std::vector<uint64_t>{1, 3}));
  store_->StreamsClear();
  EXPECT_TRUE(store_->StreamsIsEmpty());
}

TEST_F(StreamStore, CreateIndexesByCountAndRefusesMissingUid) {
  ASSERT_TRUE(store_->StreamAdd(Unit(1, Video(640)), {}));
  IMediaObject::Uids uids;
  uids.stm_uid = 9;
  auto made = store_->StreamCreate(Audio(48000), uids, std::string("nine"));
  ASSERT_TRUE(made);
  // The index is the number of streams stored before the creation, one in this case, and has
  // nothing to do with uid 9.
  EXPECT_EQ(made.Value()->StreamInfoGet()->idx, 1u);
  EXPECT_EQ(store_->StreamPropsGet(9).stream, made.Value());
  EXPECT_EQ(store_->StreamCreate(Audio(48000), uids, {}).Error(), Code(NvError::AlreadyExists));
  EXPECT_EQ(store_->StreamCreate(Audio(48000), {}, {}).Error(), Code(NvError::MissedStreamUid));
  EXPECT_EQ(store_->StreamsCount(), 2u);
}

TEST_F(StreamStore, MutableGet) {
  // An end-of-stream unit serves as the example of a stored unit that may be changed in place; a
  // unit straight from the factory is the opposite case.
  const UnitPtr inPlace = UnitAsEndOfStream(Unit(1, Video(640)));
  const UnitPtr fixed = Unit(2, Video(640));
  ASSERT_TRUE(store_->StreamAdd(inPlace, {}));
  ASSERT_TRUE(store_->StreamAdd(fixed, {}));
  auto same = store_->StreamMutableGet(1);
  ASSERT_TRUE(same);
  // The flag in the pair is true when the stored unit itself is returned, and false when a copy
  // had to be made.
  EXPECT_EQ(same.Value(), std::pair(inPlace, true));
  EXPECT_EQ(store_->StreamPropsGet(1).stream, inPlace);

  EXPECT_FALSE(store_->StreamIsMutable(2).Value());
  auto copy = store_->StreamMutableGet(2);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.Value().first, fixed);
  EXPECT_FALSE(copy.Value().second);
  // The copy also replaces the fixed unit in the store, so changes made through it are seen by
  // later lookups, and the stream counts as mutable from then on.
  EXPECT_EQ(store_->StreamPropsGet(2).stream, copy.Value().first);
  EXPECT_TRUE(store_->StreamIsMutable(2).Value());
}

TEST(StreamStoreCallback, RefusalTakesAdditionBackAndKeepsUpdate) {
  std::vector<std::pair<UnitPtr, UnitPtr>> calls;
  bool refuse = false;
  // The callback holds references to the two locals above, so they are declared before the store
  // and outlive it. A default error code means the change is accepted.
  auto store = CreateHandlerStreamsProps([&](const UnitPtr& unit, const UnitPtr& previous) {
    calls.emplace_back(unit, previous);
    return refuse ? make_error_code(NvError::NotSupportChanges) : std::error_code();
  });
  const UnitPtr first = Unit(1, Video(640));
  ASSERT_TRUE(store->StreamAdd(first, {}));
  refuse = true;
  EXPECT_EQ(store->StreamAdd(Unit(2, Video(640)), {}).Error(), make_error_code(NvError::NotSupportChanges));
  // The callback was asked about uid 2 and refused, so the store is back to the one stream it had.
  EXPECT_EQ(store->StreamsCount(), 1u);
  const UnitPtr next = Unit(1, Video(1280));
  EXPECT_EQ(store->StreamUpdate(next).Error(), make_error_code(NvError::NotSupportChanges));
  // After a refused update the store still answers with the former unit; the replacement is not
  // kept.
  EXPECT_EQ(store->StreamPropsGet(1).stream, first);
  ASSERT_EQ(calls.size(), 3u);
  // An addition reports a null previous unit. An update passes the new unit first and the stored
  // one second, and refused changes are recorded too, which makes three calls.
  EXPECT_EQ(calls[0], std::pair(first, UnitPtr()));
  EXPECT_EQ(calls[2], std::pair(next, first));
}

}  // namespace
}  // namespace nvkit::testing
