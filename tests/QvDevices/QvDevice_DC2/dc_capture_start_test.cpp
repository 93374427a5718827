// The stream starts: the SDI receiver wait, clock, standard, quad-link interface, dual link and
// audio; the HDMI/DP start and its format detection.
#include "Base/VxVideoFormat.h"
#include "DCCaptureTest.h"
#include "LogCapture.h"

namespace {

using namespace dccapture_test;
using corvane::test::LogCapture;
using nlohmann::json;

// One millisecond in the 100 ns units of the kit's clock.
constexpr long long kMs = 10000;

// The size matters together with eVxVF_Custom, where 3840 by 2160 asks for 4K without naming a
// rate. With the size left at zero, Custom means the format of the input.
VX_AV_PROPS Wanted(eVxVideoFormat format, LONG width = 0, LONG height = 0, LONG channels = 2) {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = format;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = height;
  props.audProps.nChannels = channels;
  return props;
}

// Looks at the journal since it was last cleared, so after Opened() it sees the calls of the start
// and not those of the open.
bool Journaled(const std::string& line) { return CountOf(DcKit::DcKitJournal(), line) > 0; }

class DCCaptureStart : public DCCaptureTest {
 protected:
  VxCaptureDC* Opened(ULONG type, ULONG board = 0, int channel = 0) {
    Make(type, board, channel);
    EXPECT_HR(S_OK, worker->Capture_Open(Node()));
    // The open makes kit calls of its own; clearing them here keeps a test from taking one of them
    // for a call of the start.
    DcKit::DcKitJournalClear();
    return worker;
  }
};

TEST_F(DCCaptureStart, AReceiverThatNeverLocksFailsAfterSixReads) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, -1)})}));
  Opened(6);
  LogCapture log;
  const long long before = DcKit::DcKitClockNow();
  const VX_AV_PROPS wanted = Wanted(eVxVF_Custom);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_TIMEOUT), worker->Capture_Start_I(&wanted, 0));
  // Six reads with a wait of 10 ms each make 60 ms. The time passes on the kit's virtual clock, so
  // the exact value can be compared.
  EXPECT_EQ(60 * kMs, DcKit::DcKitClockNow() - before);
  EXPECT_EQ(1u, log.Matching(u"###Err### Device DELTA-test (0-0) (idx:0 - Ch:0) did not start.").size());
  // The wait for the receiver comes before the stream is opened, so a failed lock must leave no
  // stream to close.
  EXPECT_FALSE(Journaled("VHD_OpenStreamHandle 0 type=0 mode=0x2000001"));
}

TEST_F(DCCaptureStart, StandardsClockAndInterfaceOfTheWantedFormat) {
  // Four RX reporting 1080p50 (10), the third one 1080i59.94 (3) at the American clock.
  const json american{{"signal", {{"standard", 3}, {"clock", 1}}}};
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 10), Rx(3, 10), Rx(3, 3, american), Rx(3, 10)})}));
  // The input reports 1080p50, standard 10, and a wanted 4K size turns it into the quad-link
  // standard 29 only on RX0, the first of the four links. The same request on RX1 keeps standard
  // 10 and 1080p50 frames. The last field is one kit call that proves the choice: the clock, the
  // interface, the standard or the stream type.
  const struct {
    const char* what;
    int channel;
    VX_AV_PROPS wanted;
    ULONG standard;
    eVxVideoFormat format;
    const char* journal;
  } cases[] = {
      {"1080i59.94 fixed", 2, Wanted(eVxVF_HD1080_5994i), 3, eVxVF_HD1080_5994i, "VHD_SetBoardProperty 0 0x2000004=1"},
      // The quad-link standard also gives the frames their 4K format.
      {"custom 4K on RX0", 0, Wanted(eVxVF_Custom, 3840, 2160), 29, eVxVF_4K_UHD_50p, "VHD_SetStreamProperty 0/0 0x2000005=6"},
      {"custom 4K on RX1", 1, Wanted(eVxVF_Custom, 3840, 2160), 10, eVxVF_HD1080_50p, "VHD_SetStreamProperty 0/1 0x2000001=10"},
      {"4K 50p fixed", 0, Wanted(eVxVF_4K_UHD_50p), 29, eVxVF_4K_UHD_50p, "VHD_SetStreamProperty 0/0 0x2000001=29"},
      {"detected 1080p50", 3, Wanted(eVxVF_Custom), 10, eVxVF_HD1080_50p, "VHD_OpenStreamHandle 0 type=10 mode=0x2000001"},
  };
  for (const auto& c : cases) {
    Opened(6, 0, c.channel);
    LogCapture log;
    EXPECT_HR(S_OK, worker->Capture_Start_I(&c.wanted, 0)) << c.what;
    // The standard the worker format came from is traced before the quad-link change.
    const std::u16string standardLine = u"VHD_GetBoardProperty(VHD_SDI_SP_VIDEO_STANDARD) = ";
    EXPECT_EQ(1u, log.Matching(standardLine).size()) << c.what;
    EXPECT_EQ(c.standard, worker->VideoStandard()) << c.what;
    EXPECT_EQ(c.format, worker->GetAVProps().vidProps.eVideoFormat) << c.what;
    EXPECT_TRUE(Journaled(c.journal)) << c.what;
    // Stopped and closed within the loop because the next case makes a worker on the same board.
    worker->Capture_Stop();
    worker->Capture_Close();
  }
}

TEST_F(DCCaptureStart, DualLinkAndAudioOffChooseTheStream) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 10), Rx(3, 10), Rx(3, 10), Rx(3, 10)})}));
  Opened(6, 0, 2);
  VX_AV_PROPS wanted = Wanted(eVxVF_Custom);
  // The second argument asks for two links. The stream type becomes 16 instead of the single
  // receiver's own, and the worker's format keeps 1080p50 with the bits 0x1200 added.
  EXPECT_HR(S_OK, worker->Capture_Start_I(&wanted, 2));
  EXPECT_TRUE(Journaled("VHD_OpenStreamHandle 0 type=16 mode=0x2000001"));
  EXPECT_EQ(eVxVF_HD1080_50p | 0x1200, worker->GetAVProps().vidProps.eVideoFormat);
  worker->Capture_Close();
  Opened(6, 0, 1);
  worker->Capture_Start_I(&wanted, 0);
  worker->Capture_Stop();
  // Without audio the stream opens in the mode that processes none.
  Opened(6, 0, 1);
  VX_AV_PROPS start = Wanted(eVxVF_Custom, 0, 0, -1);
  ASSERT_HR(S_OK, Start(start));
  // Start() runs the whole path with its capture loop, unlike the direct calls above, so the
  // journal is polled until the call shows up. The type stays 1 for RX1; only the last digit of
  // the mode changes from 1 to 2.
  EXPECT_TRUE(WaitFor([] { return Journaled("VHD_OpenStreamHandle 0 type=1 mode=0x2000002"); }));
  ASSERT_TRUE(WaitFrames(2));
  EXPECT_TRUE(Frames().back().audio.empty());
}

TEST_F(DCCaptureStart, HdmiFormatsFromTheSignal) {
  // The signal is described by its fields: 540 lines at 60 a second. The worker must report whole
  // pictures, so the height doubles to 1080 and the rate halves to 30.
  const json field540{{"dv", {{"width", 1920}, {"height", 540}, {"interlaced", true}, {"rate", 60}}}};
  const json p24{{"dv", {{"width", 1920}, {"height", 1080}, {"rate", 24}}}};
  const json p120{{"dv", {{"width", 1920}, {"height", 1080}, {"rate", 120}}}};
  ASSERT_TRUE(Configure({Board(16, {Rx(6, -1, field540), Rx(6, -1, p24), Rx(6, -1, p120)})}));
  LogCapture log;
  Opened(16, 0, 0);
  VX_AV_PROPS props = Wanted(eVxVF_Custom);
  ASSERT_HR(S_OK, worker->Capture_Start_HDMI_DP(&props, 16));
  EXPECT_EQ(1080, props.vidProps.nHeight);
  EXPECT_EQ(eVxI_Field1First, props.vidProps.eInterlace);
  EXPECT_DOUBLE_EQ(30.0, props.vidProps.dblRate);
  // The start writes the result into the caller's properties. Two channels were asked for, and the
  // eight that come back are what this input delivers.
  EXPECT_EQ(8, props.audProps.nChannels);
  EXPECT_EQ(16, props.audProps.nBitsPerSample);
  EXPECT_TRUE(Journaled("VHD_SetStreamProperty 0/0 0x10000000=2"));
  worker->Capture_Close();

  Opened(16, 0, 1);
  // Set up afresh, because the start before has overwritten the properties with the format it
  // found; reusing them would ask for that format instead of a detection.
  props = Wanted(eVxVF_Custom);
  ASSERT_HR(S_OK, worker->Capture_Start_HDMI_DP(&props, 16));
  EXPECT_EQ(8u, worker->VideoStandard());
  worker->Capture_Close();

  Opened(16, 0, 2);
  props = Wanted(eVxVF_Custom);
  // The picture size is a common one, but at 120 a second no standard matches, so the start fails
  // after it has read the signal.
  EXPECT_HR(static_cast<HRESULT>(0x8007065E), worker->Capture_Start_HDMI_DP(&props, 16));
  EXPECT_EQ(1u, log.Matching(u"###Err### HDMI Video standard did not found").size());
  worker->Capture_Stop();
  // The detection itself: no stream, and a signal without a kit standard.
  EXPECT_HR(E_NOINTERFACE, worker->GetVideoFormat_HDMI_DP(nullptr, 16, nullptr, nullptr));
  // The test opens its own board and stream here, since the detection takes a stream handle as
  // argument and can so be called without a start. The two null outputs show that a caller may
  // leave them out.
  HANDLE board = nullptr, stream = nullptr;
  ASSERT_EQ(0u, VHD_OpenBoardHandle(0, &board, nullptr, 0));
  ASSERT_EQ(0u, VHD_OpenStreamHandle(board, 9, 0x10000002, nullptr, &stream, nullptr));
  EXPECT_HR(static_cast<HRESULT>(0x80070018), worker->GetVideoFormat_HDMI_DP(stream, 16, nullptr, nullptr));
  // The stream belongs to the board handle, so it is closed first.
  VHD_CloseStreamHandle(stream);
  VHD_CloseBoardHandle(board);
}

TEST_F(DCCaptureStart, DisplayPortWaitsForItsModeAndAUsedStreamGoesOn) {
  const json mode2{{"dv", {{"mode", 2}, {"width", 1920}, {"height", 1080}, {"rate", 50}}}};
  const json mode4{{"dv", {{"mode", 4}, {"width", 1920}, {"height", 1080}, {"rate", 50}}}};
  ASSERT_TRUE(Configure({Board(13, {Rx(7, -1, mode2), Rx(7, -1, mode4)})}));
  // This capture spans all three starts below, so the counts near the end also cover the lines of
  // the earlier ones.
  LogCapture log;
  Opened(13, 0, 0);
  VX_AV_PROPS props = Wanted(eVxVF_Custom);
  const long long before = DcKit::DcKitClockNow();
  EXPECT_HR(static_cast<HRESULT>(0x8007065E), worker->Capture_Start_HDMI_DP(&props, 13));
  // The start gives the signal 10 seconds to reach an accepted mode, and mode 2 does not count as
  // one even though size and rate are valid. On the virtual clock the wait costs no such real
  // time.
  EXPECT_EQ(10000 * kMs, DcKit::DcKitClockNow() - before);
  EXPECT_EQ(1u, log.Matching(u"###Err### No HDMI signal").size());
  worker->Capture_Close();

  Opened(13, 0, 1);
  props = Wanted(eVxVF_Custom);
  ASSERT_HR(S_OK, worker->Capture_Start_HDMI_DP(&props, 13));
  // The detected mode is handed to the stream: 4 for this input, where the HDMI start above sets
  // 2.
  EXPECT_TRUE(Journaled("VHD_SetStreamProperty 0/1 0x10000000=4"));
  EXPECT_EQ(eVxVF_HD1080_50p, props.vidProps.eVideoFormat);
  worker->Capture_Stop();

  // The stream is held elsewhere (status 18): the start goes on to the next step.
  HANDLE board = nullptr, held = nullptr;
  ASSERT_EQ(0u, VHD_OpenBoardHandle(0, &board, nullptr, 0));
  // This handle takes RX1 before the worker asks for it, which is what makes the worker's own open
  // answer with status 18.
  ASSERT_EQ(0u, VHD_OpenStreamHandle(board, 1, 0x10000002, nullptr, &held, nullptr));
  Opened(13, 0, 1);
  props = Wanted(eVxVF_HD1080_50p);
  // Status 18 is passed over without an error line, so the start reaches the mode property with no
  // stream of its own. That call fails with 8, and the same 8 returns in the low part of the
  // result.
  EXPECT_HR(static_cast<HRESULT>(0x80070008), worker->Capture_Start_HDMI_DP(&props, 13));
  EXPECT_EQ(0u, log.Matching(u"VHD_OpenStreamHandle(1, 1) FAILED").size());
  EXPECT_EQ(1u, log.Matching(u"VHD_OpenStreamHandle(1, 1) VHD_SetStreamProperty(VHD_DV_SP_MODE) FAILED uRes = 8").size());
  // These handles are the test's own, so closing the worker would not release them.
  VHD_CloseStreamHandle(held);
  VHD_CloseBoardHandle(board);
}

}  // namespace
