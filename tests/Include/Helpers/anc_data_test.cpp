// Ancillary data words: the user word's parity bits, the hex text of a packet both ways and the
// split of long type-1 packets into numbered blocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Helpers/VxAncData.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;

TEST(VxAnc, UserWordCarriesEvenParityInBit8AndItsInverseInBit9) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    int ones = 0;
    for (unsigned v = byte; v; v >>= 1) ones += v & 1;
    const uint16_t word = VxAnc::UserWord(byte);
    EXPECT_EQ(byte, word & 0xFFu) << byte;
    EXPECT_EQ(0, (ones + (word >> 8 & 1)) % 2) << byte;
    EXPECT_NE(word >> 8 & 1, word >> 9 & 1) << byte;
  }
  // Bits above the byte are dropped, not carried into the parity bits.
  EXPECT_EQ(VxAnc::UserWord(0x41), VxAnc::UserWord(0x341));
}

TEST(VxAnc, HexDecodeTakesDigitPairsAndSkipsTheRest) {
  const struct {
    const char16_t* text;
    size_t max;
    std::vector<BYTE> bytes;
  } cases[] = {
      {u"01ab00FF", 16, {0x01, 0xAB, 0x00, 0xFF}},
      {u" 0 1\nA-b;", 16, {0x01, 0xAB}},  // blanks and punctuation between the digits of a pair
      {u"123", 16, {0x12}},                // a last lone digit is dropped
      {u"0g1", 16, {0x01}},                // 'g' is no digit
      {u"112233", 2, {0x11, 0x22}},        // at most `max` bytes
      {u"", 16, {}},
      {nullptr, 16, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bytes, VxAnc::HexDecode(c.text, c.max)) << (c.text ? corvane::test::Narrow(c.text) : "null");
    BYTE out[16] = {};
    const size_t count = VxAnc::HexDecode(c.text, out, c.max);
    EXPECT_EQ(c.bytes, std::vector<BYTE>(out, out + count));
  }
}

TEST(VxAnc, HexTextWritesTwoUpperCaseDigitsPerByte) {
  const BYTE bytes[] = {0x01, 0xAB, 0x00, 0xFF};
  EXPECT_THAT(VxAnc::HexText(bytes, 2).c_str(), U16Eq(u"01AB"));
  EXPECT_THAT(VxAnc::HexText(bytes, 4).c_str(), U16Eq(u"01AB00FF"));
  EXPECT_THAT(VxAnc::HexText(bytes, 0).c_str(), U16Eq(u""));
  EXPECT_THAT(VxAnc::HexText(static_cast<const BYTE*>(nullptr), 3).c_str(), U16Eq(u""));
  // User words give their low byte, parity bits left out; the text reads back to the same bytes.
  const uint16_t words[] = {VxAnc::UserWord(0x80), VxAnc::UserWord(0x7F), 0x3FF};
  char16_t text[2 * 3 + 1];
  VxAnc::HexWrite(words, 3, text);
  EXPECT_THAT(text, U16Eq(u"807FFF"));
  EXPECT_EQ((std::vector<BYTE>{0x80, 0x7F, 0xFF}), VxAnc::HexDecode(text, 16));
}

TEST(VxAnc, LongType1PacketsSplitIntoNumberedBlocks) {
  EXPECT_EQ(-5, VxAnc::SecondWord(0x90, 7, 5));
  EXPECT_EQ(-5, VxAnc::SecondWord(0x90, 7, -5));
  EXPECT_EQ(7, VxAnc::SecondWord(0x41, 7, 5));
  EXPECT_TRUE(VxAnc::SplitsIntoBlocks(0x90, 0));
  EXPECT_TRUE(VxAnc::SplitsIntoBlocks(0x90, -5));
  EXPECT_FALSE(VxAnc::SplitsIntoBlocks(0x90, 5));  // a block number of its own: sent as it is
  EXPECT_FALSE(VxAnc::SplitsIntoBlocks(0x41, 0));  // type 2

  using Blocks = std::vector<std::pair<int, size_t>>;
  const struct {
    size_t count;
    int second;
    Blocks blocks;
  } cases[] = {
      {300, 0, {{1, 255}, {2, 45}}},
      {300, -5, {{5, 255}, {6, 45}}},
      {255, 0, {{1, 255}}},
      {510, -1, {{1, 255}, {2, 255}}},
      {1, 0, {{1, 1}}},
      {0, 0, {}},
  };
  std::vector<BYTE> data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i);
  for (const auto& c : cases) {
    Blocks blocks;
    size_t next = 0;
    VxAnc::ForEachBlock(data.data(), c.count, c.second, [&](int dbn, const BYTE* block, size_t size) {
      EXPECT_EQ(data.data() + next, block) << "the blocks follow each other";
      next += size;
      blocks.emplace_back(dbn, size);
    });
    EXPECT_EQ(c.blocks, blocks) << c.count << " bytes, second word " << c.second;
  }
}

}  // namespace
