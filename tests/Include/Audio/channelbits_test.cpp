// Channel bit sets, track split bits and the track mode table.
#include <gtest/gtest.h>

#include "Audio/VxChannelBits.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

std::vector<INT> Sizes(LONG bits, INT channels, INT* sum = nullptr) {
  CSimpleArray<INT> sizes;
  const INT total = SplitBits_ToTrackSizes(bits, channels, sizes);
  if (sum) *sum = total;
  return std::vector<INT>(sizes.GetData(), sizes.GetData() + sizes.GetSize());
}

LONG FromText(const char16_t* text) {
  LONG bits = 0;
  SplitBits_FromString(text, &bits);
  return bits;
}

TEST(ChannelBits, RangeAndRunEnds) {
  DWORD word = 0;
  ChannelBits bits(&word);
  EXPECT_FALSE(bits.Set(32));
  EXPECT_EQ(word, 0u);
  EXPECT_FALSE(bits.Test(40));
  EXPECT_TRUE(bits.Set(31));
  EXPECT_TRUE(bits.Test(31));
  word = 0x73;  // 0b0111_0011
  bits.KeepRunEnds();
  EXPECT_EQ(word, 0x42u);
  bits.SetAll();
  bits.KeepRunEnds();
  EXPECT_EQ(word, 0x80000000u);
}

TEST(ChannelBits, TrackSizesBothWays) {
  INT sum = 0;
  EXPECT_EQ(Sizes(0b0010, 4, &sum), (std::vector<INT>{2, 2}));
  EXPECT_EQ(sum, 4);
  EXPECT_EQ(Sizes(0, 6), (std::vector<INT>{6}));
  EXPECT_EQ(Sizes(0b10000001, 8), (std::vector<INT>{1, 7}));
  EXPECT_TRUE(Sizes(0, 0).empty());

  EXPECT_EQ(FromText(u"2,2,2"), 0b101010);
  EXPECT_EQ(FromText(u"2 x 2"), FromText(u"2,2"));
  EXPECT_EQ(FromText(u"1.5,2"), 0b101);  // widths 1 and 2
  CComBSTR text;
  ASSERT_EQ(SplitBits_ToString(0b1010, 4, &text), S_OK);
  EXPECT_EQ(FromText(text), 0b1010);
}

// Only the first 32 channels have a split bit: the channels past them join the last group, and a
// count of any size costs no more than the bits (it once took a step per channel).
TEST(ChannelBits, ChannelsPastTheBitsJoinTheLastGroup) {
  INT sum = 0;
  EXPECT_EQ(Sizes(0b1, 40, &sum), (std::vector<INT>{1, 39}));
  EXPECT_EQ(sum, 40);
  EXPECT_EQ(Sizes(static_cast<LONG>(0x80000000u), 33), (std::vector<INT>{32, 1}));
  EXPECT_EQ(Sizes(static_cast<LONG>(0x80000000u), 32), (std::vector<INT>{32}));
  EXPECT_EQ(Sizes(0, 2147483647, &sum), (std::vector<INT>{2147483647}));
  EXPECT_EQ(sum, 2147483647);
}

TEST(ChannelBits, TrackModeNames) {
  INT index = -1;
  EXPECT_TRUE(NameTableIndexGet(u"Mix-Exclusive", &index));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(NameTableIndexGet(u"disabled-add", &index));
  EXPECT_EQ(index, 5);
  EXPECT_FALSE(NameTableIndexGet(u"mix", &index));
  EXPECT_FALSE(NameTableIndexGet(nullptr, &index));
  EXPECT_EQ(FlagsClear(FlagsSet(0x10, 0x3), 0x11), 0x2);
}

}  // namespace
