// One frame played out: restarts, slot failures, the NTSC slot, audio, timecode, captions and
// ancillary packets as the kit recorded them.
#include <numeric>

#include "DCRenderTest.h"
#include "LogCapture.h"

namespace {

using namespace dcrender_test;
using corvane::test::LogCapture;

// An independent SMPTE 291 parity check of a user word.
bool ParityOk(USHORT word) {
  // Bit 8 must make the count of ones over bits 0 to 8 even, bit 9 must be its inverse, and
  // nothing may stand above bit 9. 0x94 has three ones, so 0x194 passes; 0x03 has two, so its
  // valid form is 0x203.
  int ones = 0;
  for (int bit = 0; bit < 8; ++bit) ones += (word >> bit) & 1;
  const bool b8 = word & 0x100, b9 = word & 0x200;
  return b8 == (ones % 2 == 1) && b9 == !b8 && (word >> 10) == 0;
}

// SetUp leaves a worker made on a board with two TX channels of type 3. A test that needs another
// board calls Configure and Make again, because the worker made here belongs to the first
// configuration.
class DCRenderFrame : public DCRenderTest {
 protected:
  void SetUp() override {
    DCRenderTest::SetUp();
    ASSERT_TRUE(Configure({TxBoard({3, 3})}));
    Make();
  }
  // Builds a frame from the fixture's own buffers, which the next call overwrites. The audio
  // counts up from 1 through the interleaved samples, so sample n of channel c is 1 + n * channels
  // + c and a test can tell where any played sample came from. With 24 channels the count passes
  // 32767 and wraps. Zero channels give a frame without audio.
  CComPtr<IQvFrame> Frame(eVxVideoFormat format, LONG channels = 2, LONG samples = 1920, BYTE fill = 0x40) {
    VX_AV_PROPS props = Format(format, eQvCC_UYVY, channels);
    // The height may be negative, so its absolute value gives the buffer size.
    m_picture.assign(static_cast<size_t>(props.vidProps.nRowBytes) * std::abs(props.vidProps.nHeight), fill);
    m_audio.resize(static_cast<size_t>(std::max<LONG>(channels, 1)) * samples);
    std::iota(m_audio.begin(), m_audio.end(), static_cast<SHORT>(1));
    return FrameMake(props, m_picture.data(), channels > 0 ? m_audio.data() : nullptr, channels > 0 ? samples : 0);
  }
  std::vector<DcKit::DcPlayedSlot> Played() { return DcKit::DcKitPlayed(0, 0); }
  // Reads the frame's time first and replaces just the timecode, so the other time fields keep
  // their values. With valid false the digits stay in place and the flag alone marks them
  // unusable.
  static void TimecodeSet(IQvFrame* frame, int h, int m, int s, int f, bool valid = true) {
    VX_TIME time{};
    frame->QvTimeGet(&time);
    time.tcFrame = VX_TIMECODE{h, m, s, f, valid ? static_cast<eVxTimecodeFlags>(0) : eVxTCF_Invalid, 0};
    frame->QvTimeSet(&time);
  }

  std::vector<BYTE> m_picture;
  std::vector<SHORT> m_audio;
};

// A frame whose format differs from the running output makes Play restart the worker and return
// S_OK without filling a slot; the same format sent again is then played. That is why tests in
// this file that switch formats send the frame twice.
TEST_F(DCRenderFrame, AnotherFormatRestartsAndIsNotPlayed) {
  ASSERT_HR(S_OK, Play(Frame(eVxVF_HD1080_50i)));
  ASSERT_EQ(1u, Played().size());
  EXPECT_HR(S_OK, Play(Frame(eVxVF_HD720_50p)));
  EXPECT_EQ(1u, Played().size());
  EXPECT_EQ(eVxVF_HD720_50p, worker->GetAVProps().vidProps.eVideoFormat);
  ASSERT_HR(S_OK, Play(Frame(eVxVF_HD720_50p)));
  ASSERT_EQ(2u, Played().size());
  EXPECT_EQ(DCHelper::FormatToStandard(eVxVF_HD720_50p), Played().back().standard);
  // Three frames have been sent by now but two slots played, and the watchdog count equals the
  // slots.
  EXPECT_EQ(2, DcKit::DcKitWatchdogRearms(0));
  // A custom frame plays on the PAL output it started.
  CComPtr<IQvFrame> custom = Frame(eVxVF_PAL);
  VX_AV_PROPS props = Format(eVxVF_PAL);
  props.vidProps.eVideoFormat = eVxVF_Custom;
  // The PAL call above has filled the picture and audio buffers; the same bytes are wrapped again
  // under the custom format. The first Play moves the output from 720p to PAL, so two calls add
  // one slot.
  custom = FrameMake(props, m_picture.data(), m_audio.data(), 1920);
  Play(custom);
  ASSERT_HR(S_OK, Play(custom));
  EXPECT_EQ(3u, Played().size());
}

// Tells a frame that is dropped from a frame that fails. A lock timeout is logged and answered
// with S_OK and plays nothing; a missing buffer returns the kit's error, yet its slot is counted
// as played because it was handed back.
TEST_F(DCRenderFrame, SlotFailures) {
  CComPtr<IQvFrame> frame = Frame(eVxVF_HD1080_50i);
  ASSERT_HR(S_OK, Play(frame));
  {
    LogCapture log;
    DcKit::DcKitFailCall("VHD_LockSlotHandle", 1, DC_STATUS_TIMEOUT);
    EXPECT_HR(S_OK, Play(frame));
    EXPECT_EQ(1u, log.Matching(u"WARNING !!! DCRender::RunThread - VHD_LockSlotHandle() TIMEOUT").size());
    EXPECT_EQ(1u, Played().size());
  }
  // A buffer that cannot be had ends the call, and the slot still goes back to the kit.
  DcKit::DcKitFailCall("VHD_GetSlotBuffer", 1, DC_STATUS_FAILED);
  EXPECT_HR(DCHelper::KitResult(DC_STATUS_FAILED), Play(frame));
  EXPECT_EQ(2u, Played().size());
  // Neither failure outlasts its own call: the next frame plays normally.
  EXPECT_HR(S_OK, Play(frame));
  EXPECT_EQ(3u, Played().size());
  EXPECT_HR(E_INVALIDARG, worker->Render_Frame(nullptr, nullptr));
}

TEST_F(DCRenderFrame, KeyedAndDualStreamSlotsAndTheFramesTimes) {
  // Keyed: the slot holds BGRA with alpha 0x80.
  worker->Render_OnPropsSet(u"keying", u"external");
  CComPtr<IQvFrame> frame = Frame(eVxVF_HD1080_50i);
  TimecodeSet(frame, 1, 2, 3, 4);
  VX_TIME before{};
  frame->QvTimeGet(&before);
  // Timecode and ancillary output are both in use here, so the comparison of the times below
  // covers a frame that went through that path.
  Set(u"output.vanc", u"true");
  ASSERT_HR(S_OK, Play(frame));
  auto played = Played();
  ASSERT_EQ(1u, played.size());
  // The source is UYVY with 2 bytes a pixel, so a slot of 4 bytes a pixel shows that the picture
  // was converted. Byte 3 is the alpha of the first pixel.
  ASSERT_EQ(1920u * 1080 * 4, played[0].picture[0].size());
  EXPECT_EQ(0x80, played[0].picture[0][3]);
  VX_TIME after{};
  frame->QvTimeGet(&after);
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(VX_TIME)));  // other receivers hold the same frame

  // Full-frame side-by-side 3D: the left half in buffer 0, the right half in buffer 1.
  worker->Render_OnPropsSet(u"keying", u"disable");
  // The keyed slot is dropped from the record, so the count of one below belongs to the 3D frame.
  DcKit::DcKitPlayedClear();
  VX_AV_PROPS props = Format(static_cast<eVxVideoFormat>(eVxVF_HD1080_50p | 0x1000));
  props.vidProps.nWidth = 3840;
  props.vidProps.nRowBytes = 3840 * 2;
  props.vidProps.eInterlace = eVxI_Progressive;
  std::vector<BYTE> picture(static_cast<size_t>(3840) * 2 * 1080);
  // x counts bytes, not pixels: a row has 7680 bytes, and the first 3840 of them are the 1920
  // pixels of the left half.
  for (size_t row = 0; row < 1080; ++row)
    for (size_t x = 0; x < 3840 * 2; ++x) picture[row * 3840 * 2 + x] = x < 3840 ? 0x30 : 0xC0;
  CComPtr<IQvFrame> sbs = FrameMake(props, picture.data(), nullptr, 0);
  ASSERT_TRUE(sbs);
  ASSERT_HR(S_OK, Play(sbs));
  EXPECT_TRUE(worker->DualStream());
  played = Played();
  ASSERT_EQ(1u, played.size());
  // Comparing whole buffers also catches a half that starts at the wrong column or takes over a
  // row from its neighbour.
  EXPECT_EQ(std::vector<BYTE>(1920 * 2 * 1080, 0x30), played[0].picture[0]);
  EXPECT_EQ(std::vector<BYTE>(1920 * 2 * 1080, 0xC0), played[0].picture[1]);
}

TEST_F(DCRenderFrame, TheRecordingHoldsThePlayedSlots) {
  const std::string path = (Dir() / "out.nut").string();
  json board = TxBoard({3});
  board["tx"][0]["record"] = path;
  // The fixture's worker was made on a board without a recording, so the board is configured anew
  // and a new worker is made on it.
  ASSERT_TRUE(Configure({board}));
  Make();
  // The fill differs per frame (0x20, 0x21, 0x22), so the three pictures have different checksums
  // and a repeated frame could not stand in for a lost one.
  for (int i = 0; i < 3; ++i) ASSERT_HR(S_OK, Play(Frame(eVxVF_HD1080_50i, 6, 1920, static_cast<BYTE>(0x20 + i))));
  const auto played = Played();
  // The worker stops before ffmpeg reads the file; the played slots were copied out beforehand.
  worker->Render_Stop();
  ASSERT_EQ(3u, played.size());
  std::string out;
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 -", &out));
  // framemd5 prints a checksum for each decoded picture, so finding the slot's own checksum shows
  // that the recording lost nothing of it.
  for (const auto& slot : played) EXPECT_NE(std::string::npos, out.find(slot.md5[0]));
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -", &out));
  std::vector<SHORT> expected;
  // The kit records each channel apart while ffmpeg writes them interleaved, so the samples are
  // woven together again: sample 0 of all channels, then sample 1, slot after slot.
  for (const auto& slot : played)
    for (size_t i = 0; i < slot.audio[0].size(); ++i)
      for (const auto& channel : slot.audio) expected.push_back(channel[i]);
  // Two bytes a sample. The sizes must agree first, or the memcmp below could read past the
  // shorter buffer.
  ASSERT_EQ(expected.size() * 2, out.size());
  EXPECT_EQ(0, std::memcmp(expected.data(), out.data(), out.size()));
}

TEST_F(DCRenderFrame, NtscFillsLinesAboveABlackLastLine) {
  ASSERT_HR(S_OK, Play(Frame(eVxVF_NTSC, 2, 1602, 0x40)));
  const auto played = Played();
  ASSERT_EQ(1u, played.size());
  const std::vector<BYTE>& slot = played[0].picture[0];
  // The slot has 487 lines and the picture 486. The picture takes the first 720 * 486 * 2 = 699840
  // bytes, and the 1440 bytes after them are the extra line.
  ASSERT_EQ(720u * 487 * 2, slot.size());
  EXPECT_EQ(std::vector<BYTE>(720 * 486 * 2, 0x40), std::vector<BYTE>(slot.begin(), slot.begin() + 720 * 486 * 2));
  // Steps over UYVY groups of 4 bytes: 128 is neutral chroma and 16 is black luma.
  for (size_t i = 720 * 486 * 2; i < slot.size(); i += 4) {
    EXPECT_EQ(128, slot[i]);
    EXPECT_EQ(16, slot[i + 1]);
  }
}

TEST_F(DCRenderFrame, TimecodeTypeAndValidity) {
  // Without a type the source follows the format: 0 for 1080i50 and 3 for PAL. A named type
  // overrides that whatever its case, so "LTC" gives PAL 0, and an unknown name leaves 1080i50 at
  // its default.
  const struct {
    eVxVideoFormat format;
    LPCWSTR type;
    ULONG source;
  } cases[] = {{eVxVF_HD1080_50i, nullptr, 0}, {eVxVF_PAL, nullptr, 3}, {eVxVF_HD1080_50i, u"vitc", 1},
               {eVxVF_PAL, u"LTC", 0},          {eVxVF_HD1080_50i, u"other", 0}};
  for (const auto& c : cases) {
    Set(u"tc-type", c.type ? c.type : u"");
    CComPtr<IQvFrame> frame = Frame(c.format);
    TimecodeSet(frame, 10, 0, 1, 2);
    DcKit::DcKitPlayedClear();
    // Neighbouring cases differ in format, so from the second case on this first call just
    // restarts the output. The first case plays both times, which is why the last slot is examined
    // and not the count.
    Play(frame);
    ASSERT_HR(S_OK, Play(frame));
    const auto played = Played();
    ASSERT_FALSE(played.empty());
    const DcKit::DcPlayedSlot& slot = played.back();
    ASSERT_TRUE(slot.timecode);
    EXPECT_EQ(c.source, slot.tc.Source);
    EXPECT_EQ(10, slot.tc.Hours);
    EXPECT_EQ(1, slot.tc.Seconds);
    EXPECT_EQ(2, slot.tc.Frames);
  }
  CComPtr<IQvFrame> frame = Frame(eVxVF_PAL);
  TimecodeSet(frame, 10, 0, 0, 0, false);
  DcKit::DcKitPlayedClear();
  Play(frame);
  ASSERT_HR(S_OK, Play(frame));
  // The case before was 1080i50, so the first PAL call restarts and exactly one slot is played. It
  // carries the picture but no timecode.
  ASSERT_EQ(1u, Played().size());
  EXPECT_FALSE(Played().back().timecode);
}

TEST_F(DCRenderFrame, AudioChannelsPaddingAndCarryOver) {
  // Three channels are recorded as four, the fourth silent, and 24 are cut to 16; 2 and 6 pass as
  // they are.
  const struct {
    LONG channels;
    size_t recorded;
  } cases[] = {{6, 6}, {3, 4}, {24, 16}, {2, 2}};
  for (const auto& c : cases) {
    // A new worker for each case, so no samples left over from the case before can shift the
    // values checked below.
    Make();
    DcKit::DcKitPlayedClear();
    CComPtr<IQvFrame> frame = Frame(eVxVF_HD1080_50i, c.channels, 1920);
    ASSERT_HR(S_OK, Play(frame));
    const auto played = Played();
    ASSERT_EQ(1u, played.size());
    ASSERT_EQ(c.recorded, played[0].audio.size()) << c.channels;
    // Channel 1 holds samples 2, 2 + channels, ... of the interleaved source.
    ASSERT_EQ(1920u, played[0].audio[1].size());
    EXPECT_EQ(2, played[0].audio[1][0]);
    EXPECT_EQ(2 + c.channels, played[0].audio[1][1]);
    if (c.channels == 3) {
      EXPECT_EQ(std::vector<SHORT>(1920, 0), played[0].audio[3]);
    }
  }
  // A short frame is padded with silence; a surplus plays first in the next slot.
  Make();
  DcKit::DcKitPlayedClear();
  // The 1000 samples leave places 1000 to 1919 silent, and the gap is not made up from the next
  // frame, whose first sample still opens slot 1. Of its 2000 samples 1920 fit; the other 80 open
  // slot 2 and push the third frame's first sample to place 80.
  ASSERT_HR(S_OK, Play(Frame(eVxVF_HD1080_50i, 2, 1000)));
  ASSERT_HR(S_OK, Play(Frame(eVxVF_HD1080_50i, 2, 2000)));
  ASSERT_HR(S_OK, Play(Frame(eVxVF_HD1080_50i, 2, 1920)));
  auto played = Played();
  ASSERT_EQ(3u, played.size());
  EXPECT_EQ(1, played[0].audio[0][0]);
  EXPECT_EQ(0, played[0].audio[0][1500]);
  EXPECT_EQ(1, played[1].audio[0][0]);
  EXPECT_EQ(1 + 2 * 1919, played[1].audio[0][1919]);
  EXPECT_EQ(1 + 2 * 1920, played[2].audio[0][0]);  // the 80 samples left over
  EXPECT_EQ(1, played[2].audio[0][80]);
  // 29.97: 1602 and 1601 samples by the kit's cadence.
  Make();
  DcKit::DcKitPlayedClear();
  for (int i = 0; i < 6; ++i) Play(Frame(eVxVF_HD1080_5994i, 2, 1602));
  played = Played();
  ASSERT_GE(played.size(), 5u);
  size_t total = 0;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(played[i].audio[0].size() == 1602 || played[i].audio[0].size() == 1601) << i;
    total += played[i].audio[0].size();
  }
  // At 48 kHz a 29.97 frame lasts 1601.6 samples, so five frames take 8008: three slots of 1602
  // and two of 1601. The source has 1602 in each frame, enough for either size.
  EXPECT_EQ(8008u, total);
}

TEST_F(DCRenderFrame, AncillaryPacketsAndCaptions) {
  Set(u"output.vanc", u"true");
  Set(u"cc_line_sdi", u"8");
  CComPtr<IQvFrame> frame = Frame(eVxVF_HD1080_50i);
  frame->QvStrSet(CComBSTR(u"ANC.Line.12"), CComBSTR(u"<packet DID=\"97\" SDID=\"2\">80942C</packet>"));
  std::string type1(600 * 2, '0');
  // Writes 600 bytes as 1200 hex digits. snprintf adds a zero after each pair, which the next pair
  // overwrites; the last zero lands on the string's own terminator, so the buffer size must stay
  // at 3.
  for (size_t i = 0; i < 600; ++i) std::snprintf(&type1[i * 2], 3, "%02x", static_cast<unsigned>(i & 0xFF));
  // A DID of 128 or more marks a type 1 packet, which has a data block number in place of an SDID.
  // One packet holds at most 255 words, so each 600-byte text has to be split.
  const std::string anc = "<anc><packet DID=\"128\" DBN=\"0\">" + type1 + "</packet><packet DID=\"129\" DBN=\"5\">" +
                          type1 + "</packet><packet DID=\"65\" SDID=\"5\">a B-c 1</packet></anc>";
  frame->QvStrSet(CComBSTR(u"ANC.Line.13"), CComBSTR(std::u16string(anc.begin(), anc.end()).c_str()));
  const BYTE c608[4] = {0x94, 0x2C, 0x80, 0x80};
  frame->QvDataSet(CComBSTR(u"C608"), 4, reinterpret_cast<LONGLONG>(c608));
  std::vector<BYTE> c708(4 + 73, 0x11);
  std::memcpy(c708.data(), "ccdp", 4);
  c708[4] = 0x96, c708[5] = 0x69, c708[6] = 73;
  frame->QvDataSet(CComBSTR(u"C708"), static_cast<LONG>(c708.size()), reinterpret_cast<LONGLONG>(c708.data()));
  ASSERT_HR(S_OK, Play(frame));
  auto played = Played();
  ASSERT_EQ(1u, played.size());
  std::map<int, std::vector<DcKit::DcPlayedAnc>> lines;
  for (const auto& p : played[0].anc) {
    // Grouping by line keeps the kit's order within a line, on which the indexes below depend.
    lines[p.line].push_back(p);
    for (USHORT word : p.words) EXPECT_TRUE(ParityOk(word)) << std::hex << word;
  }
  ASSERT_EQ(1u, lines[12].size());
  EXPECT_EQ((std::vector<USHORT>{0x180, 0x194, 0x12C}), lines[12][0].words);
  // 600 bytes split into 255 + 255 + 90, so the two long packets become three each, and the short
  // one makes seven. DBN 0 starts the numbering at 1, while DBN 5 starts at 5; the kit reports the
  // number in the sdid field.
  ASSERT_EQ(7u, lines[13].size());
  const BYTE dbns[6] = {1, 2, 3, 5, 6, 7};
  const size_t sizes[6] = {255, 255, 90, 255, 255, 90};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(dbns[i], lines[13][i].sdid);
    EXPECT_EQ(sizes[i], lines[13][i].words.size());
  }
  // Lower case, junk and an odd digit: 0xAB, 0xC1 ... the last digit dropped: "aBc1" gives 2 bytes.
  EXPECT_EQ((std::vector<USHORT>{0x1AB, 0x1C1}), lines[13][6].words);
  ASSERT_EQ(1u, lines[5].size());
  ASSERT_EQ(1u, lines[7].size());
  EXPECT_EQ((std::vector<USHORT>{0x180, 0x194, 0x12C}), lines[5][0].words);
  EXPECT_EQ(0x61, lines[7][0].did);
  ASSERT_EQ(1u, lines[8].size());
  EXPECT_EQ(1, lines[8][0].sdid);
  EXPECT_EQ(73u, lines[8][0].words.size());
  EXPECT_TRUE(played[0].captions.empty());  // no line 21 on HD

  // NTSC: also the line-21 captions; an allocation failure skips its packet.
  Make();
  DcKit::DcKitPlayedClear();
  CComPtr<IQvFrame> ntsc = Frame(eVxVF_NTSC, 2, 1602);
  ntsc->QvDataSet(CComBSTR(u"C608"), 4, reinterpret_cast<LONGLONG>(c608));
  DcKit::DcKitAncAllocFail(1);
  ASSERT_HR(S_OK, Play(ntsc));
  played = Played();
  ASSERT_EQ(1u, played.size());
  EXPECT_EQ((std::vector<BYTE>{0x94, 0x2C, 0x94, 0x2C}), played[0].captions);
  ASSERT_EQ(1u, played[0].anc.size());
  EXPECT_EQ(7, played[0].anc[0].line);

  // Without "output.vanc" nothing is inserted.
  Set(u"output.vanc", u"false");
  DcKit::DcKitPlayedClear();
  // The HD frame still carries its packets and captions. This first call leaves NTSC, and the
  // second one plays the frame.
  ASSERT_HR(S_OK, Play(frame));
  Play(frame);
  for (const auto& p : Played()) {
    EXPECT_TRUE(p.anc.empty());
    EXPECT_TRUE(p.captions.empty());
  }
}

}  // namespace
