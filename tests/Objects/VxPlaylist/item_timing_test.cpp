// The play time of a playlist item: in and out points on whole frames of the container's output,
// lengths without an out point or with one counted from the end, the play position, and items
// whose inner object has no file interface.
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/timecode.h>
}

#include "CoVxItem.h"
#include "ItemFakes.h"
#include "support/Support.h"

namespace {

using item_test::FakeContainer;
using item_test::FakeInner;
using item_test::ItemOn;

// Checks the times an item keeps in units of 100 ns. Attaching an item to its inner object and
// container reads the in point, out point and duration, fits them to the container's frame rate
// and stores the result; TimesGet hands out what is stored, and UpdatePlayTime works it out again
// and returns the play time. The later tests use those times to place the item on the playlist, to
// position it through its owner and to write a position as timecode. The fakes' fields are plain
// seconds, so the checks convert by 1e7.
class ItemTimingTest : public corvane::test::PrivateEnvTest {};

// In points go down to a whole frame and out points go up, so no frame that is partly asked for
// gets lost. At 25 frames a second 1.03 s is frame 25.75, which becomes 25 or 1.00 s, and 9.99 s
// is frame 249.75, which becomes 250 or 10.00 s. A range that runs to the end keeps the raw
// duration, 59.99 - 5 = 54.99 s, unless the exact duration is asked for: frame 1499.75 then goes
// up to 1500, or 60.00 s.
TEST_F(ItemTimingTest, PointsAndLengthsFromTheInnerFile) {
  struct Case {
    const char* what;
    double rate, in, out, duration;
    bool exact;
    // Seconds; without an out point the range ends at in + length, where reverse play starts.
    double expectIn, expectEnd, expectPlay;
  } cases[] = {
      {"rounded to frames of 25", 25, 1.03, 9.99, 60, false, 1.00, 10.00, 9.00},
      {"a point on a frame boundary keeps its frame", 25, 0.04, 2.0, 60, false, 0.04, 2.00, 1.96},
      {"no rate: no rounding", 0, 1.03, 9.99, 60, false, 1.03, 9.99, 8.96},
      {"no out point runs to the end", 0, 5, 0, 60, false, 5, 60, 55},
      {"an out point below 0 counts from the end", 0, 5, -10, 60, false, 5, 50, 45},
      {"out before in runs to the end", 25, 5, 3, 59.99, false, 5, 59.99, 54.99},
      {"the exact duration ends on the duration's frame", 25, 5, 3, 59.99, true, 5, 60.00, 55.00},
      {"in beyond the end gives nothing", 0, 70, 0, 60, false, 70, 70, 0},
      // A document may name any point: points are held to 1e7 s.
      {"points past 1e7 s are held there", 0, 5, 2e8, 3e8, false, 5, 1e7, 1e7 - 5},
      // Frame counts stop at the 32-bit ends (1e7 s at 1000 frames a second). Both points then stand
      // on the last frame: out is not after in, and the range runs to the end.
      {"points beyond 32-bit frame counts", 1000, 1e8, 2e8, 3e8, false, 2147483647 * 0.001, 1e7,
       1e7 - 2147483647 * 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<FakeInner> inner = FakeInner::Make();
    inner->in = c.in;
    inner->out = c.out;
    inner->duration = c.duration;
    // The property is set only for the row that needs it, so the other rows show what happens when
    // it is absent.
    if (c.exact) inner->props[u"object::experimental.exact_duration"] = u"true";
    CComPtr<FakeContainer> container = FakeContainer::Make(c.rate);
    CComPtr<CCoVxItem> item = ItemOn(static_cast<IVxObject*>(inner), container);
    // This is a copy taken straight after ItemOn, before any update: attachment alone has to fill
    // in the times.
    const CCoVxItem::PlayTimes times = item->TimesGet();
    EXPECT_NEAR(c.expectIn, times.rtIn / 1e7, 1e-6);
    EXPECT_NEAR(c.expectEnd, times.rtEnd / 1e7, 1e-6);
    EXPECT_NEAR(c.expectPlay, times.rtPlayTime / 1e7, 1e-6);
    // Working the times out again from unchanged points must give the same play time to the unit;
    // rounding that built on its own result could drift here.
    EXPECT_EQ(times.rtPlayTime, item->UpdatePlayTime(false, false));
  }
}

TEST_F(ItemTimingTest, PositionIsReadOnlyWhenAsked) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  inner->duration = 60;
  inner->pos = 12.5;
  CComPtr<CCoVxItem> item = ItemOn(static_cast<IVxObject*>(inner), nullptr);  // made items read the position
  EXPECT_EQ(125000000, item->TimesGet().rtPlayPos);
  // Moving the inner object does not touch the stored position. An update whose first argument is
  // false keeps 12.5 s, and one with true reads the new 20 s.
  inner->pos = 20;
  item->UpdatePlayTime(false, false);
  EXPECT_EQ(125000000, item->TimesGet().rtPlayPos);
  item->UpdatePlayTime(true, false);
  EXPECT_EQ(200000000, item->TimesGet().rtPlayPos);
  // The in point is 0 here, so the elapsed time equals the position; with a later in point it is
  // smaller by that amount.
  EXPECT_EQ(200000000, item->TimesGet().rtElapsed);
}

// The play time is the duration less the item's in point of 10 s: 30 - 10 = 20, 120 - 10 = 110,
// and with no duration known an hour is assumed, 3600 - 10 = 3590. The item's own duration comes
// before the inner "file::duration". An inner "live" of false outweighs the network mark, and the
// file interface then gives the range itself: 0 to 50, with the item's 10 s left out.
TEST_F(ItemTimingTest, ItemSettingsServeAnInnerObjectWithoutFileOrALiveOne) {
  struct Case {
    const char* what;
    bool file;
    const char16_t* live;      // the inner "live" text, null for none
    const char16_t* network;   // the inner "file::info::network", null for none
    const char16_t* innerDuration;
    bool itemDuration;
    double expectPlay;
    bool expectLive;
  } cases[] = {
      {"no file interface, the inner duration", false, nullptr, nullptr, u"30", false, 20, false},
      {"no file interface, nothing known: an hour", false, nullptr, nullptr, nullptr, false, 3590, false},
      {"the item's duration wins", false, nullptr, nullptr, u"30", true, 110, false},
      {"a live file object", true, u"true", nullptr, u"30", false, 20, true},
      {"a network stream", true, nullptr, u"true", nullptr, true, 110, true},
      {"an explicitly not live file plays its own times", true, u"false", u"true", nullptr, true, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<FakeInner> inner = FakeInner::Make();
    inner->file = c.file;
    // No other source in the table gives 50, so a play time of 50 shows that the file interface
    // was asked, and any other value that it was not.
    inner->duration = 50;  // what the file interface reports
    // A null leaves the property out altogether, which is not the same as "false": the network row
    // has no "live" and counts as live, the last row says "false" and does not.
    if (c.live) inner->props[u"live"] = c.live;
    if (c.network) inner->props[u"file::info::network"] = c.network;
    if (c.innerDuration) inner->props[u"file::duration"] = c.innerDuration;
    // ItemOn would attach the inner object at once. The item is made by hand here because its in
    // point and duration have to be in its properties before SetOwner_I works out the times.
    CCoVxItem* made = nullptr;
    ASSERT_HR(S_OK, CCoVxItem::CreateInstance(&made));
    CComPtr<CCoVxItem> item;
    // Attach takes over the reference that came with the new item without adding another, so the
    // smart pointer's release is the matching one.
    item.Attach(made);
    XMLParse::PropsStringSet(item->Props(), u"in", u"10", true, false);
    if (c.itemDuration) XMLParse::PropsStringSet(item->Props(), u"duration", u"120", true, false);
    ASSERT_HR(S_OK, item->SetOwner_I(static_cast<IVxObject*>(inner), nullptr));
    // A file that is not live reports in 0 itself.
    const double in = c.file && !c.expectLive ? 0 : 10;
    EXPECT_NEAR(c.expectPlay, item->UpdatePlayTime(false, false) / 1e7, 1e-6);
    EXPECT_NEAR(in, item->TimesGet().rtIn / 1e7, 1e-6);
    EXPECT_EQ(c.expectLive, item->TimesGet().bLive);
  }
}

TEST_F(ItemTimingTest, AttachmentTimesTheItemOnItsNewContainersFrames) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  inner->in = 1.03;
  inner->out = 9.99;
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateInstance(&made));
  CComPtr<CCoVxItem> item;
  item.Attach(made);
  CComPtr<FakeContainer> film = FakeContainer::Make(25.0), video = FakeContainer::Make(50.0);
  ASSERT_HR(S_OK, item->SetOwner_I(static_cast<IVxObject*>(inner), film));
  EXPECT_EQ(90000000, item->TimesGet().rtPlayTime);  // 1.00 to 10.00
  // The second attachment starts from the points as given, not from the ones already rounded: 1.03
  // s at 50 frames a second is frame 51.5, down to 51 or 1.02 s, whereas the 1.00 s of the first
  // container would have stayed 1.00. The out point is frame 499.5, up to 500, and so still 10.00
  // s.
  ASSERT_HR(S_OK, item->SetOwner_I(static_cast<IVxObject*>(inner), video));
  EXPECT_EQ(89800000, item->TimesGet().rtPlayTime);  // 1.02 to 10.00
}

TEST_F(ItemTimingTest, AnItemWithoutInnerObjectKeepsItsPlayTime) {
  CComPtr<CCoVxItem> item = ItemOn(nullptr, nullptr);
  // Even an update that asks for the position has nothing to read it from, so both the play time
  // and the position stay at 0 instead of failing.
  EXPECT_EQ(0, item->UpdatePlayTime(true, true));
  EXPECT_EQ(0, item->TimesGet().rtPlayPos);
}

}  // namespace

namespace {

// The drop-frame timecode libavutil gives frame `frame` at 29.97 frames per second.
std::string AvTimecode(int frame) {
  AVTimecode tc{};
  // The rate has to be the exact fraction 30000/1001, since the drop-frame count is made for it.
  // Counting starts at frame 0, and the null is the log context.
  av_timecode_init(&tc, AVRational{30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr);
  char text[AV_TIMECODE_STR_SIZE];
  // The call returns a pointer into `text`; the std::string result copies it before the buffer
  // goes out of scope.
  return av_timecode_make_string(&tc, text, frame);
}

std::string Text(const VX_TIMECODE& tc) {
  char text[32];
  // The semicolon before the frames is how libavutil marks drop-frame timecode, so the two texts
  // can be compared as they are.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d;%02d", static_cast<int>(tc.nHours), static_cast<int>(tc.nMinutes),
                static_cast<int>(tc.nSeconds), static_cast<int>(tc.nFrames));
  return text;
}

TEST_F(ItemTimingTest, PositionTimecodeCountsDropFramesAsLibavutilDoes) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  inner->format = true;
  inner->inputRate = 30000.0 / 1001.0;
  inner->duration = 3600;
  // Or-ing the flags gives an integer, hence the cast back. The drop-frame flag sits on the inner
  // object's in timecode, and the item's position timecode is expected to follow it.
  inner->tcIn.eTCFlags = static_cast<eVxTimecodeFlags>(eVxTCF_DropFrame | eVxTCF_Rate_30);
  CComPtr<CCoVxItem> item = ItemOn(static_cast<IVxObject*>(inner), nullptr);
  // The frames sit on both sides of the places where numbers are skipped. Frame numbers 00 and 01
  // are left out at the start of each minute except each tenth one, so 1799 is 00:00:59;29 and
  // 1800 is 00:01:00;02. Ten minutes hold 18000 - 9 * 2 = 17982 frames, and an hour holds six
  // times that, 107892.
  for (int frame : {0, 1, 1798, 1799, 1800, 1801, 3597, 3598, 17981, 17982, 17983, 107891, 107892}) {
    SCOPED_TRACE(frame);
    // Frame to seconds at the exact rate: frame 1800 lies at 60.06 s. The last frame, 107892, lies
    // at about 3599.996 s, still inside the duration of 3600 s.
    ASSERT_HR(S_OK, item->FilePosSet(frame * 1001.0 / 30000.0, 0));
    VX_TIMECODE tc{};
    ASSERT_HR(S_OK, item->FilePosGetTC(&tc));
    EXPECT_EQ(AvTimecode(frame), Text(tc));
  }
  // Two fixed texts anchor the library's side of the comparison, so a wrong rate or flag in
  // AvTimecode would show up here and not pass as a shared mistake.
  EXPECT_EQ("00:01:00;02", AvTimecode(1800));
  EXPECT_EQ("00:10:00;00", AvTimecode(17982));
}

TEST_F(ItemTimingTest, WithoutOwnerPointsStayAsGiven) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  inner->in = 1.03;
  inner->out = 9.99;
  // With no container there is no output rate, and so no frame grid to round to: 1.03 and 9.99 s
  // stay as they are.
  CComPtr<CCoVxItem> item = ItemOn(static_cast<IVxObject*>(inner), nullptr);
  EXPECT_EQ(10300000, item->TimesGet().rtIn);
  EXPECT_EQ(99900000, item->TimesGet().rtEnd);
}

TEST_F(ItemTimingTest, ACommandItemPlaysNoTime) {
  CComPtr<CCoVxItem> item = ItemOn(nullptr, nullptr);
  ASSERT_HR(S_OK, item->ItemCommandSet(CComBSTR(u"stop"), nullptr, nullptr));
  EXPECT_EQ(0, item->UpdatePlayTime(false, false));
}

TEST_F(ItemTimingTest, TheListPositionIsTheElapsedTimeFromTheItemsStartOnTheList) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  inner->in = 2;
  inner->duration = 60;
  CComPtr<CCoVxItem> item = ItemOn(static_cast<IVxObject*>(inner), nullptr);
  item->ListPlaceSet(100 * 10000000LL, 3);
  // The position passed in is on the file's own time line. Less the in point it gives 5 - 2 = 3 s
  // elapsed, and added to the item's start at 100 s on the list it gives 103 s.
  EXPECT_EQ(103 * 10000000LL, item->PlayPosUpdate(CAutoObj<CCoVxItem>(), 5 * 10000000LL));
  EXPECT_EQ(5 * 10000000LL, item->TimesGet().rtPlayPos);
  EXPECT_EQ(3 * 10000000LL, item->TimesGet().rtElapsed);
  double pos = 0;
  LONG index = 0;
  // ItemPosGet still reports the start and index that ListPlaceSet stored, in seconds; playing on
  // does not move the item's place on the list.
  ASSERT_HR(S_OK, item->ItemPosGet(&pos, &index));
  EXPECT_EQ(100.0, pos);
  EXPECT_EQ(3, index);
  CComPtr<CCoVxItem> command = ItemOn(nullptr, nullptr);
  command->ListPlaceSet(7, 0);
  // A command item takes up no time, so its list position stays at its start of 7 units whatever
  // position is passed in.
  EXPECT_EQ(7, command->PlayPosUpdate(CAutoObj<CCoVxItem>(), 5 * 10000000LL));
}

TEST_F(ItemTimingTest, TheOwnerPositionsItselfInsideTheItemOnItsPlayLine) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  inner->in = 2;
  inner->duration = 60;
  CComPtr<FakeContainer> owner = FakeContainer::Make(25.0);
  owner->answer = S_OK;
  CComPtr<CCoVxItem> item = ItemOn(static_cast<IVxObject*>(inner), owner);
  // The item offers the position to its owner first, counted from the item's start: file position
  // 5 less the in point 2 is 3 s. If the owner takes it, the inner object must not be moved as
  // well.
  ASSERT_HR(S_OK, item->FilePosSet(5, 0));
  ASSERT_EQ(1u, owner->positions.size());
  EXPECT_DOUBLE_EQ(3.0, owner->positions[0]);
  EXPECT_EQ(0.0, inner->pos) << "handled by the owner";
  // With this failure code from the owner the item falls back to its inner object, which gets the
  // file position 5 and not the 3 s meant for the owner. The caller still sees S_OK.
  owner->answer = static_cast<HRESULT>(0x80040203);
  ASSERT_HR(S_OK, item->FilePosSet(5, 0));
  EXPECT_EQ(5.0, inner->pos);
  double pos = 0;
  item->FilePosGet(&pos);
  EXPECT_EQ(5.0, pos);
}

}  // namespace

namespace {

TEST_F(ItemTimingTest, AFileBeingRecordedIsTimedAgainWhenItHasGrown) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  inner->duration = 10;
  // Two things have to come together before the duration is read anew: this property, and an
  // S_FALSE from the inner object when it is asked for its points. With S_OK the stored 10 s stay,
  // although the file already has 12.
  inner->props[u"file::info::play_while_rec"] = u"true";
  CComPtr<CCoVxItem> item = ItemOn(static_cast<IVxObject*>(inner), nullptr);
  EXPECT_EQ(10 * 10000000LL, item->InOutDurationGet_I());
  inner->duration = 12;
  EXPECT_EQ(10 * 10000000LL, item->InOutDurationGet_I()) << "S_OK: the cached time";
  inner->inOutResult = S_FALSE;
  EXPECT_EQ(12 * 10000000LL, item->InOutDurationGet_I());
  double playTime = 0;
  // The refreshed time is stored, not just returned: ItemPlayTimeGet gives the same 12, in
  // seconds.
  ASSERT_HR(S_OK, item->ItemPlayTimeGet(&playTime));
  EXPECT_EQ(12.0, playTime);

  // Any other file keeps its cached time.
  CComPtr<FakeInner> plain = FakeInner::Make();
  plain->duration = 10;
  CComPtr<CCoVxItem> other = ItemOn(static_cast<IVxObject*>(plain), nullptr);
  plain->duration = 12;
  // The same growth and the same S_FALSE as above, but without the recording property, so the
  // stored time holds.
  plain->inOutResult = S_FALSE;
  EXPECT_EQ(10 * 10000000LL, other->InOutDurationGet_I());
}

}  // namespace
