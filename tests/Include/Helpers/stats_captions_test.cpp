/*
 * Puts caption, cue and ancillary entries on frames and checks the running totals that
 * VxStat::CCCountersUpdate leaves in the node as the texts cc_counters and cc_counters.anc. Some
 * tests call it directly with node.Peek(), while one goes through Feed as a running stream would.
 * The totals build up in the node from frame to frame, so the steps inside a test depend on their
 * order.
 */
#include <vector>

#include "StatsTest.h"

namespace {

using namespace corvane::test::stats;
namespace frames = corvane::test::frames;

class StatsCaptions : public StatsTest {
 protected:
  // A failed ASSERT_HR ends only this helper, so the calling test runs on to its own checks.
  void Bytes(IQvFrame* frame, LPCWSTR name) {
    ASSERT_HR(S_OK, frames::Side(frame)->QvDataSet(CComBSTR(name), static_cast<LONG>(payload.size()),
                                                  frames::Addr(payload.data())));
  }
  // A member, so the address that Bytes passes on stays valid until the test ends.
  std::vector<BYTE> payload = std::vector<BYTE>(8, 0x5A);
};

TEST_F(StatsCaptions, CountsKindsFoundInEachFrame) {
  CComPtr<IQvFrame> frame = Frame(0);
  Bytes(frame, u"C608");
  Bytes(frame, u"SCTE-35");
  // The result counts the entries found in this frame, not the running total.
  EXPECT_EQ(2, VxStat::CCCountersUpdate(frame, node.Peek()));
  EXPECT_EQ(u"C608:1 C708:0 ATSC(C708):0 SCTE-104:0 SCTE-35:1", Str(u"cc_counters"));

  frame = Frame(kFrame);
  Bytes(frame, u"C708");
  // GA94 is shown under the label ATSC(C708).
  Bytes(frame, u"GA94");
  frames::StrSet(frame, u"SCTE-104", u"splice");  // a string counts like bytes
  frames::StrSet(frame, u"SCTE-35", u"cue");
  // Two byte entries and two strings give 4. SCTE-35 goes from 1 to 2, while C608 keeps its 1 from
  // the first frame.
  EXPECT_EQ(4, VxStat::CCCountersUpdate(frame, node.Peek()));
  EXPECT_EQ(u"C608:1 C708:1 ATSC(C708):1 SCTE-104:1 SCTE-35:2", Str(u"cc_counters"));

  // Strings do not count for the caption kinds, nor empty strings for the cue kinds.
  frame = Frame(2 * kFrame);
  frames::StrSet(frame, u"C608", u"text");
  frames::StrSet(frame, u"SCTE-35", u"");
  EXPECT_EQ(0, VxStat::CCCountersUpdate(frame, node.Peek()));
  EXPECT_EQ(u"C608:1 C708:1 ATSC(C708):1 SCTE-104:1 SCTE-35:2", Str(u"cc_counters"));
}

TEST_F(StatsCaptions, FirstFrameWithoutPayloadShowsADash) {
  ASSERT_EQ(S_OK, Feed(Frame(0)));
  EXPECT_EQ(u"-", Str(u"cc_counters"));
  // A marker text, so that any rewrite by the next frame would show.
  XMLParse::PropsStringSet(node, u"cc_counters", u"kept", true, false);
  ASSERT_EQ(S_OK, Feed(Frame(kFrame)));
  EXPECT_EQ(u"kept", Str(u"cc_counters"));  // later frames without payload leave it alone
  EXPECT_FALSE(Has(u"cc_counters.anc"));
  // The record outlives a statistics reset.
  CComPtr<IQvFrame> frame = Frame(2 * kFrame);
  Bytes(frame, u"C608");
  ASSERT_EQ(S_OK, Feed(frame));
  // One C608 before this reset and one after it make the 2 expected below.
  stats->Stat_Update(node);
  frame = Frame(3 * kFrame);
  Bytes(frame, u"C608");
  ASSERT_EQ(S_OK, Feed(frame));
  EXPECT_EQ(u"C608:2 C708:0 ATSC(C708):0 SCTE-104:0 SCTE-35:0", Str(u"cc_counters"));
  // Dropping the record starts the counts afresh.
  EXPECT_EQ(1, XMLParse::ObjectValRemoveAll(node.Peek(), u"CC_Counters"));
  // The result is the number removed: the call above took the one record, so none is left here.
  EXPECT_EQ(0, XMLParse::ObjectValRemoveAll(node.Peek(), u"cc_counters"));
  EXPECT_EQ(0, XMLParse::ObjectValRemoveAll(node.Peek(), nullptr));
  // The same frame counts again from nothing, giving C608:1 and not 3.
  EXPECT_EQ(1, VxStat::CCCountersUpdate(frame, node.Peek()));
  EXPECT_EQ(u"C608:1 C708:0 ATSC(C708):0 SCTE-104:0 SCTE-35:0", Str(u"cc_counters"));
}

TEST_F(StatsCaptions, AncillaryPacketsPerLine) {
  CComPtr<IQvFrame> frame = Frame(0);
  // Packets count at any depth: two directly under anc and one inside group make 3.
  frames::StrSet(frame, u"ANC.Line.9", u"<anc><packet did='0x61'/><packet/><group><packet/></group></anc>");
  frames::StrSet(frame, u"ANC.Line.50", u"<anc><packet/></anc>");  // never read
  // Ancillary packets do not add to the result, which stays 0 although three were found.
  EXPECT_EQ(0, VxStat::CCCountersUpdate(frame, node.Peek()));
  EXPECT_EQ(u"ANC.Line.9:3 ", Str(u"cc_counters.anc"));

  frame = Frame(kFrame);
  frames::StrSet(frame, u"ANC.Line.9", u"<anc><PACKET/><packet/></anc>");
  // A packet that is itself the root element counts as well.
  frames::StrSet(frame, u"ANC.Line.1", u"<packet/>");
  frames::StrSet(frame, u"ANC.Line.49", u"<anc><other/></anc>");  // no packets: no entry
  frames::StrSet(frame, u"ANC.Line.2", u"packet packet");         // no markup: nothing
  VxStat::CCCountersUpdate(frame, node.Peek());
  EXPECT_EQ(u"ANC.Line.9:5 ANC.Line.1:1 ", Str(u"cc_counters.anc"));
}

TEST_F(StatsCaptions, NothingWithoutFrameOrNode) {
  // -1 means a missing argument, as opposed to 0 for a frame with nothing to count.
  EXPECT_EQ(-1, VxStat::CCCountersUpdate(nullptr, node.Peek()));
  EXPECT_EQ(-1, VxStat::CCCountersUpdate(Frame(0), nullptr));
  EXPECT_EQ(0, node.Peek()->ObjectCount());
}

}  // namespace
