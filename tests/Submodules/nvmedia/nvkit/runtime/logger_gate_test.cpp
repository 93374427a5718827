// The gate to the outside logger, with stand-in entry points in place of the library's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvkit/runtime/LoggerLibrary.h"

namespace nvkit::testing {

struct Line {
  uint32_t level;
  std::u16string text;
  int line;
  std::string file, function;
};
std::vector<Line> g_lines;
uint32_t g_fitUpTo = 6;

bool FitStandIn(uint32_t level) { return level <= g_fitUpTo; }
void TraceStandIn(uint32_t level, const char16_t* text, int line, const char* file, const char* function) {
  g_lines.push_back({level, text, line, file, function});
}

class LoggerGateTest : public ::testing::Test {
 protected:
  void SetUp() override { g_lines.clear(); }
  // A record made for a module that is not there, with the stand-ins put in.
  static LoggerLibrary& Gate() {
    static LoggerLibrary record(u"nvlogger-not-there.dll");
    record.isFit = &FitStandIn;
    record.trace = &TraceStandIn;
    return record;
  }
};

TEST_F(LoggerGateTest, AbsentLibraryHasEmptyEntriesAndLogsNothing) {
  LoggerLibrary absent(u"nvlogger-not-there.dll");
  EXPECT_EQ(nullptr, absent.isFit);
  EXPECT_EQ(nullptr, absent.trace);
  EXPECT_EQ(nullptr, absent.flush);
  EXPECT_FALSE(absent.IsFit(2));
  absent.Trace(2, 1, "f", "fn", "%s", "x");
  absent.Flush();
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(LoggerGateTest, TraceFormatsAndPassesTheLineOnWhenTheLevelFits) {
  Gate().Trace(6, 42, "links/active_link", "nvkit::ActiveLink::Put", "put %s #%d", "\xC3\xA9t\xC3\xA9", 7);
  Gate().Trace(8, 43, "links/active_link", "nvkit::ActiveLink::Put", "refused");
  Gate().Trace(2, 44, "f", "fn", "%s", "");
  ASSERT_EQ(2u, g_lines.size());
  EXPECT_EQ(6u, g_lines[0].level);
  EXPECT_EQ(u"put \u00E9t\u00E9 #7", g_lines[0].text);
  EXPECT_EQ(42, g_lines[0].line);
  EXPECT_EQ("links/active_link", g_lines[0].file);
  EXPECT_EQ("nvkit::ActiveLink::Put", g_lines[0].function);
  EXPECT_EQ(u" ", g_lines[1].text);  // an empty text is passed as one blank
}

TEST_F(LoggerGateTest, LongTextsAreCutAtAWholeCharacter) {
  struct Case {
    std::string unit;  // one character, UTF-8
    size_t repeat;
    size_t keptCharacters;
  } cases[] = {
      {"a", 6000, 4999},
      {"\xC3\xA9", 3000, 2499},          // two bytes each: 4998 kept
      {"\xE2\x82\xAC", 2000, 1666},      // three bytes each: 4998 kept
      {"\xF0\x9F\x8E\xAC", 1500, 1249},  // four bytes each (two UTF-16 units): 4996 kept
      {"\xC3\xA9", 10, 10},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    std::string text;
    for (size_t i = 0; i < c.repeat; ++i) text += c.unit;
    Gate().Trace(6, 1, "f", "fn", "%s", text.c_str());
    ASSERT_EQ(1u, g_lines.size());
    const size_t unitsPerChar = c.unit.size() == 4 ? 2 : 1;
    EXPECT_EQ(c.keptCharacters * unitsPerChar, g_lines[0].text.size()) << c.unit.size();
    EXPECT_EQ(std::string::npos, g_lines[0].text.find(u'\uFFFD')) << c.unit.size();
  }
}

}  // namespace nvkit::testing
