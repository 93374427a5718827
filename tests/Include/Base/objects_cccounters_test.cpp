/*
 * Checks the caption counter object: its creation, its two text forms, its clearing and the length
 * limit of the line text. The counters are plain fields set directly, while line counts go in
 * through AncLineAdd and come out through AncText. Objects reached through a pointer are reference
 * counted, so each test gives back the references it took.
 */
#include <string>

#include "Helpers/CC_COUNTERS.h"
#include "support/Support.h"

namespace {

TEST(CCCounters, CreateGivesAZeroedObjectWithOneReference) {
  EXPECT_HR(E_POINTER, CCCountersCreate(nullptr));
  CC_COUNTERS* counters = nullptr;
  ASSERT_HR(S_OK, CCCountersCreate(&counters));
  EXPECT_EQ(u"C608:0 C708:0 ATSC(C708):0 SCTE-104:0 SCTE-35:0", counters->CountersText());
  EXPECT_EQ(u"", counters->AncText());
  EXPECT_EQ(0u, counters->Release());
}

TEST(CCCounters, TextsShowTheCountersAndTheLinesInOrderOfFirstAppearance) {
  CAutoObj<CC_COUNTERS> holder(new CC_COUNTERS);
  CC_COUNTERS* counters = holder.Get();
  counters->m_nC608 = 1;
  counters->m_nC708 = 2;
  counters->m_nGA94 = 3;
  counters->m_nSCTE104 = 4;
  counters->m_nSCTE35 = -5;
  EXPECT_EQ(u"C608:1 C708:2 ATSC(C708):3 SCTE-104:4 SCTE-35:-5", counters->CountersText());

  EXPECT_TRUE(counters->AncLineAdd(9, 3));
  EXPECT_TRUE(counters->AncLineAdd(12, 1));
  EXPECT_TRUE(counters->AncLineAdd(9, 2));
  EXPECT_EQ(u"ANC.Line.9:5 ANC.Line.12:1 ", counters->AncText());

  counters->Clear();
  EXPECT_EQ(u"C608:0 C708:0 ATSC(C708):0 SCTE-104:0 SCTE-35:0", counters->CountersText());
  EXPECT_EQ(0, counters->m_mapAncLines.GetSize());
  EXPECT_EQ(nullptr, counters->m_mapAncLines.GetKeyArray());  // the arrays are freed
  counters->Release();
}

TEST(CCCounters, LineTextStaysWithin511CharactersOfWholeEntries) {
  CC_COUNTERS counters;  // not shared: no reference needed
  for (int line = 1; line <= 49; ++line) counters.AncLineAdd(line, 1000000);
  const std::u16string text = counters.AncText();
  EXPECT_LE(text.size(), 511u);
  EXPECT_GT(text.size(), 480u);
  EXPECT_EQ(u' ', text.back());
  EXPECT_EQ(0u, text.find(u"ANC.Line.1:1000000 ANC.Line.2:1000000 "));
  const size_t lastEntry = text.rfind(u"ANC.Line.");
  EXPECT_EQ(u'1', text[text.size() - 8]);  // the last entry is whole
  EXPECT_NE(std::u16string::npos, lastEntry);
}

}  // namespace
