// Assertion lines: the system's text of the thread's last error ends the line.
#include <string>

#include "Base/VxLog.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

TEST(LogClientAssert, TheLineEndsWithTheSystemTextOfTheLastError) {
  struct Case {
    DWORD error;
    // The code appears in hex and then as a signed 32-bit decimal: 0x80004005 is 2147500037
    // unsigned, and less 2^32 that is -2147467259. 0x80070002 wraps Win32 error 2, hence the
    // file-not-found text.
    const char16_t* tail;
  } cases[] = {
      {ERROR_SUCCESS, u"GetLastError()=0x00000000 (0)\nThe operation completed successfully.\n"},
      {ERROR_ACCESS_DENIED, u"GetLastError()=0x00000005 (5)\nAccess is denied.\n"},
      {0x80004005u, u"GetLastError()=0x80004005 (-2147467259)\nUnspecified error\n"},
      {0x80070002u, u"GetLastError()=0x80070002 (-2147024894)\nThe system cannot find the file specified.\n"},
      {54321, u"GetLastError()=0x0000D431 (54321)\n"},  // no text: the first line alone
  };
  corvane::test::LogCapture capture;
  for (const auto& c : cases) {
    SetLastError(c.error);
    // No row holds 0xFFFFFFFF, so the condition fails for each one and writes one line; that is
    // why lines[i] can be matched with cases[i] below.
    EXPECT_EQ(0, VX_ASSERT_AT("Include\\Base\\VxHelpers", c.error == 0xFFFFFFFFu));
  }
  const auto lines = capture.Lines();
  ASSERT_EQ(std::size(cases), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::u16string& text = lines[i].text;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(0u, text.rfind(u"###Err###\nInclude\\Base\\VxHelpers(", 0));
    const std::u16string tail = cases[i].tail;
    // Without this check a shorter text would wrap the unsigned subtraction below, and substr
    // would throw instead of failing the test.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << corvane::test::Narrow(text);
    EXPECT_EQ(eVxLL_Error, lines[i].level);
    EXPECT_EQ("_ASSERT_IMPL::__AssertEx", lines[i].function);
    EXPECT_EQ("Include\\Base\\VxHelpers", lines[i].source);
  }
}

TEST(LogClientAssert, AHoldingConditionWritesNothing) {
  corvane::test::LogCapture capture;
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(1, VX_ASSERT_AT("Include\\Base\\VxHelpers", 1 + 1 == 2));
  EXPECT_TRUE(capture.Lines().empty());
  // A passing assertion leaves the thread's last error as it was, so callers can still read it
  // afterwards.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

// The result checks log the expression as the Windows macros spell it out, whatever the variable is
// called, and hold for what the macros accept.
TEST(LogClientAssert, ResultChecksLogTheWindowsMacroText) {
  corvane::test::LogCapture capture;
  // S_FALSE is 1: not negative, so the HR check accepts it, but not equal to S_OK, so the OK check
  // logs it.
  const HRESULT failed = E_FAIL, done = S_FALSE;
  EXPECT_EQ(1, VX_ASSERT_HR_AT("Include\\Base\\VxHelpers", done));
  EXPECT_EQ(1, VX_ASSERT_OK_AT("Include\\Base\\VxHelpers", S_OK));
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(0, VX_ASSERT_HR_AT("Include\\Base\\VxHelpers", failed));
  EXPECT_EQ(0, VX_ASSERT_OK_AT("Include\\Base\\VxHelpers", done));
  const auto lines = capture.Lines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::u16string::npos, lines[0].text.find(u"(((HRESULT)(hr)) >= 0)")) << corvane::test::Narrow(lines[0].text);
  EXPECT_NE(std::u16string::npos, lines[1].text.find(u"hr == ((HRESULT)0L)")) << corvane::test::Narrow(lines[1].text);
  // The variable's own name must not show up, since the logged text names it hr.
  EXPECT_EQ(std::u16string::npos, lines[0].text.find(u"failed"));
}

}  // namespace
