// The DELTACAST output class: its defaults, channel selection, the frame path (direct and queued,
// the full queue, frames made fit for the card), its format part, property routing and the close
// that empties the queue.
#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "Base/VxFrameFactory.h"
#include "CoQvRendererDC.h"
#include "DCRenderTest.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"

namespace {

using namespace dcrender_test;
using corvane::test::LogCapture;

// Each test calls Make first, since both members are null until then. One object is reached in two
// ways: through its COM interfaces by the device pointer, and directly for members that no
// interface offers.
class DCRenderClass : public DCRenderTest {
 protected:
  // The order matters. On the manual clock a queue thread may still be waiting for its slot, and
  // the virtual clock lets it go on; only then is the object released, and the base class cleans
  // up after the object is gone.
  void TearDown() override {
    DcKit::DcKitClockSet(SimClockKind::Virtual);
    device.Release();
    DCRenderTest::TearDown();
  }
  // An object of the class compiled into this program, over one board of two TX channels.
  bool Make(const char* clock = "virtual") {
    // Failures are returned instead of asserted, so that each test can stop itself with
    // ASSERT_TRUE.
    std::string error;
    const json config{{"clock", clock}, {"boards", json::array({TxBoard({3, 3})})}};
    if (!DcKit::DcKitConfigure(config.dump(), &error)) return false;
    CComObject<CCoQvRendererDC>* made = nullptr;
    if (FAILED(CComObject<CCoQvRendererDC>::CreateInstance(&made))) return false;
    object = made;
    // This assignment takes the first reference to an object created with a count of zero; the raw
    // pointer beside it owns nothing.
    device = made;
    // Creation lists the boards and leaves calls in the journal. They are dropped here, so tests
    // see only what they cause themselves.
    DcKit::DcKitJournalClear();
    return true;
  }
  HRESULT Set(LPCWSTR name, LPCWSTR value) {
    CComQIPtr<IQvProps> props(device);
    return props->PropsSet(CComBSTR(name), CComBSTR(value));
  }
  std::u16string Get(LPCWSTR name) {
    CComQIPtr<IQvProps> props(device);
    CComBSTR value;
    props->PropsGet(CComBSTR(name), &value);
    return value.m_str ? value.m_str : u"";
  }
  // What success means depends on the queue: with one, S_OK says that the frame was accepted; with
  // input.buffers at 0, it is the result of playing it.
  HRESULT Put(IQvFrame* frame) {
    CComQIPtr<IQvReceiver> receiver(device);
    return receiver->ReceiverFramePut(frame, 0, nullptr);
  }
  // The time is read, changed and written back, so only the flags differ from what the frame was
  // made with. The live flag decides whether a put waits when the queue is full.
  static CComPtr<IQvFrame> Frame(eVxVideoFormat format, bool live = false) {
    CComPtr<IQvFrame> frame = FrameMake(Format(format, eQvCC_UYVY, 2), nullptr, nullptr, 0);
    VX_TIME time{};
    frame->QvTimeGet(&time);
    time.eFFlags = live ? eQvF_Live : static_cast<eVxFrameFlags>(0);
    frame->QvTimeSet(&time);
    return frame;
  }
  // On the kit's manual clock the output waits for its next slot: live frames are put (into a
  // queue of one) until one is refused while the queued frame stays, the queue thread held inside
  // the frame before it. `refusal` receives how long the refused put took.
  bool HoldQueueThread(std::chrono::milliseconds* refusal) {
    // An accepted frame is followed by 20 ms, in which the queue thread can take it, and a refused
    // one by 100 ms. Refusal alone is not enough: if the thread takes the queued frame during
    // those 100 ms, the size drops to 0 and the loop puts another. Only a refusal with one frame
    // still queued shows that the thread is stuck.
    for (int i = 0; i < 40; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const HRESULT hr = Put(Frame(eVxVF_HD1080_50i, true));
      // Measured before the sleep and overwritten on each round, so the value left at the end
      // belongs to the refused put.
      if (refusal) *refusal = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      std::this_thread::sleep_for(std::chrono::milliseconds(hr == S_OK ? 20 : 100));
      if (hr == E_OUTOFMEMORY && object->DeqSizeGet() == 1) return true;
    }
    return false;
  }
  bool WaitJournal(const std::string& line, int ms = 5000) {
    // The journal is polled every 5 ms, so the default of 5000 gives 1000 looks and lasts at least
    // five seconds when the line never comes. A limit below 5 gives no look at all.
    for (int i = 0; i < ms / 5; ++i) {
      if (Journaled(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  CCoQvRendererDC* object = nullptr;
  CComPtr<IQvDevice> device;
};

TEST_F(DCRenderClass, DeclaresItsNineDefaults) {
  ASSERT_TRUE(Make());
  const struct {
    LPCWSTR key;
    std::u16string value;
  } defaults[] = {{u"bypass.relays_list", u""}, {u"bypass.watchdog_timer", u"0"}, {u"genlock_source", u""},
                  {u"genlock_source2", u""},    {u"output.vanc", u"true"},      {u"tc-type", u"VITC"},
                  {u"cc_line_sdi", u"8"},       {u"input.buffers", u"1"},       {u"dc.ip_config", u""}};
  for (const auto& d : defaults) EXPECT_EQ(d.value, Get(d.key)) << std::string(d.key, d.key + 4);
  EXPECT_EQ(u"3", Get(u"stream-type")) << "published by the listing: TX1's";
}

TEST_F(DCRenderClass, SelectionOutsideTheListIsRefusedAndOpeningStartsNothing) {
  ASSERT_TRUE(Make());
  // The list has two outputs, 0 and 1, so -1 and 2 are the nearest values outside it on either
  // side.
  for (LONG index : {-1L, 2L}) {
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_INDEX), device->DeviceSet(eQvDT_Video, index, nullptr)) << index;
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_INDEX), device->DeviceGetByIndex(eQvDT_Video, index, nullptr, nullptr));
  }
  // The odd start value 7 lets the check below tell a flag that was left alone from one that was
  // set to 0 or 1.
  LONG index = -1, busy = 7;
  ASSERT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, nullptr));
  EXPECT_EQ(0, index);
  CComBSTR name;
  ASSERT_HR(S_OK, device->DeviceGetByIndex(eQvDT_Video, 1, &name, &busy));
  EXPECT_EQ(7, busy) << "the busy flag is not written";
  ASSERT_HR(S_OK, device->DeviceSet(eQvDT_Video, 1, nullptr));
  ASSERT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, nullptr));
  EXPECT_EQ(1, index);
  EXPECT_HR(S_OK, device->DeviceOpen(nullptr, nullptr));
  EXPECT_TRUE(DcKit::DcKitJournal().empty()) << "no board touched before the first frame";
  EXPECT_HR(E_NOTIMPL, device->DeviceShowProps(eQvDT_Video, nullptr, 0));
}

TEST_F(DCRenderClass, WithoutAQueueTheFrameIsPlayedOnTheCallersThread) {
  ASSERT_TRUE(Make());
  // Without a queue there is no thread to wait for, so the played frames can be counted straight
  // after the put, and a refusal by the worker can reach the caller.
  ASSERT_HR(S_OK, Set(u"input.buffers", u"0"));
  EXPECT_HR(S_OK, Put(Frame(eVxVF_HD1080_50i)));
  EXPECT_EQ(1u, DcKit::DcKitPlayed(0, 0).size()) << "played before the put returned";
  EXPECT_EQ(u"1", Get(u"stat::video_frames")) << "the object's statistics";
  // A format the outputs do not take: the worker's answer comes back.
  EXPECT_HR(QvRendererDC::kFormatNotSupported, Put(Frame(eVxVF_4K_UHD_2398p)));
}

TEST_F(DCRenderClass, RealClockAFullQueueDropsALiveFrameAtOnceAndOthersAfterASecond) {
  ASSERT_TRUE(Make("manual"));
  auto elapsed = std::chrono::milliseconds(0);
  // From here the queue's single place is taken and its thread cannot free it, so the puts below
  // meet a queue that stays full.
  ASSERT_TRUE(HoldQueueThread(&elapsed));
  EXPECT_LT(elapsed.count(), 500) << "a live frame does not wait";
  EXPECT_EQ(u"1", Get(u"stat::buffer_overlow"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_HR(E_OUTOFMEMORY, Put(Frame(eVxVF_HD1080_50i, false)));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The wait is about a second. The lower bound leaves room for timer slack, and the upper one for
  // a busy machine.
  EXPECT_GE(waited.count(), 800);
  EXPECT_LT(waited.count(), 5000);
  EXPECT_EQ(u"1", Get(u"stat::buffer_overlow")) << "a mark, not a count";
  // The clock is released before the close; otherwise the queue thread would still sit in its
  // frame and the close would run into its time limit.
  DcKit::DcKitClockSet(SimClockKind::Virtual);
  EXPECT_HR(S_OK, device->DeviceClose());
}

TEST_F(DCRenderClass, CloseEmptiesTheQueueFirstAndTheNextFrameStartsTheOutputAgain) {
  ASSERT_TRUE(Make("manual"));
  // Five places leave room for the three frames that have to pile up behind the one being played.
  ASSERT_HR(S_OK, Set(u"input.buffers", u"5"));
  ASSERT_HR(S_OK, Put(Frame(eVxVF_HD1080_50i, true)));
  ASSERT_TRUE(WaitJournal("VHD_StartStream 0/2"));
  // The three waits bring the thread to a known point: the stream has started, the first frame has
  // left the queue (looked for up to 100 times, 5 ms apart), and 50 ms more let the thread settle
  // in its wait. Frames put earlier could be taken too, and the count of 3 would not hold.
  for (int i = 0; i < 100 && object->DeqSizeGet() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 3; ++i) ASSERT_HR(S_OK, Put(Frame(eVxVF_HD1080_50i, true)));
  ASSERT_EQ(3, object->DeqSizeGet()) << "the queue thread waits inside the first frame";
  {
    LogCapture log;
    // The close blocks until the queue thread ends, and that thread needs the clock which this one
    // switches, so the close has to run on a thread of its own.
    std::thread close([&] { EXPECT_HR(S_OK, device->DeviceClose()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    DcKit::DcKitClockSet(SimClockKind::Virtual);  // the waiting slot gives up
    close.join();
    size_t removed = 0;
    // All three frames must be reported as removed. If the close waited for the thread before
    // emptying the queue, some of them could be played once the clock is released.
    for (const auto& l : log.Lines()) removed += l.level == eVxLL_Warning && l.text == u"Removing from the queue: 3 objects";
    EXPECT_EQ(1u, removed);
  }
  EXPECT_TRUE(Journaled("VHD_StopStream 0/2"));
  // The first start of the stream is in the journal already; without clearing it the wait below
  // would succeed at once.
  DcKit::DcKitJournalClear();
  ASSERT_HR(S_OK, Put(Frame(eVxVF_HD1080_50i, true)));
  EXPECT_TRUE(WaitJournal("VHD_StartStream 0/2")) << "the next frame starts the output again";
  EXPECT_HR(S_OK, device->DeviceClose());
}

TEST_F(DCRenderClass, RealClockAQueueThreadThatDoesNotEndInTimeIsLeftToEndOnItsOwn) {
  ASSERT_TRUE(Make("manual"));
  ASSERT_TRUE(HoldQueueThread(nullptr));
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  std::thread close([&] { EXPECT_HR(S_OK, device->DeviceClose()); });
  // Longer than the 3000 ms named in the warning, so the close has given up on the thread before
  // the clock lets it go.
  std::this_thread::sleep_for(std::chrono::milliseconds(3600));
  DcKit::DcKitClockSet(SimClockKind::Virtual);  // now the frame's wait ends, and the thread with it
  close.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(took.count(), 2900);
  size_t abandoned = 0;
  for (const auto& l : log.Lines())
    abandoned += l.level == eVxLL_Warning && l.text.find(u"NOT STOPPED in 3000 ms - ABANDONED") != std::u16string::npos;
  EXPECT_EQ(1u, abandoned);
  DcKit::DcKitJournalClear();
  ASSERT_HR(S_OK, Put(Frame(eVxVF_HD1080_50i, true)));
  EXPECT_TRUE(WaitJournal("VHD_StartStream 0/2")) << "a new queue thread plays the next frame";
  EXPECT_HR(S_OK, device->DeviceClose());
}

TEST_F(DCRenderClass, PlanarFramesAreRepackedForTheCard) {
  ASSERT_TRUE(Make());
  // The packed type follows the picture: PAL becomes UYVY and 720p becomes HDYC. The third case
  // has a negative height and must get the same type as the upright PAL frame.
  const struct {
    eVxVideoFormat format;
    bool flipped;
    eQvCC expected;
  } cases[] = {{eVxVF_PAL, false, eQvCC_UYVY}, {eVxVF_HD720_50p, false, eQvCC_HDYC}, {eVxVF_PAL, true, eQvCC_UYVY}};
  for (const auto& c : cases) {
    VX_AV_PROPS props = Format(c.format, eQvCC_I420, 0);
    props.audProps = VX_AUD_PROPS{};
    if (c.flipped) props.vidProps.nHeight = -props.vidProps.nHeight;
    CComPtr<IQvFrame> frame = FrameMake(props, nullptr, nullptr, 0);
    ASSERT_TRUE(frame);
    // The function takes the smart pointer itself and may put another frame in it, so the
    // properties have to be read from the pointer after the call.
    ASSERT_HR(S_OK, QvDeviceRenderDetail::FrameForCard(frame));
    VX_AV_PROPS out{};
    frame->QvAVPropsGet(&out, nullptr);
    EXPECT_EQ(c.expected, out.vidProps.fccType) << c.format << " " << c.flipped;
  }
  // A v210 frame in GPU memory is kept as it is.
  CComPtr<IUnknown> made;
  // Made with size 0, because only the properties set below matter to these checks.
  ASSERT_HR(S_OK, FrameCreateSized(0, &made));
  CComQIPtr<IQvFrame> gpu(made);
  VX_AV_PROPS props = Format(eVxVF_HD1080_50i, eQvCC_v210, 0);
  props.vidProps.eGPUFlags = eGTF_GPU_BGRA32;
  ASSERT_HR(S_OK, gpu->QvAVPropsSet(&props, nullptr));
  // A second reference is passed in, while the first one keeps the original for comparing
  // addresses.
  CComPtr<IQvFrame> kept(gpu);
  ASSERT_HR(S_OK, QvDeviceRenderDetail::FrameForCard(kept));
  EXPECT_EQ(gpu.p, kept.p);
  // One in UYVY is replaced by a copy for system memory (this frame has no texture to read, so
  // only the replacement shows here).
  props = Format(eVxVF_HD1080_50i, eQvCC_UYVY, 0);
  props.vidProps.eGPUFlags = eGTF_GPU_BGRA32;
  ASSERT_HR(S_OK, gpu->QvAVPropsSet(&props, nullptr));
  // The original stays referenced during the call, so a new frame cannot be given its address and
  // the comparison below is reliable.
  CComPtr<IQvFrame> copied(gpu);
  ASSERT_HR(S_OK, QvDeviceRenderDetail::FrameForCard(copied));
  EXPECT_NE(gpu.p, copied.p);
}

TEST_F(DCRenderClass, TheFormatPartTakesOnlyWhatTheOutputsEmbed) {
  ASSERT_TRUE(Make());
  CComQIPtr<IQvFormat> format(device);
  ASSERT_TRUE(format);
  // The cases run in order on one object. The second repeats the first and gets S_FALSE because
  // that format is already held; 44100 Hz and 6 channels get S_FALSE because they are not
  // supported. The output and override slots are refused outright, and -1 channels, the entry for
  // none, is accepted.
  const struct {
    eVxFormatType slot;
    VX_AUD_PROPS audio;
    HRESULT result;
  } cases[] = {
      {eQvT_Input, {2, 48000, 16, 0}, S_OK},          {eQvT_Input, {2, 48000, 16, 0}, S_FALSE},  // already held
      {eQvT_Convert, {16, 48000, 32, 0}, S_OK},       {eQvT_Input, {2, 44100, 16, 0}, S_FALSE},
      {eQvT_Input, {6, 48000, 16, 0}, S_FALSE},       {eQvT_Output, {2, 48000, 16, 0}, E_INVALIDARG},
      {eQvT_Override, {2, 48000, 16, 0}, E_INVALIDARG}, {eQvT_Convert, {-1, 0, 0, 0}, S_OK},
  };
  for (const auto& c : cases) {
    VX_AUD_PROPS audio = c.audio;
    EXPECT_HR(c.result, format->FormatAudioSet(c.slot, &audio)) << c.slot << " " << audio.nChannels << " " << audio.nSamplesPerSec;
  }
  {
    // S_FALSE is also the answer for a format already held, so the log line is what shows that
    // this one was turned down as unsupported.
    LogCapture log;
    VX_AUD_PROPS audio{2, 44100, 16, 0};
    EXPECT_HR(S_FALSE, format->FormatAudioSet(eQvT_Input, &audio));
    EXPECT_EQ(1u, log.Matching(u"Audio format is not supported").size());
  }
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_HD1080_50i;
  video.fccType = eQvCC_UYVY;
  EXPECT_HR(E_INVALIDARG, format->FormatVideoSet(eQvT_Output, &video));
  VX_AUD_PROPS got{};
  EXPECT_HR(E_INVALIDARG, format->FormatAudioGet(eQvT_Override, &got, nullptr, nullptr));

  // The offered audio list: 2, 8 and 16 channels at 16, then at 32 bits, all at 48 kHz, then none.
  std::vector<std::array<LONG, 3>> expected;
  for (LONG bits : {16, 32})
    for (LONG channels : {2, 8, 16}) expected.push_back({channels, 48000, bits});
  // With this entry the list has 2 x 3 + 1 = 7 items. The comparison covers the order too, as
  // callers pick a format by its index.
  expected.push_back({-1, 0, 0});
  LONG count = 0;
  ASSERT_HR(S_OK, format->FormatAudioGetCount(eQvT_Input, &count));
  std::vector<std::array<LONG, 3>> offered;
  for (LONG i = 0; i < count; ++i) {
    VX_AUD_PROPS a{};
    format->FormatAudioGetByIndex(eQvT_Input, i, &a, nullptr);
    offered.push_back({a.nChannels, a.nSamplesPerSec, a.nBitsPerSample});
  }
  EXPECT_EQ(expected, offered);
  // The offered video list: the described formats from 1 on, then disabled.
  ASSERT_HR(S_OK, format->FormatVideoGetCount(eQvT_Convert, &count));
  VX_VID_PROPS first{}, last{};
  format->FormatVideoGetByIndex(eQvT_Convert, 0, &first, nullptr);
  format->FormatVideoGetByIndex(eQvT_Convert, count - 1, &last, nullptr);
  EXPECT_EQ(1, first.eVideoFormat);
  EXPECT_EQ(eVxVF_Disabled, last.eVideoFormat);
  // The bound leaves out the last entry, the disabled one checked above; each entry before it must
  // have a row in the format table.
  for (LONG i = 0; i + 1 < count; ++i) {
    VX_VID_PROPS v{};
    format->FormatVideoGetByIndex(eQvT_Convert, i, &v, nullptr);
    EXPECT_NE(nullptr, VideoFormatRow(v.eVideoFormat)) << i;
  }
}

TEST_F(DCRenderClass, RuntimeNamesGoToTheFrameFactoryAndOthersToTheWorker) {
  ASSERT_TRUE(Make());
  QvRendererDC* worker = object->DeviceAt(0).Peek();
  // The prefix decides the way and is then dropped: the value arrives in the factory as plain
  // keying, while neither the worker nor the object's own properties see it.
  ASSERT_HR(S_OK, Set(u"runtime::keying", u"external"));
  EXPECT_EQ(eDCKeying::Disabled, worker->KeyingMode()) << "not announced to the worker";
  CComQIPtr<IQvProps> factory(QvFactory_Get());
  ASSERT_TRUE(factory);
  CComBSTR value;
  factory->PropsGet(CComBSTR(u"keying"), &value);
  EXPECT_EQ(std::u16string(u"external"), std::u16string(value.m_str ? value.m_str : u""));
  EXPECT_EQ(u"", Get(u"keying")) << "not in the object's tree";
  // The same name without the prefix goes to the worker, and this one value sets two things there,
  // the keying mode and the source of the keyer's audio.
  ASSERT_HR(S_OK, Set(u"keying", u"mixing_akey"));
  EXPECT_EQ(eDCKeying::Mixing, worker->KeyingMode());
  EXPECT_EQ(eDCKeyerAudio::Key, worker->KeyerAudio());
  // The factory does not belong to this object and is not released with it, so the value is taken
  // out by hand to keep it away from later tests.
  factory->PropsRemove(CComBSTR(u"keying"));
}

TEST_F(DCRenderClass, TheGenlockChoiceOfAKeyingBoardYieldsItsSource) {
  std::string error;
  // Make is not used here, as its board has outputs only; the choices below need a board with four
  // inputs. The fixture's raw object pointer therefore stays null in this test.
  json board = TxBoard({2}, {{"type", 1}});
  for (int i = 0; i < 4; ++i) board["rx"].push_back(json{{"type", 2}});
  ASSERT_TRUE(DcKit::DcKitConfigure(json{{"clock", "virtual"}, {"boards", json::array({board})}}.dump(), &error));
  CComObject<CCoQvRendererDC>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoQvRendererDC>::CreateInstance(&made));
  device = made;
  // The ids do not follow the input numbers: RX0 and RX1 give 1 and 2, but RX2 and RX3 give 6 and
  // 7, with 3 taken by BB. An id worked out as the input number plus one would fail from RX2 on.
  const struct {
    LPCWSTR choice;
    std::u16string id;
  } cases[] = {{u"local", u"0"},     {u"RX0-input", u"1"}, {u"RX1-input", u"2"},
               {u"RX2-input", u"6"}, {u"RX3-input", u"7"}, {u"BB-input", u"3"}};
  // Read before any choice is made, so it shows that a new object starts with the same id as
  // local.
  EXPECT_EQ(u"0", Get(u"genlock::genlock-id"));
  for (const auto& c : cases) {
    ASSERT_HR(S_OK, Set(u"genlock::source", c.choice));
    EXPECT_EQ(c.id, Get(u"genlock::genlock-id")) << std::string(c.choice, c.choice + 3);
  }
}

}  // namespace
