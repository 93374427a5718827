/*
 * Checks the text lookup for MediaEvent values while its reflection table is alive, then again
 * during process exit. The second check needs a real exit, so it runs in a child process whose
 * output lines the parent reads back in order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "src/utilities/media_handler.h"
#include "support/ChildProcess.h"

namespace nvkit {
namespace {

TEST(MediaEventText, NamesValuesAndDefaults) {
  struct Case {
    int32_t value;
    // Used only when the value has no name: 2 ignores "unused", while 0 yields "no event"; an
    // empty default falls back to the type name and number.
    std::string_view defaultText;
    std::string text;
  } cases[] = {
      {1, {}, "kStateChanged"},
      {2, "unused", "kEOFReached"},
      {7, {}, "kRecreationSucceeded"},
      {8, {}, "kMediaUnitChanged"},
      {0, {}, "nvkit::MediaEvent(0)"},
      {0, "no event", "no event"},
      {9, {}, "nvkit::MediaEvent(9)"},
      {-5, {}, "nvkit::MediaEvent(-5)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NvEnumReflector::ToText(static_cast<MediaEvent>(c.value), c.defaultText), c.text) << c.value;

  const NvEnumReflector& table = NvEnumReflector::Get<MediaEvent>();
  EXPECT_EQ(table.ShortName(), "MediaEvent");
  ASSERT_EQ(table.EntriesCount(), 8u);
  // Entry i holds value i + 1, so 0 and 9 fall just outside the table.
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(table.Entries()[static_cast<size_t>(i)].value, i + 1);
  EXPECT_EQ(MediaEvent_NvEnumDecl::kText,
            "(kStateChanged = 1, kEOFReached, kMediaGetError, kConnectionBroken, kRecreationStart, "
            "kRecreationFailed, kRecreationSucceeded, kMediaUnitChanged)");
}

// Reads the texts from a static destroyed after the table (it was made before the table was).
struct LateEventReader {
  ~LateEventReader() {
    const std::string line = NvEnumReflector::ToText(MediaEvent::kEOFReached) + "|" +
                             NvEnumReflector::ToText(static_cast<MediaEvent>(0), "default");
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
};

CORVANE_CHILD_MAIN(lateMediaEventTexts) {
  // Must precede the first ToText call: statics are destroyed in reverse order, so this destructor
  // then runs after the table's.
  static LateEventReader reader;
  corvane::test::ChildSend(NvEnumReflector::ToText(MediaEvent::kConnectionBroken));
  return 0;
}

TEST(MediaEventText, AfterTheTableIsDestroyedAtExit) {
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("lateMediaEventTexts"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ(line, "kConnectionBroken");
  ASSERT_TRUE(child.ReadLine(&line));
  // Once the table is gone, even the supplied "default" is ignored.
  EXPECT_EQ(line, "###Err### NVENUM:nvkit::MediaEvent Destroyed|###Err### NVENUM:nvkit::MediaEvent Destroyed");
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace nvkit
