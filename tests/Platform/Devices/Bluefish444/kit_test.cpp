// The simulated BlueVelvet kit: cards as configured, input syncs and automatic-capture buffers paced
// by the frame clock, the generated sound, timecode and VANC, drops and skips, DMA reads, the
// interleave conversions, the journal and call faults.
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <cstring>
#include <thread>

#include "BfKitControl.h"
#include "support/Support.h"

namespace {

using namespace BfKit;

// bfcAttach counts cards from 1, so the first entry is card 1. Its inputs carry the cases that
// single tests look for: a skip at frame 1, three drops at frame 2, one VANC packet each, and no
// HANC on the second. Card 2 has the empty cases: null fields and mode 1024, no signal.
// Expectations below are worked out from these values, so change both together.
const char* kCards = R"({ "clock": "manual", "cards": [
  { "type": 37, "variant": 5, "serial": "S100", "inputs": [
      { "mode": 1039, "tone_hz": 1000, "timecode": { "word": 1, "start": "10:00:00:05" },
        "vanc": [ { "line": 0, "offset": 10, "did": 97, "sdid": 1, "data": "9669" } ],
        "drops": [ { "frame": 2, "count": 3 } ], "skips": [ 1 ] },
      { "mode": 1028, "hanc": false, "vanc": [ { "line": 2, "offset": 4, "did": 128, "sdid": 7, "data": "01" } ] } ] },
  { "type": 30, "serial": null, "stream_info": null, "inputs": [ { "mode": 1024 } ] } ] })";

// Gives each test the cards of kCards on a manual clock, where a wait for a frame lasts until
// BfKitClockStep moves time. Tests that just wait for frames switch to the virtual clock first.
class BfKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(BfKitConfigure(kCards, &error)) << error;
  }
  void TearDown() override { BfKitConfigure(""); }
  // An attached kit object set up on input `input` of card 1.
  static BLUEVELVETC_HANDLE Input(int channel) {
    // Channel 2 is the card's first input (mode 1039) and channel 3 its second (mode 1028). The
    // checks are EXPECT because ASSERT needs a function returning void. The caller owns the handle
    // and ends with bfcDestroy.
    BLUEVELVETC_HANDLE kit = bfcFactory();
    EXPECT_EQ(0, bfcAttach(kit, 1));
    BfSetupInfo setup{};
    EXPECT_EQ(0, bfcUtilsGetDefaultSetupInfoInput(kit, channel, &setup));
    EXPECT_EQ(0, bfcUtilsValidateSetupInfo(kit, &setup));
    EXPECT_EQ(0, bfcUtilsSetupInput(kit, &setup));
    return kit;
  }
};

// Picks one 10-bit sample out of a V210 line, whose 32-bit words hold three samples each, at bits
// 0, 10 and 20. With `all`, index counts chroma and luma alike: sample 4 is word 1, shift 10.
// Without it, index counts luma only, six of them spread over four words: luma 10 is word 10 / 6 *
// 4 + kWord[4] = 7, shift 0.
unsigned Sample10(const BYTE* line, unsigned index, bool all) {
  unsigned word, shift;
  if (all) {
    word = index / 3;
    shift = index % 3 * 10;
  } else {
    static constexpr unsigned kWord[6] = {0, 1, 1, 2, 3, 3}, kShift[6] = {10, 0, 20, 10, 0, 20};
    word = index / 6 * 4 + kWord[index % 6];
    shift = kShift[index % 6];
  }
  uint32_t w;
  std::memcpy(&w, line + word * 4, 4);
  return (w >> shift) & 0x3FF;
}

TEST_F(BfKitTest, CardsAnswerTheirTypeSerialAndProperties) {
  BLUEVELVETC_HANDLE kit = bfcFactory();
  int cards = 0;
  ASSERT_EQ(0, bfcEnumerate(kit, &cards));
  EXPECT_EQ(2, cards);
  ASSERT_EQ(0, bfcAttach(kit, 1));
  int type = 0;
  unsigned value = 0;
  char serial[64] = {};
  EXPECT_EQ(0, bfcQueryCardType(kit, &type, 1));
  EXPECT_EQ(37, type);
  EXPECT_EQ(0, bfcGetCardSerialNumber(kit, serial, sizeof(serial)));
  EXPECT_STREQ("S100", serial);
  EXPECT_EQ(0, bfcQueryCardProperty32(kit, BF_CARD_VARIANT, &value));
  EXPECT_EQ(5u, value);
  // Card 1 leaves stream_info out and still answers with a default, while the null of card 2 makes
  // the same query fail below. A missing key and a null are different cases.
  EXPECT_EQ(0, bfcQueryCardProperty32(kit, BF_CARD_FEATURE_STREAM_INFO, &value));
  EXPECT_EQ(0x20u, value);
  EXPECT_EQ(0, bfcSetCardProperty32(kit, BF_CARD_SD_SETUP, 1));
  EXPECT_EQ(0, bfcQueryCardProperty32(kit, BF_CARD_SD_SETUP, &value));
  EXPECT_EQ(1u, value);
  ASSERT_EQ(0, bfcDetach(kit));
  ASSERT_EQ(0, bfcAttach(kit, 2));
  EXPECT_NE(0, bfcGetCardSerialNumber(kit, serial, sizeof(serial)));
  EXPECT_NE(0, bfcQueryCardProperty32(kit, BF_CARD_FEATURE_STREAM_INFO, &value));
  // The refused attach leaves the handle on card 2 and makes no journal entry. bfcDestroy then
  // detaches card 2 by itself, which is the last entry expected below.
  EXPECT_NE(0, bfcAttach(kit, 3));
  bfcDestroy(kit);
  const auto journal = BfKitJournal();
  EXPECT_THAT(journal, ::testing::ElementsAre("bfcAttach 1", "bfcSetCardProperty32 1 137=1", "bfcDetach 1",
                                              "bfcAttach 2", "bfcDetach 2"));
}

TEST_F(BfKitTest, ModeInformationOfKnownAndUnknownModes) {
  unsigned w = 0, h = 0, rate = 0, is1001 = 0, progressive = 0;
  ASSERT_EQ(0, bfcUtilsGetFrameInfoForVideoModeExt(1040, &w, &h, &rate, &is1001, &progressive));
  EXPECT_EQ((std::vector<unsigned>{1920, 1080, 30, 1, 0}), (std::vector<unsigned>{w, h, rate, is1001, progressive}));
  EXPECT_NE(0, bfcUtilsGetFrameInfoForVideoModeExt(1113, &w, &h, &rate, &is1001, &progressive));
  EXPECT_EQ(1296u, bfcGetVancWidth(1036, 0));
  EXPECT_EQ(1920u * 2 * 1080, bfcGetVideoBytesPerFrame(1039, 1, BF_MEM_FMT_2VUY));
  // At 30000/1001 frames a second, 48 kHz sound has 1601.6 samples a frame, so whole counts must
  // vary: 1602 + 1601 + 1602 + 1601 + 1602 = 8008, exactly five frames' worth.
  std::vector<unsigned> cadence;
  for (unsigned i = 0; i < 5; ++i) cadence.push_back(bfcUtilsGetAudioSamplesPerFrame(1040, i));
  EXPECT_EQ((std::vector<unsigned>{1602, 1601, 1602, 1601, 1602}), cadence);
  EXPECT_EQ(0u, bfcGetVideoWidth(1024, 0));
}

TEST_F(BfKitTest, AutomaticCaptureDeliversPacedFramesWithSoundTimecodeVancDropsAndSkips) {
  BLUEVELVETC_HANDLE kit = Input(2);
  BfKitClockSet(SimClockKind::Virtual);
  unsigned base = 0;
  ASSERT_EQ(0, bfcWaitVideoInputSync(kit, 1, &base));
  ASSERT_EQ(0, bfcVideoCaptureStart(kit));
  ASSERT_EQ(0, bfcWaitVideoInputSync(kit, 1, &base));
  ASSERT_EQ(0, bfcAutoCaptureCreateInternalBuffers(kit, 7));
  std::vector<BfAutoBuffer> got;
  for (int i = 0; i < 3; ++i) {
    BfAutoBuffer b{};
    ASSERT_EQ(0, bfcAutoCaptureGetFilledBuffer(kit, 1, &b));
    got.push_back(b);
  }
  // Field counts rise by two a frame, so the third buffer is at base + 4. The three drops show in
  // droppedFrames alone and leave no gap in this count, and the skipped frame still arrives as a
  // buffer, with its flag set.
  EXPECT_EQ(base, got[0].fieldCount);
  EXPECT_EQ(base + 4, got[2].fieldCount);
  EXPECT_EQ((std::vector<int>{0, 1, 0}), (std::vector<int>{got[0].skip, got[1].skip, got[2].skip}));
  EXPECT_EQ((std::vector<unsigned>{0, 0, 3}),
            (std::vector<unsigned>{got[0].droppedFrames, got[1].droppedFrames, got[2].droppedFrames}));
  EXPECT_EQ(1039, got[0].videoMode);
  EXPECT_EQ(1920u, got[0].width);
  EXPECT_EQ(40000u, got[1].timestampUs - got[0].timestampUs);

  // Sound: 1920 sample frames of 16 channels; channel 1 twice the frequency of channel 0.
  std::vector<int16_t> audio(2002 * 2);
  BfHancDecode decode{audio.data(), 0x3, BF_AUDIO_16BIT, 2002 * 2, 0, 0, {}};
  ASSERT_EQ(0, bfcDecodeHancFrameEx(kit, 37, reinterpret_cast<const unsigned*>(got[0].hanc), &decode));
  EXPECT_EQ(1920u * 2, decode.samples);
  // Measures a tone by counting sign changes between neighbouring samples of one channel. A cycle
  // has two, so 1000 Hz over a 40 ms frame gives 40 cycles and 80 crossings. The tolerance of 2
  // allows for crossings at the ends of the frame.
  auto crossings = [&](int c) {
    int n = 0;
    for (unsigned i = 1; i < decode.samples / 2; ++i) n += (audio[(i - 1) * 2 + c] < 0) != (audio[i * 2 + c] < 0);
    return n;
  };
  EXPECT_NEAR(80, crossings(0), 2);
  EXPECT_NEAR(160, crossings(1), 2);
  EXPECT_EQ(0x0100000000000005ull, decode.timecodes[1]);  // 10:00:00:05 in word 1 only
  EXPECT_EQ(0u, decode.timecodes[0]);
  // Two frames on, the frame digit has gone from 5 to 7: the skip and the drops do not move the
  // timecode any further.
  ASSERT_EQ(0, bfcDecodeHancFrameEx(kit, 37, reinterpret_cast<const unsigned*>(got[2].hanc), &decode));
  EXPECT_EQ(0x0100000000000007ull, decode.timecodes[1]);

  // VANC: HD packets in the luma samples of their line.
  const unsigned line = 1920 / 6 * 16;
  ASSERT_EQ(line * 28, got[0].vancSize);
  std::vector<unsigned> packet;
  for (unsigned i = 10; i < 10 + 9; ++i) packet.push_back(Sample10(got[0].vanc, i, false));
  // Bit 8 makes the parity even and bit 9 is its inverse: 0x61 has three set bits and becomes
  // 0x161, 0x96 has four and becomes 0x296. packet[8] is compared with itself just to fill the
  // list. The next line checks it as the sum of the low nine bits from DID to the last data word:
  // 0x463 & 0x1FF = 0x063.
  EXPECT_EQ((std::vector<unsigned>{0x000, 0x3FF, 0x3FF, 0x161, 0x101, 0x102, 0x296, 0x269, packet[8]}), packet);
  EXPECT_EQ((0x161 + 0x101 + 0x102 + 0x96 + 0x69) & 0x1FF, packet[8] & 0x1FF);
  EXPECT_EQ(0x040u, Sample10(got[0].vanc, 9, false));

  // The seven buffers cycle: the eighth waits for one to come back.
  for (const auto& b : got) EXPECT_EQ(0, bfcAutoCaptureReturnBuffer(kit, b.bufferId));
  // A buffer can be returned once per take. With the three back, all seven are free for the loop
  // below, which keeps them.
  EXPECT_NE(0, bfcAutoCaptureReturnBuffer(kit, got[0].bufferId));
  for (int i = 0; i < 7; ++i) {
    BfAutoBuffer b{};
    ASSERT_EQ(0, bfcAutoCaptureGetFilledBuffer(kit, 1, &b));
  }
  BfAutoBuffer none{};
  EXPECT_EQ(BLUE_NO_BUFFER, bfcAutoCaptureGetFilledBuffer(kit, 1, &none));
  EXPECT_EQ(-1, none.bufferId);
  EXPECT_EQ(0, bfcVideoCaptureStop(kit));
  EXPECT_EQ(0, bfcAutoCaptureDestroyInternalBuffers(kit));
  bfcDestroy(kit);
}

TEST_F(BfKitTest, ManualClockHoldsTheNextBufferUntilItsFrameIsComplete) {
  BLUEVELVETC_HANDLE kit = Input(2);
  ASSERT_EQ(0, bfcVideoCaptureStart(kit));
  ASSERT_EQ(0, bfcAutoCaptureCreateInternalBuffers(kit, 7));
  BfAutoBuffer b{};
  // Starts at 1, which is not success, so an unchanged value shows that the call has not returned.
  // It is atomic because the thread writes it while the test reads it.
  std::atomic<int> result{1};
  std::thread taker([&] { result = bfcAutoCaptureGetFilledBuffer(kit, 1, &b); });
  BfKitClockStep(50);  // the first frame starts at the next boundary (40 ms) and ends at 80
  // A real pause gives the thread the chance to return too early, while kit time stays at 50 ms.
  // The check after it is an EXPECT, since leaving the test with an unjoined std::thread would end
  // the program.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(1, result);
  // Kit time is now 90 ms, past the frame's end at 80, so the taker returns and join does not
  // hang.
  BfKitClockStep(40);
  taker.join();
  EXPECT_EQ(0, result);
  EXPECT_EQ(2u, b.fieldCount);
  bfcDestroy(kit);
}

TEST_F(BfKitTest, SdVancCarriesEverySampleAndNoHancWhenNoneIsConfigured) {
  BLUEVELVETC_HANDLE kit = Input(3);
  BfKitClockSet(SimClockKind::Virtual);
  ASSERT_EQ(0, bfcVideoCaptureStart(kit));
  ASSERT_EQ(0, bfcAutoCaptureCreateInternalBuffers(kit, 7));
  BfAutoBuffer b{};
  ASSERT_EQ(0, bfcAutoCaptureGetFilledBuffer(kit, 1, &b));
  EXPECT_EQ(nullptr, b.hanc);
  EXPECT_EQ(486u, b.height);
  const BYTE* line = b.vanc + 2 * (720 / 6 * 16);
  std::vector<unsigned> s;
  for (unsigned i = 4; i < 10; ++i) s.push_back(Sample10(line, i, true));
  // In SD a packet runs through chroma and luma samples in turn, hence the `true` for Sample10.
  // DID 0x80 has one set bit and becomes 0x180. Samples 0 and 1, ahead of the packet, are blank:
  // chroma at its middle, luma at black.
  EXPECT_EQ((std::vector<unsigned>{0x000, 0x3FF, 0x3FF, 0x180, 0x107, 0x101}), s);
  EXPECT_EQ(0x200u, Sample10(line, 0, true));
  EXPECT_EQ(0x040u, Sample10(line, 1, true));
  bfcDestroy(kit);
}

TEST_F(BfKitTest, DmaReadsTheBufferOfTheLatestFrameByTarget) {
  BLUEVELVETC_HANDLE kit = Input(2);
  BfKitClockSet(SimClockKind::Virtual);
  ASSERT_EQ(0, bfcVideoCaptureStart(kit));
  BfFrameInfo info{};
  unsigned fifo = 0;
  ASSERT_EQ(0, bfcGetCaptureVideoFrameInfoEx(kit, nullptr, &info, 0, &fifo));
  EXPECT_EQ(0, info.bufferId);
  EXPECT_EQ(1039, info.videoMode);
  BFC_SYNC_INFO sync = bfcSyncInfoCreate(kit);
  std::vector<BYTE> hanc(BF_HANC_BYTES), video(16);
  // No transfer has been given this sync object yet, so the wait must time out. The same wait
  // succeeds once a read has been started with it.
  EXPECT_EQ(BLUE_TIMEOUT, bfcSyncInfoWait(sync, 50));
  // The low bits name the buffer and the bits above them the target: 0x1000 the picture, 0x41000
  // the HANC data. This read passes no sync object, and its bytes are looked at only after the
  // later read has signalled.
  ASSERT_EQ(0, bfcDmaReadFromCardAsync(kit, hanc.data(), BF_HANC_BYTES, nullptr, info.bufferId | 0x41000, 0));
  ASSERT_EQ(0, bfcDmaReadFromCardAsync(kit, video.data(), 16, sync, info.bufferId | 0x1000, 0));
  EXPECT_EQ(0, bfcSyncInfoWait(sync, 50));
  EXPECT_EQ(0, std::memcmp(hanc.data(), "HANC", 4));
  EXPECT_EQ((std::vector<BYTE>{128, 16, 128, 16}), std::vector<BYTE>(video.begin(), video.begin() + 4));
  EXPECT_NE(0, bfcDmaReadFromCardAsync(kit, video.data(), 16, nullptr, info.bufferId | 0x7000, 0));
  unsigned long long stamp = 0;
  EXPECT_EQ(0, bfcQueryCardProperty64(kit, BF_CARD_TIMESTAMP_US, &stamp));
  EXPECT_GT(stamp, 0u);
  bfcSyncInfoDelete(kit, sync);
  bfcDestroy(kit);
}

TEST_F(BfKitTest, NoSignalAndModeChangeShowInTheBuffers) {
  BLUEVELVETC_HANDLE kit = Input(2);
  BfKitClockSet(SimClockKind::Virtual);
  ASSERT_EQ(0, bfcVideoCaptureStart(kit));
  ASSERT_EQ(0, bfcAutoCaptureCreateInternalBuffers(kit, 7));
  ASSERT_TRUE(BfKitInputModeSet(0, 0, 1024));
  BfAutoBuffer b{};
  // Without a signal the call fails but still fills in the mode, which tells the caller why. A
  // bufferId of -1 means there is nothing to return.
  EXPECT_NE(0, bfcAutoCaptureGetFilledBuffer(kit, 1, &b));
  EXPECT_EQ(1024, b.videoMode);
  EXPECT_EQ(-1, b.bufferId);
  ASSERT_TRUE(BfKitInputModeSet(0, 0, 1056));
  // The signal comes back in another mode, and the same capture and buffers carry on without a new
  // setup.
  ASSERT_EQ(0, bfcAutoCaptureGetFilledBuffer(kit, 1, &b));
  EXPECT_EQ(1056, b.videoMode);
  EXPECT_FALSE(BfKitInputModeSet(0, 0, 1030));
  bfcDestroy(kit);
}

TEST_F(BfKitTest, InterleaveConversionsAreInverse) {
  const unsigned w = 8, h = 4;
  std::vector<BYTE> square(w * h * 2), tsi(square.size()), back(square.size());
  for (size_t i = 0; i < square.size(); ++i) square[i] = static_cast<BYTE>(i);
  BFC_CONVERSION_HANDLE c = bfcConversionFactory();
  ASSERT_EQ(0, bfcConvert_SquareDivisionToTsi_2VUY(c, w, h, square.data(), tsi.data()));
  // The round trip below would also pass if both conversions only copied, so this check and the
  // next pin down the first one.
  EXPECT_NE(square, tsi);
  // The second pixel pair of row 0 is the first pair of sub-picture 1 (top right quadrant).
  EXPECT_EQ(0, std::memcmp(&tsi[(w / 2) * 2], &square[4], 4));
  ASSERT_EQ(0, bfcConvert_TsiToSquareDivision_2VUY(c, w, h, tsi.data(), back.data()));
  EXPECT_EQ(square, back);
  // Half of width 6 is three pixels, which does not divide into whole two-pixel pairs.
  EXPECT_NE(0, bfcConvert_TsiToSquareDivision_2VUY(c, 6, h, tsi.data(), back.data()));
  bfcConversionDestroy(c);
}

TEST_F(BfKitTest, ANamedCallFailsAtItsNthCall) {
  // Calls are counted from 1 and just the second fails. The third succeeds on a handle that is
  // already attached to card 1.
  BfKitFailCall("bfcAttach", 2, BLUE_NO_CARD);
  BLUEVELVETC_HANDLE kit = bfcFactory();
  EXPECT_EQ(0, bfcAttach(kit, 1));
  EXPECT_EQ(BLUE_NO_CARD, bfcAttach(kit, 1));
  EXPECT_EQ(0, bfcAttach(kit, 1));
  EXPECT_STREQ("BLUE_NO_CARD", bfcUtilsGetStringForBErr(BLUE_NO_CARD));
  bfcDestroy(kit);
  std::string error;
  EXPECT_FALSE(BfKitConfigure(R"({"cards":[{"inputs":[{"mode":1030}]}]})", &error));
  EXPECT_NE(std::string::npos, error.find("1030"));
}

}  // namespace

namespace {

// An output of card 1 set up for `mode` (kit output channel 0).
BLUEVELVETC_HANDLE Output(int mode, int updateMethod) {
  BLUEVELVETC_HANDLE kit = bfcFactory();
  EXPECT_EQ(0, bfcAttach(kit, 1));
  BfSetupInfo setup{};
  EXPECT_EQ(0, bfcUtilsGetDefaultSetupInfoOutput(kit, 0, mode, &setup));
  // The tests below pair method 0 with bfcRenderBufferUpdate and method 4 with the playback FIFO.
  setup.updateMethod = updateMethod;
  EXPECT_EQ(0, bfcUtilsSetupOutput(kit, &setup));
  return kit;
}

TEST(BfKitOutput, OutputSyncsStepOneFrameAtATimeAtEveryRate) {
  for (int mode : {1039, 1040, 1028, 1055, 1042}) {
    ASSERT_TRUE(BfKitConfigure(R"({ "cards": [ { "type": 37, "outputs": 1 } ] })"));
    BLUEVELVETC_HANDLE kit = Output(mode, 0);
    unsigned first = 0, fields = 0;
    ASSERT_EQ(0, bfcWaitVideoOutputSync(kit, 1, &first));
    for (int i = 1; i <= 300; ++i) {
      ASSERT_EQ(0, bfcWaitVideoOutputSync(kit, 1, &fields)) << mode;
      ASSERT_EQ(first + 2u * i, fields) << mode << " sync " << i;
    }
    unsigned width = 0, height = 0, rate = 0, is1001 = 0, progressive = 0;
    bfcUtilsGetFrameInfoForVideoModeExt(mode, &width, &height, &rate, &is1001, &progressive);
    // The clock counts units of 100 ns. If first is 2, mode 1040 should stand at 301 * 1.001 / 30
    // = 10.04337 s. The tolerance of one microsecond rules out rounding each frame: one lasts
    // 333666.67 units, and losing that fraction 300 times would add up to about 20 microseconds.
    const double seconds = BfKitClockNow() / 1e7, expected = (first / 2 + 300) * (is1001 ? 1.001 : 1.0) / rate;
    EXPECT_NEAR(expected, seconds, 1e-6) << mode;
    bfcDestroy(kit);
  }
  BfKitConfigure("");
}

TEST(BfKitOutput, ThePlaybackFifoPlaysOneBufferAnInterruptAndCountsTheEmptyOnes) {
  ASSERT_TRUE(BfKitConfigure(R"({ "clock": "manual", "cards": [ { "type": 37, "outputs": 1, "fifo_buffers": 4 } ] })"));
  BLUEVELVETC_HANDLE kit = Output(1040, 4);
  unsigned value = 0;
  // Three buffers are written and presented before playback starts, so one of the four stays free.
  // The first byte of each picture carries its number, from which the playing order is checked at
  // the end.
  for (int i = 0; i < 3; ++i) {
    int id = -1;
    unsigned underruns = 0;
    ASSERT_EQ(0, bfcVideoPlaybackAllocate(kit, nullptr, &id, &underruns));
    BYTE picture[4] = {BYTE(i), 0, 0, 0};
    ASSERT_EQ(0, bfcDmaWriteToCardAsync(kit, picture, 4, nullptr, static_cast<unsigned>(id) | 0x1000, 0));
    ASSERT_EQ(0, bfcVideoPlaybackPresent(kit, nullptr, static_cast<unsigned>(id) | 0x1000, 1, 0, 0));
  }
  ASSERT_EQ(0, bfcQueryCardProperty32(kit, BF_CARD_FIFO_FREE, &value));
  EXPECT_EQ(1u, value);
  ASSERT_EQ(0, bfcVideoPlaybackStart(kit, 0, 0));
  BfKitClockStep(34);  // one interrupt of 1080i 59.94
  ASSERT_EQ(0, bfcQueryCardProperty32(kit, BF_CARD_FIFO_QUEUED, &value));
  EXPECT_EQ(2u, value);
  // Integer division gives 200 ms, 234 in all, just past the seventh interrupt at about 233.6 ms.
  // Three of the seven play a buffer. The other four are the underruns that the next allocate
  // reports, and they add nothing to the shown list.
  BfKitClockStep(1001 * 6 / 30);  // six more: two buffers, then four without one
  int id = -1;
  unsigned underruns = 0;
  ASSERT_EQ(0, bfcVideoPlaybackAllocate(kit, nullptr, &id, &underruns));
  EXPECT_EQ(4u, underruns);
  const auto shown = BfKitShownGet(1, 0);
  ASSERT_EQ(3u, shown.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i, shown[i].video[0]);
  bfcDestroy(kit);
  BfKitConfigure("");
}

}  // namespace

namespace {

TEST(BfKitOutput, ARecordingReadsInFFmpegAsTheKitListsIt) {
  const std::string nut = (corvane::test::MakeTempDir("bfrec") / "out.nut").string();
  ASSERT_TRUE(BfKitConfigure(R"({ "cards": [ { "type": 37, "outputs": 1, "record": [ { "output": 0, "path": ")" + nut +
                             R"(" } ] } ] })"));
  BLUEVELVETC_HANDLE kit = Output(BF_VID_FMT_PAL, 0);
  std::vector<BYTE> picture(720u * 576 * 2), vanc(bfcGetVancInfo(BF_VID_FMT_PAL, 1, BF_MEM_FMT_V210));
  std::vector<BYTE> hanc(BF_HANC_BYTES), record(BF_HANC_RECORD_BYTES);
  BYTE* address = hanc.data();
  // The record holds the address of the HANC buffer at a fixed offset, so hanc must not be resized
  // or freed while the loop encodes into it.
  std::memcpy(record.data() + BF_HANC_RECORD_BUFFER, &address, sizeof(address));
  const unsigned short packet[] = {0x000, 0x3FF, 0x3FF, 0x241, 0x205, 0x101, 0x254, 0x299};
  for (int f = 0; f < 3; ++f) {
    std::fill(picture.begin(), picture.end(), static_cast<BYTE>(0x40 + f));
    const ULONGLONG tc = 0x10000000u + f;
    std::memcpy(record.data() + BF_HANC_RECORD_TIMECODES[0], &tc, sizeof(tc));
    std::vector<int16_t> audio(1920u * 2, static_cast<int16_t>(100 * (f + 1)));
    ASSERT_EQ(0, bfcEncodeHancFrameEx(kit, 37, record.data(), audio.data(), 2, 1920, BF_AUDIO_ENCODE_16BIT, 0x5));
    std::fill(vanc.begin(), vanc.end(), 0);
    ASSERT_EQ(0, bfcUtilsVancPktInsert(37, BF_VANC_DATA_STREAM_SD, 2, packet, 8, reinterpret_cast<unsigned*>(vanc.data()),
                                       f, bfcGetVancWidth(BF_VID_FMT_PAL, BF_MEM_FMT_V210)));
    ASSERT_EQ(0, bfcDmaWriteToCardAsync(kit, picture.data(), static_cast<unsigned>(picture.size()), nullptr, f | 0x1000, 0));
    ASSERT_EQ(0, bfcDmaWriteToCardAsync(kit, vanc.data(), static_cast<unsigned>(vanc.size()), nullptr, f | 0x31000, 0));
    ASSERT_EQ(0, bfcDmaWriteToCardAsync(kit, hanc.data(), BF_HANC_BYTES, nullptr, f | 0x41000, 0));
    // The update comes last, once picture, VANC and HANC of buffer f are on the card, so that the
    // frame goes out whole.
    ASSERT_EQ(0, bfcRenderBufferUpdate(kit, f | 0x1000));
  }
  bfcDestroy(kit);  // the recording is complete once the output's instance lets the card go

  std::string probe;
  ASSERT_TRUE(corvane::test::RunCommand("ffprobe -v error -count_frames -show_entries "
                                        "stream=codec_name,pix_fmt,width,height,r_frame_rate,channels,nb_read_frames "
                                        "-of compact '" + nut + "'", &probe));
  EXPECT_NE(std::string::npos, probe.find("codec_name=rawvideo|width=720|height=576|pix_fmt=uyvy422")) << probe;
  EXPECT_NE(std::string::npos, probe.find("r_frame_rate=25/1|nb_read_frames=3")) << probe;
  EXPECT_NE(std::string::npos, probe.find("codec_name=pcm_s32le|channels=2")) << probe;
  std::string md5;
  // With -c copy, framemd5 hashes the stored video packets unconverted, so its sums can be
  // compared with those in the kit's own list.
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + nut + "' -map 0:v -c copy -f framemd5 -", &md5));
  std::vector<std::string> ffVideo;
  std::istringstream lines(md5);
  // Lines that start with # are headers. In the others the hash is the last field, after a comma
  // and a space, hence the + 2.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') ffVideo.push_back(line.substr(line.rfind(',') + 2));
  std::ifstream list(nut + ".md5");
  std::vector<std::map<std::string, std::string>> rows;
  for (std::string line; std::getline(list, line);) rows.push_back(corvane::test::NamedFields(line));
  ASSERT_EQ(3u, rows.size());
  ASSERT_EQ(3u, ffVideo.size());
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(ffVideo[f], rows[f]["video"]) << f;
    EXPECT_EQ("1920", rows[f]["samples"]);
    char tc[17];
    std::snprintf(tc, sizeof(tc), "%016llx", 0x10000000ull + f);
    EXPECT_EQ(tc, rows[f]["tc"]) << "timecode word 0";
    EXPECT_EQ("2:41/05", rows[f]["vanc"]);
  }
  EXPECT_NE(rows[0]["audio"], rows[1]["audio"]);
  BfKitConfigure("");
}

TEST(BfKitOutput, ALoopedInputReceivesEveryShownBufferWithTheVancLinesOfBothFields) {
  ASSERT_TRUE(BfKitConfigure(R"({ "cards": [ { "type": 37, "outputs": 1,
                                  "inputs": [ { "mode": 1039, "loop_output": 0 } ] } ] })"));
  BLUEVELVETC_HANDLE out = Output(1039, 0);
  // Both handles are on card 1. The input is already capturing when the first buffer is shown,
  // because the test expects to receive both buffers, in order.
  BLUEVELVETC_HANDLE in = bfcFactory();
  ASSERT_EQ(0, bfcAttach(in, 1));
  BfSetupInfo setup{};
  ASSERT_EQ(0, bfcUtilsGetDefaultSetupInfoInput(in, 2, &setup));
  ASSERT_EQ(0, bfcUtilsSetupInput(in, &setup));
  ASSERT_EQ(0, bfcAutoCaptureCreateInternalBuffers(in, 4));
  ASSERT_EQ(0, bfcVideoCaptureStart(in));
  const unsigned width = bfcGetVancWidth(1039, BF_MEM_FMT_V210), lineBytes = width / 6 * 16;
  std::vector<BYTE> vanc(bfcGetVancInfo(1039, 1, BF_MEM_FMT_V210)), picture(1920u * 2 * 1080);
  const unsigned short packet[] = {0x000, 0x3FF, 0x3FF, 0x245, 0x101, 0x101, 0x101, 0x102};
  for (unsigned f = 0; f < 2; ++f) {
    std::fill(picture.begin(), picture.end(), static_cast<BYTE>(f + 1));
    std::fill(vanc.begin(), vanc.end(), 0);
    ASSERT_EQ(0, bfcUtilsVancPktInsert(37, BF_VANC_DATA_STREAM_HD, 3, packet, 8, reinterpret_cast<unsigned*>(vanc.data()), 0,
                                       width));
    ASSERT_EQ(0, bfcDmaWriteToCardAsync(out, picture.data(), static_cast<unsigned>(picture.size()), nullptr, f | 0x1000, 0));
    ASSERT_EQ(0, bfcDmaWriteToCardAsync(out, vanc.data(), static_cast<unsigned>(vanc.size()), nullptr, f | 0x31000, 0));
    ASSERT_EQ(0, bfcRenderBufferUpdate(out, f | 0x1000));
  }
  for (unsigned f = 0; f < 2; ++f) {
    BfAutoBuffer buffer{};
    ASSERT_EQ(0, bfcAutoCaptureGetFilledBuffer(in, 1, &buffer)) << f;
    ASSERT_EQ(picture.size(), buffer.videoSize);
    EXPECT_EQ(f + 1, buffer.video[0]);
    EXPECT_EQ(1039, buffer.videoMode);
    // Output line 3 (field 1) is input line 6; line 7 (its field 2 partner) stays empty.
    EXPECT_EQ(0x245u, Sample10(buffer.vanc + 6 * lineBytes, 3, false));
    EXPECT_EQ(0u, Sample10(buffer.vanc + 3 * lineBytes, 3, false));
    EXPECT_EQ(0u, Sample10(buffer.vanc + 7 * lineBytes, 3, false));
    bfcAutoCaptureReturnBuffer(in, buffer.bufferId);
  }
  BfAutoBuffer none{};
  // The loop gives one buffer for each one shown and does not repeat the last, so a third request
  // times out.
  EXPECT_EQ(BLUE_TIMEOUT, bfcAutoCaptureGetFilledBuffer(in, 1, &none)) << "nothing more was shown";
  bfcDestroy(in);
  bfcDestroy(out);
  BfKitConfigure("");
}

}  // namespace
