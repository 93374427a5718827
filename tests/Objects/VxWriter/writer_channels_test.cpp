// The table of expected senders: waiting until every entry brought a usable format, a complete
// entry never replaced, look-ups, and the description of all channels for the back-end.
#include <gtest/gtest.h>

#include "FramesTest.h"
#include "Helpers/MultiChannels_Encoding.h"
#include "WriterTest.h"

namespace {
using writer_test::Attr;

// The interlace and scale come in as plain numbers and are cast, so a case can pass a value such
// as 6 for which no name is expected.
VX_AV_PROPS Video(LONG width, LONG interlace = 0, LONG scale = 0) {
  VX_AV_PROPS p = corvane::test::frames::AVProps(eQvCC_UYVY, width, 288);
  p.vidProps.nAspectX = 4;
  p.vidProps.nAspectY = 3;
  p.vidProps.eInterlace = static_cast<eVxInterlace>(interlace);
  p.vidProps.eScaleType = static_cast<eVxScaleType>(scale);
  return p;
}

// Only the audio part is filled and the video part stays zeroed, so the table has to accept a
// sender that brings sound alone.
VX_AV_PROPS Audio() {
  VX_AV_PROPS p{};
  p.audProps = {2, 48000, 16, 0};
  return p;
}

TEST(WriterChannelsTest, TheTableWaitsForEverySenderAndKeepsCompleteEntries) {
  MultyChannels_Initalizer table;
  // Before Init the look-up answers 0 rather than kNotFound, which is the answer for a missing
  // name once the table is in use.
  EXPECT_EQ(0u, table.Find(u"a")) << "an empty table";
  table.Init(2);
  EXPECT_EQ(eMultyChannelsState::Waiting, table.State());
  EXPECT_FALSE(table.Update(u"", Video(352)).becameReady) << "no identifier";
  // An empty format still takes one of the two places: Registered is 1 afterwards, which also
  // shows that the call without an identifier took none. The next update for the same name
  // completes this entry.
  EXPECT_FALSE(table.Update(u"a", VX_AV_PROPS{}).becameReady) << "registered, not complete";
  EXPECT_EQ(1u, table.Registered());
  EXPECT_FALSE(table.Update(u"a", Video(352)).becameReady);
  EXPECT_FALSE(table.Update(u"a", Video(720)).becameReady) << "a complete entry stays";
  EXPECT_EQ(MultyChannels_Initalizer::kNotFound, table.Find(u"b"));
  EXPECT_TRUE(table.Structure_Get().IsEmpty()) << "not ready";
  // The second of two expected entries is now complete, so this one call reports the change to
  // Ready. The entry's index follows the order of registration: "a" is 0 and "b" is 1.
  const auto ready = table.Update(u"b", Audio());
  EXPECT_TRUE(ready.becameReady);
  EXPECT_EQ(eMultyChannelsState::Ready, ready.state);
  EXPECT_EQ(1u, table.Find(u"b"));
  EXPECT_FALSE(table.Update(u"c", Video(352)).becameReady) << "a ready table takes no more";
  XMLNodePtr info = table.Structure_Get();
  ASSERT_FALSE(info.IsEmpty());
  EXPECT_EQ(u"352", Attr(info.Peek(), u"a::video::width")) << "the first format kept";
  // A part that the sender did not bring is left out of the description, and reading it gives an
  // empty text.
  EXPECT_EQ(u"", Attr(info.Peek(), u"a::audio::rate"));
  EXPECT_EQ(u"48000", Attr(info.Peek(), u"b::audio::rate"));
  EXPECT_EQ(u"", Attr(info.Peek(), u"b::video::width"));
  table.Reset();
  EXPECT_FALSE(table.InUse());
  EXPECT_EQ(0u, table.Count());
}

TEST(WriterChannelsTest, TheDescriptionNamesInterlaceAndScalingAndLeavesOutWhatIsNotSet) {
  struct Case {
    LONG interlace, scale;
    const char16_t* interlaceName;  // empty: not written
    const char16_t* scaleName;
  };
  // The pairs cover named values and values without a name: 0 and 6 must leave the attribute out,
  // not write a number or a default. A sender with both parts completes the table of one entry in
  // a single update.
  for (const Case& c : {Case{0, 0, u"", u""}, Case{1, 2, u"top", u"letter-box"}, Case{3, 5, u"progressive", u"none"},
                        Case{5, 1, u"field", u"ignore-ar"}, Case{6, 6, u"", u""}}) {
    SCOPED_TRACE(c.interlace);
    MultyChannels_Initalizer table;
    table.Init(1);
    VX_AV_PROPS props = Video(352, c.interlace, c.scale);
    props.audProps = Audio().audProps;
    ASSERT_TRUE(table.Update(u"ch", props).becameReady);
    XMLNodePtr info = table.Structure_Get();
    ASSERT_FALSE(info.IsEmpty());
    EXPECT_EQ(c.interlaceName, Attr(info.Peek(), u"ch::video::interlace"));
    EXPECT_EQ(c.scaleName, Attr(info.Peek(), u"ch::video::scale_type"));
    EXPECT_EQ(u"4:3", Attr(info.Peek(), u"ch::video::aspect_ratio"));
    EXPECT_EQ(u"UYVY", Attr(info.Peek(), u"ch::video::pixel_format"));
    EXPECT_EQ(u"16", Attr(info.Peek(), u"ch::audio::bits"));
  }
}

}  // namespace
