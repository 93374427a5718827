// The Bluefish444 capture thread and its ancillary data: both engines' times, flags and timecodes,
// the old cards' timecode advance, the wall-clock timecode without HANC, square division, BF_Stat,
// a mode change, a refused frame, the printed timecode; VANC packets as frame texts and captions.
#include <cstdlib>
#include <fstream>
#include <ctime>

#include "BFTest.h"
#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "Helpers/VxTimecode.h"
#include "Video/Line21.h"
#include "objbase.h"

namespace {

using namespace bftest;

// Input 0: 1080p25 with timecode word 1 and drops; 1: NTSC; 2: PAL; 3: UHD 25; 4: without HANC.
const char* kCard = R"({ "clock": "virtual", "cards": [ { "type": 30, "serial": "OLD", "inputs": [
  { "mode": 1049, "timecode": { "word": 1, "start": "10:00:00:05" }, "drops": [ { "frame": 3, "count": 2 } ],
    "vanc": [ { "line": 0, "offset": 0, "did": 97, "sdid": 1, "data": "96691A4F" },
              { "line": 1, "offset": 20, "did": 65, "sdid": 5, "data": "0102" },
              { "line": 1, "offset": 100, "did": 128, "sdid": 3, "data": "AB" },
              { "line": 2, "offset": 1910, "did": 67, "sdid": 2, "data": "00112233445566778899" },
              { "line": 3, "offset": 40, "did": 97, "sdid": 2, "data": "80942C" } ] },
  { "mode": 1028 }, { "mode": 1027 }, { "mode": 1076 }, { "mode": 1049, "hanc": false } ] } ] })";

// Starts each test with kCard's five inputs configured and gives a one-call capture of a fixed
// number of frames.
class BFCapture : public BFTest {
 protected:
  void SetUp() override {
    BFTest::SetUp();
    ASSERT_TRUE(Configure(kCard));
  }
  // Enumerates with the settings, starts input `index` and takes `count` frames, refusing the next.
  std::vector<Captured> Capture(int index, size_t count,
                                const std::vector<std::pair<std::u16string, std::u16string>>& settings = {}) {
    NodeMake(settings);
    FramesClear();
    EXPECT_EQ(5, Enumerate());
    // Set before the start, because the callback reads the limit from its first frame on.
    m_nRefuseAfter = count;
    EXPECT_HR(S_OK, Start(Worker(index)));
    // One more than asked for, since the callback also stores the frame it refuses.
    EXPECT_TRUE(WaitFrames(count + 1));
    // The error state comes only after the callback has returned, so it is polled for up to a
    // second (200 times 5 ms); the state and statistics a test reads next are then those of an
    // ended loop.
    for (int i = 0; i < 200 && Worker(index)->GetState() != eVxWS_Error; ++i) Sleep(5);
    std::vector<Captured> frames = Frames();
    // Cuts off the refused frame; the minimum keeps a short capture short instead of padding it
    // with empty records.
    frames.resize(std::min(frames.size(), count));
    return frames;
  }
  static std::string Tc(const VX_TIMECODE& tc) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", tc.nHours, tc.nMinutes, tc.nSeconds, tc.nFrames);
    return text;
  }
  // The pointer goes into the record's own list and lives no longer than that record; null means
  // the frame has no such text.
  static const std::u16string* Text(const Captured& c, const std::u16string& name) {
    for (const auto& [n, t] : c.strings)
      if (n == name) return &t;
    return nullptr;
  }
};

TEST_F(BFCapture, EngineOneDeliversNoFrames) {
  NodeMake({{u"video_input_engine", u"1"}});
  ASSERT_EQ(5, Enumerate());
  ASSERT_HR(S_OK, Start(Worker(0)));
  // The start succeeds all the same, so the engine's lack of frames shows only as 200 ms without a
  // callback.
  EXPECT_FALSE(WaitFrames(1, 200));
}

TEST_F(BFCapture, BothEnginesStampTimesFlagsAndTheAdvancedTimecode) {
  for (const char16_t* engine : {u"2", u"0"}) {
    SCOPED_TRACE(corvane::test::Narrow(engine));
    const auto frames = Capture(0, 12, {{u"video_input_engine", engine}});
    ASSERT_EQ(12u, frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const Captured& f = frames[i];
      // Times are in units of 100 ns, 400000 to a frame at 25 a second. They run on without a gap
      // over the two dropped frames: frame 3 still starts at 1200000.
      EXPECT_EQ(static_cast<LONGLONG>(i) * 400000, f.time.rtStartTime) << i;
      EXPECT_EQ(static_cast<LONGLONG>(i + 1) * 400000, f.time.rtEndTime) << i;
      // A break is marked on the first frame and on frame 3, where the card's "drops" entry loses
      // two.
      const bool brk = i == 0 || i == 3;
      EXPECT_EQ(eQvF_Live | (brk ? eQvF_Break : 0), f.time.eFFlags) << i;
      char expected[16];
      // The card starts at 10:00:00:05 and one frame is added, so frame 0 reads :06 and frame 11
      // reads :17, which stays below the 25 at which the seconds would step.
      std::snprintf(expected, sizeof expected, "10:00:00:%02zu", 6 + i);
      EXPECT_EQ(expected, Tc(f.time.tcFrame)) << "the old card's timecode, one frame on " << i;
      EXPECT_EQ(eVxTCF_SrcTC, f.time.tcFrame.eTCFlags);
      EXPECT_EQ(eVxVF_HD1080_25p, f.props.vidProps.eVideoFormat);
      // Four channels of 1920 samples (48000 / 25) at 2 bytes each, 15360 bytes.
      EXPECT_EQ(4 * 1920 * 2, f.audioBytes);
    }
    EXPECT_EQ(eVxWS_Error, Worker(0)->GetState()) << "the refused frame ended the loop";
    EXPECT_EQ(u"RP188_LTC", Stat(u"timecode_type"));
    // The twelve frames kept and the refused one.
    EXPECT_EQ(u"13", Stat(u"frames_captured"));
    EXPECT_EQ(u"2", Stat(u"frames_dropped"));
    EXPECT_NEAR(25.0, std::atof(corvane::test::Narrow(Stat(u"input_fps")).c_str()), 0.01);
    Worker(0)->Capture_Close();
    m_workers.RemoveAll();
    // The second engine is held to the same timecodes and the same drop, so it gets a newly
    // configured card; the framework's own SetUp and TearDown still enclose the loop.
    TearDown();
    SetUp();
  }
}

TEST_F(BFCapture, AFrozenTimecodeStaysAndNoHancGivesTheWallClock) {
  Configure(R"({ "clock": "virtual", "cards": [ { "type": 30, "inputs": [
    { "mode": 1049, "timecode": { "word": 0, "start": "01:02:03:04", "frozen": true } },
    { "mode": 1049 }, { "mode": 1049 }, { "mode": 1049 }, { "mode": 1049, "hanc": false } ] } ] })");
  auto frames = Capture(0, 4);
  ASSERT_EQ(4u, frames.size());
  // From frame 1 on the input's timecode comes through as it is, without the extra frame that a
  // running one gets. Frame 0 is left out of the check.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ("01:02:03:04", Tc(frames[i].time.tcFrame)) << i;
  EXPECT_EQ(u"RP188_VITC", Stat(u"timecode_type"));
  Worker(0)->Capture_Close();
  m_workers.RemoveAll();

  // The wall-clock timecode is compared with UTC below, so local time is made the same; tzset puts
  // the changed variable into effect.
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  frames = Capture(4, 3);
  ASSERT_EQ(3u, frames.size());
  const VX_TIMECODE& tc = frames[0].time.tcFrame;
  EXPECT_NEAR(utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec, tc.nHours * 3600 + tc.nMinutes * 60 + tc.nSeconds, 2);
  // Compared as frame counts, so that a second rolling over between the two frames does no harm:
  // 10:00:00:24 and 10:00:01:01 are two apart.
  EXPECT_EQ(VxTimecode::ToFrames(tc, 25, 0) + 2, VxTimecode::ToFrames(frames[2].time.tcFrame, 25, 0));
  EXPECT_EQ(u"Ignored", Stat(u"timecode_type"));
  // Without HANC the frame has no embedded sound either.
  EXPECT_EQ(0, frames[0].audioBytes);
  unsetenv("TZ");
  tzset();
}

TEST_F(BFCapture, UhdWithImageMappingOneIsConvertedToSquareDivision) {
  // The bytes checked lie at 7681, far beyond the 64 that are kept by default.
  m_bKeepPicture = true;
  const LONG row = 3840 * 2;
  auto frames = Capture(3, 1);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(eVxVF_4K_UHD_25p, frames[0].props.vidProps.eVideoFormat);
  EXPECT_EQ(17, frames[0].picture[row + 1]) << "the card's rows as they come";
  Worker(3)->Capture_Close();
  m_workers.RemoveAll();
  TearDown();
  SetUp();
  m_bKeepPicture = true;
  // Written after the new SetUp and before the capture, so that the setting is there when the
  // worker is enumerated and started.
  RegDwordSet(u"Software\\BlueFish444\\BlueToolbox", u"InputUHDPreference", 1);
  frames = Capture(3, 1);
  ASSERT_EQ(1u, frames.size());
  // The expected value is 16 plus the source row modulo 200: row 1 gave 17 above, and source row
  // 1080 gives 16 + 80 = 96. Row 0 stays the source's row 0 and keeps 16.
  EXPECT_EQ(16 + 1080 % 200, frames[0].picture[row + 1]) << "row 1 comes from the lower sub-pictures";
  EXPECT_EQ(16, frames[0].picture[1]);
}

TEST_F(BFCapture, AModeChangeOfTheInputChangesTheFrames) {
  NodeMake();
  ASSERT_EQ(5, Enumerate());
  ASSERT_HR(S_OK, Start(Worker(0)));
  ASSERT_TRUE(WaitFrames(2));
  ASSERT_TRUE(BfKit::BfKitInputModeSet(0, 0, 1039));
  // Counted after the switch. Frames of the old mode may still arrive, so three more are awaited
  // and only the last is looked at.
  const size_t before = Frames().size();
  ASSERT_TRUE(WaitFrames(before + 3));
  EXPECT_EQ(eVxVF_HD1080_50i, Frames().back().props.vidProps.eVideoFormat);
  EXPECT_EQ(eVxVF_HD1080_50i, Worker(0)->GetAVProps().vidProps.eVideoFormat);
  Worker(0)->Capture_Stop();
}

TEST_F(BFCapture, ThePrintedTimecodeChangesOnlyItsRectangle) {
  m_bKeepPicture = true;
  const auto plain = Capture(0, 1);
  Worker(0)->Capture_Close();
  m_workers.RemoveAll();
  TearDown();
  SetUp();
  m_bKeepPicture = true;
  // Both captures take the first frame of a newly configured card, so the pictures can differ only
  // by the print.
  const auto printed = Capture(0, 1, {{u"show_timecode", u"true"}});
  ASSERT_EQ(1u, plain.size());
  ASSERT_EQ(1u, printed.size());
  ASSERT_EQ(plain[0].picture.size(), printed[0].picture.size());
  const size_t row = 1920 * 2;
  size_t inside = 0, outside = 0;
  for (size_t i = 0; i < plain[0].picture.size(); ++i) {
    // Byte i lies in row i / 3840, at two bytes a pixel: byte 829440 is row 216, pixel 0. The
    // print may touch the left half of rows 216 to 431.
    if (plain[0].picture[i] == printed[0].picture[i]) continue;
    const size_t y = i / row, x = i % row / 2;
    (x < 960 && y >= 216 && y < 432 ? inside : outside)++;
  }
  // Without this check a capture that printed nothing would pass.
  EXPECT_GT(inside, 0u);
  EXPECT_EQ(0u, outside);
}

TEST_F(BFCapture, VancPacketsBecomeLineTextsOfTheFrame) {
  const auto frames = Capture(0, 1, {{u"anc_input_extract_cc", u"true"}});
  ASSERT_EQ(1u, frames.size());
  const Captured& f = frames[0];
  const std::u16string* cdp = Text(f, u"ANC.Line.8");
  ASSERT_NE(nullptr, cdp);
  const std::string one = corvane::test::Narrow(*cdp);
  SCOPED_TRACE(one);
  EXPECT_THAT(one, ::testing::StartsWith("<packet"));
  EXPECT_THAT(one, ::testing::HasSubstr("DID='97'"));
  EXPECT_THAT(one, ::testing::HasSubstr("SDID='1'"));
  EXPECT_THAT(one, ::testing::HasSubstr("DC='4'"));
  EXPECT_THAT(one, ::testing::HasSubstr("offset='0'"));
  EXPECT_THAT(one, ::testing::HasSubstr(">96691A4F<"));
  const std::u16string* two = Text(f, u"ANC.Line.9");
  ASSERT_NE(nullptr, two);
  const std::string multi = corvane::test::Narrow(*two);
  EXPECT_THAT(multi, ::testing::StartsWith("<ANC.Line.9"));
  EXPECT_THAT(multi, ::testing::HasSubstr("offset='20'"));
  // An identifier of 128 or more marks a packet whose second word is a data block number, so the 3
  // appears as DBN and not as SDID.
  EXPECT_THAT(multi, ::testing::HasSubstr("DBN='3'"));
  EXPECT_EQ(std::string::npos, multi.find("SDID='3'"));
  // Ten data bytes from offset 1910 already reach 1920, and the packet's header words carry it
  // past the end.
  EXPECT_EQ(nullptr, Text(f, u"ANC.Line.10")) << "a packet past its line is skipped";
  // Of the packet's data 80 94 2C the last two bytes are the caption pair; 80 80, the null pair
  // with parity, fills the other field.
  EXPECT_EQ((std::vector<BYTE>{0x94, 0x2C, 0x80, 0x80}), f.c608) << "the CEA-608 packet of line 11";
}

TEST_F(BFCapture, LineTwentyOneOfNtscBecomesTheFramesCaptionsAndPalNever) {
  NodeMake();
  ASSERT_EQ(5, Enumerate());
  // The callback refuses the very first frame, which ends the capture loop; the frames examined
  // here are built by hand and passed to ExtractLine21 directly.
  m_nRefuseAfter = 0;
  for (int input : {1, 2}) {
    VxCaptureBF* w = Worker(input);
    ASSERT_HR(S_OK, Start(w));
    const VX_VID_PROPS video = w->GetAVProps().vidProps;
    ASSERT_EQ(720, video.nWidth);
    std::vector<BYTE> picture(static_cast<size_t>(VidPropsRowBytes(&video)) * std::abs(video.nHeight), 0x10);
    CLine21Encoder encoder;
    // NTSC stores field 2 first: row 1 is field 1's line 21.
    encoder.Encode(0x94, 0x2C, picture.data() + 1440);
    // Row 0 belongs to the other field and gets the null pair.
    encoder.Encode(0x80, 0x80, picture.data());
    VX_AV_PROPS props{};
    props.vidProps = video;
    CComPtr<IUnknown> made;
    ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), 0, 0,
                                                          &made.p, nullptr));
    CComPtr<IQvFrame> frame;
    made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p));
    EXPECT_HR(S_OK, w->ExtractLine21(frame));
    LONG size = 0;
    LONGLONG data = 0;
    // The result is kept and judged per input: NTSC must have the data, PAL must have none.
    const HRESULT found = frame->QvDataGet(CComBSTR(u"C608"), &size, &data);
    if (input == 1) {
      // FFmpeg's line-21 reader finds the same bytes on the encoder's line.
      const auto file = Dir() / "line21.uyvy";
      // Two rows of 1440 bytes make the whole 720x2 picture that ffmpeg is told to read.
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()), 1440 * 2);
      std::string out;
      corvane::test::RunCommand("ffmpeg -hide_banner -nostats -f rawvideo -pix_fmt uyvy422 -s 720x2 -i " + file.string() +
                                    " -vf readeia608=scan_max=1,metadata=mode=print -f null - 2>&1",
                                &out);
      EXPECT_NE(std::string::npos, out.find("cc=0x942C")) << out;
      ASSERT_HR(S_OK, found);
      ASSERT_EQ(4, size);
      const BYTE* c = reinterpret_cast<const BYTE*>(data);
      EXPECT_EQ((std::vector<BYTE>{0x94, 0x2C, 0x80, 0x80}), std::vector<BYTE>(c, c + 4));
    } else {
      EXPECT_TRUE(found != S_OK || size <= 0) << "PAL has no line 21";
    }
    w->Capture_Close();
  }
}

}  // namespace

namespace {

TEST_F(BFCapture, FramesCarryNoSoundOnceAudioIsSwitchedOff) {
  NodeMake();
  ASSERT_EQ(5, Enumerate());
  EXPECT_HR(S_OK, Worker(0)->Capture_OnPropsSet(u"_audio_enabled_", u"FALSE"));
  // A call with neither name nor value must succeed too, and leave the sound switched off.
  EXPECT_HR(S_OK, Worker(0)->Capture_OnPropsSet(nullptr, nullptr));
  m_nRefuseAfter = 2;
  ASSERT_HR(S_OK, Start(Worker(0)));
  ASSERT_TRUE(WaitFrames(2));
  for (const Captured& f : Frames()) EXPECT_EQ(0, f.audioBytes);
}

}  // namespace

namespace {

TEST_F(BFCapture, DmaFramesOfSdModesAreMarkedFourByThree) {
  // The shape is checked as well as the width, because 720 pixels are also the width of widescreen
  // SD pictures.
  const auto frames = Capture(1, 2, {{u"video_input_engine", u"0"}});
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(eVxVF_NTSC, frames[0].props.vidProps.eVideoFormat);
  EXPECT_EQ(4, frames[0].props.vidProps.nAspectX);
  EXPECT_EQ(3, frames[0].props.vidProps.nAspectY);
  EXPECT_EQ(720, frames[0].props.vidProps.nWidth);
}

TEST_F(BFCapture, ANewLineInRestartsARunningCapture) {
  NodeMake();
  ASSERT_EQ(5, Enumerate());
  ASSERT_HR(S_OK, Start(Worker(0)));
  ASSERT_TRUE(WaitFrames(1));
  // Emptied once the first start has done its setup, so that the entry found below can only come
  // from the restart.
  BfKit::BfKitJournalClear();
  EXPECT_HR(S_OK, Worker(0)->Capture_OnPropsSet(u"line-in", u"sdi"));
  EXPECT_EQ(eVxWS_Running, Worker(0)->GetState());
  const auto journal = BfKit::BfKitJournal();
  EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "bfcUtilsSetupInput 1 ch=2 mode=1049 mem=8 engine=6 link=1 mapping=2"));
  Worker(0)->Capture_Stop();
}

}  // namespace

namespace {

// The card has a timecode only in word 1, the LTC. A name in lower case still selects it, and an
// unknown name falls back to the timecode that is found. VITC, chosen by name, is kept at zero,
// with no frame added and no change to the LTC.
TEST_F(BFCapture, AChosenTimecodeIsTakenEvenWhenItIsZero) {
  const struct {
    const char16_t* type;
    const char* tc;
    const char16_t* used;
  } cases[] = {{u"rp188 ltc", "10:00:00:06", u"RP188_LTC"}, {u"RP188 VITC", "00:00:00:00", u"RP188_VITC"},
               {u"no such", "10:00:00:06", u"RP188_LTC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.type));
    const auto frames = Capture(0, 1, {{u"timecode_type", c.type}});
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(c.tc, Tc(frames[0].time.tcFrame));
    EXPECT_EQ(c.used, Stat(u"timecode_type"));
    Worker(0)->Capture_Close();
    // The next case enumerates into the same map, with workers made from its own settings.
    m_workers.RemoveAll();
  }
}

}  // namespace
