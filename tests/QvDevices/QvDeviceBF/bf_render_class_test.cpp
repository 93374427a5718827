// The Bluefish444 output class: its defaults, the busy flag of a held channel, the keying options
// a selection refreshes, a start that fails on a channel held elsewhere, and the direct path.
#include "BFTest.h"
#include "Base/VxVideoFormat.h"
#include "CoQvRenderBF.h"
#include "LogCapture.h"
#include "TypeLib/TESSALYLib.h"
#include "objbase.h"
#include "win/utf.h"

namespace {

using namespace bftest;

const char* kCards = R"({ "cards": [
  { "type": 37, "serial": "R1", "variant": 26, "keyer": true, "outputs": 2 },
  { "type": 30, "serial": "R2", "outputs": 1 } ] })";

class BFRenderClass : public BFTest {
 protected:
  void SetUp() override {
    BFTest::SetUp();
    ASSERT_TRUE(Configure(kCards));
    ASSERT_HR(S_OK, CComObject<CCoQvRenderBF>::CreateInstance(&m_object));
    m_object->AddRef();
  }
  void TearDown() override {
    if (m_object) m_object->Release();
    BFTest::TearDown();
  }
  std::u16string Prop(LPCWSTR name) {
    CComBSTR value;
    if (FAILED(m_object->PropsGet(CComBSTR(name), &value)) || !value) return u"";
    return value.m_str;
  }
  static CComPtr<IQvFrame> Frame(eVxVideoFormat format, eQvCC fcc) {
    VX_AV_PROPS props{};
    props.vidProps.eVideoFormat = format;
    props.vidProps.fccType = fcc;
    VidPropsRowBytesFix(&props.vidProps, true, true);
    std::vector<BYTE> picture(static_cast<size_t>(props.vidProps.nRowBytes) * std::abs(props.vidProps.nHeight), 0x80);
    CComPtr<IUnknown> made;
    QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), 0, 0, &made.p, nullptr);
    CComQIPtr<IQvFrame> frame(made);
    VX_TIME time{0, 400000, {}, eQvF_Live};
    frame->QvTimeSet(&time);
    return CComPtr<IQvFrame>(frame);
  }

  CComObject<CCoQvRenderBF>* m_object = nullptr;
  LONG count_ = 0;
};

TEST_F(BFRenderClass, DeclaresTheFrameStoreDefaults) {
  const std::pair<LPCWSTR, LPCWSTR> expected[] = {
      {u"input.buffers", u"1"}, {u"keying_input_channel", u"1"}, {u"keying_over_black", u"false"},
      {u"output.buffers", u"1"}, {u"cc_line_sdi", u"1"},        {u"cc_offset_dword", u"0"},
      {u"genlock_source", u"auto"}, {u"renderer_mode", u"1"}};
  for (auto [name, value] : expected) EXPECT_EQ(std::u16string(value), Prop(name)) << std::u16string(name).size();
  LONG count = 0;
  ASSERT_HR(S_OK, m_object->DeviceGetCount(eQvDT_Video, &count));
  EXPECT_EQ(3, count);
  EXPECT_HR(E_POINTER, m_object->DeviceGetCount(eQvDT_Video, nullptr));
}

TEST_F(BFRenderClass, ReportsAHeldChannelBusyAndRefreshesKeyingOnSelection) {
  CAutoObj<BFLocker> lock;
  ASSERT_TRUE(BFHelpers::LockChannel(u"R2#1RND", 0, &lock));
  LONG busy = -1;
  CComBSTR name;
  ASSERT_HR(S_OK, m_object->DeviceGetByIndex(eQvDT_Video, 2, &name, &busy));
  EXPECT_EQ(1, busy);
  EXPECT_EQ(std::u16string(u"BlueFish Card 30"), std::u16string(name.m_str));
  ASSERT_HR(S_OK, m_object->DeviceGetByIndex(eQvDT_Video, 0, nullptr, &busy));
  EXPECT_EQ(0, busy);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_INDEX), m_object->DeviceGetByIndex(eQvDT_Video, 3, nullptr, &busy));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_INDEX), m_object->DeviceSet(eQvDT_Video, -1, nullptr));
  ASSERT_HR(S_OK, m_object->DeviceSet(eQvDT_Video, 0, nullptr));
  EXPECT_HR(S_OK, m_object->PropsOptionGetCount(CComBSTR(u"keying"), &count_));
  EXPECT_EQ(5, count_);
  // The held one is chosen all the same (its keying is listed) and answered busy.
  EXPECT_HR(static_cast<HRESULT>(0x80070964), m_object->DeviceSet(eQvDT_Video, 2, nullptr));
  EXPECT_HR(S_OK, m_object->PropsOptionGetCount(CComBSTR(u"keying"), &count_));
  EXPECT_EQ(3, count_);
}

TEST_F(BFRenderClass, ABusyChannelRefusesToOpenAndItsFramesFailUntilItIsFree) {
  CAutoObj<BFLocker> lock;
  ASSERT_TRUE(BFHelpers::LockChannel(u"R1#0RND", 0, &lock));
  m_object->PropsSet(CComBSTR(u"input.buffers"), CComBSTR(u"0"));
  corvane::test::LogCapture log;
  EXPECT_HR(static_cast<HRESULT>(0x80070964), m_object->DeviceOpen(nullptr, nullptr));
  // The holder, this test program, in the log and the settings.
  const std::u16string self = u"process " + corvane::win::ToUtf16(std::to_string(GetCurrentProcessId())) + u" (";
  EXPECT_FALSE(log.Matching(u"(R1#0RND, Ch:0) - DEVICE(CHANNEL) BUSY, held by " + self).empty());
  EXPECT_EQ(0u, Prop(u"channel.holder").rfind(self, 0)) << corvane::test::Narrow(Prop(u"channel.holder"));
  EXPECT_HR(static_cast<HRESULT>(0x80070964), m_object->ReceiverFramePut(Frame(eVxVF_HD1080_50i, eQvCC_HDYC), 0, nullptr));
  EXPECT_FALSE(log.Matching(u"Render_Start(").empty());
  EXPECT_FALSE(log.Matching(u"FAILED hr=80070964").empty());
  lock.Release();
  EXPECT_HR(S_OK, m_object->DeviceOpen(nullptr, nullptr));
  EXPECT_HR(S_OK, m_object->ReceiverFramePut(Frame(eVxVF_HD1080_50i, eQvCC_HDYC), 0, nullptr));
  EXPECT_EQ(u"", Prop(u"channel.holder")) << "the output has its channel";
  EXPECT_HR(S_OK, m_object->DeviceClose());
}

}  // namespace

namespace {

// The output held up: on the manual clock each output sync waits `wait_limit_ms`, so the frame
// handed over after the first waits for the slot and the queue fills behind it.
class BFRenderClassHeld : public BFRenderClass {
 protected:
  void SetUp() override {
    BFTest::SetUp();
    ASSERT_TRUE(Configure(R"({ "clock": "manual", "wait_limit_ms": 800,
                               "cards": [ { "type": 37, "serial": "H1", "outputs": 1 } ] })"));
    ASSERT_HR(S_OK, CComObject<CCoQvRenderBF>::CreateInstance(&m_object));
    m_object->AddRef();
  }
  VxRenderBF* Worker() { return m_object->CurrentDevice().Peek(); }
  bool WaitQueued(INT count) {
    for (int i = 0; i < 500 && m_object->DeqSizeGet() != count; ++i) Sleep(2);
    return m_object->DeqSizeGet() == count;
  }
};

TEST_F(BFRenderClassHeld, CloseEmptiesTheQueueBeforeItStopsTheOutputAndTheNextFrameRestartsIt) {
  m_object->PropsSet(CComBSTR(u"input.buffers"), CComBSTR(u"5"));
  for (int i = 0; i < 5; ++i) ASSERT_HR(S_OK, m_object->ReceiverFramePut(Frame(eVxVF_HD1080_50i, eQvCC_HDYC), 0, nullptr));
  ASSERT_TRUE(WaitQueued(3)) << "one frame in the slot, one waiting for it, three queued";
  {
    corvane::test::LogCapture log;
    ASSERT_HR(S_OK, m_object->DeviceClose());
    EXPECT_EQ(1u, log.Matching(u"Removing from the queue: 3 objects").size());
  }
  // The queue thread was done before the output stopped: nothing started the output again.
  Sleep(50);
  EXPECT_LT(Worker()->GetState(), eVxWS_Running);
  EXPECT_FALSE(Worker()->IsBusy());
  BfKit::BfKitJournalClear();
  ASSERT_HR(S_OK, m_object->ReceiverFramePut(Frame(eVxVF_HD1080_50i, eQvCC_HDYC), 0, nullptr));
  for (int i = 0; i < 500 && Worker()->GetState() != eVxWS_Running; ++i) Sleep(2);
  EXPECT_EQ(eVxWS_Running, Worker()->GetState());
  EXPECT_HR(S_OK, m_object->DeviceClose());
}

TEST_F(BFRenderClassHeld, AFullQueueRefusesALiveFrameWithAnErrorLineAndMarksTheOverflow) {
  corvane::test::LogCapture log;
  // The first frame goes to the slot and the second waits for it, each taken off the queue before
  // the next comes (a live frame finds no room while the one before it is still queued).
  for (int i = 0; i < 2; ++i) {
    ASSERT_HR(S_OK, m_object->ReceiverFramePut(Frame(eVxVF_HD1080_50i, eQvCC_HDYC), 0, nullptr));
    ASSERT_TRUE(WaitQueued(0));
  }
  ASSERT_HR(S_OK, m_object->ReceiverFramePut(Frame(eVxVF_HD1080_50i, eQvCC_HDYC), 0, nullptr));
  ASSERT_TRUE(WaitQueued(1));
  for (int i = 0; i < 2; ++i)
    EXPECT_HR(E_OUTOFMEMORY, m_object->ReceiverFramePut(Frame(eVxVF_HD1080_50i, eQvCC_HDYC), 0, nullptr));
  int errors = 0;
  for (const auto& line : log.Lines())
    if (line.text == u"BUFFER OVERLOW") errors += line.level == eVxLL_Error;
  EXPECT_EQ(2, errors);
  EXPECT_EQ(u"1", Prop(u"stat::buffer_overlow")) << "marked, not counted";
  EXPECT_EQ(u"", Prop(u"buffer_overlow"));
  EXPECT_HR(S_OK, m_object->DeviceClose());
}

TEST_F(BFRenderClassHeld, PropertiesSetOnTheObjectReachTheCurrentWorker) {
  ASSERT_HR(S_OK, m_object->PropsSet(CComBSTR(u"keying"), CComBSTR(u"key")));
  EXPECT_EQ(eBFKey_Key, Worker()->KeyingMode());
  m_object->PropsSet(CComBSTR(u"input.buffers"), CComBSTR(u"0"));
  ASSERT_HR(S_OK, m_object->ReceiverFramePut(Frame(eVxVF_HD1080_50i, eQvCC_HDYC), 0, nullptr));
  ASSERT_EQ(eVxWS_Running, Worker()->GetState());
  // A keying change stops the running output, which the next frame starts again.
  ASSERT_HR(S_OK, m_object->PropsSet(CComBSTR(u"keying"), CComBSTR(u"disable")));
  EXPECT_EQ(eBFKey_Disable, Worker()->KeyingMode());
  EXPECT_EQ(eVxWS_Open, Worker()->GetState());
  EXPECT_HR(S_OK, m_object->DeviceClose());
}

}  // namespace
