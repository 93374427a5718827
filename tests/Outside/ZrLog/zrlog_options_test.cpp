// Reading the client argument text: quoted values, size units, defaults for missing or unreadable
// options, and the default folder.
#include <cstdlib>

#include "ZrLogOptions.h"
#include "support/Support.h"

namespace corvane::test {
namespace {

using zrlog::ClientOptions;
using zrlog::ParseClientArgs;

TEST(ZrLogOptions, LogClientTextGivesEveryOption) {
  const ClientOptions o = ParseClientArgs(
      u"/P7.Pool=100000 /P7.Trc.Verb=2 /P7.Dir=\"C:\\My Logs\" /P7.FileName=4412_TarvoEngine.exe /P7.Roll=2kb "
      u"/P7.Files=3 /P7.Sink=FileTxt /P7.Format=\"[%tm] %mn %ti %lv {%fs:%fl::%fn}: %ms\"");
  EXPECT_EQ(100000u, o.poolKb);
  EXPECT_EQ(2, o.verbosity);
  EXPECT_THAT(o.dir, U16Eq(u"C:\\My Logs"));
  EXPECT_THAT(o.fileName, U16Eq(u"4412_TarvoEngine.exe"));
  // Size units are powers of 1024, so 2kb is 2 * 1024 = 2048 bytes.
  EXPECT_EQ(2048u, o.rollBytes);
  EXPECT_EQ(3u, o.files);
  EXPECT_THAT(o.sink, U16Eq(u"FileTxt"));
  EXPECT_THAT(o.format, U16Eq(u"[%tm] %mn %ti %lv {%fs:%fl::%fn}: %ms"));
}

TEST(ZrLogOptions, MissingAndUnreadableOptionsTakeDefaults) {
  // The texts spoil the options in different ways: words for numbers, a negative count, zeros,
  // empty values and keys without an equals sign. One broken option must not stop the defaults of
  // the others.
  for (const char16_t* text : {u"", u"garbage", u"/P7.Pool=abc /P7.Trc.Verb=x /P7.Roll=lots /P7.Files=-2",
                               u"/P7.Roll=0 /P7.Files=0 /P7.Pool=0 /P7.Format= /P7.Sink=", u"/P7.Roll /P7.Files"}) {
    SCOPED_TRACE(Narrow(text));
    const ClientOptions o = ParseClientArgs(text);
    EXPECT_EQ(zrlog::kDefaultPoolKb, o.poolKb);
    EXPECT_EQ(0, o.verbosity);
    EXPECT_TRUE(o.dir.empty());
    EXPECT_TRUE(o.fileName.empty());
    EXPECT_EQ(zrlog::kDefaultRollBytes, o.rollBytes);
    EXPECT_EQ(zrlog::kDefaultFiles, o.files);
    EXPECT_THAT(o.format, U16Eq(zrlog::kDefaultFormat));
  }
}

TEST(ZrLogOptions, ValuesAndQuotes) {
  struct Case {
    const char16_t* text;
    const char16_t* dir;
    const char16_t* fileName;
  } cases[] = {
      // The client quotes log.path; a value that brought its own quote on one side only is passed as is.
      {u"/P7.Dir=\"/tmp/a b\" /P7.FileName=n", u"/tmp/a b", u"n"},
      {u"/P7.Dir=\"/tmp/a b /P7.FileName=n", u"/tmp/a b", u"n"},
      {u"/P7.Dir=/tmp/a b\" /P7.FileName=n", u"/tmp/a b", u"n"},
      {u"/P7.Dir=/tmp/a b /P7.FileName=n", u"/tmp/a b", u"n"},
      // Quotes protect an option start inside the value.
      {u"/P7.Dir=\"/tmp/x /P7.FileName=y\" /P7.FileName=n", u"/tmp/x /P7.FileName=y", u"n"},
      // Keys ignore case; the file name prefix may be empty; unknown options are skipped.
      {u"/p7.dir=\"/d\" /P7.FILENAME= /P7.Other=\"q r\"", u"/d", u""},
      {u"  /P7.FileName=a_b.exe   /P7.Dir=\"\"  ", u"", u"a_b.exe"},
      // A later option of the same key wins.
      {u"/P7.FileName=a /P7.FileName=b", u"", u"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // In the table an unquoted value runs to the next option start and not to the first space, so
    // /tmp/a b stays whole. A quote on one side only is dropped. An option that is absent leaves
    // an empty string.
    const ClientOptions o = ParseClientArgs(c.text);
    EXPECT_THAT(o.dir, U16Eq(c.dir));
    EXPECT_THAT(o.fileName, U16Eq(c.fileName));
  }
}

TEST(ZrLogOptions, NumbersAreBounded) {
  // A pool size outside the range is moved to the nearer bound.
  EXPECT_EQ(zrlog::kMinPoolKb, ParseClientArgs(u"/P7.Pool=1").poolKb);
  EXPECT_EQ(zrlog::kMaxPoolKb, ParseClientArgs(u"/P7.Pool=99999999").poolKb);
  EXPECT_EQ(0, ParseClientArgs(u"/P7.Trc.Verb=-1").verbosity);
  EXPECT_EQ(5, ParseClientArgs(u"/P7.Trc.Verb=5").verbosity);
  // A file count that is too large falls back to the default and is not cut to a maximum, unlike
  // the pool size.
  EXPECT_EQ(zrlog::kDefaultFiles, ParseClientArgs(u"/P7.Files=99999999999").files);
  EXPECT_EQ(250u, ParseClientArgs(u"/P7.Files=250").files);
}

// The last row shows the overflow check: 17179869184 is 2^34, and times 2^30 for gb that is 2^64,
// one more than a uint64_t can hold. Fractions, signs, unknown units and zero are refused as well.
TEST(ZrLogOptions, SizeUnits) {
  struct Case {
    const char16_t* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {u"100mb", true, 100ull << 20}, {u"100MB", true, 100ull << 20}, {u"2kb", true, 2048},
      {u"2 Kb", true, 2048},          {u"3gb", true, 3ull << 30},     {u"1m", true, 1ull << 20},
      {u"4096", true, 4096},          {u"10b", true, 10},             {u" 7kb ", true, 7168},
      {u"", false, 0},                {u"0mb", false, 0},             {u"mb", false, 0},
      {u"12tb", false, 0},            {u"1.5mb", false, 0},           {u"-1kb", false, 0},
      {u"99999999999999999999", false, 0}, {u"17179869184gb", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    uint64_t bytes = 0;
    EXPECT_EQ(c.ok, zrlog::ParseSize(c.text, &bytes));
    // The output is compared only on success, so the test sets no rule for its value after a
    // refusal.
    if (c.ok) {
      EXPECT_EQ(c.bytes, bytes);
    }
  }
}

TEST(ZrLogOptions, DefaultFolder) {
  const char* saved = std::getenv("CORVANE_LOGDIR");
  // The value is copied because setenv may overwrite the text that getenv pointed to.
  const std::string keep = saved ? saved : "";
  setenv("CORVANE_LOGDIR", "/tmp/zr-env-logs", 1);
  EXPECT_EQ(std::filesystem::path("/tmp/zr-env-logs"), zrlog::LogFolder(u""));
  // A folder given in the options goes before the variable, which is still set here, and a
  // backslash counts as a separator.
  EXPECT_EQ(std::filesystem::path("/var/x/y"), zrlog::LogFolder(u"/var/x\\y"));
  unsetenv("CORVANE_LOGDIR");
  // With neither an option nor the variable, the folder is "logs" beside the program.
  EXPECT_EQ(ProgramDir() / "logs", zrlog::LogFolder(u""));
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  if (saved) setenv("CORVANE_LOGDIR", keep.c_str(), 1);
}

TEST(ZrLogOptions, FilePrefixStaysInItsFolder) {
  EXPECT_EQ("4412_TarvoEngine.exe", zrlog::SafeFilePrefix(u"4412_TarvoEngine.exe"));
  // Slash, backslash and newline each become an underscore while the dots stay, so "../" cannot
  // lead out of the folder.
  EXPECT_EQ(".._x_y_z", zrlog::SafeFilePrefix(u"../x\\y\nz"));
}

}  // namespace
}  // namespace corvane::test
