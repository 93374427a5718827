// Display texts of the clip record: sizes, durations, bit rates, rates and kinds, under a region
// with a decimal point and one with a decimal comma.
#include <gtest/gtest.h>

#include <locale>

#include "ReportStrings.h"

namespace corvane::scan {
namespace {

// A region that writes a decimal comma (no locale package needed).
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with the value 3 asks for groups of three digits, so a number written with the
  // region's grouping would show as 1.234,5.
  std::string do_grouping() const override { return "\3"; }
};

RegionalFormat Point() { return RegionalFormat(std::locale::classic()); }
// The locale owns the facet and deletes it with its last copy.
RegionalFormat Comma() { return RegionalFormat(std::locale(std::locale::classic(), new CommaPunct)); }

// The unit is chosen from the byte count before rounding, so the last byte below a limit shows
// 1024 of the smaller unit: 1048575 / 1024 is 1023.999 and prints as "1024 KiB", not "1.0 MiB".
// Bytes and KiB are whole numbers, MiB and GiB have one decimal. Zero and negative sizes give an
// empty text.
TEST(ScanStrings, FileSizes) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, ""},
      {-1, ""},
      {1, "1 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 KiB"},
      {1048575, "1024 KiB"},
      {1048576, "1.0 MiB"},
      {1073741823, "1024.0 MiB"},
      {5 * 1073741824LL, "5.0 GiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FileSizeText(c.bytes)) << c.bytes;
}

// The text shows two neighbouring units and cuts off the rest: 3725 seconds is 1 h 2 min 5 s and
// loses the 5 seconds. Hours are the largest unit, so 90061 seconds gives 25 h and not a day. Zero
// and negative durations give an empty text.
TEST(ScanStrings, Durations) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, ""},
      {-3, ""},
      {0.04, "0 s 40 ms"},
      {59.5, "59 s 500 ms"},
      {59.9996, "59 s 999 ms"},  // the milliseconds never round up into a 60th second
      {60, "1 min 0 s"},
      {119.9, "1 min 59 s"},     // minutes and seconds from the same whole seconds
      {120, "2 min 0 s"},
      {3599.99, "59 min 59 s"},
      {3600, "1 h 0 min"},
      {3725, "1 h 2 min"},
      {90061, "25 h 1 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, DurationText(c.seconds)) << c.seconds;
}

// The units are powers of 1000, but each starts only at 10000 of the one below, so 9999 is still
// in b/s. The two forms differ in kb/s alone: 12600 is "12.6 kb/s" overall and is rounded to "13
// kb/s" for a track.
TEST(ScanStrings, BitRatesOverallAndPerTrack) {
  const struct {
    int64_t bps;
    const char* overall;
    const char* track;
  } cases[] = {
      {0, "", ""},
      {1, "1 b/s", "1 b/s"},
      {9999, "9999 b/s", "9999 b/s"},
      {10000, "10.0 kb/s", "10 kb/s"},
      {12600, "12.6 kb/s", "13 kb/s"},
      {9999999, "10000.0 kb/s", "10000 kb/s"},
      {10000000, "10.0 Mb/s", "10.0 Mb/s"},
      {12500000, "12.5 Mb/s", "12.5 Mb/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.overall, OverallBitrateText(c.bps, Point())) << c.bps;
    EXPECT_EQ(c.track, TrackBitrateText(c.bps, Point())) << c.bps;
  }
}

TEST(ScanStrings, DecimalCommaOnlyWhereTheRegionDecides) {
  const RegionalFormat comma = Comma();
  EXPECT_EQ(',', comma.DecimalSeparator());
  // Mb/s follow the region; kb/s overall, sizes, frame and sampling rates always show a point.
  EXPECT_EQ("12,5 Mb/s", OverallBitrateText(12500000, comma));
  EXPECT_EQ("12,5 Mb/s", TrackBitrateText(12500000, comma));
  EXPECT_EQ("12.5 kb/s", OverallBitrateText(12500, comma));
  EXPECT_EQ("29.970 FPS", FrameRateText(30000.0 / 1001));
  EXPECT_EQ("44.1 Khz", SamplingRateText(44100));
  EXPECT_EQ("1.0 MiB", FileSizeText(1048576));
  EXPECT_EQ("5.0 GiB", FileSizeText(5 * 1073741824LL));
  EXPECT_EQ("59 s 500 ms", DurationText(59.5));
  // The general form of the XML report's reals, without grouping.
  EXPECT_EQ("29,97002997003", comma.General(30000.0 / 1001));
  // The region groups digits by three with a point, yet the general form must leave that out and
  // take over just the comma.
  EXPECT_EQ("1234,5", comma.General(1234.5));
  EXPECT_EQ("25", comma.General(25));
}

TEST(ScanStrings, RatesAndKinds) {
  EXPECT_EQ("25.000 FPS", FrameRateText(25));
  // 60000 / 1001 is 59.94005..., which three decimals turn into 59.940.
  EXPECT_EQ("59.940 FPS", FrameRateText(60000.0 / 1001));
  EXPECT_EQ("48.0 Khz", SamplingRateText(48000));
  EXPECT_EQ("Top Field First", ScanTypeText(eClipScanType::TopFieldFirst));
  EXPECT_EQ("Bottom Field First", ScanTypeText(eClipScanType::BottomFieldFirst));
  EXPECT_EQ("Progressive", ScanTypeText(eClipScanType::Progressive));
  EXPECT_EQ("", ScanTypeText(eClipScanType::None));
  // A value outside the enumeration gives an empty text, the same as None.
  EXPECT_EQ("", ScanTypeText(static_cast<eClipScanType>(4)));
  const char* types[] = {"Unknown", "Video", "Image", "Audio", "Stream", "Website"};
  // The loop goes by number, so it also pins the order of the enumerators from 0 to 5.
  for (int t = 0; t < 6; ++t) EXPECT_EQ(types[t], FileTypeText(static_cast<eClipFileType>(t)));
}

TEST(ScanStrings, TextTrackKinds) {
  TClipPropsTextTrack t;
  t.TextType = eClipTextType::EmbeddedSubtitles;
  EXPECT_EQ("ASS Embedded", TextTypeText(t));
  t.TextType = eClipTextType::EmbeddedCaptions;
  EXPECT_EQ("CC Embedded", TextTypeText(t));
  t.TextType = eClipTextType::SideCarSubRip;
  // The embedded kinds above need no file name, but the side-cars get theirs before the call.
  // SideCarCaptions also covers .mcc files, so the kind alone does not tell that this one is an
  // SCC file.
  t.SourceFilename = u"/clips/Subs/movie.en.srt";
  EXPECT_EQ("SRT File", TextTypeText(t));
  t.TextType = eClipTextType::SideCarCaptions;
  t.SourceFilename = u"/clips/movie.scc";
  EXPECT_EQ("SCC File", TextTypeText(t));
}

TEST(ScanStrings, LocalFilesOnlyGetSizeAndDate) {
  TClipProps clip;
  clip.FileSize = 2048;
  clip.FileDate = std::chrono::system_clock::now();
  // Size and date are set, so the empty texts follow from the type alone. The second call works on
  // the same record, which shows that the texts are made anew each time: 2048 / 1024 gives "2
  // KiB".
  clip.FileType = eClipFileType::Stream;
  GenerateStrings(clip, Point());
  EXPECT_EQ("", clip.FileSizeString);
  EXPECT_EQ("", clip.FileDateString);
  EXPECT_EQ("Stream", clip.FileTypeString);
  clip.FileType = eClipFileType::Audio;
  GenerateStrings(clip, Point());
  EXPECT_EQ("2 KiB", clip.FileSizeString);
  EXPECT_FALSE(clip.FileDateString.empty());
}

}  // namespace
}  // namespace corvane::scan

namespace corvane::scan {
namespace {

// Local time in a fixed zone for the length of a test.
class ZoneTest : public ::testing::Test {
 protected:
  // Changes the zone for the whole process. The C library reads TZ again at tzset, and a test may
  // call this several times to move from zone to zone.
  void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Puts the zone back after each test, since later tests in the same process would otherwise run
  // in the last one set.
  void TearDown() override {
    if (m_old.empty()) unsetenv("TZ");
    else setenv("TZ", m_old.c_str(), 1);
    tzset();
  }

 private:
  // Read when the fixture is built, before a test body can call Zone. It is a copy because a later
  // setenv may invalidate the pointer from getenv.
  std::string m_old = getenv("TZ") ? getenv("TZ") : "";
};

// 2026-03-01 13:05:09.250 UTC
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772370309250LL));

// The sign in a POSIX TZ value is the reverse of the one in the date: "CET-1" lies east of
// Greenwich and gives +01:00, while "NST3:30" gives -03:30, and 13:05 less 3:30 is 09:35. An
// offset of zero is written as Z. The milliseconds are kept.
TEST_F(ZoneTest, IsoDatesCarryTheLocalOffset) {
  Zone("UTC0");
  EXPECT_EQ("2026-03-01T13:05:09.250Z", Iso8601Local(kWhen));
  Zone("CET-1");
  EXPECT_EQ("2026-03-01T14:05:09.250+01:00", Iso8601Local(kWhen));
  Zone("NST3:30");
  EXPECT_EQ("2026-03-01T09:35:09.250-03:30", Iso8601Local(kWhen));
}

TEST_F(ZoneTest, RegionalDateWithShortAndLongTime) {
  Zone("UTC0");
  const RegionalFormat format(std::locale::classic());
  // The classic locale writes month, day and a two-digit year. The short time is the long one
  // without its seconds, and neither shows the milliseconds.
  EXPECT_EQ("03/01/26 13:05", format.DateShortTime(kWhen));
  EXPECT_EQ("03/01/26 13:05:09", format.DateLongTime(kWhen));
  // Hour and minute alike: the seconds still go, not the minutes.
  const auto same = kWhen - std::chrono::hours(8);  // 05:05:09
  EXPECT_EQ("03/01/26 05:05", format.DateShortTime(same));
}

}  // namespace
}  // namespace corvane::scan
