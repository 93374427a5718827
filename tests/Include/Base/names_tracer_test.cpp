// The traced lock's log lines: one scope, a second thread waiting for the first, and a nested
// scope on the same thread.
#include <string>
#include <thread>
#include <vector>

#include "Base/VxTracer.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

using corvane::test::CapturedLine;
using corvane::test::LogCapture;

// The cast to DWORD keeps the low 32 bits, so an address of 0x00007FFD12345678 gives "12345678".
// The expected log lines are built from this text, so it has to cut and pad an address just as the
// log does.
std::u16string Hex(const void* p) {
  char16_t text[16];
  swprintf_s(text, 16, u"%08X", static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)));
  return text;
}
std::u16string Hex(DWORD value) {
  char16_t text[16];
  swprintf_s(text, 16, u"%08X", value);
  return text;
}

// Index of the first line containing all parts, or -1.
int Find(const std::vector<CapturedLine>& lines, std::initializer_list<std::u16string_view> parts) {
  for (size_t i = 0; i < lines.size(); ++i) {
    bool all = true;
    // The parts are looked up independently, so their order in the call doesn't matter, and all of
    // them must occur in the same line.
    for (auto part : parts) all = all && lines[i].text.find(part) != std::u16string::npos;
    if (all) return static_cast<int>(i);
  }
  return -1;
}

TEST(CAutoTracer, OneScopeLogsEnterLockedAndUnlocked) {
  LogCapture capture;
  CTracer tracer;
  std::u16string g;
  {
    CAutoTracer guard(tracer, u"PlaylistPosSet");
    // The log identifies a scope by the guard's address, which has to be taken here because the
    // guard is gone when the lines are compared.
    g = Hex(&guard);
    EXPECT_THAT(tracer.m_pLast, corvane::test::U16Eq(u"PlaylistPosSet"));
  }
  EXPECT_EQ(nullptr, tracer.m_pLast);
  const std::u16string cs = Hex(&tracer), me = Hex(GetCurrentThreadId());
  const std::vector<CapturedLine> lines = capture.Lines();
  ASSERT_EQ(3u, lines.size());
  // The owner is zero because no thread holds the lock yet when the ENTER line is written; the
  // next line already shows this thread.
  EXPECT_EQ(u"CAutoTracer(PlaylistPosSet) pThis:" + g + u" CS:" + cs + u" Owner:00000000 ENTER\n", lines[0].text);
  EXPECT_EQ(u"CAutoTracer(PlaylistPosSet) pThis:" + g + u" CS:" + cs + u" Owner:" + me + u" AT_LOCKED\n",
            lines[1].text);
  EXPECT_EQ(u"CAutoTracer(PlaylistPosSet) pThis:" + g + u" CS:" + cs + u" AT_UNLOCKED\n", lines[2].text);
  for (const auto& line : lines) EXPECT_EQ(0, line.level);
  EXPECT_EQ("CAutoTracer::CAutoTracer", lines[0].function);
  EXPECT_EQ("CAutoTracer::~CAutoTracer", lines[2].function);
}

TEST(CAutoTracer, AWaitingThreadSeesTheOwnerAndLocksOnlyAfterTheRelease) {
  LogCapture capture;
  CTracer tracer;
  DWORD firstId = 0;
  // Both events are manual-reset and start unsignalled, so a signal set before the other side
  // begins to wait is not lost.
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread first([&] {
    firstId = GetCurrentThreadId();
    CAutoTracer guard(tracer, u"First");
    SetEvent(held);
    WaitForSingleObject(release, 10000);
  });
  // Past this wait the first thread holds the lock and has stored its id, so the second thread is
  // sure to find the lock taken.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 10000));
  std::thread second([&] { CAutoTracer guard(tracer, u"Second"); });
  // The second scope has written its ENTER line and is waiting for the lock.
  for (int i = 0; i < 2000 && Find(capture.Lines(), {u"(Second)", u"ENTER"}) < 0; ++i) Sleep(1);
  // Gives the second thread time to log AT_LOCKED if the lock failed to hold it back; without the
  // pause the next check could pass too early.
  Sleep(20);
  EXPECT_LT(Find(capture.Lines(), {u"(Second)", u"AT_LOCKED"}), 0);
  SetEvent(release);
  first.join();
  second.join();
  CloseHandle(held);
  CloseHandle(release);

  // Read after both joins, so the list is complete and a line's index can stand for its place in
  // time.
  const std::vector<CapturedLine> lines = capture.Lines();
  const int secondEnter = Find(lines, {u"(Second)", u"ENTER"});
  const int firstUnlocked = Find(lines, {u"(First)", u"AT_UNLOCKED"});
  const int secondLocked = Find(lines, {u"(Second)", u"AT_LOCKED"});
  ASSERT_GE(secondEnter, 0);
  // The first thread's id in this line shows that ENTER is logged before the lock is obtained.
  EXPECT_NE(std::u16string::npos, lines[secondEnter].text.find(u"Owner:" + Hex(firstId) + u" ENTER"));
  EXPECT_GT(secondLocked, firstUnlocked);
  EXPECT_GE(Find(lines, {u"(Second)", u"AT_UNLOCKED"}), 0);
}

TEST(CAutoTracer, ANestedScopeIsReportedAndResetLastRestoresTheRecord) {
  LogCapture capture;
  CTracer tracer;
  {
    CAutoTracer outer(tracer, u"PlaylistRemoveByIndex");
    {
      CAutoTracer inner(tracer, u"PlaylistBackgroundSet");  // same thread: the lock is recursive
      EXPECT_THAT(tracer.m_pLast, corvane::test::U16Eq(u"PlaylistBackgroundSet"));
    }
    EXPECT_EQ(nullptr, tracer.m_pLast);  // the inner scope cleared the record
    // Called while the outer scope still holds the lock, which is why the RESET LAST line below
    // carries this thread's id as owner.
    tracer.ResetLast();
  }
  const std::vector<CapturedLine> lines = capture.Lines();
  // Two scopes ran but only one such line is expected, so a scope that isn't nested must not
  // produce it.
  EXPECT_EQ(1u, capture.Matching(u"m_tracer.m_pLast == 0").size());
  EXPECT_GE(Find(lines, {u"(PlaylistBackgroundSet)", u"AT_UNLOCKED"}), 0);
  const int reset = Find(lines, {u"RESET LAST"});
  ASSERT_GE(reset, 0);
  EXPECT_EQ(u"CAutoTracer((null)) S:" + Hex(&tracer) + u" Owner:" + Hex(GetCurrentThreadId()) + u" RESET LAST\n",
            lines[reset].text);
  EXPECT_EQ("CTracer::ResetLast", lines[reset].function);
  // The outer scope's own unlock line names no scope any more.
  EXPECT_GE(Find(lines, {u"CAutoTracer((null)) pThis:", u"AT_UNLOCKED"}), 0);
}

}  // namespace
