// The file object's start timecode: seconds to timecodes and back against it, the frame stamping
// rules, and the timecode forms of the position and in/out methods over a recording chain.
#include <string>
#include <vector>

#include "Base/VxText.h"
#include "CoVxFile.h"
#include "Helpers/VxTimecode.h"
#include "FakeChain.h"
#include "Classes/VxFileTimecode.h"
#include "support/Support.h"

namespace {

using corvane::test::PlaybackChain;

VX_TIMECODE Tc(LPCWSTR text, double rate = 25) { return VxTimecode::FromString(text, rate); }

// "hh:mm:ss:ff" and the source flag of a timecode ("SRC", "USER" or nothing).
std::string Text(const VX_TIMECODE& tc) {
  if (tc.eTCFlags & eVxTCF_Invalid) return "invalid";
  WCHAR text[64] = {};
  TimecodeToStr2(&tc, text, 64);
  std::string out = corvane::test::Narrow(text);
  if (tc.eTCFlags & eVxTCF_SrcTC) out += " SRC";
  if (tc.eTCFlags & eVxTCF_UserTC) out += " USER";
  return out;
}

TEST(FileStartTimecode, SecondsAndTimecodesConvertAgainstTheStart) {
  const VX_TIMECODE invalid{0, 0, 0, 0, eVxTCF_Invalid, 0};
  const struct Case {
    LPCWSTR start;
    eVxStartTCSource source;
    double rate;
    LPCWSTR tc;
    double seconds;      // of `tc` (-1: the default, for the invalid timecode)
    double back;         // seconds converted to a timecode
    const char* backTc;
  } cases[] = {
      {u"10:00:00:00", eVxSTS_File, 25, u"10:00:04:00", 4.0, 4.0, "10:00:04:00 SRC"},
      {u"10:00:00:00", eVxSTS_User, 25, u"10:00:00:10", 0.4, 0.4, "10:00:00:10 USER"},
      {u"10:00:00:00", eVxSTS_File, 25, u"09:59:59:00", 0.0, 0.0, "10:00:00:00 SRC"},  // before the start: 0
      {u"10:00:00:00", eVxSTS_File, 0, u"10:00:01:00", 1.0, 0.999, "10:00:01:00 SRC"},  // no rate: 25
      {u"", eVxSTS_File, 25, u"00:00:02:00", 2.0, 2.0, "00:00:02:00"},                  // no start: none
      {u"10:00:00:00", eVxSTS_File, 25, nullptr, -1, 2.0, "10:00:02:00 SRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.start) + " " + (c.tc ? corvane::test::Narrow(c.tc) : "invalid"));
    VxStartTC start;
    start.SetFromText(c.start, c.rate, c.source);
    const VX_TIMECODE tc = c.tc ? Tc(c.tc) : invalid;
    EXPECT_NEAR(c.seconds, start.ToSeconds(&tc, c.rate, -1), 1e-9);
    EXPECT_EQ(c.backTc, Text(start.FromSeconds(c.back, c.rate)));
  }
  VxStartTC start;
  EXPECT_DOUBLE_EQ(7.0, start.ToSeconds(nullptr, 25, 7.0));
}

TEST(FileStartTimecode, FractionalRatesAddThreeMillisecondsAndKeepDropFrame) {
  VxStartTC start;
  start.SetFromText(u"01:00:00;00", 29.97, eVxSTS_File);
  EXPECT_TRUE(start.Get().drop);
  const VX_TIMECODE tc = Tc(u"01:00:10;00", 29.97);
  EXPECT_NEAR(300.0 / 29.97 + 0.003, start.ToSeconds(&tc, 29.97, -1), 1e-9);
  EXPECT_EQ("01:00:10;00 SRC", Text(start.FromSeconds(300.0 / 29.97, 29.97)));
}

TEST(FileStartTimecode, FramesAreStampedFromTheStartTimecodeByItsSource) {
  constexpr LONGLONG kSecond = 10000000;
  const struct Case {
    LPCWSTR start;  // empty: none known
    eVxStartTCSource source;
    LPCWSTR frameTc;  // the frame's own timecode
    bool fromFile;    // it carries the file's flag
    LONGLONG at;      // the frame's start
    const char* stamped;
    const char* startAfter;  // the start timecode afterwards ("" none)
  } cases[] = {
      {u"", eVxSTS_None, u"10:00:02:00", true, 2 * kSecond, "10:00:02:00 SRC", "10:00:00:00 SRC"},
      {u"", eVxSTS_None, u"00:00:01:00", true, 2 * kSecond, "00:00:01:00 SRC", ""},  // would start before 0
      {u"", eVxSTS_None, u"00:00:07:00", false, 2 * kSecond, "00:00:07:00", ""},
      {u"09:00:00:00", eVxSTS_File, u"10:00:02:00", true, 2 * kSecond, "10:00:02:00 SRC", "09:00:00:00 SRC"},
      {u"01:00:00:00", eVxSTS_User, u"10:00:02:00", true, 2 * kSecond, "01:00:02:00 USER", "01:00:00:00 USER"},
      {u"09:00:00:00", eVxSTS_File, u"00:00:07:00", false, kSecond, "09:00:01:00 SRC", "09:00:00:00 SRC"},
      {u"01:00:00:00", eVxSTS_User, u"00:00:07:00", false, kSecond + 399000, "01:00:01:01 USER", "01:00:00:00 USER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    VxStartTC start;
    start.SetFromText(c.start, 25, c.source);
    VX_TIMECODE tc = Tc(c.frameTc);
    if (c.fromFile) tc.eTCFlags = static_cast<eVxTimecodeFlags>(tc.eTCFlags | eVxTCF_SrcTC);
    start.Stamp(tc, c.at, 25);
    EXPECT_EQ(c.stamped, Text(tc));
    EXPECT_EQ(c.startAfter, start.Get().source == eVxSTS_None ? std::string() : Text(start.FromSeconds(0, 25)));
  }
}

class FileTimecodeTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&file));
    hold = file->GetUnknown();
    chain = PlaybackChain::Make();
    file->ChainSet(0, chain);
    VX_VID_PROPS video{};
    video.dblRate = 25;
    file->FileFormatsStore(video, VX_AUD_PROPS{});
    file->StartTimecodeSet_I(u"10:00:00:00", false);  // the file's own, as opening hands it over
  }
  void TearDown() override {
    file->ChainSet(0, nullptr);
    hold.Release();
    corvane::test::PrivateEnvTest::TearDown();
  }
  void Set(LPCWSTR key, LPCWSTR value) { ASSERT_HR(S_OK, file->PropsSet(CComBSTR(key), CComBSTR(value))); }

  CComObject<CCoVxFile>* file = nullptr;
  CComPtr<IUnknown> hold;
  CComPtr<PlaybackChain> chain;
};

TEST_F(FileTimecodeTest, PositionsByTimecode) {
  Set(u"file::tc_preroll", u"0.5");
  EXPECT_HR(S_OK, file->FilePosSetTC(Tc(u"10:00:04:00")));
  EXPECT_EQ(std::vector<std::string>{"FilePosSet(4,0.5)"}, chain->Take());
  VX_TIMECODE at{};
  EXPECT_HR(S_OK, file->FilePosGetTC(&at));
  EXPECT_EQ("10:00:04:00 SRC", Text(at));
  EXPECT_HR(E_POINTER, file->FilePosGetTC(nullptr));

  // A start timecode the user gave comes first and marks what the methods report.
  Set(u"file::start_timecode", u"01:00:00:00");
  EXPECT_HR(S_OK, file->FilePosGetTC(&at));
  EXPECT_EQ("01:00:04:00 USER", Text(at));
}

TEST_F(FileTimecodeTest, InAndOutPointsByTimecode) {
  const VX_TIMECODE none{0, 0, 0, 0, eVxTCF_Invalid, 0};
  Set(u"file::duration", u"30");
  ASSERT_HR(S_OK, file->FileInOutSet(2, 8));
  EXPECT_FALSE(file->StartTimecode().OutFlag());

  // An invalid timecode keeps that point; a valid one marks the points as set by timecode.
  EXPECT_HR(S_OK, file->FileInOutSetTC(Tc(u"10:00:01:00"), none));
  double in = 0, out = 0;
  file->FileInOutGet(&in, &out, nullptr);
  EXPECT_DOUBLE_EQ(1.0, in);
  EXPECT_DOUBLE_EQ(8.0, out);
  EXPECT_TRUE(file->StartTimecode().OutFlag());

  VX_TIMECODE tcIn{}, tcOut{};
  LONG specified = -1;
  EXPECT_HR(S_OK, file->FileInOutGetTC(&tcIn, &tcOut, &specified));
  EXPECT_EQ("10:00:01:00 SRC", Text(tcIn));
  EXPECT_EQ("10:00:08:00 SRC", Text(tcOut));
  EXPECT_EQ(1, specified);

  // An out point not after the in point reports the duration, not given.
  ASSERT_HR(S_OK, file->FileInOutSet(5, 0));
  EXPECT_FALSE(file->StartTimecode().OutFlag());
  EXPECT_HR(S_OK, file->FileInOutGetTC(&tcIn, &tcOut, &specified));
  EXPECT_EQ("10:00:05:00 SRC", Text(tcIn));
  EXPECT_EQ("10:00:30:00 SRC", Text(tcOut));
  EXPECT_EQ(0, specified);
  EXPECT_HR(S_OK, file->FileInOutGetTC(nullptr, nullptr, nullptr));
}

}  // namespace
