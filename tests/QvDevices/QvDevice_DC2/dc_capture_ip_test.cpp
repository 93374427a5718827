// The IP input: the receive set-up by DHCP at start, the standard auto-detection, and a restart on
// a standard change that relies on the set-up's own stream.
#include <cstring>

#include "DCCaptureTest.h"
#include "LogCapture.h"

namespace {

using namespace dccapture_test;
using corvane::test::LogCapture;
using nlohmann::json;

class DCCaptureIP : public DCCaptureTest {};

TEST_F(DCCaptureIP, DhcpAutoDetectAndAStandardChangeOpenOneStreamEach) {
  json board = Board(11, {Rx(9, 2, {{"timeline", json::array({{{"slot", 6}, {"standard", 4}}})}})});
  board["ip"] = {{"dhcp_after", 3}, {"address", "192.168.1.20"}, {"mask", "255.255.255.0"}, {"gateway", "192.168.1.1"}};
  ASSERT_TRUE(Configure({board}));
  LogCapture log;
  Make(11);
  DC_IP_CONFIG config{};
  config.DHCP = 1;
  config.udpPort = 5004;
  std::strcpy(config.ipAddressMulticast, "239.0.0.1");
  worker->IPConfigSet(config);
  KeepSet(14);
  VX_AV_PROPS props{};
  props.audProps.nChannels = -1;
  ASSERT_HR(S_OK, Start(props));
  EXPECT_EQ(3, DcKit::DcKitDhcpPolls(0, 0));
  ASSERT_TRUE(WaitFrames(14));
  worker->Capture_Stop();
  const auto journal = DcKit::DcKitJournal();
  EXPECT_EQ(2u, CountOf(journal, "VHD_EnableDHCP 0 port=0"));
  // The start and the restart each open one stream, and each is closed before the next.
  EXPECT_EQ(2u, CountOf(journal, "VHD_OpenStreamHandle 0 type=0 mode=0x20000000"));
  EXPECT_EQ(2u, CountOf(journal, "VHD_CloseStreamHandle 0/0"));
  EXPECT_EQ(1u, CountOf(journal, "VHD_SetStreamProperty 0/0 0xC000000=4"));
  const auto frames = Frames();
  EXPECT_EQ(eVxVF_HD1080_50i, frames[0].props.vidProps.eVideoFormat);
  EXPECT_EQ(eVxVF_HD720_50p, frames.back().props.vidProps.eVideoFormat);
  EXPECT_EQ(eQvF_Break, frames[0].time.eFFlags & eQvF_Break);
}

TEST_F(DCCaptureIP, AFailedStreamStartStopsTheWorker) {
  json board = Board(11, {Rx(9, 2)});
  board["ip"] = {{"dhcp_after", 0}};
  ASSERT_TRUE(Configure({board}));
  LogCapture log;
  Make(11);
  DcKit::DcKitFailCall("VHD_StartStream", 1, DC_STATUS_FAILED);
  VX_AV_PROPS props{};
  props.audProps.nChannels = -1;
  EXPECT_HR(static_cast<HRESULT>(0x80070002), Start(props));
  EXPECT_EQ(eVxWS_Open, worker->GetState());
  EXPECT_EQ(1u, log.Matching(u"VHD_StartStream() FAILED (Operation failed (undefined error))").size());
  EXPECT_EQ(1u, CountOf(DcKit::DcKitJournal(), "VHD_CloseBoardHandle 0"));
}

}  // namespace
