// The slot's ancillary packets as "ANC.Line.%d" texts and the captions they carry, and the slot's
// timecode with the source the worker tries first and the flags of its rate.
#include "DCCaptureTest.h"
#include "Helpers/ClosedCaptions.h"
#include "LogCapture.h"

namespace {

using namespace dccapture_test;
using corvane::test::LogCapture;
using nlohmann::json;

json Packet(int slot, int line, int did, int sdid, const std::vector<int>& data) {
  return json{{"slot", slot}, {"line", line}, {"did", did}, {"sdid", sdid}, {"data", data}};
}

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
  std::vector<BYTE> out;
  for (int v : values) out.push_back(static_cast<BYTE>(v));
  return out;
}

class DCCaptureAnc : public DCCaptureTest {
 protected:
  // Frames of an RX of `standard` carrying these packets and timecodes.
  std::vector<Captured> Capture(const json& extra, size_t frames, int standard = 2) {
    EXPECT_TRUE(Configure({Board(6, {Rx(3, standard, extra)})}));
    Make(6);
    FramesClear();
    KeepSet(frames);
    VX_AV_PROPS props{};
    props.audProps.nChannels = -1;
    EXPECT_HR(S_OK, Start(props));
    EXPECT_TRUE(WaitFrames(FrameCount() + frames));
    worker->Capture_Close();
    return Frames();
  }
};

TEST_F(DCCaptureAnc, PacketsBecomeLineTextsAndCaptions) {
  // A CDP with a field-1 pair and no CEA-608 packet on its line.
  BYTE* cdp = VxCC::AllocCDPPacketC608(0x80809441, 7, eVxVF_HD1080_50i);
  ASSERT_NE(nullptr, cdp);
  std::vector<int> cdpBytes(cdp, cdp + cdp[2]);
  VxCC::FreeCDPPacket(cdp);
  const json packets = json::array({
      Packet(0, 9, 0x61, 2, {0x80, 0x94, 0x2C}),                                    // field 1
      Packet(2, 9, 0x61, 2, {0x80, 0x80, 0x80}),                                    // field-1 nulls
      Packet(3, 9, 0x61, 2, {0x00, 0x80, 0x80}),                                    // field 2, nulls kept
      Packet(4, 12, 0x61, 1, cdpBytes),                                             // a CDP alone
      Packet(5, 5, 0x61, 2, {0x80, 0x94, 0x2C}), Packet(5, 7, 0x61, 2, {0x00, 0x15, 0x2A}),  // both fields
      Packet(6, 20, 0x81, 3, {0x01, 0x02}), Packet(6, 20, 0x41, 7, {0xAB}),         // type 1 and type 2
      Packet(7, 30, 0x50, 1, {}),                                                   // no data
  });
  const auto frames = Capture({{"anc", packets}}, 8);
  ASSERT_EQ(8u, frames.size());
  // A line's text; a line without packets gets the empty text, which the frame keeps as no item.
  auto line = [&](size_t f, int l) {
    const std::string digits = std::to_string(l);
    const auto it = frames[f].strings.find(u"ANC.Line." + std::u16string(digits.begin(), digits.end()));
    return it == frames[f].strings.end() ? std::u16string() : it->second;
  };
  const size_t lines[] = {1, 0, 1, 1, 1, 2, 1, 0};
  for (size_t f = 0; f < frames.size(); ++f) EXPECT_EQ(lines[f], frames[f].strings.size()) << f;

  EXPECT_EQ(u"<packet DID='97' SDID='2'>80942C</packet>", line(0, 9));
  EXPECT_EQ(Bytes({0x94, 0x2C, 0, 0}), frames[0].data.at(u"C608"));
  EXPECT_EQ(0u, frames[0].data.count(u"C708"));

  EXPECT_TRUE(frames[1].data.empty());  // an empty slot: no line text, no caption

  EXPECT_EQ(0u, frames[2].data.count(u"C608"));
  EXPECT_EQ(u"<packet DID='97' SDID='2'>808080</packet>", line(2, 9));
  EXPECT_EQ(Bytes({0, 0, 0x80, 0x80}), frames[3].data.at(u"C608"));

  ASSERT_EQ(1u, frames[4].data.count(u"C708"));
  EXPECT_EQ(cdpBytes.size() + 4, frames[4].data.at(u"C708").size());
  EXPECT_EQ(Bytes({'c', 'c', 'd', 'p'}), std::vector<BYTE>(frames[4].data.at(u"C708").begin(), frames[4].data.at(u"C708").begin() + 4));
  EXPECT_EQ(Bytes({0x41, 0x94, 0x80, 0x80}), frames[4].data.at(u"C608"));

  // Field 1 on line 5 and field 2 on line 7: the slot keeps both pairs.
  EXPECT_EQ(Bytes({0x94, 0x2C, 0x15, 0x2A}), frames[5].data.at(u"C608"));

  EXPECT_EQ(u"<packet DID='129' DBN='3'>0102</packet><packet DID='65' SDID='7'>AB</packet>", line(6, 20));
  EXPECT_EQ(u"", line(7, 30));
}

TEST_F(DCCaptureAnc, TimecodeSourcesAndRateFlags) {
  {
    // Source 2 answers for three slots: the next frames start with it; then 2 and 3 fail and no
    // source is tried until the index has run past 250.
    LogCapture log;
    std::vector<INT> sources;
    std::mutex lock;
    onFrame = [&](const Captured&) {
      std::lock_guard guard(lock);
      sources.push_back(worker->TimecodeSource());
    };
    const auto frames =
        Capture({{"timecode", json::array({json{{"source", 2}, {"start", 900000}, {"until", 3}}})}}, 252, 0);
    onFrame = nullptr;
    ASSERT_GE(sources.size(), 252u);
    EXPECT_EQ((std::vector<INT>{2, 2, 2, 5, 6}), std::vector<INT>(sources.begin(), sources.begin() + 5));
    EXPECT_EQ(250, sources[248]);
    EXPECT_EQ(0, sources[249]);
    EXPECT_EQ(5, sources[250]);
    EXPECT_EQ(10, frames[0].time.tcFrame.nHours);
    EXPECT_EQ(2, frames[2].time.tcFrame.nFrames);
    EXPECT_EQ(0x1020, frames[0].time.tcFrame.eTCFlags);
    EXPECT_EQ(0, frames[3].time.tcFrame.eTCFlags);  // none found: the record stays zero
    EXPECT_EQ(1u, log.Matching(u"ExtractTimecode() OK TC = 10:00:00:00").size());
    EXPECT_EQ(8u, log.Matching(u"WARNING !!! VHD_SlotExtractTimecode() FAILED uRes = 5").size());
  }
  // 50 frames: 0x100 marks the doubled rate, 0x200 the pair's second frame (field flag clear).
  const auto frames = Capture({{"timecode", json::array({json{{"source", 0}, {"start", 0}, {"field", true}}})}}, 4, 10);
  EXPECT_EQ(0x1120, frames[0].time.tcFrame.eTCFlags);
  EXPECT_EQ(0x1320, frames[1].time.tcFrame.eTCFlags);
  EXPECT_EQ(1, frames[1].time.tcFrame.nFrames);
}

}  // namespace
