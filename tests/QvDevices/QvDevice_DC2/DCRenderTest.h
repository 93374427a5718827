// What the DELTACAST output worker's tests share: boards with TX channels on the kit's virtual
// clock, a worker over its own property node, kit journal look-ups and frames of the frame factory.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Base/VxVideoFormat.h"
#include "DCCaptureTest.h"
#include "QvRendererDC.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "objbase.h"

namespace dcrender_test {

using dccapture_test::CountOf;
using nlohmann::json;

// A board of TX channels of these types (and the given members: "rx", "relays", ...).
inline json TxBoard(const std::vector<int>& tx, const json& extra = json::object()) {
  json board = extra;
  board["type"] = board.value("type", 6);
  board["relays"] = board.value("relays", 4);
  board["tx"] = json::array();
  for (int type : tx) board["tx"].push_back(json{{"type", type}});
  if (!board.contains("rx")) board["rx"] = json::array();
  return board;
}

inline VX_AV_PROPS Format(eVxVideoFormat format, eQvCC fcc = eQvCC_UYVY, LONG channels = 2) {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = format;
  props.vidProps.fccType = fcc;
  VidPropsRowBytesFix(&props.vidProps, true, true);
  props.audProps.nChannels = channels;
  props.audProps.nSamplesPerSec = 48000;
  props.audProps.nBitsPerSample = 16;
  return props;
}

inline bool Journaled(const std::string& line) { return CountOf(DcKit::DcKitJournal(), line) > 0; }
inline bool JournalHasPrefix(const std::string& prefix) {
  const auto journal = DcKit::DcKitJournal();
  return std::any_of(journal.begin(), journal.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class DCRenderTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DCHelper::TimedWaitSet(&DcKit::DcKitSleep);
    IVxNode* node = nullptr;
    ASSERT_EQ(S_OK, XMLParse::CoXMLNode::CreateInstance(&node));
    m_node.Attach(node);
  }
  void TearDown() override {
    if (worker) worker->Render_Stop();
    m_worker.Release();
    worker = nullptr;
    m_node.Release();
    DcKit::DcKitConfigure("");
    DCHelper::TimedWaitSet(nullptr);
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
  bool Configure(const std::vector<json>& boards) {
    std::string error;
    const bool ok = DcKit::DcKitConfigure(json{{"clock", "virtual"}, {"boards", boards}}.dump(), &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  QvRendererDC* Make(int channel = 0, ULONG board = 0, ULONG type = 6) {
    if (worker) worker->Render_Stop();
    m_worker = CAutoObj<QvRendererDC>(new QvRendererDC());
    worker = m_worker.Peek();
    worker->ListingSet(CComBSTR(u"DELTA-test TX"), m_node);
    worker->ChannelSet(type, board, channel);
    DcKit::DcKitJournalClear();
    return worker;
  }
  void Set(LPCWSTR name, LPCWSTR value) {
    PropsStringSet(XMLParse::CoXMLNode::FromUnknown(m_node), name, value, true, false);
  }
  HRESULT Start(VX_AV_PROPS props) { return worker->Render_Start(&props, m_node); }
  // Plays a frame as the render class does: a start while the worker does not run, then the frame.
  HRESULT Play(IQvFrame* frame) {
    if (worker->GetState() < eVxWS_Running) {
      VX_AV_PROPS props{};
      frame->QvAVPropsGet(&props, nullptr);
      worker->Render_Start(&props, m_node);
    }
    m_node.p->AddRef();
    return worker->Render_Frame(frame, m_node);
  }
  IVxNode* Node() { return m_node; }

  QvRendererDC* worker = nullptr;

 private:
  CAutoObj<QvRendererDC> m_worker;
  CComPtr<IVxNode> m_node;
};

// A frame of the frame factory with a picture (black when null) and 16-bit audio.
inline CComPtr<IQvFrame> FrameMake(const VX_AV_PROPS& props, const BYTE* picture, const SHORT* audio, LONG samples) {
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return frame;
  VX_AV_PROPS copy = props;
  factory->QvFrameCreateFromMem(&copy, reinterpret_cast<LONGLONG>(picture), samples, reinterpret_cast<LONGLONG>(audio),
                                &made.p, nullptr);
  if (made) made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p));
  return frame;
}

// The frames of a loop-back run: frame i carries a picture and audio of its own, the timecode
// 10:00:00:00 + i at 25 frames, a CEA-608 pair and the packet "0A1B2C3D" on line 12; what each
// carried is kept for the comparison.
class LoopbackFrames {
 public:
  static constexpr int kSamples = 1920;
  static constexpr BYTE kC608[4] = {0x94, 0x2C, 0x91, 0x20};

  explicit LoopbackFrames(const VX_AV_PROPS& props) : m_props(props) {}
  CComPtr<IQvFrame> Make(int i) {
    const size_t pictureBytes = static_cast<size_t>(m_props.vidProps.nRowBytes) * m_props.vidProps.nHeight;
    std::vector<BYTE> picture(pictureBytes);
    for (size_t p = 0; p < picture.size(); ++p) picture[p] = static_cast<BYTE>(16 + (p * 31 + i * 7) % 220);
    std::vector<SHORT> audio(static_cast<size_t>(m_props.audProps.nChannels) * kSamples);
    for (size_t s = 0; s < audio.size(); ++s) audio[s] = static_cast<SHORT>((s * 37 + i * 1009) % 30000 - 15000);
    CComPtr<IQvFrame> frame = FrameMake(m_props, picture.data(), audio.data(), kSamples);
    if (!frame) return frame;
    VX_TIME time{};
    frame->QvTimeGet(&time);
    time.tcFrame = VX_TIMECODE{10, 0, i / 25, i % 25, static_cast<eVxTimecodeFlags>(0), 0};
    frame->QvTimeSet(&time);
    frame->QvDataSet(CComBSTR(u"C608"), 4, reinterpret_cast<LONGLONG>(kC608));
    frame->QvStrSet(CComBSTR(u"ANC.Line.12"), CComBSTR(u"<packet DID=\"82\" SDID=\"7\">0A1B2C3D</packet>"));
    md5.push_back(dccapture_test::Md5(picture.data(), picture.size()));
    sound.push_back(std::move(audio));
    return frame;
  }
  // Checks what came back as frame i.
  void Expect(const dccapture_test::Captured& c, int i) const {
    ASSERT_TRUE(c.frame) << i;
    EXPECT_EQ(md5[i], c.md5) << i;
    EXPECT_EQ(10, c.time.tcFrame.nHours) << i;
    EXPECT_EQ(i / 25, c.time.tcFrame.nSeconds) << i;
    EXPECT_EQ(i % 25, c.time.tcFrame.nFrames) << i;
    ASSERT_EQ(1u, c.data.count(u"C608")) << i;
    EXPECT_EQ(std::vector<BYTE>(kC608, kC608 + 4), c.data.at(u"C608")) << i;
    ASSERT_EQ(1u, c.strings.count(u"ANC.Line.12")) << i;
    EXPECT_NE(std::u16string::npos, c.strings.at(u"ANC.Line.12").find(u"0A1B2C3D")) << i;
    ASSERT_EQ(sound[i].size() * 2, c.audio.size()) << i;
    EXPECT_EQ(0, std::memcmp(sound[i].data(), c.audio.data(), c.audio.size())) << i;
  }

  std::vector<std::string> md5;
  std::vector<std::vector<SHORT>> sound;

 private:
  VX_AV_PROPS m_props;
};

}  // namespace dcrender_test
