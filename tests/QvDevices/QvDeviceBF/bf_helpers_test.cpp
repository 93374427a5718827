// The Bluefish444 helpers: mode and format tables both ways, channels, genlock names, memory
// formats, audio masks, timecode words against libavutil's reckoning, per-mode information and the
// channel lock between processes.
#include <string>

extern "C" {
#include <libavutil/timecode.h>
}

#include "BfKitControl.h"
#include "BlueFishHelpers.h"
#include "Helpers/VxTimecode.h"
#include "LogCapture.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/utf.h"

using namespace BFHelpers;
using corvane::test::ChildProcess;

namespace {

std::string Bcd(const BYTE b[4], char sep) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X%c%02X", b[3], b[2], b[1], sep, b[0]);
  return text;
}

std::string AvText(int num, int den, bool drop, int frame) {
  AVTimecode tc{};
  EXPECT_EQ(0, av_timecode_init(&tc, AVRational{num, den}, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr));
  char buffer[AV_TIMECODE_STR_SIZE];
  return av_timecode_make_string(&tc, buffer, frame);
}

// Holds a channel's lock until told to end.
CORVANE_CHILD_MAIN(holdBfChannel) {
  CAutoObj<BFLocker> lock;
  corvane::test::ChildSend(LockChannel(corvane::win::ToUtf16(args.at(0)).c_str(), 1, &lock) ? "locked" : "busy");
  std::string line;
  corvane::test::ChildReceive(&line);
  return 0;
}

}  // namespace

class BFHelpersTest : public corvane::test::PrivateEnvTest {};

TEST(BFHelpers, ModesAndFormatsMapBothWays) {
  struct Row {
    int mode;
    LONG format;
    int back;
  };
  const Row rows[] = {{1027, eVxVF_PAL, 1027},          {1028, eVxVF_NTSC, 1028},
                      {1039, eVxVF_HD1080_50i, 1039},   {1047, eVxVF_HD1080_2398p, 1047},
                      {1042, eVxVF_HD1080_2398p, 1047}, {1046, eVxVF_HD1080_30p, 1051},
                      {1057, eVxVF_2K_DCI_2398p, 1062}, {1074, eVxVF_4K_UHD_2398p, 1074},
                      {1088, eVxVF_4K_DCI_30p, 1088},   {1093, eVxVF_4K_DCI_60p, 1093},
                      {1029, eVxVF_Custom, 1024}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.format, BFFormat2VFormat(r.mode)) << r.mode;
    EXPECT_EQ(r.back, VFormat2BFFormat(r.format)) << r.mode;
  }
  EXPECT_EQ(1028, VFormat2BFFormat(eVxVF_NTSC_16x9));
  EXPECT_EQ(1027, VFormat2BFFormat(eVxVF_PAL_16x9));
  EXPECT_EQ(1076, VFormat2BFFormat(eVxVF_4K_UHD_50i));
  EXPECT_EQ(1078, VFormat2BFFormat(eVxVF_4K_UHD_60i));
  corvane::test::LogCapture log;
  EXPECT_EQ(1024, VFormat2BFFormat(20));
  EXPECT_EQ(eVxVF_Custom, BFFormat2VFormat(1029));
  EXPECT_EQ(eVxVF_PAL, BFFormat2VFormat(1027));
  EXPECT_EQ((std::vector<std::u16string>{u"Video format #20", u"Video format #1027"}), log.Matching(u"Video format #"));
}

TEST(BFHelpers, ChannelsGenlockMemoryFormatsAndMasks) {
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 12, 13, 14, 15, 2}),
            (std::vector<int>{InputChIndex2BF(0), InputChIndex2BF(1), InputChIndex2BF(2), InputChIndex2BF(3),
                              InputChIndex2BF(4), InputChIndex2BF(5), InputChIndex2BF(6), InputChIndex2BF(7),
                              InputChIndex2BF(8)}));
  EXPECT_EQ((std::vector<int>{0, 1, 6, 11, 0}), (std::vector<int>{OutputChIndex2BF(0), OutputChIndex2BF(1),
                                                                 OutputChIndex2BF(2), OutputChIndex2BF(7),
                                                                 OutputChIndex2BF(-1)}));
  EXPECT_EQ(u"3", std::u16string(GetChannelName(2)));
  EXPECT_EQ(u"Unknown", std::u16string(GetChannelName(8)));
  EXPECT_EQ(0x20000u, GenlockSource2BF(u"sdi_a"));
  EXPECT_EQ(0x1100000u, GenlockSource2BF(u"SDI_D"));
  EXPECT_EQ(0u, GenlockSource2BF(u"Genlock"));
  EXPECT_EQ(0x80000u, GenlockSource2BF(u"moon"));
  EXPECT_EQ(0x80000u, GenlockSource2BF(nullptr));
  EXPECT_EQ(8, FourCC2MemoryFormat(eQvCC_HDYC, 2));
  EXPECT_EQ(6, FourCC2MemoryFormat(eQvCC_ARGB32, 2));
  EXPECT_EQ(4, FourCC2MemoryFormat(static_cast<DWORD>(eQvCC_RGB32), 2));
  EXPECT_EQ(16, FourCC2MemoryFormat(static_cast<DWORD>(eQvCC_RGB24), 2));
  EXPECT_EQ(3, FourCC2MemoryFormat(eQvCC_v210, 2));
  EXPECT_EQ(2, FourCC2MemoryFormat(eQvCC_YUY2, 2));
  const std::pair<int, unsigned> masks[] = {{1, 0x1}, {2, 0x3}, {3, 0x4}, {4, 0xF}, {8, 0xFF},
                                            {10, 0xCFF}, {12, 0x3CFF}, {16, 0x3FCFF}, {0, 0x4}};
  for (auto [channels, mask] : masks) EXPECT_EQ(mask, AudioChannelMask(channels)) << channels;
}

TEST(BFHelpers, TimecodeWordsOfRecords) {
  const VX_TIMECODE tc{1, 2, 3, 4, static_cast<eVxTimecodeFlags>(0), 0};
  EXPECT_EQ(0x0001000200030004ull, ZrTC2BFTC(tc, 25, false, false, false));
  EXPECT_EQ(0x0001000200030004ull | 1ull << 27, ZrTC2BFTC(tc, 30, false, false, true));
  EXPECT_EQ(0x0001000200030004ull | 1ull << 59, ZrTC2BFTC(tc, 25, false, false, true));
  EXPECT_EQ(0x0001000200030404ull, ZrTC2BFTC(tc, 30, true, false, false));
  for (int rate : {25, 30, 50, 60})
    for (int frames : {4, 5, 6}) {
      const VX_TIMECODE t{10, 20, 30, frames, static_cast<eVxTimecodeFlags>(0), 0};
      const ULONGLONG word = ZrTC2BFTC(t, rate, false, true, true);
      EXPECT_EQ(1, __builtin_popcountll(word) % 2) << rate << " " << frames;
      EXPECT_EQ(word & ~(1ull << 27) & ~(1ull << 59), ZrTC2BFTC(t, rate, false, false, false));
    }
}

TEST(BFHelpers, DropFrameCountingMatchesLibavutil) {
  BYTE b[4] = {};
  Frames2BCD(0, 30, true, b);
  EXPECT_EQ("00:00:00;00", Bcd(b, ';'));
  Frames2BCD(1800, 30, true, b);
  EXPECT_EQ("00:01:00;02", Bcd(b, ';'));
  Frames2BCD(17982, 30, true, b);
  EXPECT_EQ("00:10:00;00", Bcd(b, ';'));
  Frames2BCD(61, 60, false, b);
  EXPECT_EQ(0x00, b[0]);
  EXPECT_EQ(0x01, b[1]);
  ULONGLONG marked = 0, plain = 0;
  Frames2BFTC(60, 60, false, &marked, &plain);
  EXPECT_EQ(0x10000ull, plain);
  EXPECT_EQ(60, BFTC2Frames(plain, 60, false));

  struct Case {
    int num, den, rate;
    bool drop;
  };
  const Case cases[] = {{30000, 1001, 30, true}, {60000, 1001, 60, true}, {25, 1, 25, false}, {30, 1, 30, false}};
  for (const Case& c : cases) {
    const long long day = 24LL * 3600 * c.num / c.den;
    for (long long n = 0; n < day; n += 997 + (n % 7)) {
      Frames2BCD(n, c.rate, c.drop, b);
      std::string av = AvText(c.num, c.den, c.drop, static_cast<int>(n));
      if (c.rate > 30) {  // libavutil counts every frame; the word counts frame pairs
        const int ff = std::stoi(av.substr(9)) / 2;
        char f[16];
        std::snprintf(f, sizeof f, "%02d", ff);
        av = av.substr(0, 9) + f;
      }
      ASSERT_EQ(av, Bcd(b, c.drop ? ';' : ':')) << c.rate << " frame " << n;
      Frames2BFTC(n, c.rate, c.drop, &marked, &plain);
      EXPECT_EQ(c.drop ? 1u : 0u, (plain >> 10) & 1);
      ASSERT_EQ(c.rate > 30 ? n / 2 * 2 : n, BFTC2Frames(plain, c.rate, c.drop)) << c.rate << " frame " << n;
    }
  }
  Frames2BFTC(61, 50, false, &marked, &plain);
  EXPECT_EQ(plain | 1ull << 27 | 1ull << 59, marked);
  Frames2BFTC(61, 25, false, &marked, &plain);
  EXPECT_EQ(plain, marked);
  EXPECT_EQ(0u, (plain >> 10) & 1);
}

TEST(BFHelpers, TimeRecordsTakeTheChosenWordOrRunFromTheWallClock) {
  const ULONGLONG words[4] = {0, 0x0100000000000005ull, 0x0001000000000000ull, 0};
  VX_TIME time{0, 400000, {}, static_cast<eVxFrameFlags>(0)};
  LONGLONG base = -1;
  int used = 0;
  EXPECT_HR(S_OK, BFTC2ZrTC(&time, words, 0, &base, false, &used));
  EXPECT_EQ(2, used);
  EXPECT_EQ(10, time.tcFrame.nHours);
  EXPECT_EQ(5, time.tcFrame.nFrames);
  EXPECT_EQ(eVxTCF_SrcTC, time.tcFrame.eTCFlags);
  EXPECT_HR(S_OK, BFTC2ZrTC(&time, words, 3, &base, false, &used));
  EXPECT_EQ(1, time.tcFrame.nHours);
  EXPECT_HR(S_OK, BFTC2ZrTC(&time, words, 4, &base, false, &used));
  EXPECT_EQ(0, time.tcFrame.nHours);
  EXPECT_EQ(4, used);
  EXPECT_EQ(-1, base);

  const ULONGLONG none[4] = {};
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), BFTC2ZrTC(&time, none, 0, &base, false, &used));
  EXPECT_EQ(5, used);
  ASSERT_GE(base, 0);
  const LONGLONG first = base;
  VX_TIME later{4000000, 4400000, {}, static_cast<eVxFrameFlags>(0)};
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), BFTC2ZrTC(&later, none, 7, &base, false, &used));
  EXPECT_EQ(first, base) << "anchored once";
  EXPECT_EQ(first + 10, VxTimecode::ToFrames(later.tcFrame, 25, 0));
}

TEST(BFHelpers, ModeInformation) {
  VideoModeInfo pal, k48, none;
  GetVideoModeInfo(1027, &pal);
  EXPECT_EQ(720u, pal.width);
  EXPECT_EQ(576u, pal.height);
  EXPECT_EQ(25u, pal.frameRate);
  EXPECT_EQ(4.0f, pal.aspectX);
  EXPECT_EQ(3.0f, pal.aspectY);
  EXPECT_FALSE(pal.needs3G);
  EXPECT_EQ(1920u, pal.samplesPerFrame[0]);
  EXPECT_EQ(1027, pal.videoMode);
  GetVideoModeInfo(1112, &k48);
  EXPECT_EQ(4096u, k48.width);
  EXPECT_TRUE(k48.needs3G);
  EXPECT_EQ(16.0f, k48.aspectX);
  EXPECT_TRUE(k48.progressive);
  EXPECT_EQ(1000u, k48.samplesPerFrame[2]);
  GetVideoModeInfo(1113, &none);
  EXPECT_EQ("VID_FMT_INVALID", none.name);
  EXPECT_EQ(46, none.videoMode);
  EXPECT_EQ(1.0f, none.aspectX);
  EXPECT_EQ(0u, none.width);
  EXPECT_EQ(0u, none.samplesPerFrame[0]);
}

TEST_F(BFHelpersTest, AChannelLockHoldsAcrossProcessesUntilItsHolderEnds) {
  EXPECT_EQ(u"_BFLock_S1#0RNDI-Ch1", ChannelLockName(u"S1#0RNDI", 1));
  EXPECT_FALSE(IsChannelLocked(u"S1#0RNDI", 1));
  {
    CAutoObj<BFLocker> first, second;
    EXPECT_TRUE(LockChannel(u"S1#0RNDI", 1, &first));
    EXPECT_FALSE(LockChannel(u"S1#0RNDI", 1, &second));
    EXPECT_TRUE(second.IsEmpty());
    EXPECT_TRUE(IsChannelLocked(u"S1#0RNDI", 1));
    EXPECT_FALSE(IsChannelLocked(u"S1#0RNDI", 2));
  }
  EXPECT_FALSE(IsChannelLocked(u"S1#0RNDI", 1));

  ChildProcess child;
  ASSERT_TRUE(child.Start("holdBfChannel", {"S1#0RNDI"}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("locked", line);
  CAutoObj<BFLocker> lock;
  EXPECT_TRUE(IsChannelLocked(u"S1#0RNDI", 1));
  EXPECT_FALSE(LockChannel(u"S1#0RNDI", 1, &lock));
  child.Kill();
  child.Wait();
  EXPECT_FALSE(IsChannelLocked(u"S1#0RNDI", 1));
  EXPECT_TRUE(LockChannel(u"S1#0RNDI", 1, &lock));
}

TEST(BFHelpers, AutoGenlockKeepsAnSdiReferenceAndTakesAuxiliaryOtherwise) {
  std::string error;
  ASSERT_TRUE(BfKit::BfKitConfigure(R"({ "cards": [ { "type": 35, "inputs": [] } ] })", &error)) << error;
  BLUEVELVETC_HANDLE kit = bfcFactory();
  ASSERT_EQ(0, bfcAttach(kit, 1));
  const std::pair<unsigned, unsigned> cases[] = {{0x20000, 0x20000}, {0x10005, 0x10005}, {0x80000, 0x100000}, {0, 0x100000}};
  for (auto [before, after] : cases) {
    ASSERT_EQ(0, bfcSetCardProperty32(kit, BF_CARD_GENLOCK_SOURCE, before));
    SetAutoGenlock(kit);
    unsigned value = 0;
    ASSERT_EQ(0, bfcQueryCardProperty32(kit, BF_CARD_GENLOCK_SOURCE, &value));
    EXPECT_EQ(after, value) << before;
  }
  bfcDestroy(kit);
  BfKit::BfKitConfigure("");
}
