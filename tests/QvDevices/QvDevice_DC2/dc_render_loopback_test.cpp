// What the output worker plays comes back unchanged through a looped TX into the capture worker:
// pictures, timecodes, captions, ancillary packets and 16-bit audio.
#include "DCCaptureTest.h"
#include "DCRenderTest.h"

namespace {

using namespace dccapture_test;
using dcrender_test::FrameMake;
using nlohmann::json;

class DCRenderLoopback : public DCCaptureTest {};

TEST_F(DCRenderLoopback, HundredFramesComeBackUnchanged) {
  constexpr int kFrames = 100, kChannels = 8, kSamples = 1920;
  const int standard = static_cast<int>(DCHelper::FormatToStandard(eVxVF_HD1080_50i));
  const json board{{"type", 6},
                   {"relays", 2},
                   {"rx", json::array({json{{"type", 3}, {"signal", {{"standard", standard}}}}})},
                   {"tx", json::array({json{{"type", 3}, {"loop_rx", 0}}})}};
  ASSERT_TRUE(Configure({board}));
  KeepSet(kFrames);

  // The output worker on its own property tree.
  CComPtr<IVxNode> renderNode;
  IVxNode* created = nullptr;
  ASSERT_EQ(S_OK, XMLParse::CoXMLNode::CreateInstance(&created));
  renderNode.Attach(created);
  PropsStringSet(CoXMLNode::FromUnknown(renderNode), u"output.vanc", u"true", true, false);
  CAutoObj<QvRendererDC> render(new QvRendererDC());
  render.Peek()->ListingSet(CComBSTR(u"DELTA-test TX0"), renderNode);
  render.Peek()->ChannelSet(6, 0, 0);

  Make(6);
  ASSERT_HR(S_OK, worker->Capture_Open(Node()));
  VX_AV_PROPS wanted = dcrender_test::Format(eVxVF_HD1080_50i, eQvCC_UYVY, kChannels);
  ASSERT_HR(S_OK, Start(wanted));

  const VX_AV_PROPS props = dcrender_test::Format(eVxVF_HD1080_50i, eQvCC_UYVY, kChannels);
  const size_t pictureBytes = static_cast<size_t>(props.vidProps.nRowBytes) * props.vidProps.nHeight;
  std::vector<std::string> sentMd5;
  std::vector<std::vector<SHORT>> sentAudio;
  const BYTE c608[4] = {0x94, 0x2C, 0x91, 0x20};
  const CComBSTR packet(u"<packet DID=\"82\" SDID=\"7\">0A1B2C3D</packet>");
  for (int i = 0; i < kFrames; ++i) {
    std::vector<BYTE> picture(pictureBytes);
    for (size_t p = 0; p < picture.size(); ++p) picture[p] = static_cast<BYTE>(16 + (p * 31 + i * 7) % 220);
    std::vector<SHORT> audio(static_cast<size_t>(kChannels) * kSamples);
    for (size_t s = 0; s < audio.size(); ++s) audio[s] = static_cast<SHORT>((s * 37 + i * 1009) % 30000 - 15000);
    CComPtr<IQvFrame> frame = FrameMake(props, picture.data(), audio.data(), kSamples);
    ASSERT_TRUE(frame);
    VX_TIME time{};
    frame->QvTimeGet(&time);
    time.tcFrame = VX_TIMECODE{10, 0, i / 25, i % 25, static_cast<eVxTimecodeFlags>(0), 0};
    frame->QvTimeSet(&time);
    frame->QvDataSet(CComBSTR(u"C608"), 4, reinterpret_cast<LONGLONG>(c608));
    frame->QvStrSet(CComBSTR(u"ANC.Line.12"), packet);
    sentMd5.push_back(Md5(picture.data(), picture.size()));
    sentAudio.push_back(std::move(audio));
    if (render.Peek()->GetState() < eVxWS_Running) {
      VX_AV_PROPS start = props;
      ASSERT_HR(S_OK, render.Peek()->Render_Start(&start, renderNode));
    }
    renderNode.p->AddRef();
    ASSERT_HR(S_OK, render.Peek()->Render_Frame(frame, renderNode));
    ASSERT_TRUE(WaitFrames(static_cast<size_t>(i) + 1)) << i;
  }
  render.Peek()->Render_Stop();
  worker->Capture_Stop();

  const std::vector<Captured> frames = Frames();
  ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
  for (int i = 0; i < kFrames; ++i) {
    const Captured& c = frames[i];
    ASSERT_TRUE(c.frame) << i;
    EXPECT_EQ(sentMd5[i], c.md5) << i;
    EXPECT_EQ(10, c.time.tcFrame.nHours) << i;
    EXPECT_EQ(i / 25, c.time.tcFrame.nSeconds) << i;
    EXPECT_EQ(i % 25, c.time.tcFrame.nFrames) << i;
    ASSERT_EQ(1u, c.data.count(u"C608")) << i;
    EXPECT_EQ(std::vector<BYTE>(c608, c608 + 4), c.data.at(u"C608")) << i;
    ASSERT_EQ(1u, c.strings.count(u"ANC.Line.12")) << i;
    EXPECT_NE(std::u16string::npos, c.strings.at(u"ANC.Line.12").find(u"0A1B2C3D")) << i;
    ASSERT_EQ(sentAudio[i].size() * 2, c.audio.size()) << i;
    EXPECT_EQ(0, std::memcmp(sentAudio[i].data(), c.audio.data(), c.audio.size())) << i;
  }
}

}  // namespace
