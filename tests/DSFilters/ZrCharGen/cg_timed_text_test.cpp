// Subtitles: reading SRT texts and files, time texts, and the text shown at a time with its
// cached entries.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TimedText/TimedText.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::Narrow;

constexpr LONGLONG kMs = 10000;
constexpr LONGLONG kSec = 10000000;

const char16_t kTwoBlocks[] =
    u"1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>First</i> line\r\nsecond line\r\n\r\n"
    u"2\r\n00:00:04,000 --> 00:00:05,000\r\n<B>Bold</B> one\r\n";

std::u16string W(const std::filesystem::path& file) { return corvane::win::ToUtf16(file.string()); }

struct Shown {
  bool shown;
  std::u16string text;
  int bold, italic;
};

Shown At(CTimedText& timed, LONGLONG time) {
  CComBSTR text;
  int bold = -1, italic = -1;
  const bool shown = timed.GetTextForShow(time, &text, &bold, &italic);
  return {shown, text.m_str ? std::u16string(text.m_str) : u"", bold, italic};
}

TEST(CharGenTimedText, TimeTexts) {
  const struct {
    const char16_t* text;
    LONGLONG expected;
  } cases[] = {
      {u"00:01:02,500", 625 * kSec / 10},
      {u"00:00:05.5", 5 * kSec + 5 * kMs},  // the millisecond field as written
      {u"1h30m", 90 * 60 * kSec},
      {u"2s", 2 * kSec},
      {u"7f", 7 * kMs},
      {u"01:02:03:04:05", (2 * 3600 + 3 * 60 + 4) * kSec + 5 * kMs},  // a fifth field is ignored
      {u" 00:00:03,000 ", 3 * kSec},
      {u"x1y:2", kSec + 2 * kMs},  // unknown letters skipped, digits kept
      {u"", 0},
      {u"99999999999999999999999h", 10000000LL * 3600 * kSec},  // a field's number is held
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, TimedTextTimeParse(c.text)) << Narrow(c.text);
}

// Each 'h' opens another hours field; their sum saturates at the largest one field holds, and an
// entry that starts there still shows and ends in range.
TEST(CharGenTimedText, ManyFieldsSaturate) {
  constexpr LONGLONG kLargest = 10000000LL * 3600 * kSec;
  std::u16string hours;
  for (int i = 0; i < 30; ++i) hours += u"9999999h";
  EXPECT_EQ(kLargest, TimedTextTimeParse(hours + u"0"));
  EXPECT_EQ(kLargest, TimedTextTimeParse(hours + u"59:59,999"));

  CTimedText timed;
  ASSERT_HR(S_OK, timed.LoadSRT((u"1\n" + hours + u"0 --> 00:00:01,000\nhello\n").c_str()));
  EXPECT_FALSE(At(timed, 0).shown);
  EXPECT_EQ(u"hello", At(timed, kLargest).text);
  EXPECT_EQ(u"hello", At(timed, kLargest + kSec).text);  // one second: the end is earlier
  EXPECT_FALSE(At(timed, kLargest + kSec + 1).shown);
}

TEST(CharGenTimedText, ReadsBlocksTagsAndStyles) {
  CTimedText timed;
  ASSERT_HR(S_OK, timed.LoadSRT(kTwoBlocks));
  EXPECT_EQ(2u, timed.EntryCount());
  const Shown first = At(timed, 1 * kSec);
  EXPECT_TRUE(first.shown);
  EXPECT_EQ(u"First line\nsecond line", first.text);  // tags out, lines joined
  EXPECT_EQ(0, first.bold);
  EXPECT_EQ(1, first.italic);
  const Shown second = At(timed, 4 * kSec);
  EXPECT_EQ(u"Bold one", second.text);
  EXPECT_EQ(1, second.bold);
  EXPECT_EQ(0, second.italic);

  const struct {
    const char16_t* srt;
    const char16_t* text;
    int bold, italic;
  } styles[] = {
      {u"00:00:00,000 --> 00:00:01,000\n<b>lower</b>\n", u"lower", 0, 0},
      {u"00:00:00,000 --> 00:00:01,000\n<font color=\"white\">c</font>\n", u"c", 0, 1},
      {u"00:00:00,000 --> 00:00:01,000\rcr<B> only\r", u"cr only", 1, 0},
      {u"00:00:00,000 --> 00:00:01,000\na<u>b</u>c <open\n", u"abc ", 0, 0},
  };
  for (const auto& s : styles) {
    CTimedText one;
    ASSERT_HR(S_OK, one.LoadSRT(s.srt)) << Narrow(s.srt);
    const Shown got = At(one, 0);
    EXPECT_EQ(std::u16string(s.text), got.text) << Narrow(s.srt);
    EXPECT_EQ(s.bold, got.bold) << Narrow(s.srt);
    EXPECT_EQ(s.italic, got.italic) << Narrow(s.srt);
  }
}

TEST(CharGenTimedText, SpansGapsAndTheEnd) {
  CTimedText timed;
  ASSERT_HR(S_OK, timed.LoadSRT(kTwoBlocks));
  const struct {
    LONGLONG time;
    bool shown;
    TimedTextStep step;
  } steps[] = {
      {0, false, TimedTextStep::kHideFind},                     // before the first entry
      {1 * kSec, true, TimedTextStep::kShowFind},               // its start is included
      {2 * kSec, true, TimedTextStep::kShowLast},               // inside, from the cache
      {25 * kSec / 10, true, TimedTextStep::kShowLast},         // its end is included
      {25 * kSec / 10 + 1, false, TimedTextStep::kHideNext},    // the gap, without a search
      {3 * kSec, false, TimedTextStep::kHideNext},
      {4 * kSec - 1, false, TimedTextStep::kHideNext},
      {4 * kSec, true, TimedTextStep::kShowFind},
      {5 * kSec, true, TimedTextStep::kShowLast},
      {5 * kSec + 1, false, TimedTextStep::kHideNext},          // after the last: every time
      {3600 * kSec, false, TimedTextStep::kHideNext},
      {15 * kSec / 10, true, TimedTextStep::kShowFind},         // a seek back searches again
  };
  for (const auto& s : steps) {
    CComBSTR text;
    int bold = 7;
    EXPECT_EQ(s.shown, timed.GetTextForShow(s.time, &text, &bold)) << s.time;
    EXPECT_EQ(s.step, timed.LastStep()) << s.time;
    EXPECT_EQ(s.shown, text.m_str != nullptr) << s.time;  // untouched when nothing is shown
    EXPECT_EQ(s.shown ? (s.time >= 4 * kSec ? 1 : 0) : 7, bold) << s.time;  // the second is bold
  }
  // the out-places are optional
  EXPECT_TRUE(timed.GetTextForShow(15 * kSec / 10));
}

// A second list replaces the first one whole: nothing shown or looked ahead to from the old list
// survives the reload.
TEST(CharGenTimedText, ANewListForgetsTheOldEntries) {
  CTimedText timed;
  ASSERT_HR(S_OK, timed.LoadSRT(kTwoBlocks));
  ASSERT_TRUE(At(timed, 2 * kSec).shown);  // the first entry is shown and cached
  ASSERT_HR(S_OK, timed.LoadSRT(u"1\r\n00:00:01,800 --> 00:00:03,000\r\nOther\r\n"));
  const Shown early = At(timed, 15 * kSec / 10);
  EXPECT_FALSE(early.shown);  // the old entry's span, before the new one starts
  const Shown later = At(timed, 2 * kSec);
  EXPECT_TRUE(later.shown);
  EXPECT_EQ(u"Other", later.text);
}

TEST(CharGenTimedText, TraceLines) {
  corvane::test::LogCapture log;
  CTimedText timed;
  ASSERT_HR(S_OK, timed.LoadSRT(u"00:00:05.5 --> 00:00:06,000\nshort ms\n\n00:00:08,000 --> 00:00:09,000\nnext\n"));
  timed.GetTextForShow(0);
  timed.GetTextForShow(55 * kSec / 10);
  timed.GetTextForShow(55 * kSec / 10);
  timed.GetTextForShow(7 * kSec);
  std::vector<std::u16string> lines;
  for (const auto& line : log.Lines())
    if (line.text.starts_with(u"CTimedText::")) lines.push_back(line.text);
  const std::vector<std::u16string> expected = {
      u"CTimedText::LoadSRT() - Time:5.005-6.000 (0.995) Text:'short ms'\n",
      u"CTimedText::LoadSRT() - Time:8.000-9.000 (1.000) Text:'next'\n",
      u"CTimedText::GetTextForShow(0.000) - HIDE (FIND) ArrTime:5.005\n",
      u"CTimedText::GetTextForShow(5.500) - SHOW (FIND) Time:5.005-6.000 Text:'short ms'\n",
      u"CTimedText::GetTextForShow(5.500) - SHOW (LAST) Time:5.005-6.000 Text:'short ms'\n",
      u"CTimedText::GetTextForShow(7.000) - HIDE (NEXT) Last:5.005-6.000 Next:8.000\n",
  };
  EXPECT_EQ(expected, lines);
}

TEST(CharGenTimedText, DurationsOverlapsAndEmptyText) {
  CTimedText timed;
  ASSERT_HR(S_OK, timed.LoadSRT(u"00:00:03,000 --> 00:00:02,000\nbackwards\n\n"
                                u"00:00:10,000 --> 00:00:20,000\nlong\n\n"
                                u"00:00:12,000 --> 00:00:13,000\ninside\n\n"
                                u"00:00:30,000 --> 00:00:31,000\n\n"));  // no text: no entry
  EXPECT_EQ(3u, timed.EntryCount());
  EXPECT_EQ(u"backwards", At(timed, 4 * kSec).text);  // one second when the end is not later
  EXPECT_FALSE(At(timed, 4 * kSec + 1).shown);
  EXPECT_EQ(u"long", At(timed, 12 * kSec).text);  // the first in file order wins
  EXPECT_FALSE(At(timed, 30 * kSec).shown);
}

// A text without entries fails and keeps what was loaded; lines of any length are read whole.
TEST(CharGenTimedText, FailedLoadKeepsEntriesAndLongLinesStayWhole) {
  CTimedText timed;
  ASSERT_HR(S_OK, timed.LoadSRT(kTwoBlocks));
  for (const char16_t* bad : {u"", u"1\nno time line here\n", u"00:00:01,000 --> 00:00:02,000\n\nx\n"}) {
    EXPECT_HR(E_FAIL, timed.LoadSRT(bad)) << Narrow(bad);
    EXPECT_EQ(2u, timed.EntryCount());
    EXPECT_EQ(u"Bold one", At(timed, 4500 * kMs).text);
  }
  EXPECT_HR(E_FAIL, timed.LoadSRT(nullptr));

  const std::u16string longLine(5000, u'w');
  ASSERT_HR(S_OK, timed.LoadSRT((u"00:00:00,000 --> 00:00:01,000\n" + longLine + u"\n").c_str()));
  EXPECT_EQ(longLine, At(timed, 0).text);
}

class CharGenTimedTextFile : public corvane::test::PrivateEnvTest {
 protected:
  std::filesystem::path Write(const char* name, const std::string& bytes) {
    const auto file = Dir() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
};

// Starts and durations as ffprobe reads the packets of the same file.
TEST_F(CharGenTimedTextFile, EntriesMatchTheDemuxersPackets) {
  const std::string srt =
      "1\n00:00:00,500 --> 00:00:01,250\nOne\n\n"
      "2\n00:00:02,000 --> 00:00:04,040\nTwo\nlines\n\n"
      "3\n00:01:00,001 --> 00:01:02,000\nThree\n";
  const auto file = Write("known.srt", srt);
  CTimedText timed;
  ASSERT_HR(S_OK, timed.LoadSRTFile(W(file).c_str()));
  std::string out;
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file.string() + "'", &out));
  std::istringstream lines(out);
  std::string line;
  size_t packets = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    ++packets;
    const double pts = std::stod(line.substr(0, line.find(',')));
    const double duration = std::stod(line.substr(line.find(',') + 1));
    const auto start = static_cast<LONGLONG>(std::llround(pts * 1000)) * kMs;
    const auto end = start + static_cast<LONGLONG>(std::llround(duration * 1000)) * kMs;
    EXPECT_FALSE(timed.GetTextForShow(start - 1)) << line;
    EXPECT_TRUE(timed.GetTextForShow(start)) << line;
    EXPECT_TRUE(timed.GetTextForShow(end)) << line;
    EXPECT_FALSE(timed.GetTextForShow(end + 1)) << line;
  }
  EXPECT_EQ(3u, packets);
  EXPECT_EQ(3u, timed.EntryCount());
}

TEST_F(CharGenTimedTextFile, EncodingsAndFileErrors) {
  const std::u16string text = u"1\r\n00:00:01,000 --> 00:00:02,000\r\nGr\u00fc\u00dfe \u65e5\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : text) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  const std::string utf8 = "1\r\n00:00:01,000 --> 00:00:02,000\r\nGr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\r\n";
  for (const auto& [name, bytes] : {std::pair{"utf16.srt", utf16}, std::pair{"utf8.srt", utf8}}) {
    CTimedText timed;
    ASSERT_HR(S_OK, timed.LoadSRTFile(W(Write(name, bytes)).c_str())) << name;
    EXPECT_EQ(u"Gr\u00fc\u00dfe \u65e5", At(timed, kSec).text) << name;
  }

  CTimedText timed;
  ASSERT_HR(S_OK, timed.LoadSRTFile(W(Write("good.srt", utf8)).c_str()));
  EXPECT_HR(E_FAIL, timed.LoadSRTFile(W(Write("none.srt", "just words\n")).c_str()));
  EXPECT_HR(E_INVALIDARG, timed.LoadSRTFile(W(Write("empty.srt", "")).c_str()));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), timed.LoadSRTFile(W(Dir() / "missing.srt").c_str()));
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(timed.GetTextForShow(kSec));  // the entries read first stay
}

}  // namespace
