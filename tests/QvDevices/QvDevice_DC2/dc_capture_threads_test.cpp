// The capture loops on the kit's virtual clock: frame times and the break mark, restarts on a
// standard change and on repeated audio failures, the HDMI reset after time-outs, the HDMI audio
// ring, and how a failed callback or reopen ends a loop.
#include <chrono>
#include <thread>

#include "Base/VxVideoFormat.h"
#include "DCCaptureTest.h"
#include "LogCapture.h"

namespace {

using namespace dccapture_test;
using corvane::test::LogCapture;
using nlohmann::json;

size_t Journaled(const std::string& line) { return CountOf(DcKit::DcKitJournal(), line); }

VX_AV_PROPS Fixed(eVxVideoFormat format, LONG channels = -1) {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = format;
  props.audProps.nChannels = channels;
  return props;
}

class DCCaptureThreads : public DCCaptureTest {};

TEST_F(DCCaptureThreads, TimesFollowTheSlotCountAndOnlyTheFirstFrameBreaks) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 0)})}));  // 1080p25
  Make(6);
  KeepSet(260);
  ASSERT_HR(S_OK, Start(Fixed(eVxVF_Custom)));
  ASSERT_TRUE(WaitFrames(255));
  worker->Capture_Stop();
  const auto frames = Frames();
  ASSERT_GE(frames.size(), 255u);
  EXPECT_EQ(eQvF_Break, frames[0].time.eFFlags & eQvF_Break);
  for (size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(0, frames[i].time.eFFlags & eQvF_Break) << i;
  const Captured& at250 = frames[249];
  EXPECT_EQ(250, at250.number);
  EXPECT_EQ(100000000, at250.time.rtStartTime);
  EXPECT_EQ(100400000, at250.time.rtEndTime);
  EXPECT_EQ(eVxVF_HD1080_25p, at250.props.vidProps.eVideoFormat);
}

TEST_F(DCCaptureThreads, AStandardChangeRestartsOnceAndLaterFramesCarryIt) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 2, {{"timeline", json::array({{{"slot", 5}, {"standard", 4}}})}})})}));
  Make(6);
  KeepSet(12);
  ASSERT_HR(S_OK, Start(Fixed(eVxVF_Custom)));
  ASSERT_TRUE(WaitFrames(12));
  worker->Capture_Stop();
  const auto frames = Frames();
  EXPECT_EQ(eVxVF_HD1080_50i, frames[0].props.vidProps.eVideoFormat);
  EXPECT_EQ(eVxVF_HD720_50p, frames.back().props.vidProps.eVideoFormat);
  EXPECT_EQ(2u, Journaled("VHD_OpenStreamHandle 0 type=0 mode=0x2000002"));
  EXPECT_EQ(1u, Journaled("VHD_SetStreamProperty 0/0 0x2000001=4"));
  // The frame after the restart starts a new run of slots: it breaks again.
  size_t breaks = 0;
  for (const auto& f : frames) breaks += (f.time.eFFlags & eQvF_Break) ? 1 : 0;
  EXPECT_EQ(1u, breaks);
}

TEST_F(DCCaptureThreads, ElevenIncoherentAudioExtractionsRestartAndAGoodOneResets) {
  const json tone{{"audio", json::array({json{{"tone", 1000}}, json{{"tone", 500}}})}};
  for (const int failures : {10, 11}) {
    ASSERT_TRUE(Configure({Board(6, {Rx(3, 10, tone)})}));
    LogCapture log;
    Make(6);
    KeepSet(0);
    // Frames 3 to 2 + failures arm a failing extraction for the next slot; at 10 a good one follows.
    std::atomic<int> armed{0};
    onFrame = [&](const Captured& c) {
      if (c.number >= 3 && armed < failures) {
        ++armed;
        DcKit::DcKitFailCall("VHD_SlotExtractAudio", 1, DC_STATUS_INCOHERENT_BOARD);
      }
    };
    ASSERT_HR(S_OK, Start(Fixed(eVxVF_Custom, 2)));
    ASSERT_TRUE(WaitFrames(FrameCount() + static_cast<size_t>(failures) + 10));
    worker->Capture_Stop();
    onFrame = nullptr;
    EXPECT_EQ(failures > 10 ? 2u : 1u, Journaled("VHD_OpenStreamHandle 0 type=0 mode=0x2000001")) << failures;
    EXPECT_EQ(static_cast<size_t>(failures), log.Matching(u"(Incoherent board state or register value) nAudioFailCount=").size());
    worker->Capture_Close();
  }
}

TEST_F(DCCaptureThreads, HdmiTimeoutsResetTheDeviceAndAnAutomaticFormatIsDetectedAgain) {
  const json dv{{"dv", {{"width", 1920}, {"height", 1080}, {"rate", 50}}}};
  for (const bool automatic : {true, false}) {
    ASSERT_TRUE(Configure({Board(16, {Rx(6, -1, dv)})}));
    LogCapture log;
    Make(16);
    KeepSet(400);
    std::atomic<bool> unplugged{false};
    onFrame = [&](const Captured& c) {
      if (c.number == 3 && !unplugged.exchange(true)) DcKit::DcKitDvSignalSet(0, 0, "");
    };
    ASSERT_HR(S_OK, Start(Fixed(automatic ? eVxVF_Custom : eVxVF_HD1080_50p)));
    ASSERT_TRUE(WaitFor([] { return Journaled("VHD_OpenBoardHandle 0") >= 2; }));
    // The reset comes at the 21st time-out in a row (the count starts again after it).
    EXPECT_FALSE(log.Matching(u"VHD_LockSlotHandle() TIMEOUT, nTimeoutCount=21").empty());
    EXPECT_TRUE(log.Matching(u"VHD_LockSlotHandle() TIMEOUT, nTimeoutCount=22").empty());
    EXPECT_FALSE(log.Matching(u"WARNING !!! Stop & Close m_hStream").empty());
    const std::string plugged = automatic ? R"({"width":1280,"height":720,"rate":50})" : dv["dv"].dump();
    ASSERT_TRUE(DcKit::DcKitDvSignalSet(0, 0, plugged));
    const size_t before = FrameCount();
    ASSERT_TRUE(WaitFrames(before + 3));
    worker->Capture_Stop();
    onFrame = nullptr;
    const auto frames = Frames();
    EXPECT_EQ(automatic ? eVxVF_HD720_50p : eVxVF_HD1080_50p, frames.back().props.vidProps.eVideoFormat) << automatic;
    worker->Capture_Close();
  }
}

TEST_F(DCCaptureThreads, HdmiAudioComesInFrameBlocksAndAnOverflowIsDropped) {
  const json tones = json::array({json{{"tone", 1000}}, json{{"tone", 500}}});
  // 50 frames a second: 960 samples each; a 25 Hz input under a 50p format leaves 960 a frame behind.
  const json even{{"dv", {{"width", 1920}, {"height", 1080}, {"rate", 50}}}, {"audio", tones}};
  const json slow{{"dv", {{"width", 1920}, {"height", 1080}, {"rate", 25}}}, {"audio", tones}};
  ASSERT_TRUE(Configure({Board(16, {Rx(6, -1, even), Rx(6, -1, slow)})}));
  {
    LogCapture log;
    Make(16, 0, 0);
    KeepSet(8);
    ASSERT_HR(S_OK, Start(Fixed(eVxVF_Custom, 2)));
    ASSERT_TRUE(WaitFrames(8));
    worker->Capture_Stop();
    const auto frames = Frames();
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(960u * 8 * 2, frames[i].audio.size()) << i;
    EXPECT_TRUE(log.Matching(u"AUDIO BUFFER OVERFLOW").empty());
    worker->Capture_Close();
  }
  LogCapture log;
  Make(16, 0, 1);
  FramesClear();
  ASSERT_HR(S_OK, Start(Fixed(eVxVF_HD1080_50p, 2)));
  ASSERT_TRUE(WaitFrames(FrameCount() + 8));
  worker->Capture_Stop();
  const auto lines = log.Matching(u"WARNING !!! AUDIO BUFFER OVERFLOW - WILL REMOVE (");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::u16string::npos, lines[0].find(u"(2880 sample, 0.060 sec)")) << std::string(lines[0].begin(), lines[0].end());
}

TEST_F(DCCaptureThreads, AFailedCallbackOrReopenEndsTheLoopAndReleasesTheBoard) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 10, {{"timeline", json::array({{{"slot", 6}, {"standard", 0}}})}})})}));
  Make(6);
  KeepSet(20);
  FailFrom(3, E_FAIL);
  ASSERT_HR(S_OK, Start(Fixed(eVxVF_Custom)));
  ASSERT_TRUE(WaitFor([&] { return worker->GetState() == eVxWS_Error; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(3u, FrameCount());
  EXPECT_EQ(1u, Journaled("VHD_CloseStreamHandle 0/0"));
  EXPECT_EQ(1u, Journaled("VHD_CloseBoardHandle 0"));
  // The next start opens again.
  FailFrom(0, S_OK);
  ASSERT_HR(S_OK, Start(Fixed(eVxVF_Custom)));
  EXPECT_EQ(eVxWS_Running, worker->GetState());
  ASSERT_TRUE(WaitFrames(5));
  // A reopen that fails at the standard change (slot 6 of the RX) ends the loop the same way.
  DcKit::DcKitFailCall("VHD_OpenBoardHandle", 1, 12);
  ASSERT_TRUE(WaitFor([&] { return worker->GetState() == eVxWS_Error; }));
  EXPECT_EQ(Journaled("VHD_OpenBoardHandle 0"), Journaled("VHD_CloseBoardHandle 0"));
}

// One second of an unplugged input in real time: the loop waits between its turns.
std::atomic<int> g_waits{0};
void CountingWait(DWORD ms) {
  ++g_waits;
  Sleep(ms);
}

TEST_F(DCCaptureThreads, RealClockAnUnpluggedInputDoesNotSpin) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 10)})}, "real"));
  DCHelper::TimedWaitSet(&CountingWait);
  Make(6);
  ASSERT_HR(S_OK, Start(Fixed(eVxVF_Custom)));
  ASSERT_TRUE(WaitFrames(2));
  ASSERT_TRUE(DcKit::DcKitSignalSet(0, 0, -1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  g_waits = 0;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int waits = g_waits;
  worker->Capture_Stop();
  EXPECT_GE(waits, 1);
  EXPECT_LE(waits, 110);
}

}  // namespace
