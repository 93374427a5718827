// The ancillary data queue between a converter's input and output frames: what is queued, the
// length rules that drop frames, the repair of an extended-data packet cut by a drop, and the
// transfer of side data onto outgoing frames, over long runs of frames.
#include <deque>
#include <thread>

#include "Base/VxDeqAnc.h"
#include "FramesTest.h"
#include "LogCapture.h"
#include "com/refcounted.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::frames;

// Caption words: byte 0 lowest; bytes 2 and 3 the second pair. Parity bits set as the standard's.
constexpr DWORD kText = 0xA0A0C2C1;     // "AB" then two spaces
constexpr DWORD kEmpty = 0xA0A08080;    // first pair empty
constexpr DWORD kStart = 0xA0828180;    // a control pair, then code 2: an extended-data packet starts
constexpr DWORD kNoBlock = 0xFFFFFFFF;  // marker: the frame carries no "C608"

// A received frame: its sequence number as the string "seq", the caption word as the first bytes
// of a six-byte "C608" block (none for kNoBlock), and a "_buffer_" object.
CComPtr<IQvFrame> Received(int seq, DWORD word) {
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, 16, 2));
  StrSet(frame, u"seq", corvane::win::Format(u"%d", seq).c_str());
  if (word != kNoBlock) {
    const BYTE block[6] = {static_cast<BYTE>(word),
                           static_cast<BYTE>(word >> 8),
                           static_cast<BYTE>(word >> 16),
                           static_cast<BYTE>(word >> 24),
                           0x11,
                           0x22};
    Side(frame)->QvDataSet(CComBSTR(u"C608"), 6, Addr(block));
  }
  return frame;
}

int SeqOf(IUnknown* frame) {
  const std::u16string text = StrGet(frame, u"seq");
  return text == u"<none>" ? -1 : std::stoi(std::string(text.begin(), text.end()));
}
// The first four bytes of "C608", or kNoBlock.
DWORD WordOf(IUnknown* frame) {
  LONG size = 0;
  LONGLONG address = 0;
  if (Side(frame)->QvDataGet(CComBSTR(u"C608"), &size, &address) != S_OK || size < 4) return kNoBlock;
  const BYTE* b = Ptr(address);
  EXPECT_EQ(b[4], 0x11);  // the rest of the block travels unchanged
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<DWORD>(b[3]) << 24;
}

// One outgoing frame read from the queue: its sequence number and caption word.
struct Out {
  bool read;
  int seq;
  DWORD word;
};
Out ReadOne(VxDeqANC& queue) {
  CComPtr<IQvFrame> out = MakeFrame(AVProps(eQvCC_UYVY, 16, 2));
  const bool read = queue.Read(out);
  return {read, SeqOf(out), WordOf(out)};
}

TEST(VxDeqANC, WhatIsQueuedAndWhatArrives) {
  LogCapture log;
  VxDeqANC queue;
  // No side data: ignored.
  EXPECT_EQ(0, queue.Put(MakeFrame()));
  EXPECT_EQ(0, queue.Put(nullptr));
  CComPtr<IQvFrame> out = MakeFrame();
  EXPECT_FALSE(queue.Read(out));
  EXPECT_EQ(SeqOf(out), -1);

  // Side data without captions: queued with two empty pairs.
  EXPECT_EQ(1, queue.Put(Received(1, kNoBlock)));
  EXPECT_EQ(1u, log.Matching(u"VxDeqANC::Put(  (80808080) ,Deq:0/128) - PUT\n").size());
  CComPtr<IQvFrame> captions = Received(2, kText);
  CComPtr<IQvFrame> buffer = MakeFrame();
  Side(captions)->QvObjSet(CComBSTR(u"_buffer_"), buffer);
  EXPECT_EQ(2, queue.Put(captions));
  EXPECT_EQ(1u, log.Matching(u"VxDeqANC::Put( AB   (A0A0C2C1) ,Deq:1/128) - PUT\n").size());
  StrSet(captions, u"seq", u"changed");  // the queue holds a copy

  const Out first = ReadOne(queue);
  EXPECT_TRUE(first.read);
  EXPECT_EQ(first.seq, 1);
  EXPECT_EQ(first.word, kNoBlock);
  EXPECT_EQ(1u, log.Matching(u"VxDeqANC::Read(  (80808080),Deq:2)\n").size());

  // Everything arrives, the buffer objects too; the picture is not the received one.
  out = MakeFrame(AVProps(eQvCC_UYVY, 16, 2));
  EXPECT_TRUE(queue.Read(out));
  EXPECT_EQ(SeqOf(out), 2);
  EXPECT_EQ(WordOf(out), kText);
  EXPECT_EQ(ObjGet(out, u"_buffer_"), CComPtr<IUnknown>(buffer));
  EXPECT_FALSE(queue.Read(out));

  queue.Put(Received(3, kText));
  queue.Clear();
  EXPECT_FALSE(queue.Read(out));
}

// A frame record with side data whose frame cannot be copied (no IQvFrame for the factory).
class InfoOnlyFrame : public CRefCounted<InfoOnlyFrame, IQvFrameExt> {
 public:
  static CComPtr<IUnknown> Make() {
    CComPtr<IUnknown> out;
    out.Attach(new InfoOnlyFrame);
    return out;
  }
  STDMETHOD(FrameInfoGet)(QV_FRAME_INFO* info) override {
    std::memset(info, 0, sizeof(*info));
    info->nStrCount = 1;
    return S_OK;
  }
  STDMETHOD(FrameExtReserved4)() override { return E_NOTIMPL; }
  STDMETHOD(VideoPtrGet)(QV_VID_PTR*) override { return E_NOTIMPL; }

 private:
  InfoOnlyFrame() = default;
  virtual ~InfoOnlyFrame() = default;
};

TEST(VxDeqANC, EntryWithoutCopyIsReportedAndConsumed) {
  LogCapture log;
  VxDeqANC queue;
  EXPECT_EQ(1, queue.Put(InfoOnlyFrame::Make()));
  CComPtr<IQvFrame> out = MakeFrame();
  EXPECT_TRUE(queue.Read(out));
  const auto lines = log.Matching(u"ASSERT( \"cpVxFrameRead\" )");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(lines[0].find(u"Include\\Base\\VxDeqAnc(187)"), std::u16string::npos);
  EXPECT_EQ(SeqOf(out), -1);
  EXPECT_EQ(WordOf(out), kNoBlock);
  EXPECT_FALSE(queue.Read(out));
}

TEST(VxDeqANC, LengthRules) {
  {
    // From 4 entries on, an empty pair after an empty pair is dropped.
    VxDeqANC queue;
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(i, queue.Put(Received(i, kEmpty)));
    EXPECT_EQ(4, queue.Put(Received(5, kEmpty)));
    EXPECT_EQ(5, queue.Put(Received(6, kText)));
    EXPECT_EQ(6, queue.Put(Received(7, kEmpty)));  // the newest has text
  }
  LogCapture log;
  VxDeqANC queue;
  int seq = 0;
  for (int i = 0; i < 129; ++i) queue.Put(Received(++seq, kText));
  // Above 128 entries: empty pairs are dropped, text is queued.
  EXPECT_EQ(129, queue.Put(Received(++seq, kEmpty)));
  EXPECT_EQ(1u, log.Matching(u"(A0A08080) ,Deq:129/128) - SKIP").size());
  EXPECT_EQ(130, queue.Put(Received(++seq, kText)));
  while (queue.Put(Received(++seq, kText)) < 257) {
  }
  // Full: 257 entries, every frame is dropped.
  EXPECT_EQ(257, queue.Put(Received(++seq, kText)));
  EXPECT_EQ(257, queue.Put(Received(++seq, kStart)));
  EXPECT_EQ(2u, log.Matching(u",Deq:257/128) - SKIP").size());
  // The entries come out in order; the dropped frames never.
  std::vector<int> seen;
  for (Out o = ReadOne(queue); o.read; o = ReadOne(queue)) seen.push_back(o.seq);
  ASSERT_EQ(seen.size(), 257u);
  EXPECT_EQ(seen[128], 129);
  EXPECT_EQ(seen[129], 131);  // 130 (empty) was dropped
  EXPECT_EQ(seen.back(), seq - 2);
}

TEST(VxDeqANC, DropClosesTheExtendedDataPacket) {
  VxDeqANC queue;
  int seq = 0;
  while (queue.Put(Received(++seq, kText)) < 257) {
  }
  EXPECT_EQ(257, queue.Put(Received(++seq, kText)));  // dropped
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ReadOne(queue).read);
  // Until a frame starts or continues a packet (byte 2 codes 1 to 14), the second pair becomes
  // the end-of-packet code 0x8F 0x80; the start frame and those after it keep their words.
  queue.Put(Received(1001, kText));
  queue.Put(Received(1002, kText));
  queue.Put(Received(1003, kStart));
  EXPECT_EQ(257, queue.Put(Received(1004, kText)));
  std::vector<Out> tail;
  for (Out o = ReadOne(queue); o.read; o = ReadOne(queue)) tail.push_back(o);
  ASSERT_EQ(tail.size(), 257u);
  const Out* last = &tail[tail.size() - 4];
  EXPECT_EQ(last[0].seq, 1001);
  EXPECT_EQ(last[0].word, 0x808FC2C1u);
  EXPECT_EQ(last[1].seq, 1002);
  EXPECT_EQ(last[1].word, 0x808FC2C1u);
  EXPECT_EQ(last[2].seq, 1003);
  EXPECT_EQ(last[2].word, kStart);
  EXPECT_EQ(last[3].seq, 1004);
  EXPECT_EQ(last[3].word, kText);
}

// The queue's rules, as the converter relies on them, over a long run of puts and reads.
struct Model {
  struct Entry {
    int seq;
    DWORD word;
    bool block;
  };
  std::deque<Entry> entries;
  bool skipped = false;
  int drops = 0, repairs = 0, closedWithoutBlock = 0;
  static bool Empty(DWORD word) { return (word & 0x7F7F) == 0; }
  int Put(int seq, DWORD sent) {
    const bool block = sent != kNoBlock;
    DWORD word = block ? sent : VxDeqANC::kNoCaptions;
    if (skipped) {
      const DWORD code = (word >> 16) & 0x7F;
      if (code >= 1 && code <= 14)
        skipped = false;
      else {
        word = (word & 0xFFFF) | 0x808F0000;
        ++repairs;
        if (!block) ++closedWithoutBlock;
      }
    }
    const size_t n = entries.size();
    if (n > 256 || (n > 128 && Empty(word)) || (n >= 4 && Empty(entries.back().word) && Empty(word)))
      skipped = true, ++drops;
    else
      entries.push_back({seq, word, block});
    return static_cast<int>(entries.size());
  }
};

TEST(VxDeqANC, LongRunOfDropsAndRepairs) {
  VxDeqANC queue;
  Model model;
  const DWORD words[] = {kText, kEmpty, kText, kStart, kEmpty, kEmpty, kNoBlock, 0xA0898180 /* continue */};
  int reads = 0;
  DWORD rng = 12345;  // a fixed pseudo-random order of the words
  for (int i = 0; i < 3000; ++i) {
    rng = rng * 1103515245u + 12345u;
    const DWORD word = words[(rng >> 16) % 8];
    ASSERT_EQ(model.Put(i, word), queue.Put(Received(i, word))) << i;
    // Phases: reads fall behind (the queue fills and drops), then catch up (it drains).
    const int phase = (i / 500) % 2;
    const int wanted = phase == 0 ? (i % 3 == 0 ? 0 : 1) : (i % 2 == 0 ? 2 : 1);
    for (int r = 0; r < wanted; ++r) {
      const Out got = ReadOne(queue);
      ASSERT_EQ(got.read, !model.entries.empty()) << i;
      if (!got.read) break;
      const Model::Entry expected = model.entries.front();
      model.entries.pop_front();
      ASSERT_EQ(got.seq, expected.seq) << i;
      ASSERT_EQ(got.word, expected.block ? expected.word : kNoBlock) << i;
      ++reads;
    }
  }
  EXPECT_GT(reads, 2000);
  EXPECT_GT(model.drops, 300);
  EXPECT_GT(model.repairs, 100);
  EXPECT_GT(model.closedWithoutBlock, 0);
  while (!model.entries.empty()) {
    const Out got = ReadOne(queue);
    ASSERT_TRUE(got.read);
    ASSERT_EQ(got.seq, model.entries.front().seq);
    model.entries.pop_front();
  }
  EXPECT_FALSE(ReadOne(queue).read);
}

TEST(VxDeqANC, PutAndReadOnTwoThreads) {
  VxDeqANC queue;
  constexpr int kFrames = 1500;
  std::atomic<bool> done{false};
  std::vector<int> seen;
  std::thread reader([&] {
    for (;;) {
      const bool finished = done.load();
      const Out got = ReadOne(queue);
      if (got.read)
        seen.push_back(got.seq);
      else if (finished)
        break;
      else
        std::this_thread::yield();
    }
  });
  for (int i = 0; i < kFrames; ++i) queue.Put(Received(i, i % 4 ? kText : kEmpty));
  done = true;
  reader.join();
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);  // in order, none twice
  EXPECT_LE(seen.size(), static_cast<size_t>(kFrames));
}

}  // namespace
