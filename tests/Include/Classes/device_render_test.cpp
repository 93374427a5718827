// The render class steps of the device modules over a worker of the test's own: the output list,
// the frame path on the caller's thread or through the queue at the worker's pace, the queue's
// refusals, the formats frames reach the worker in, and what a change of output does.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../Base/LogCapture.h"
#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "Classes/QvDeviceRender.h"
#include "atlcom.h"
#include "objbase.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;

// What the workers saw, for the test to read.
struct Seen {
  std::mutex lock;
  std::vector<std::pair<int, DWORD>> frames;  // worker number, thread
  std::vector<VX_VID_PROPS> formats;
  std::atomic<int> starts{0}, stops{0}, opens{0};
};
Seen* g_seen = nullptr;
int g_outputs = 2;
HANDLE g_gate = nullptr;       // Render_Frame waits for it while set (manual reset; null: no wait)
HANDLE g_startGate = nullptr;  // Render_Start waits for it the same way
int g_held = -1;          // the output whose channel another holds (-1: none)
HRESULT g_startAnswer = S_OK;
constexpr HRESULT kBusy = static_cast<HRESULT>(0x80070964);

class FakeRenderWorker : public VxRenderBase<FakeRenderWorker> {
 public:
  explicit FakeRenderWorker(int number) : m_nNumber(number) {}
  static int EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<FakeRenderWorker>* map) {
    return EnumDevicesFill<FakeRenderWorker>(node, map, [](auto& found) {
      for (int i = 0; i < g_outputs; ++i) {
        char16_t name[32];
        swprintf_s(name, 32, u"Output %d", i);
        found.emplace_back(CComBSTR(name), CAutoObj<FakeRenderWorker>(new FakeRenderWorker(i)));
      }
      return true;
    });
  }
  bool IsBusy() override { return m_nNumber == g_held; }
  HRESULT Render_OnPropsSet(LPCWSTR, LPCWSTR) override { return S_OK; }
  BSTR GetProps(LPCWSTR) override { return nullptr; }
  HRESULT Render_Open(IVxNode*) override {
    ++g_seen->opens;
    return IsBusy() ? kBusy : S_OK;
  }
  HRESULT Render_Frame(IQvFrame* frame, IVxNode*) override {
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    {
      std::lock_guard guard(g_seen->lock);
      g_seen->frames.emplace_back(m_nNumber, GetCurrentThreadId());
      g_seen->formats.push_back(props.vidProps);
    }
    if (g_gate) WaitForSingleObject(g_gate, INFINITE);
    return static_cast<HRESULT>(0x00000007);  // the worker's own answer
  }
  HRESULT Render_Stop() override {
    if (GetState() < eVxWS_Running) return S_FALSE;
    ++g_seen->stops;
    StateSet(eVxWS_Open);
    return S_OK;
  }
  HRESULT ResetDefaultProperties() override { return S_OK; }
  bool Render_IsFormatSupported(const VX_AV_PROPS*, VX_AV_PROPS*) override { return true; }
  HRESULT Render_Start(VX_AV_PROPS*, IVxNode*) override {
    ++g_seen->starts;
    if (g_startGate) WaitForSingleObject(g_startGate, INFINITE);
    if (FAILED(g_startAnswer)) return g_startAnswer;
    StateSet(eVxWS_Running);
    return S_OK;
  }

 private:
  int m_nNumber;
};

class ATL_NO_VTABLE FakeRenderClass : public CComObjectRootEx<CComMultiThreadModel>,
                                      public QvDeviceBase_Render<FakeRenderClass, FakeRenderWorker> {
 public:
  static constexpr const char* kClassName = "FakeRenderClass";
  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Quorvel\\QvRenderer\\Fake";
  BEGIN_COM_MAP(FakeRenderClass)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IQvReceiver)
  COM_INTERFACE_ENTRY(IQvDevice)
  END_COM_MAP()
  HRESULT FinalConstruct() { return RenderConstruct(); }
  void FinalRelease() { RenderRelease(); }
};

const HRESULT kInvalidIndex = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);

class DeviceRender : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    g_seen = &seen;
    g_outputs = 2;
    g_held = -1;
    g_startAnswer = S_OK;
  }
  void TearDown() override {
    for (HANDLE gate : {g_gate, g_startGate})
      if (gate) SetEvent(gate);
    receiver.Release();
    for (HANDLE* gate : {&g_gate, &g_startGate}) {
      if (*gate) CloseHandle(*gate);
      *gate = nullptr;
    }
    g_seen = nullptr;
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
  HRESULT Create() {
    const HRESULT hr = ATL::CComCreator<CComObject<FakeRenderClass>>::CreateInstance(
        nullptr, IID_IQvReceiver, reinterpret_cast<void**>(&receiver.p));
    if (SUCCEEDED(hr)) {
      device = receiver;
      props = receiver;
    }
    return hr;
  }
  static CComPtr<IQvFrame> Frame(eQvCC fcc, LONG height, bool live = false) {
    VX_AV_PROPS av{};
    av.vidProps.fccType = fcc;
    av.vidProps.nWidth = 720;
    av.vidProps.nHeight = height;
    av.vidProps.dblRate = 25;
    VidPropsRowBytesFix(&av.vidProps, false, false);
    CComPtr<IUnknown> made;
    CComPtr<IQvFrame> frame;
    QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made.p, nullptr);
    if (made) made.QueryInterface(&frame.p);
    if (frame && live) {
      VX_TIME time{};
      frame->QvTimeGet(&time);
      time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags | eQvF_Live);
      frame->QvTimeSet(&time);
    }
    return frame;
  }
  void Buffers(LPCWSTR value) { ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"input.buffers"), CComBSTR(value))); }
  size_t FramesSeen() {
    std::lock_guard guard(seen.lock);
    return seen.frames.size();
  }
  bool WaitFrames(size_t n) {
    for (int i = 0; i < 2000 && FramesSeen() < n; ++i) Sleep(1);
    return FramesSeen() >= n;
  }
  // The worker takes nothing: the queue's thread holds one frame in it, three more fill the queue.
  void QueueFullWithTheWorkerHeld() {
    g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_HR(S_OK, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
    ASSERT_TRUE(WaitFrames(1));
    for (int i = 0; i < 3; ++i) ASSERT_HR(S_OK, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  }

  Seen seen;
  CComPtr<IQvReceiver> receiver;
  CComQIPtr<IQvDevice> device;
  CComQIPtr<IQvProps> props;
};

TEST_F(DeviceRender, ListsItsOutputsAndSelectsByIndex) {
  g_outputs = 0;
  EXPECT_HR(static_cast<HRESULT>(0x80040275), Create());
  g_outputs = 2;
  ASSERT_HR(S_OK, Create());
  LONG count = 0;
  EXPECT_HR(E_POINTER, device->DeviceGetCount(eQvDT_Video, nullptr));
  EXPECT_HR(S_OK, device->DeviceGetCount(eQvDT_Audio, &count));  // every type addresses the outputs
  EXPECT_EQ(2, count);
  for (LONG index : {-1L, 2L}) {
    CComBSTR name;
    EXPECT_HR(kInvalidIndex, device->DeviceGetByIndex(eQvDT_Video, index, &name, nullptr)) << index;
    EXPECT_HR(kInvalidIndex, device->DeviceSet(eQvDT_Video, index, nullptr)) << index;
  }
  CComBSTR name;
  LONG index = -1;
  EXPECT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, &name));  // the first is selected at creation
  EXPECT_EQ(0, index);
  EXPECT_THAT(name.m_str, corvane::test::U16Eq(u"Output 0"));
  EXPECT_HR(S_OK, device->DeviceSet(eQvDT_Video, 1, nullptr));
  name.Empty();
  EXPECT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, &name));
  EXPECT_EQ(1, index);
  EXPECT_HR(S_OK, device->DeviceOpen(nullptr, nullptr));
  EXPECT_EQ(1, seen.opens.load());
  EXPECT_HR(E_NOTIMPL, device->DeviceShowProps(eQvDT_Video, nullptr, 0));
}

TEST_F(DeviceRender, AnOutputWhoseChannelAnotherHoldsIsChosenButRefusedAndAFailedStartIsTheFramesAnswer) {
  ASSERT_HR(S_OK, Create());
  Buffers(u"0");
  g_held = 1;
  EXPECT_HR(kBusy, device->DeviceSet(eQvDT_Video, 1, nullptr));
  LONG index = -1;
  EXPECT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, nullptr));
  EXPECT_EQ(1, index) << "chosen all the same";
  EXPECT_HR(kBusy, device->DeviceOpen(nullptr, nullptr));
  EXPECT_HR(S_OK, device->DeviceSet(eQvDT_Video, 0, nullptr));
  EXPECT_HR(S_OK, device->DeviceOpen(nullptr, nullptr));
  // A start that fails answers the frame, which never reaches the worker; the next frame starts again.
  g_startAnswer = E_FAIL;
  EXPECT_HR(E_FAIL, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  EXPECT_EQ(0u, FramesSeen());
  g_startAnswer = S_OK;
  EXPECT_HR(static_cast<HRESULT>(7), receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  EXPECT_EQ(1u, FramesSeen());
  EXPECT_EQ(2, seen.starts.load());
}

TEST_F(DeviceRender, WithoutBuffersRendersOnTheCallersThreadAndAnswersAsTheWorker) {
  ASSERT_HR(S_OK, Create());
  for (LPCWSTR value : {u"0", u"-1"}) {
    Buffers(value);
    EXPECT_HR(E_POINTER, receiver->ReceiverFramePut(nullptr, 0, nullptr));
    EXPECT_HR(static_cast<HRESULT>(7), receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  }
  ASSERT_HR(S_OK, props->PropsRemove(CComBSTR(u"input.buffers")));
  EXPECT_HR(static_cast<HRESULT>(7), receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  ASSERT_EQ(3u, FramesSeen());
  for (const auto& [worker, thread] : seen.frames) EXPECT_EQ(GetCurrentThreadId(), thread);
  EXPECT_EQ(1, seen.starts.load());  // started by the first frame, running since
}

TEST_F(DeviceRender, QueuedFramesReachTheWorkerOnItsOwnThreadInPlayableFormats) {
  ASSERT_HR(S_OK, Create());
  const struct {
    eQvCC fcc;
    LONG height;
    eQvCC played;
  } cases[] = {
      {eQvCC_NV12, 576, eQvCC_UYVY},  {eQvCC_NV12, 1080, eQvCC_HDYC}, {eQvCC_I420, 576, eQvCC_UYVY},
      {eQvCC_NV12, -576, eQvCC_UYVY}, {eQvCC_NV12, -1080, eQvCC_HDYC},
      {eQvCC_YV12, 1080, eQvCC_HDYC}, {eQvCC_UYVY, 576, eQvCC_UYVY},  {eQvCC_ARGB32, -576, eQvCC_ARGB32},
      {eQvCC_ARGB32, 1080, eQvCC_ARGB32},
  };
  for (const auto& c : cases) ASSERT_HR(S_OK, receiver->ReceiverFramePut(Frame(c.fcc, c.height), 0, nullptr));
  ASSERT_TRUE(WaitFrames(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].played, seen.formats[i].fccType);
    EXPECT_NE(GetCurrentThreadId(), seen.frames[i].second);
  }
}

TEST_F(DeviceRender, RealClockAFullQueueHoldsANonLiveFrameForASecondAndRefusesALiveOneAtOnce) {
  ASSERT_HR(S_OK, Create());
  ASSERT_NO_FATAL_FAILURE(QueueFullWithTheWorkerHeld());
  const struct {
    bool live;
    long long lowMs, highMs;
    const char16_t* overflows;
  } cases[] = {{false, 900, 5000, u"1"}, {true, 0, 500, u"2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.live);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_HR(E_OUTOFMEMORY, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576, c.live), 0, nullptr));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(ms, c.lowMs);
    EXPECT_LT(ms, c.highMs);
    CComBSTR value;
    ASSERT_HR(S_OK, props->PropsGet(CComBSTR(u"buffer_overlow"), &value));
    EXPECT_THAT(value.m_str, corvane::test::U16Eq(c.overflows));
  }
  SetEvent(g_gate);
  EXPECT_TRUE(WaitFrames(4));
}

TEST_F(DeviceRender, AFrameAfterCloseStartsTheOutputAgain) {
  ASSERT_HR(S_OK, Create());
  ASSERT_HR(S_OK, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_HR(S_OK, device->DeviceClose());
  EXPECT_EQ(1, seen.stops.load());
  ASSERT_HR(S_OK, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  ASSERT_TRUE(WaitFrames(2));
  EXPECT_EQ(2, seen.starts.load());
}

// A frame the queue's thread took just before a close is delivered before the output stops: the
// close waits for that thread, so the frame does not start the stopped output again.
TEST_F(DeviceRender, RealClockACloseWaitsForTheFrameBeingDeliveredAndLeavesTheOutputStopped) {
  ASSERT_HR(S_OK, Create());
  g_startGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_HR(S_OK, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  for (int i = 0; i < 2000 && seen.starts.load() == 0; ++i) Sleep(1);
  ASSERT_EQ(1, seen.starts.load());  // the queue's thread is starting the output with its frame
  std::thread release([] {
    Sleep(200);
    SetEvent(g_startGate);
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_HR(S_OK, device->DeviceClose());
  const auto waited = std::chrono::steady_clock::now() - begin;
  release.join();
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_EQ(1u, FramesSeen());
  EXPECT_EQ(1, seen.stops.load());  // the output the frame started is stopped by the close
  Sleep(50);
  EXPECT_EQ(1, seen.starts.load());
  EXPECT_EQ(1, seen.stops.load());
}

// A close waits for the queue's thread up to 3 s; a frame that comes while a thread held longer
// still ends (here inside the worker) waits for its end, is put once more and starts the output
// again, instead of counting an overflow. The put returns as soon as the thread has ended.
TEST_F(DeviceRender, RealClockAFrameWhileTheClosedQueueStillEndsWaitsForIt) {
  ASSERT_HR(S_OK, Create());
  g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_HR(S_OK, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  ASSERT_TRUE(WaitFrames(1));  // the queue's thread is inside the worker now
  EXPECT_HR(S_OK, device->DeviceClose());  // gives up waiting after 3 s
  LogCapture log;
  std::atomic<LONGLONG> released{0};
  std::thread release([&] {
    Sleep(200);  // how long the worker holds the ending thread
    released = std::chrono::steady_clock::now().time_since_epoch().count();
    SetEvent(g_gate);
  });
  EXPECT_HR(S_OK, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  const LONGLONG returned = std::chrono::steady_clock::now().time_since_epoch().count();
  release.join();
  // Each put of a frame that is not live waits for room first, and says so: one refused try while
  // the thread ends, one after its end (a put that finds the thread ended at once tries only once).
  EXPECT_LE(log.Matching(u"WAIT FREE").size(), 2u);
  EXPECT_GE(returned, released.load());
  EXPECT_LT(std::chrono::nanoseconds(returned - released.load()), std::chrono::milliseconds(500));
  EXPECT_TRUE(WaitFrames(2));
  CComBSTR value;
  EXPECT_HR(S_FALSE, props->PropsGet(CComBSTR(u"buffer_overlow"), &value));  // never counted
}

// A frame waiting for room in the full queue when the output closes came to the play that
// stopped: the close refuses it (no overflow) rather than it starting the closed output again.
TEST_F(DeviceRender, RealClockAFrameWaitingForRoomWhenTheOutputClosesIsRefused) {
  ASSERT_HR(S_OK, Create());
  ASSERT_NO_FATAL_FAILURE(QueueFullWithTheWorkerHeld());
  const CComPtr<IQvFrame> waiting = Frame(eQvCC_UYVY, 576);
  HRESULT answer = E_FAIL;
  std::thread producer([&] { answer = receiver->ReceiverFramePut(waiting, 0, nullptr); });  // a second for room
  Sleep(200);
  std::thread closer([&] { device->DeviceClose(); });
  producer.join();
  SetEvent(g_gate);  // the held frame goes, the queue's thread ends
  closer.join();
  EXPECT_HR(S_FALSE, answer);
  CComBSTR value;
  EXPECT_HR(S_FALSE, props->PropsGet(CComBSTR(u"buffer_overlow"), &value));  // never counted
  EXPECT_EQ(1, seen.starts.load());
  EXPECT_EQ(1u, FramesSeen());
}

TEST_F(DeviceRender, ChangingTheOutputStopsThePlayingOneAndSendsQueuedFramesToTheNew) {
  ASSERT_HR(S_OK, Create());
  g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_HR(S_OK, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  ASSERT_TRUE(WaitFrames(1));
  for (int i = 0; i < 2; ++i) ASSERT_HR(S_OK, receiver->ReceiverFramePut(Frame(eQvCC_UYVY, 576), 0, nullptr));
  EXPECT_HR(S_OK, device->DeviceSet(eQvDT_Video, 1, nullptr));
  EXPECT_EQ(1, seen.stops.load());  // output 0 was playing
  SetEvent(g_gate);
  ASSERT_TRUE(WaitFrames(3));
  std::lock_guard guard(seen.lock);
  EXPECT_EQ(0, seen.frames[0].first);
  EXPECT_EQ(1, seen.frames[1].first);
  EXPECT_EQ(1, seen.frames[2].first);
  EXPECT_EQ(2, seen.starts.load());
}

}  // namespace
