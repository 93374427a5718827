// The parser's text blocks: texts of every length read back as BSTRs of that length, raw memory
// between them stays 8-byte aligned, and a block refuses what no longer fits without overrunning.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

// An equal text stored a little before serves again without taking room; any other text, and an
// empty one, is stored anew.
TEST(TextBlock, EqualTextsShareTheirCopy) {
  XMLTextBlockRef block = XMLTextBlockRef::Adopt(XMLTextBlock::Create(4096));
  ASSERT_NE(block.Get(), nullptr);
  XMLTextBlock& b = *block.Get();
  const BSTR width = b.Store(u"width", 5);
  const BSTR value = b.Store(u"1920", 4);
  const size_t room = b.Room();
  EXPECT_EQ(b.Store(u"width", 5), width);
  EXPECT_EQ(b.Store(u"1920", 4), value);
  EXPECT_EQ(b.Room(), room);
  // Same length and ends, other middle; a prefix; another case; a text cut at a zero.
  for (const std::u16string& other : {std::u16string(u"wixth"), std::u16string(u"widt"), std::u16string(u"Width"),
                                      std::u16string(u"wid\0h", 5)}) {
    const BSTR stored = b.Store(other.data(), other.size());
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, width);
    EXPECT_EQ(std::u16string(stored, SysStringLen(stored)), other);
  }
  const BSTR empty = b.Store(u"", 0);
  EXPECT_NE(b.Store(u"", 0), empty);
  EXPECT_EQ(std::u16string(width, SysStringLen(width)), u"width");
}

// Texts further into a large block than the shared offsets reach are stored one by one, intact.
TEST(TextBlock, TextsBeyondTheSharedReachAreStoredEachTime) {
  XMLTextBlockRef block = XMLTextBlockRef::Adopt(XMLTextBlock::Create(200000));
  ASSERT_NE(block.Get(), nullptr);
  const std::u16string filler(40000, u'f');
  ASSERT_NE(block.Get()->Store(filler.data(), filler.size()), nullptr);  // the next texts start past 64 KB
  const BSTR first = block.Get()->Store(u"rate", 4);
  const BSTR second = block.Get()->Store(u"rate", 4);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(std::u16string(second, SysStringLen(second)), u"rate");
}

// Released blocks of the parser's size lend their memory to the next ones, up to the kept limit;
// other sizes go back to the heap.
TEST(TextBlock, ReleasedParserBlocksServeTheNextOnesUpToTheLimit) {
  XMLTextBlock::KeptFree();
  XMLTextBlock* first = XMLTextBlock::Create(XMLTextBlock::kParserBytes);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->Store(u"abc", 3), nullptr);
  void* const memory = first;
  first->Release();
  EXPECT_EQ(XMLTextBlock::KeptCount(), 1u);
  XMLTextBlockRef again = XMLTextBlockRef::Adopt(XMLTextBlock::Create(XMLTextBlock::kParserBytes));
  EXPECT_EQ(static_cast<void*>(again.Get()), memory);
  EXPECT_EQ(again.Get()->Room(), XMLTextBlock::kParserBytes);  // a fresh block in the old memory
  EXPECT_EQ(XMLTextBlock::KeptCount(), 0u);

  XMLTextBlock::Create(100)->Release();
  XMLTextBlock::Create(XMLTextBlock::kParserBytes + 8)->Release();
  EXPECT_EQ(XMLTextBlock::KeptCount(), 0u);

  const size_t limit = XMLTextBlock::kKeptBytes / (XMLTextBlock::kParserBytes + sizeof(XMLTextBlock));
  std::vector<XMLTextBlock*> blocks(limit + 3);
  for (XMLTextBlock*& block : blocks) ASSERT_NE(block = XMLTextBlock::Create(XMLTextBlock::kParserBytes), nullptr);
  for (XMLTextBlock* block : blocks) block->Release();
  EXPECT_EQ(XMLTextBlock::KeptCount(), limit);
  XMLTextBlock::KeptFree();
  EXPECT_EQ(XMLTextBlock::KeptCount(), 0u);
}

// Threads that make and release blocks at once never get the same memory twice: each fills its
// blocks with its own mark and finds it unchanged before the release.
TEST(TextBlock, KeptMemoryIsHandedToOneThreadAtATime) {
  XMLTextBlock::KeptFree();
  constexpr int kThreads = 4, kRounds = 400, kHeld = 8;
  std::vector<std::thread> threads;
  std::vector<int> damaged(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &damaged] {
      const std::u16string mark(XMLTextBlock::kParserBytes / 2 - 4, static_cast<char16_t>(u'A' + t));
      XMLTextBlock* held[kHeld] = {};
      BSTR texts[kHeld] = {};
      for (int round = 0; round < kRounds; ++round) {
        const int slot = round % kHeld;
        if (held[slot]) {
          if (std::u16string(texts[slot], SysStringLen(texts[slot])) != mark) ++damaged[t];
          held[slot]->Release();
        }
        held[slot] = XMLTextBlock::Create(XMLTextBlock::kParserBytes);
        texts[slot] = held[slot] ? held[slot]->Store(mark.data(), mark.size()) : nullptr;
        if (!texts[slot]) {
          ++damaged[t];
          return;
        }
      }
      for (XMLTextBlock* block : held)
        if (block) block->Release();
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(damaged[t], 0) << t;
  EXPECT_LE(XMLTextBlock::KeptCount(), size_t{kThreads * kHeld});
  XMLTextBlock::KeptFree();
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
