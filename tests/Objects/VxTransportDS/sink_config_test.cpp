// The sink as an object: its stored defaults, the format announcement and end notices around a
// run, the own packer's buffer settings, the receiver binding and seeking passed upstream.
#include <algorithm>
#include <thread>

#include "SinkFixture.h"
#include "XML/XMLProps.h"
#include "win/registry.h"

namespace sinktest {
namespace {

using corvane::test::U16Eq;

constexpr char16_t kKey[] = u"Software\\Corvane\\Tessaly\\VxTransportDS\\VxSink";

std::u16string Prop(CComObject<CCoVxSink>* sink, LPCWSTR key) {
  return XMLParse::PropsStrGetBuf(sink->Props(), key, u"<missing>");
}

TEST_F(SinkTest, DefaultsLieUnderTheStoredValuesWhichTheKeyThenHolds) {
  EXPECT_EQ(u"auto", Prop(m_sink, u"audio.max-duration"));
  EXPECT_EQ(u"3", Prop(m_sink, u"rate_control"));
  // The key was made with the defaults on the first creation; a stored value wins on the next.
  DWORD type = 0, bytes = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, kKey, u"audio.correct-time", RRF_RT_ANY, &type, nullptr, &bytes));
  const std::u16string delay = u"0.25";
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kKey, u"audio.delay", REG_SZ, delay.c_str(),
                                           static_cast<DWORD>((delay.size() + 1) * 2)));
  CComObject<CCoVxSink>* second = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxSink>::CreateInstance(&second));
  CComPtr<IUnknown> hold(second->GetUnknown());
  EXPECT_EQ(u"0.25", Prop(second, u"audio.delay"));

  // A node given at creation replaces the whole tree, defaults included.
  XMLNodePtr node = XMLParse::XMLNodeNew(u"m-props");
  XMLParse::PropsStringSet(node, u"video.ignore-time", u"true", true, false);
  CComPtr<IBaseFilter> made;
  ASSERT_HR(S_OK, CCoVxSink::CreateSinkFilter(&made, node.Peek()));
  CComQIPtr<IVxProps> props(made);
  CComBSTR value;
  EXPECT_HR(S_OK, props->PropsGet(CComBSTR(u"video.ignore-time"), &value));
  EXPECT_THAT(value.m_str, U16Eq(u"true"));
  CComBSTR missing;
  props->PropsGet(CComBSTR(u"audio.max-duration"), &missing);
  EXPECT_EQ(0u, missing.Length());
  EXPECT_HR(E_POINTER, CCoVxSink::CreateSinkFilter(nullptr, nullptr));
}

TEST_F(SinkTest, ARunAnnouncesEveryFormatAndAStopEndsEveryPin) {
  Set(u"live_input", u"false");
  ASSERT_HR(S_OK, Connect(0, VideoType(eQvCC_UYVY, 720, 576)));
  ASSERT_HR(S_OK, Connect(1, AudioType(2, 48000, 16)));
  ASSERT_HR(S_OK, m_filter->Run(0));
  EXPECT_NE(0u, m_sink->CookieGet());
  auto frames = m_receiver->Frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_THAT(frames[0].channel.c_str(), U16Eq(u"Video"));
  EXPECT_EQ(720, frames[0].props.vidProps.nWidth);
  EXPECT_EQ(eQvCC_UYVY, frames[0].props.vidProps.fccType);
  EXPECT_NEAR(25.0, frames[0].props.vidProps.dblRate, 1e-9);
  // The video notice is a picture format a packer takes as its video; an audio notice carries none.
  EXPECT_NE(eVxVF_Disabled, frames[0].props.vidProps.eVideoFormat);
  EXPECT_THAT(frames[1].channel.c_str(), U16Eq(u"Audio 1"));
  EXPECT_EQ(eVxVF_Disabled, frames[1].props.vidProps.eVideoFormat);
  EXPECT_EQ(2, frames[1].props.audProps.nChannels);
  EXPECT_EQ(48000, frames[1].props.audProps.nSamplesPerSec);
  ASSERT_HR(S_OK, m_filter->Stop());
  // Every pin ends, the free audio pin too.
  EXPECT_EQ((std::vector<std::string>{"end Video", "end Audio 1", "end Audio 2"}), m_receiver->Calls());

  EXPECT_EQ(0u, m_sink->CookieGet());  // registered by name only while not stopped

  // With audio disabled only the video format is announced.
  m_receiver->Clear();
  Set(u"audio.disabled", u"true");
  Set(u"register_object", u"false");
  ASSERT_HR(S_OK, m_filter->Run(0));
  EXPECT_EQ(1u, m_receiver->Frames().size());
  EXPECT_EQ(0u, m_sink->CookieGet());
}

TEST_F(SinkTest, OwnPackerBufferSettings) {
  Set(u"video.correct-fps", u"true");
  struct Case {
    LPCWSTR min, max;
    LONGLONG wantMin, wantMax;
  } cases[] = {
      {nullptr, nullptr, 200000, 1300000},  // written as 10 and 100 ms
      {u"50", u"100", 500000, 1300000},
      {u"10", u"0", 200000, 300000},
      {u"", u"", 200000, 1300000},  // empty values are written as 10 and 100 ms again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantMin);
    if (c.min) Set(u"packer.buffer_min", c.min);
    if (c.max) Set(u"packer.buffer_max", c.max);
    ASSERT_HR(S_OK, m_filter->Pause());
    EXPECT_EQ(c.wantMin, m_sink->Packer().Audio_MinGet());
    EXPECT_EQ(c.wantMax, m_sink->Packer().Audio_MaxGet());
    if (!c.min || !*c.min) {
      EXPECT_EQ(u"10", Prop(m_sink, u"packer.buffer_min").substr(0, 2));
      EXPECT_EQ(u"100", Prop(m_sink, u"packer.buffer_max").substr(0, 3));
    }
    ASSERT_HR(S_OK, m_filter->Stop());
  }
  EXPECT_TRUE(m_receiver->Frames().empty());  // no announcement when the packer paces
}

TEST_F(SinkTest, ReceiverBinding) {
  CComPtr<TestReceiver> other = TestReceiver::Make();
  ASSERT_HR(S_OK, m_sink->SetProxy(m_receiver, nullptr, FALSE));  // the same one: nothing sent
  EXPECT_TRUE(m_receiver->Calls().empty());
  ASSERT_HR(S_OK, m_sink->SetProxy(other, nullptr, FALSE));
  EXPECT_EQ((std::vector<std::string>{"flush - 0", "end -"}), m_receiver->Calls());
  ASSERT_HR(S_OK, m_sink->SetProxy(m_receiver, nullptr, FALSE));
  // AUTO mode without a receiver makes one (the platform module's VxProxy) when joining a graph.
  ASSERT_HR(S_OK, m_sink->SetProxy(nullptr, nullptr, TRUE));
  CComPtr<IGraphBuilder> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  corvane::test::LogCapture capture;
  EXPECT_HR(S_OK, graph->AddFilter(m_filter, u"Corvane VxSink"));
  EXPECT_TRUE(capture.Matching(u"m_qpVxPacker.CoCreateInstance() FAILED").empty());
  ASSERT_HR(S_OK, graph->RemoveFilter(m_filter));
  ASSERT_HR(S_OK, m_sink->SetProxy(m_receiver, nullptr, FALSE));
}

TEST_F(SinkTest, SeekingGoesToTheConnectedInputs) {
  corvane::test::LogCapture capture;
  GUID format = TIME_FORMAT_MEDIA_TIME;
  EXPECT_HR(S_OK, m_sink->IsUsingTimeFormat(&format));  // nothing connected
  EXPECT_HR(E_NOTIMPL, m_sink->GetDuration(nullptr));
  LONGLONG position = 100;
  EXPECT_HR(VFW_E_NOT_CONNECTED, m_sink->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  EXPECT_EQ(1u, capture.Matching(u"###Err###").size());

  // Audio alone is seeked even with "seek-audio" off.
  Set(u"seek-audio", u"false");
  ASSERT_HR(S_OK, Connect(1, AudioType(2, 48000, 16)));
  ASSERT_HR(S_OK, m_sink->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  EXPECT_EQ(std::vector<LONGLONG>{100}, m_upstream[0]->m_positions);
  EXPECT_EQ(101, position);  // as the upstream filter settled it
  LONGLONG duration = 0;
  EXPECT_HR(S_OK, m_sink->GetDuration(&duration));
  EXPECT_EQ(50000000, duration);

  // With video connected the audio stays unless asked for, or unless the video pin fails.
  ASSERT_HR(S_OK, Connect(0, VideoType(eQvCC_UYVY, 320, 240)));
  position = 200;
  ASSERT_HR(S_OK, m_sink->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  EXPECT_EQ(std::vector<LONGLONG>{200}, m_upstream[1]->m_positions);
  EXPECT_EQ(1u, m_upstream[0]->m_positions.size());
  m_upstream[1]->m_hrSeek = E_FAIL;
  EXPECT_HR(S_OK, m_sink->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  EXPECT_EQ(2u, m_upstream[0]->m_positions.size());
  EXPECT_EQ(1u, capture.Matching(u"SetPositions(Video) FAILED hr = 0x80004005").size());
  // Both failing: the last failure.
  m_upstream[0]->m_hrSeek = E_ACCESSDENIED;
  EXPECT_HR(E_ACCESSDENIED, m_sink->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  m_upstream[0]->m_hrSeek = S_OK;
  m_upstream[1]->m_hrSeek = S_OK;
  Set(u"seek-audio", u"true");
  EXPECT_HR(S_OK, m_sink->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  EXPECT_EQ(4u, m_upstream[0]->m_positions.size());
  EXPECT_HR(S_OK, m_sink->SetRate(1.0));
}

// A receiver that is also an object, counting its starts and closes.
class ObjectReceiver final : public CRefCounted<ObjectReceiver, IVxReceiver_I, IVxObject> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override { return S_OK; }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(ObjectNameSet)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectStart)(IUnknown*) override {
    ++starts;
    return S_OK;
  }
  STDMETHOD(ObjectClose)() override {
    ++closes;
    return S_OK;
  }
  STDMETHOD(ObjectStateGet)(eVxState*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(ObjectCommandExecute)(BSTR, BSTR, IUnknown*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }
  int starts = 0, closes = 0;
};

// A receiver the owner set is neither started nor closed by the sink joining and leaving a graph.
TEST_F(SinkTest, AReceiverTheOwnerSetIsLeftToTheOwner) {
  CComPtr<ObjectReceiver> receiver = ObjectReceiver::Make();
  ASSERT_HR(S_OK, m_sink->SetProxy(static_cast<IVxReceiver_I*>(receiver.p), nullptr, TRUE));
  CComPtr<IGraphBuilder> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  ASSERT_HR(S_OK, graph->AddFilter(m_filter, u"Corvane VxSink"));  // AUTO, but a receiver exists
  ASSERT_HR(S_OK, graph->RemoveFilter(m_filter));
  EXPECT_EQ(0, receiver->starts);
  EXPECT_EQ(0, receiver->closes);
  ASSERT_HR(S_OK, m_sink->SetProxy(m_receiver, nullptr, FALSE));
}

// An upstream filter that, while it seeks, waits for a sample its streaming thread is delivering (as
// a source stops its thread to seek): the sink holds no lock of its own across that call.
TEST_F(SinkTest, ASeekWaitsForASampleInDeliveryWithoutADeadlock) {
  Set(u"live_input", u"false");
  ASSERT_HR(S_OK, Connect(0, VideoType(eQvCC_UYVY, 4, 2)));
  AllocatorFor(0, 2, 4096);
  ASSERT_HR(S_OK, m_filter->Run(0));
  HRESULT delivered = E_FAIL;
  m_upstream[0]->m_onSeek = [&] {
    std::thread streaming([&] { delivered = Send(0, std::vector<BYTE>(16, 0), 0, 400000); });
    streaming.join();
  };
  LONGLONG position = 0;
  EXPECT_HR(S_OK, m_sink->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  EXPECT_HR(S_OK, delivered);
  m_upstream[0]->m_onSeek = nullptr;
}

// The last release of a sink that paces through its own packer, stopped first or let go while it
// runs: its final release is logged at the trace level, and the packer's thread is gone after it.
TEST_F(SinkTest, TeardownEndsThePackerThread) {
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst);
    if (!m_sink) {
      ASSERT_HR(S_OK, CComObject<CCoVxSink>::CreateInstance(&m_sink));
      m_filter = static_cast<IBaseFilter*>(m_sink);
      ASSERT_HR(S_OK, m_sink->SetProxy(m_receiver, nullptr, FALSE));
    }
    Set(u"live_input", u"false");
    Set(u"register_object", u"false");
    Set(u"video.correct-fps", u"true");
    ASSERT_HR(S_OK, Connect(0, VideoType(eQvCC_UYVY, 4, 2)));
    AllocatorFor(0, 2, 4096);
    ASSERT_HR(S_OK, m_filter->Run(0));
    ASSERT_HR(S_OK, Send(0, std::vector<BYTE>(16, 0), 0, 400000));
    const DWORD packer = m_sink->Packer().ThreadIdGet();
    ASSERT_TRUE(corvane::test::ThreadAlive(packer));
    if (stopFirst) {
      ASSERT_HR(S_OK, m_filter->Stop());
    }

    corvane::test::LogCapture log;
    Pin(0)->Disconnect();
    for (auto& [index, allocator] : m_allocators) allocator->Decommit();
    m_allocators.clear();
    m_upstream.clear();
    m_sink = nullptr;
    m_filter.Release();

    const auto lines = log.Lines();
    const auto line = std::find_if(lines.begin(), lines.end(), [](const corvane::test::CapturedLine& l) {
      return l.function == "CCoVxSink::FinalRelease";
    });
    ASSERT_NE(lines.end(), line);
    EXPECT_EQ(u"CCoVxSink::FinalRelease\n", line->text);
    EXPECT_EQ(eVxLL_Trace, line->level);
    EXPECT_TRUE(corvane::test::ThreadGone(packer));
  }
}

}  // namespace
}  // namespace sinktest
