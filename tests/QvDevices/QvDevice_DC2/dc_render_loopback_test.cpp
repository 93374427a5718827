// What the output worker plays comes back unchanged through a looped TX into the capture worker:
// pictures, timecodes, captions, ancillary packets and 16-bit audio.
#include "DCCaptureTest.h"
#include "DCRenderTest.h"

namespace {

using namespace dccapture_test;
using nlohmann::json;

// Built on the capture fixture, whose worker receives; the test makes the sending worker itself.
class DCRenderLoopback : public DCCaptureTest {};

TEST_F(DCRenderLoopback, HundredFramesComeBackUnchanged) {
  constexpr int kFrames = 100, kChannels = 8;
  const int standard = static_cast<int>(DCHelper::FormatToStandard(eVxVF_HD1080_50i));
  // TX0 is looped to RX0, and RX0 already carries the 1080i50 standard, so the capture can start
  // before the output does.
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
  // Attach takes over the reference that CreateInstance returned; an assignment would add a second
  // one and leak the node.
  renderNode.Attach(created);
  // Captions and ancillary packets are inserted only with this property on.
  PropsStringSet(CoXMLNode::FromUnknown(renderNode), u"output.vanc", u"true", true, false);
  CAutoObj<QvRendererDC> render(new QvRendererDC());
  render.Peek()->ListingSet(CComBSTR(u"DELTA-test TX0"), renderNode);
  render.Peek()->ChannelSet(6, 0, 0);

  Make(6);
  ASSERT_HR(S_OK, worker->Capture_Open(Node()));
  VX_AV_PROPS wanted = dcrender_test::Format(eVxVF_HD1080_50i, eQvCC_UYVY, kChannels);
  ASSERT_HR(S_OK, Start(wanted));

  const VX_AV_PROPS props = dcrender_test::Format(eVxVF_HD1080_50i, eQvCC_UYVY, kChannels);
  dcrender_test::LoopbackFrames sent(props);
  for (int i = 0; i < kFrames; ++i) {
    CComPtr<IQvFrame> frame = sent.Make(i);
    ASSERT_TRUE(frame);
    // The output starts with the first frame, when the capture is already running, so frame 0 is
    // not missed.
    if (render.Peek()->GetState() < eVxWS_Running) {
      VX_AV_PROPS start = props;
      ASSERT_HR(S_OK, render.Peek()->Render_Start(&start, renderNode));
    }
    // Adds a reference for each Render_Frame call, beside the one renderNode holds.
    renderNode.p->AddRef();
    ASSERT_HR(S_OK, render.Peek()->Render_Frame(frame, renderNode));
    // Waiting for frame i before sending the next keeps both sides in step, so a loss is reported
    // at its own index.
    ASSERT_TRUE(WaitFrames(static_cast<size_t>(i) + 1)) << i;
  }
  render.Peek()->Render_Stop();
  worker->Capture_Stop();

  const std::vector<Captured> frames = Frames();
  // An exact count also rules out repeated frames, which would shift the comparison by index.
  ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
  for (int i = 0; i < kFrames; ++i) sent.Expect(frames[i], i);
}

}  // namespace
