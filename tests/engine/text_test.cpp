// The operations' text helpers: splitting, Key=Value lists, URL encoding, regional numbers,
// unique identifiers, files in use and the masking of secrets in log lines.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "EngineTestSupport.h"
#include "EngineText.h"
#include "TEC.h"
#include "support/Support.h"
#include "win/utf.h"

using namespace corvane::engine;
using corvane::test::Narrow;

namespace {

// A region whose decimal separator is a comma.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};
// The locale owns the facet and deletes it with the last copy that uses it, so the bare new needs
// no delete.
std::locale CommaLocale() { return std::locale(std::locale::classic(), new CommaPunct); }

}  // namespace

// n delimiters give n + 1 parts, so neighbouring, leading and trailing delimiters yield empty
// parts, and an empty text yields one empty part.
TEST(EngineText, SplitStringKeepsEveryPart) {
  struct Case {
    std::u16string text, delimiter;
    std::vector<std::u16string> parts;
  } cases[] = {
      {u"a=1  b=2", u" ", {u"a=1", u"", u"b=2"}},
      {u"", u" ", {u""}},
      {u"x=", u"=", {u"x", u""}},
      {u"abc", u",", {u"abc"}},
      {u",a,", u",", {u"", u"a", u""}},
      {u"a--b--c", u"--", {u"a", u"b", u"c"}},
      {u"aAa", u"A", {u"a", u"a"}},  // case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(c.parts, SplitString(c.text, c.delimiter)) << Narrow(c.text);
}

TEST(EngineText, PairsKeepOnlyPartsOfTwoPieces) {
  // Parts are cut at spaces, then at "=". "k=a=b" makes three pieces and "plain" one, as does the
  // empty part between the two spaces, so all are dropped. "b=" and "=c" make two and stay, with
  // an empty value or key.
  const auto pairs = ParsePairs(u"a=1 k=a=b  plain b= =c x=2");
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"a", u"1"}, {u"b", u""}, {u"", u"c"}, {u"x", u"2"}};
  EXPECT_EQ(expected, pairs);
}

TEST(EngineText, UrlEncodingAgreesWithPythonQuotePlus) {
  // Every printable ASCII character and some beyond it.
  std::u16string text;
  for (char16_t c = 0x20; c < 0x7F; ++c) text += c;
  // These take two, three and four bytes in UTF-8, the last of the three being a surrogate pair in
  // UTF-16; the tab adds a control character.
  text += u"é€\U0001F600\t";
  const auto dir = corvane::test::MakeTempDir("url");
  {
    // The text goes through a file so that shell quoting cannot change it. The unnamed stream
    // closes at the end of the statement, so the bytes are written before Python reads them.
    std::ofstream(dir / "in", std::ios::binary) << corvane::win::ToUtf8(text);
  }
  std::string python;
  ASSERT_TRUE(corvane::test::RunCommand(
      "python3 -c \"import sys, urllib.parse; sys.stdout.write(urllib.parse.quote_plus("
      "open(sys.argv[1], encoding='utf-8', newline='').read(), safe=\\\"!\\$'()*-.@_\\\"))\" " +
          (dir / "in").string(),
      &python));
  // Python leaves "~" as it is; the engine's set of kept characters has no "~".
  const std::string expected = std::regex_replace(python, std::regex("~"), "%7E");
  EXPECT_EQ(expected, Narrow(UrlEncode(text)));
  EXPECT_EQ("GPU+%26+Co", Narrow(UrlEncode(u"GPU & Co")));
}

TEST(EngineText, FloatsInTheRegionsForm) {
  EXPECT_EQ("12.5", Narrow(FloatToStrLocal(12.5, std::locale::classic())));
  EXPECT_EQ("12,5", Narrow(FloatToStrLocal(12.5, CommaLocale())));
  EXPECT_EQ("0,1", Narrow(FloatToStrLocal(0.1, CommaLocale())));
  EXPECT_EQ("1e+20", Narrow(FloatToStrLocal(1e20, std::locale::classic())));
  // Fifteen significant digits are kept, which is also why 0.1 prints without a tail of binary
  // error.
  EXPECT_EQ("3.14159265358979", Narrow(FloatToStrLocal(3.14159265358979323, std::locale::classic())));
  // This helper takes no locale: the full stop becomes a comma in any case.
  EXPECT_EQ("1,25", Narrow(ConvertStrFloat(u"1.25")));
}

TEST(EngineText, StrToFloatLocalTakesEitherSeparator) {
  struct Case {
    std::u16string text;
    // Returned when the text as a whole is not a number: "1.5.5" gives 2 and not the leading 1.5,
    // and blank text gives 3.
    double def;
    double point;  // with a full stop as the region's separator
    double comma;  // with a comma
  } cases[] = {
      {u"12,5", 0, 12.5, 12.5},
      {u"12.5", 0, 12.5, 12.5},
      {u"  7.25 ", 0, 7.25, 7.25},
      {u"word", 7, 7, 7},
      {u"   ", 3, 3, 3},
      {u"", 3, 3, 3},
      {u"-1e3", 0, -1000, -1000},
      {u"1.5.5", 2, 2, 2},
      {u"5", 5, 5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.point, StrToFloatLocal(c.text, c.def, std::locale::classic())) << Narrow(c.text);
    EXPECT_EQ(c.comma, StrToFloatLocal(c.text, c.def, CommaLocale())) << Narrow(c.text);
  }
}

TEST(EngineText, UniqueIdentIsTimeStampAndNumber) {
  // The stamp is expected in UTC, whatever the machine's zone; tzset makes the C library take up
  // the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225599123));  // 2025-12-31 23:59:59.123
  const std::string ident = Narrow(CreateUniqueIdent(when));
  std::smatch m;
  // The stamp is seventeen digits, year first and down to the millisecond, so it ends in the 123
  // of the time point.
  ASSERT_TRUE(std::regex_match(ident, m, std::regex("20251231235959123-([0-9]+)"))) << ident;
  EXPECT_LE(std::stoll(m[1].str()), 999999998);
  // The same instant gives the same stamp, so the number after the dash has to make the two
  // differ.
  EXPECT_NE(ident, Narrow(CreateUniqueIdent(when)));
}

TEST(EngineText, FileInUseWhenSomeoneHoldsItsLock) {
  const auto dir = corvane::test::MakeTempDir("inuse");
  const auto file = dir / "f.txt";
  std::ofstream(file) << "x";
  const std::u16string name = corvane::win::ToUtf16(file.string());
  // A file that does not exist counts as not in use.
  EXPECT_FALSE(IsFileInUse(corvane::win::ToUtf16((dir / "missing").string()), true));
  EXPECT_FALSE(IsFileInUse(name, true));
  EXPECT_FALSE(IsFileInUse(name, false));
  // A flock lock belongs to the open file description, so one held through this separate open
  // conflicts even within the same process. A shared lock is already enough for the file to count
  // as in use.
  const int holder = open(file.c_str(), O_RDONLY);
  ASSERT_EQ(0, flock(holder, LOCK_SH));
  EXPECT_TRUE(IsFileInUse(name, true));
  EXPECT_TRUE(IsFileInUse(name, false));
  // This is the only descriptor on that description, so closing it also releases the lock.
  close(holder);
  EXPECT_FALSE(IsFileInUse(name, true));
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  // Root may open the file for writing whatever its permission bits, so the check holds for other
  // users only.
  if (geteuid() != 0) {
    EXPECT_TRUE(IsFileInUse(name, false));  // cannot be opened for writing
  }
}

// A key is judged by its last part, without regard to case: "rtmp.StreamKey" and
// "output::password" are masked, "keying" is not. An empty value stays empty, as in "secret=". In
// an address, all between "://" and "@" becomes "***", and the secret parameters after "?" are
// masked as well.
TEST(EngineText, LogLinesHideSecrets) {
  struct Case {
    std::u16string line, masked;
  } cases[] = {
      {u"LiveStartStream 0 srt://user:pw@host:9000?passphrase=abc&latency=20",
       u"LiveStartStream 0 srt://***@host:9000?passphrase=***&latency=20"},
      {u"WriterPropSetMultiple 1 streamkey=abc key=k token=t x=1 secret= auth=z",
       u"WriterPropSetMultiple 1 streamkey=*** key=*** token=*** x=1 secret= auth=***"},
      {u"Op rtmp.StreamKey=s output::password=p keying=on", u"Op rtmp.StreamKey=*** output::password=*** keying=on"},
      {u"EngineVersionGet", u"EngineVersionGet"},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(c.masked), Narrow(MaskLogLine(c.line)));
  // Key and value come back joined by a space. A harmless key such as "url" still has the login
  // inside its value masked.
  EXPECT_EQ("output::streamkey ***", Narrow(MaskedSetting(u"output::streamkey", u"abc")));
  EXPECT_EQ("gpu_pipeline on", Narrow(MaskedSetting(u"gpu_pipeline", u"on")));
  EXPECT_EQ("url rtmp://***@h/app", Narrow(MaskedSetting(u"url", u"rtmp://u:p@h/app")));
}

// The variables are tried in the order of the columns, with .local/share under HOME last. An empty
// value is passed over, and so is "/" in the second row. The result ends in exactly one slash,
// whether or not the variable had one.
TEST(EngineText, DataFoldersFromTheEnvironment) {
  const char* names[] = {"PROGRAMDATA", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    // The value is copied, since later setenv calls may invalidate the pointer from getenv. The
    // optional keeps a variable that was unset apart from one set to an empty string.
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
  }
  struct Case {
    const char* programData;
    const char* localAppData;
    const char* xdg;
    std::string expected;
  } cases[] = {
      {"/pd", "/la", "/x", "/pd/"},
      {"/", "/la/", "/x", "/la/"},
      {"", "", "/x", "/x/"},
      {"", "", "", "/home/u/.local/share/"},
  };
  setenv("HOME", "/home/u", 1);
  for (const auto& c : cases) {
    setenv("PROGRAMDATA", c.programData, 1);
    setenv("LOCALAPPDATA", c.localAppData, 1);
    setenv("XDG_DATA_HOME", c.xdg, 1);
    EXPECT_EQ(c.expected, Narrow(GetSystemProgramDataDir()));
  }
  // The environment belongs to the whole process, so the old values go back for the tests that
  // follow. The checks above are EXPECT, so a failed row does not skip this.
  for (const auto& [n, v] : saved) {
    if (v) setenv(n.c_str(), v->c_str(), 1);
    else unsetenv(n.c_str());
  }
}
