// VxProxy as a sink's AUTO receiver: joining a graph makes and starts it with the sink's settings,
// it is found by the sink's object name, packs the sink's video and audio into frames for the
// receivers attached to it, and leaving the graph closes it.
#include <thread>

#include "Base/VxNames.h"
#include "Base/VxROTHelpers.h"
#include "SinkFixture.h"

namespace {

using sinktest::TestReceiver;

constexpr LONGLONG kMs = 10000;
constexpr size_t kAudioBytes = 1920 * 4;  // 40 ms of 48 kHz stereo 16-bit
constexpr size_t kVideoBytes = 4 * 2 * 2;  // a 4 x 2 UYVY picture

// The running sender of that object name in the Running Object Table, as receivers find it.
CComPtr<IVxSender_I> SenderByName(const char16_t* name) {
  CSimpleArray<CComBSTR> entries;
  if (FAILED(ROTHelpers::GetAllObjects(entries, u"Corvane_VxSender"))) return nullptr;
  for (int i = 0; i < entries.GetSize(); ++i) {
    CComPtr<IUnknown> object;
    if (FAILED(ROTHelpers::GetObjectW(entries[i], &object)) || !object) continue;
    CComBSTR found;
    ObjectNameOf(found, object);
    if (found.Length() && std::u16string(found.m_str) == name) return CComQIPtr<IVxSender_I>(object).p;
  }
  return nullptr;
}

std::vector<sinktest::Got> WaitForVideoFrames(TestReceiver* receiver, size_t count) {
  for (int i = 0; i < 500; ++i) {
    std::vector<sinktest::Got> frames;
    for (auto& f : receiver->Frames())
      if (!f.video.empty()) frames.push_back(f);
    if (frames.size() >= count) return frames;
    Sleep(10);
  }
  return {};
}

class ProxyAutoTest : public sinktest::SinkTest {
 protected:
  void SetUp() override {
    SinkTest::SetUp();
    Set(u"live_input", u"false");
    Set(u"object_name", u"proxy-auto-1");
    ASSERT_HR(S_OK, m_sink->SetProxy(nullptr, nullptr, TRUE));  // AUTO, no receiver
    ASSERT_HR(S_OK, Connect(0, sinktest::VideoType(eQvCC_UYVY, 4, 2)));
    ASSERT_HR(S_OK, Connect(1, sinktest::AudioType(2, 48000, 16)));
    AllocatorFor(0, 4, 4096);
    AllocatorFor(1, 8, LONG(kAudioBytes));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&m_graph)));
  }
  void TearDown() override {
    if (m_graph && m_filter) {
      m_filter->Stop();
      m_graph->RemoveFilter(m_filter);
    }
    m_graph.Release();
    SinkTest::TearDown();
  }
  CComPtr<IGraphBuilder> m_graph;
};

TEST_F(ProxyAutoTest, SinkFramesReachAReceiverThroughTheProxy) {
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, m_graph->AddFilter(m_filter, u"Corvane VxSink"));
  CComPtr<IVxSender_I> proxy = SenderByName(u"proxy-auto-1");
  ASSERT_TRUE(proxy) << "the started proxy is registered under the sink's object name";
  CComQIPtr<IVxProps> props(proxy);
  ASSERT_TRUE(props);
  CComBSTR copied;
  EXPECT_HR(S_OK, props->PropsGet(CComBSTR(u"audio.correct-time"), &copied));  // the sink's settings
  EXPECT_EQ(std::u16string(u"true"), copied.m_str ? copied.m_str : u"");
  eVxState state = eVxS_Closed;
  CComQIPtr<IVxObject>(proxy)->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Running, state);

  CComPtr<TestReceiver> out = TestReceiver::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, proxy->SenderChannelAdd(out, CComBSTR(u"out"), CComBSTR(u"rate_control=true"), &sending));
  ASSERT_HR(S_OK, m_filter->Run(0));
  constexpr int kFrames = 4;
  for (int i = 0; i < kFrames; ++i) {
    const LONGLONG start = i * 40 * kMs, stop = (i + 1) * 40 * kMs;
    ASSERT_HR(S_OK, Send(1, std::vector<BYTE>(kAudioBytes, BYTE(i + 1)), start, stop));
    ASSERT_HR(S_OK, Send(0, std::vector<BYTE>(kVideoBytes, BYTE(0x40 + i)), start, stop));
  }
  const std::vector<sinktest::Got> frames = WaitForVideoFrames(out, kFrames - 1);
  ASSERT_GE(frames.size(), size_t(kFrames - 1));
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const sinktest::Got& f = frames[i];
    EXPECT_EQ(f.props.vidProps.fccType, eQvCC_UYVY);
    ASSERT_EQ(f.video.size(), kVideoBytes);
    EXPECT_EQ(f.video[0], BYTE(0x40 + i));
    EXPECT_EQ(f.time.rtStartTime, LONGLONG(i) * 40 * kMs);
    // Each picture carries the sound of its own 40 ms.
    ASSERT_EQ(f.audio.size(), kAudioBytes);
    EXPECT_EQ(f.audio[0], BYTE(i + 1));
    EXPECT_EQ(f.audio[kAudioBytes - 1], BYTE(i + 1));
  }

  // Leaving the graph closes the proxy: its receivers hear the end and its entry goes.
  ASSERT_HR(S_OK, m_filter->Stop());
  ASSERT_HR(S_OK, m_graph->RemoveFilter(m_filter));
  CComQIPtr<IVxObject>(proxy)->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Closed, state);
  EXPECT_FALSE(SenderByName(u"proxy-auto-1"));
  const std::vector<std::string> calls = out->Calls();
  EXPECT_NE(std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("end", 0) == 0; }),
            calls.end());
  EXPECT_TRUE(log.Matching(u"###Err###").empty()) << corvane::test::Narrow(log.Matching(u"###Err###")[0]);
  EXPECT_TRUE(log.Matching(u"FAILED").empty());
}

}  // namespace
