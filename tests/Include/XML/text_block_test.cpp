// The parser's text blocks: texts of every length read back as BSTRs of that length, raw memory
// between them stays 8-byte aligned, and a block refuses what no longer fits without overrunning.
#include <cstdint>
#include <string>

#include "XML/XMLTextBlock.h"
#include "support/Support.h"

namespace {

using XMLParse::XMLTextBlock;
using XMLParse::XMLTextBlockRef;

TEST(TextBlock, TextsAndRawMemoryInterleaveAtTheirAlignment) {
  XMLTextBlockRef block = XMLTextBlockRef::Adopt(XMLTextBlock::Create(4096));
  ASSERT_NE(block.Get(), nullptr);
  std::u16string text;
  for (size_t length = 0; length < 12; ++length) {
    text.assign(length, static_cast<char16_t>(u'a' + length));
    const size_t before = block.Get()->Room();
    const BSTR stored = block.Get()->Store(text.data(), length);
    ASSERT_NE(stored, nullptr) << length;
    EXPECT_EQ(before - block.Get()->Room(), XMLTextBlock::Needed(length)) << length;
    EXPECT_EQ(SysStringLen(stored), length);
    EXPECT_EQ(std::u16string(stored, length), text);
    EXPECT_EQ(stored[length], u'\0');
    // Raw memory after a text of any length: 8-byte aligned and of its full size.
    auto* raw = static_cast<unsigned char*>(block.Get()->Allocate(5 + length));
    ASSERT_NE(raw, nullptr) << length;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(raw) % 8, 0u) << length;
    for (size_t i = 0; i < 5 + length; ++i) raw[i] = 0xEE;
    // The text before it is untouched.
    EXPECT_EQ(std::u16string(stored, length), text);
  }
}

TEST(TextBlock, AFullBlockRefusesTextsAndMemoryCountingTheAlignment) {
  XMLTextBlockRef block = XMLTextBlockRef::Adopt(XMLTextBlock::Create(64));
  ASSERT_NE(block.Get(), nullptr);
  const std::u16string text(40, u'x');
  EXPECT_EQ(block.Get()->Store(text.data(), text.size()), nullptr);  // 4 + 80 + 2 bytes
  ASSERT_NE(block.Get()->Store(text.data(), 1), nullptr);            // 8 bytes
  ASSERT_NE(block.Get()->Store(text.data(), 2), nullptr);            // 12 bytes: 20 used
  EXPECT_EQ(block.Get()->Room(), 44u);
  EXPECT_EQ(block.Get()->Allocate(41), nullptr);  // 4 bytes of alignment + 48 do not fit
  EXPECT_NE(block.Get()->Allocate(40), nullptr);  // from byte 24 to the end
  EXPECT_EQ(block.Get()->Room(), 0u);
  EXPECT_EQ(block.Get()->Allocate(1), nullptr);
  EXPECT_EQ(block.Get()->Store(text.data(), 0), nullptr);
}

// References taken ahead for the nodes of a block count like any others once handed out; those
// not handed out go back with ReturnPrepaid, and more than were taken ahead are counted one by one.
// The block lives exactly as long as its last holder (the sanitizer build reports a block freed
// early or left behind).
TEST(TextBlock, PrepaidReferencesCountOnlyOnceHandedOut) {
  for (const long handedOut : {0L, 2L, 5L}) {
    SCOPED_TRACE(handedOut);
    XMLTextBlock* block = XMLTextBlock::Create(256);
    ASSERT_NE(block, nullptr);
    const BSTR stored = block->Store(u"kept", 4);
    block->Prepay(3);
    for (long i = 0; i < handedOut; ++i) block->AddRefFilling();
    block->ReturnPrepaid();
    block->ReturnPrepaid();  // nothing left to give back
    block->Release();        // the creator's reference
    for (long i = 0; i < handedOut; ++i) {
      EXPECT_EQ(std::u16string(stored, SysStringLen(stored)), u"kept");
      block->Release();
    }
  }
}

}  // namespace
