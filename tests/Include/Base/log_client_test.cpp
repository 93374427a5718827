/*
 * Checks what trace and assertion calls do in each state of the log, and how texts turn into truth
 * values. A LogCapture keeps the log open while it lives and collects the lines, so the place
 * where a test constructs it decides which calls leave one. The assertion results tell the states
 * apart: 1 when the condition holds, 0 when a failure was written, 3 when the log was closed or
 * its lock was held.
 */
#include "Base/VxLog.h"
#include "Base/VxStrUtil.h"
#include "LogCapture.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

TEST(LogClient, LinesAreDroppedWhileNoLogIsOpenAndWrittenWhileOneIs) {
  VX_TRACE_AT("Include\\Base\\VxHelpers", eVxLL_Trace, "Test::Dropped", u"never %d\n", 1);
  EXPECT_FALSE(VxLogIsOpen());
  corvane::test::LogCapture capture;
  EXPECT_TRUE(VxLogIsOpen());
  VX_TRACE_AT("Include\\Base\\VxHelpers", eVxLL_Info, "Test::Written", u"value %d %ws\n", 42, u"clip");
  const auto lines = capture.Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(u"value 42 clip\n", lines[0].text);
  EXPECT_EQ(eVxLL_Info, lines[0].level);
  EXPECT_EQ("Include\\Base\\VxHelpers", lines[0].source);
  EXPECT_EQ("Test::Written", lines[0].function);
}

TEST(LogClient, TraceNeverWaitsForAnExclusiveHolder) {
  corvane::test::LogCapture capture;
  VxLog_P7_ST& log = VxLog_P7::Instance();
  // An SRW lock is not recursive, so a trace that waited for it here would hang this very thread.
  AcquireSRWLockExclusive(&log.m_lock);  // an open or close in progress
  VX_TRACE_AT("Include\\Base\\VxHelpers", eVxLL_Trace, "Test::Busy", u"dropped\n");
  EXPECT_EQ(3, VX_ASSERT_AT("Include\\Base\\VxHelpers", 1 == 2));
  ReleaseSRWLockExclusive(&log.m_lock);
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(LogClient, FailedAssertionWritesOneErrorLineAndTheCallerGoesOn) {
  EXPECT_EQ(1, VX_ASSERT_AT("Include\\Base\\VxHelpers", 2 > 1));
  EXPECT_EQ(3, VX_ASSERT_AT("Include\\Base\\VxHelpers", 2 < 1));  // no log open
  corvane::test::LogCapture capture;
  const void* m_pRTTimes = nullptr;
  SetLastError(ERROR_FILE_NOT_FOUND);
  // The expected text computes this line's number as __LINE__ - 5, so the distance between the two
  // must not change.
  EXPECT_EQ(0, VX_ASSERT_AT("Include\\Base\\VxHelpers", m_pRTTimes));
  const auto lines = capture.Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(eVxLL_Error, lines[0].level);
  const std::u16string expected = u"###Err###\nInclude\\Base\\VxHelpers(" +
                                  corvane::win::ToUtf16(std::to_string(__LINE__ - 5)) +
                                  u"): ASSERT( \"m_pRTTimes\" )\nGetLastError()=0x00000002 (2)\n"
                                  u"The system cannot find the file specified.\n";
  EXPECT_EQ(expected, lines[0].text);
}

TEST(BoolTexts, StrIsTrueAndStrToBoolDefault) {
  struct Case {
    const char16_t* text;
    bool isTrue;
    // The result when the default is 7: a leading nonzero number comes back as it is ("\t12x"
    // gives 12), while "00" and "0.5" fall back to 7 although a lone "0" gives 0.
    INT withDefault7;
  } cases[] = {
      {nullptr, false, 7}, {u"", false, 7},    {u" on\r\n", true, 1}, {u"No", false, 0},   {u"TRUE", true, 1},
      {u"off", false, 0},  {u"yes", true, 1},  {u"0", false, 0},     {u"1", true, 1},    {u"2", true, 2},
      {u"0.5", true, 7},   {u"-1", false, -1}, {u"abc", false, 7},   {u"\t12x", true, 12}, {u"00", false, 7},
  };
  for (const auto& c : cases) {
    const std::string name = corvane::test::Narrow(c.text);
    EXPECT_EQ(c.isTrue, StrIsTrue(c.text)) << name;
    EXPECT_EQ(c.withDefault7, StrToBoolDefault(c.text, 7)) << name;
  }
}

}  // namespace
