// The frame-level renderer over fake device objects: the routing of keys, the active device and
// its callback keys, the frame path (convert formats, stamps), the start timecode against
// libavutil, the extra audio output and the format forwarding; two stress cases for ASan.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

extern "C" {
#include <libavutil/timecode.h>
}

#include "Base/VxModule.h"
#include "LogCapture.h"
#include "RendererTest.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::U16Eq;
using renderer_test::FakeDevice;
using renderer_test::FakeFrame;
using renderer_test::RendererRig;
// Win32 error 4306 as an HRESULT; the renderer returns it for an open or a frame when there is
// nothing to receive it.
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);
// Win32 error 170 as an HRESULT, given to the fake ASIO device as the result of its open.
constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);

// A renderer whose list is one fake (BlueFish row) and, when `second`, another (DekTec row).
struct Rig : RendererRig {
  // Each fake has one output, so global index 0 is `first` and 1 is `second`. They exist before
  // Build, which lets a test set them up before the renderer asks them for anything.
  CComPtr<FakeDevice> first = FakeDevice::Make(u"A", 1);
  CComPtr<FakeDevice> second = FakeDevice::Make(u"B", 1);
  // Makes the renderer with the caller's keys. WebRTC is switched off so that the list holds just
  // the two fakes, and `first` is active afterwards.
  void Build(std::vector<std::pair<std::u16string, std::u16string>> keys = {}) {
    devices = {{renderer_test::kBlueFish, first}, {renderer_test::kDekTec, second}};
    keys.push_back({u"webrtc.enabled", u"false"});
    ASSERT_HR(S_OK, Make(keys));
  }
  // Puts a frame through the receiver interface, as a client would. A rig whose renderer was not
  // made answers E_FAIL instead of using a null pointer.
  HRESULT Put(IQvFrame* frame) { return renderer.p ? CComQIPtr<IQvReceiver>(renderer)->ReceiverFramePut(frame, -1, nullptr) : E_FAIL; }
};

// Runs `step` `steps` times while another thread puts frames without pause (from its first frame on).
void WhileFramesArePut(Rig& rig, int steps, const std::function<void(int)>& step) {
  // Both values are shared by the two threads, hence atomic. The steps start once `puts` has left
  // zero, so at least one frame has gone through before the first step.
  std::atomic<bool> stop{false};
  std::atomic<int> puts{0};
  std::thread putter([&] {
    auto frame = FakeFrame::Make(25.0);
    while (!stop.load()) {
      rig.Put(frame);
      ++puts;
    }
  });
  while (puts.load() == 0) std::this_thread::yield();
  for (int i = 0; i < steps; ++i) step(i);
  // The thread uses this function's locals and the rig by reference, so it has to be joined before
  // returning.
  stop = true;
  putter.join();
}

// ---- routing ----

TEST(RendererRouting, OwnKeysStayHomeOthersReachTheActiveDevice) {
  Rig rig;
  rig.Build();
  struct Case {
    LPCWSTR key;
    LPCWSTR ownKey;  // where the renderer's own tree holds it (null: not there)
    bool device;     // the device got it under `key` without a prefix
  };
  // The qvrenderer prefix is matched in either letter case and is removed before the key is
  // stored. The last three keys have no prefix but belong to the renderer all the same; device.key
  // does not, so it goes to the device.
  const Case cases[] = {
      {u"qvrenderer::my.key", u"my.key", false}, {u"QvRenderer::other", u"other", false},
      {u"device.key", nullptr, true},             {u"audio_gain", u"audio_gain", false},
      {u"external_audio.enabled", u"external_audio.enabled", false}, {u"object_name", u"object_name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.key));
    ASSERT_HR(S_OK, rig.Set(c.key, u"v1"));
    if (c.ownKey) {
      EXPECT_THAT(rig.Get(std::u16string(u"qvrenderer::") + c.ownKey), U16Eq(u"v1"));
    }
    // The name under which the device would hold the key if it were passed on by mistake. The
    // device may already have a value copied from the renderer's tree, for audio_gain for
    // instance, so the check is that it is not "v1" rather than that it is absent.
    const std::u16string plain = c.ownKey ? c.ownKey : c.key;
    if (c.device)
      EXPECT_THAT(rig.first->Prop(plain), U16Eq(u"v1"));
    else
      EXPECT_NE(u"v1", rig.first->Prop(plain));
  }
  EXPECT_THAT(rig.Get(u"device.key"), U16Eq(u"v1"));  // read back from the device
  HRESULT hr = S_OK;
  EXPECT_NE(std::u16string::npos, rig.Get(u"qvrenderer", &hr).find(u"my.key"));  // the whole own tree
  EXPECT_HR(S_OK, hr);

  // With no device active a key is the renderer's own.
  ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, -1, nullptr));
  ASSERT_HR(S_OK, rig.Set(u"loose.key", u"v2"));
  EXPECT_THAT(rig.Get(u"qvrenderer::loose.key"), U16Eq(u"v2"));
  EXPECT_THAT(rig.first->Prop(u"loose.key"), U16Eq(u"<none>"));
}

// vxserver_pid is answered from the key _process_pid_ of the active device, with or without the
// OBJECT prefix. Without a device the frame factory is asked for the same key.
TEST(RendererRouting, ServerPidComesFromTheDeviceOrTheFrameFactory) {
  Rig rig;
  rig.Build();
  rig.first->props[u"_process_pid_"] = u"4242";
  EXPECT_THAT(rig.Get(u"vxserver_pid"), U16Eq(u"4242"));
  EXPECT_THAT(rig.Get(u"OBJECT::vxserver_pid"), U16Eq(u"4242"));
  ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, -1, nullptr));
  CComQIPtr<IQvProps> factory(QvFactory_Get());
  ASSERT_TRUE(factory);
  CComBSTR expected;
  // The factory's own answer is the expectation, result code included, so the test holds whether
  // or not the factory knows the key.
  const HRESULT expectedHr = factory->PropsGet(CComBSTR(u"_process_pid_"), &expected);
  HRESULT hr = E_FAIL;
  const std::u16string got = rig.Get(u"vxserver_pid", &hr);
  EXPECT_HR(expectedHr, hr);
  EXPECT_THAT(got, U16Eq(expected.m_str ? expected.m_str : u"<null>"));
}

// A callback that counts what reaches it.
class CountingCallback : public CRefCounted<CountingCallback, IVxCallback> {
 public:
  // Atomic, so that the counts are right whichever thread raises the callback.
  std::atomic<int> events{0}, frames{0};
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override {
    ++events;
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override {
    ++frames;
    return S_OK;
  }
};

TEST(RendererEvents, DeviceFramesAreRaisedAgainButAnObjectThatIsNoFrameIsDropped) {
  Rig rig;
  rig.Build();
  ASSERT_TRUE(rig.first->callback);
  auto client = CountingCallback::Make();
  CComQIPtr<IQvObject> object(rig.renderer);
  ASSERT_HR(S_OK, object->QvCallbackSet(client, 0));
  // With both callback_sync keys on, the client is called before OnFrame or OnEvent returns, so
  // the counters can be read straight away without waiting.
  ASSERT_HR(S_OK, rig.Set(u"qvrenderer::on_frame.callback_sync", u"true"));
  ASSERT_HR(S_OK, rig.Set(u"qvrenderer::on_event.callback_sync", u"true"));
  auto notFrame = FakeFrame::Make(25.0);  // an IQvFrame, but no IVxFrame_I
  EXPECT_HR(S_FALSE, rig.first->callback->OnFrame(0, CComBSTR(u"out"), static_cast<IQvFrame*>(notFrame.p)));
  EXPECT_EQ(0, client->frames.load());
  IQvFactory* factory = QvFactory_Get();
  ASSERT_TRUE(factory);
  // A frame from the real factory has the interface that FakeFrame lacks, so this one is raised to
  // the client.
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_HD1080_50i;
  props.vidProps.fccType = eQvCC_UYVY;
  CComPtr<IUnknown> frame;
  ASSERT_HR(S_OK, factory->QvFrameCreateFromMem(&props, 0, 0, 0, &frame.p, nullptr));
  EXPECT_HR(S_OK, rig.first->callback->OnFrame(0, CComBSTR(u"out"), frame));
  EXPECT_EQ(1, client->frames.load());
  EXPECT_HR(S_OK, rig.first->callback->OnEvent(0, CComBSTR(u"ch"), CComBSTR(u"ev"), CComBSTR(u"p"), nullptr));
  EXPECT_EQ(1, client->events.load());
  // Takes the client out of the renderer before both go out of scope.
  object->QvCallbackSet(nullptr, 0);
}

// ---- the active device ----

TEST(RendererActive, SelectionUnregistersAndClosesTheOldDeviceAndSetsTheCallbackKeys) {
  Rig rig;
  rig.Build();
  // Build has already made the first device active, and that selection sets both keys on it.
  EXPECT_THAT(rig.first->Prop(u"on_event.callback_sync"), U16Eq(u"true"));
  EXPECT_THAT(rig.first->Prop(u"on_frame.callback_sync"), U16Eq(u"true"));

  {
    LogCapture capture;
    // Selecting the active device again is logged, and the new parameter still reaches the device.
    ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, 0, CComBSTR(u"again")));
    EXPECT_FALSE(capture.Matching(u"SAME DEVICE").empty());
  }
  EXPECT_EQ(u"DeviceSet(0,again)", rig.first->Calls().back());

  ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, -1, nullptr));
  const std::vector<std::u16string> calls = rig.first->Calls();
  // Guards the size() - 2 index below. The callback has to be removed before the close, so that a
  // device being closed no longer calls into the renderer.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(u"QvCallbackSet(NULL)", calls[calls.size() - 2]);
  EXPECT_EQ(u"DeviceClose", calls.back());
  EXPECT_HR(kEmpty, rig.renderer->DeviceOpen(nullptr, nullptr));
  EXPECT_HR(S_FALSE, rig.renderer->DeviceClose());
  // Values no device would give, to show that DeviceGet succeeds without a device and leaves both
  // outputs untouched.
  LONG index = 77;
  CComBSTR name(u"kept");
  EXPECT_HR(S_OK, rig.renderer->DeviceGet(eQvDT_Video, &index, &name));
  EXPECT_EQ(77, index);
  EXPECT_THAT(name.m_str, U16Eq(u"kept"));

  // A device that refuses the callback is active all the same, without the two keys.
  rig.second->callbackResult = E_FAIL;
  ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, 1, nullptr));
  EXPECT_HR(S_OK, rig.renderer->DeviceOpen(nullptr, nullptr));
  EXPECT_EQ(u"DeviceOpen", rig.second->Calls().back());
  EXPECT_THAT(rig.second->Prop(u"on_event.callback_sync"), U16Eq(u"<none>"));
}

TEST(RendererActive, SwitchingDevicesWhileFramesAreBeingPutIsSafe) {
  Rig rig;
  rig.Build();
  // i % 3 - 1 runs through -1, 0 and 1: no device, the first, the second. The 300 steps make 100
  // rounds, so a put can meet every kind of switch.
  WhileFramesArePut(rig, 300, [&](int i) { rig.renderer->DeviceSet(eQvDT_Video, i % 3 - 1, nullptr); });
  // The first put ended before any switch, while the first device was active, so the sum cannot be
  // zero because of timing.
  EXPECT_GT(rig.first->frames.load() + rig.second->frames.load(), 0);
}

// ---- the frame path ----

TEST(RendererFrames, ConvertFormatsThatNeedNoConversionOrFailPutTheFrameItself) {
  Rig rig;
  // Set before Build, so that the device already has its format part when the renderer takes it
  // up; the convert format is asked for there.
  rig.first->hasFormat = true;
  rig.Build();
  auto frame = FakeFrame::Make(25.0);
  struct Case {
    const char* what;
    VX_VID_PROPS wanted;
  };
  // This record and the custom one name a pixel format that differs from the frame's, so only the
  // disabled format or the missing size can be what stops the conversion.
  VX_VID_PROPS disabled{};
  disabled.eVideoFormat = eVxVF_Disabled;
  disabled.fccType = eQvCC_v210;
  VX_VID_PROPS custom{};  // a custom record without a size
  custom.fccType = eQvCC_v210;
  VX_VID_PROPS same = frame->props.vidProps;
  const Case cases[] = {{"disabled", disabled}, {"custom", custom}, {"same", same}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.first->convert = c.wanted;
    rig.first->received.clear();
    EXPECT_HR(S_OK, rig.Put(frame));
    ASSERT_EQ(1u, rig.first->received.size());
    // Comparing pointers proves that the very same frame arrived and not an equal copy.
    EXPECT_EQ(static_cast<IQvFrame*>(frame.p), rig.first->received[0]);
  }

  // Another format converts; a frame the conversion fails on goes as it is.
  VX_VID_PROPS other = frame->props.vidProps;
  other.fccType = eQvCC_v210;
  rig.first->convert = other;
  rig.first->received.clear();
  EXPECT_HR(S_OK, rig.Put(frame));
  ASSERT_EQ(1u, rig.first->received.size());
  EXPECT_NE(static_cast<IQvFrame*>(frame.p), rig.first->received[0]);
  auto broken = FakeFrame::Make(25.0);
  // The frame's properties cannot be read, so it cannot be converted. The device still gets the
  // original, and the put succeeds.
  broken->propsResult = E_FAIL;
  rig.first->received.clear();
  EXPECT_HR(S_OK, rig.Put(broken));
  ASSERT_EQ(1u, rig.first->received.size());
  EXPECT_EQ(static_cast<IQvFrame*>(broken.p), rig.first->received[0]);

  ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, -1, nullptr));
  EXPECT_HR(kEmpty, rig.Put(frame));
}

// A converter that gives two frames of the frame factory for every frame.
class TwoFramesConverter : public CRefCounted<TwoFramesConverter, IQvConverter> {
 public:
  // `rest` tells the caller how many frames are still to be fetched. A call with an input frame
  // gives one and reports 1 more; the call without input gives the second and reports 0.
  STDMETHOD(ConverterFrameConvert)(BSTR, IQvFrame* in, VX_AV_PROPS* out, IQvFrame** made, LONG* rest, BSTR) override {
    *rest = in ? 1 : 0;
    CComPtr<IUnknown> frame;
    HRESULT hr = QvFactory_Get()->QvFrameCreateFromMem(out, 0, 0, 0, &frame.p, nullptr);
    if (FAILED(hr)) return hr;
    // QueryInterface adds the reference the caller will own, while the local pointer releases its
    // own on return.
    return frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(made));
  }
  STDMETHOD(ConverterReset)(BSTR) override { return S_OK; }
};

TEST(RendererFrames, EveryFrameAConversionGivesIsPutInOrderWithItsOwnTimecode) {
  Rig rig;
  rig.first->hasFormat = true;
  rig.Build();
  // Replaces the converter the renderer would make itself, before any frame is put. The reference
  // is handed to the renderer.
  rig.Impl()->ConverterMakeSet([](REFCLSID, IQvConverter** out) {
    *out = TwoFramesConverter::Make().Detach();
    return S_OK;
  });
  auto frame = FakeFrame::Make(25.0);
  VX_VID_PROPS wanted = frame->props.vidProps;
  wanted.fccType = eQvCC_v210;
  rig.first->convert = wanted;
  ASSERT_HR(S_OK, rig.Set(u"start_timecode", u"00:00:10:00"));
  for (int i = 0; i < 2; ++i) EXPECT_HR(S_OK, rig.Put(frame));
  // Two puts with two converted frames each make four. The stamps run from 00:00:10:00 to
  // 00:00:10:03, so the count advances per frame delivered and not per put.
  ASSERT_EQ(4u, rig.first->stamped.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(10, rig.first->stamped[i].nSeconds);
    EXPECT_EQ(static_cast<LONG>(i), rig.first->stamped[i].nFrames);
    EXPECT_NE(static_cast<IQvFrame*>(frame.p), rig.first->received[i]);
  }
}

// ---- start timecode ----

std::string AvText(double rate, int flags, const char* start, int frame) {
  AVTimecode tc{};
  const AVRational r = rate == 25.0 ? AVRational{25, 1} : AVRational{30000, 1001};
  av_timecode_init_from_string(&tc, r, start, nullptr);
  // Added after the init, which fills the whole structure from the start string.
  tc.flags |= flags;
  char text[AV_TIMECODE_STR_SIZE];
  return av_timecode_make_string(&tc, text, frame);
}

// Writes a stamp in libavutil's layout, with a semicolon before the frames in drop-frame mode, so
// that the two texts can be compared directly.
std::string Text(const VX_TIMECODE& tc) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", static_cast<int>(tc.nHours), static_cast<int>(tc.nMinutes),
                static_cast<int>(tc.nSeconds), (tc.eTCFlags & eVxTCF_DropFrame) ? ';' : ':',
                static_cast<int>(tc.nFrames));
  return text;
}

TEST(RendererTimecode, StampsCountFromTheStartTimecodeFrameForFrameAsLibavutil) {
  struct Case {
    double rate;
    const char* start;
    int flags;
  };
  // The second start lies just before a tenth minute, where no numbers are dropped: frame 2 is
  // 00:10:00;00. Frame 1801 is 00:10:59;29 and frame 1802 is 00:11:00;02, so 2000 frames cover
  // both kinds of minute change. At 25 frames the last stamp is 10:01:19:24.
  const Case cases[] = {{25.0, "10:00:00:00", 0}, {30000.0 / 1001, "00:09:59;28", AV_TIMECODE_FLAG_DROPFRAME}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Rig rig;
    rig.Build();
    // Widens the text character by character, which is correct because it is plain ASCII.
    ASSERT_HR(S_OK, rig.Set(u"start_timecode", std::u16string(c.start, c.start + std::strlen(c.start))));
    auto frame = FakeFrame::Make(c.rate);
    for (int i = 0; i < 2000; ++i) ASSERT_HR(S_OK, rig.Put(frame));
    ASSERT_EQ(2000u, rig.first->stamped.size());
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(AvText(c.rate, c.flags, c.start, i), Text(rig.first->stamped[static_cast<size_t>(i)])) << i;
  }
}

// The stamps pile up over the whole test: 0 to 2 count from one hour, 3 and 4 follow the close and
// start at zero, and 5 follows the second set. That set has the same value as the first, so
// setting must restart the count even when the text is unchanged.
TEST(RendererTimecode, CloseRestartsStampsAtZeroAndSettingAgainRestartsTheCount) {
  Rig rig;
  rig.Build();
  ASSERT_HR(S_OK, rig.Set(u"start_timecode", u"01:00:00:00"));
  auto frame = FakeFrame::Make(25.0);
  for (int i = 0; i < 3; ++i) rig.Put(frame);
  EXPECT_EQ("01:00:00:02", Text(rig.first->stamped.back()));
  ASSERT_HR(S_OK, rig.renderer->DeviceClose());
  for (int i = 0; i < 2; ++i) rig.Put(frame);
  EXPECT_EQ("00:00:00:00", Text(rig.first->stamped[3]));
  EXPECT_EQ("00:00:00:01", Text(rig.first->stamped[4]));
  ASSERT_HR(S_OK, rig.Set(u"start_timecode", u"01:00:00:00"));
  rig.Put(frame);
  EXPECT_EQ("01:00:00:00", Text(rig.first->stamped.back()));
}

// ---- the extra audio output ----

TEST(RendererAudio, EnabledValuesChooseTheModules) {
  struct Case {
    LPCWSTR enabled;
    bool union_;
    bool asioError;
  };
  // No ASIO object is given to the rig, so each value that asks for ASIO logs one failure. "1"
  // still has a union through WASAPI, while "asio" is left with no module and therefore no union.
  const Case cases[] = {{u"1", true, true}, {u"asio", false, true}, {u"0", false, false}, {u"Off", false, false},
                        {u"wasapi", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.enabled));
    // Declared before the rig, since the failure is logged while the renderer is being made.
    LogCapture capture;
    Rig rig;
    rig.Build({{u"external_audio.enabled", c.enabled}});
    EXPECT_EQ(c.asioError ? 1u : 0u, capture.Matching(u"QvRendererASIO Create FAILED hr=").size());
    EXPECT_EQ(c.union_, rig.Impl()->PlayAudioGet() != nullptr);
    HRESULT hr = S_OK;
    const std::u16string list = rig.Get(u"external_audio.list", &hr);
    if (c.union_)
      EXPECT_EQ(0u, list.find(u"<No Extra Audio Output>"));
    else
      EXPECT_HR(S_FALSE, hr);
  }
}

// Without a union a key meant for it is refused with E_INVALIDARG, yet its value is kept under
// external_audio_props in the renderer's own tree.
TEST(RendererAudio, KeysReachTheUnionAndAreKeptWithout) {
  Rig rig;
  rig.Build();
  EXPECT_HR(E_INVALIDARG, rig.Set(u"external_audio::volume", u"3"));
  EXPECT_THAT(rig.Get(u"qvrenderer::external_audio_props::volume"), U16Eq(u"3"));
  HRESULT hr = S_OK;
  rig.Get(u"external_audio::volume", &hr);
  EXPECT_HR(E_INVALIDARG, hr);
  EXPECT_HR(S_OK, rig.Set(u"external_audio.reset", u"x"));
  rig.Get(u"external_audio.reset", &hr);
  EXPECT_HR(S_FALSE, hr);
  auto frame = FakeFrame::Make(25.0);

  ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, -1, nullptr));
  // With neither a device nor an extra audio output, the frame has nowhere to go.
  EXPECT_HR(kEmpty, rig.Put(frame));
}

// The ASIO module's object: a device with two audio lines.
CComPtr<FakeDevice> AsioDevice() {
  // No video outputs, so it adds no entry to the device list and serves for audio alone.
  auto asio = FakeDevice::Make(u"S", 0);
  asio->audioLines = {u"ASIO Out 1-2", u"ASIO Out 3-4"};
  return asio;
}

TEST(RendererAudio, TheAsioOutputPlaysWithoutADeviceAndABusyOneFailsTheSet) {
  Rig rig;
  // Has to be in place before Build, which makes the audio modules.
  rig.asio = AsioDevice();
  rig.Build({{u"external_audio.enabled", u"1"}});  // the ASIO module second, so that it is opened at once
  const std::u16string list = rig.Get(u"external_audio.list");
  EXPECT_EQ(0u, list.find(u"<No Extra Audio Output>, "));
  // The WASAPI names depend on the machine, so only the start and the end of the list are
  // compared. The suffix is part of the name by which an output is selected.
  const std::u16string asioNames = u", ASIO Out 1-2 (ASIO), ASIO Out 3-4 (ASIO)";  // after the WASAPI names
  ASSERT_GE(list.size(), asioNames.size());
  EXPECT_EQ(asioNames, list.substr(list.size() - asioNames.size()));
  ASSERT_HR(S_OK, rig.Set(u"external_audio", u"ASIO Out 3-4 (ASIO)"));
  ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, -1, nullptr));
  auto frame = FakeFrame::Make(25.0);
  // The extra audio output alone is enough for a put to succeed; without it the result would be
  // kEmpty.
  EXPECT_HR(S_OK, rig.Put(frame));
  EXPECT_GE(rig.asio->frames.load(), 1);

  // The result matters when an output is opened, so a further selection is needed for the error to
  // come back to the caller.
  rig.asio->openResult = kBusy;
  rig.Set(u"external_audio", u"");
  EXPECT_HR(kBusy, rig.Set(u"external_audio", u"ASIO Out 1-2 (ASIO)"));
}

TEST(RendererAudio, RemakingTheUnionWhileFramesArePutIsSafe) {
  Rig rig;
  rig.asio = AsioDevice();
  rig.Build({{u"external_audio.enabled", u"asio"}});
  ASSERT_HR(S_OK, rig.Set(u"external_audio", u"ASIO Out 1-2 (ASIO)"));
  // Each set changes the value, 4 for even steps and 2 for odd ones, so the union is remade every
  // time while frames are going through it. The last step is 199, which leaves "2" to be read
  // back.
  WhileFramesArePut(rig, 200, [&](int i) {
    EXPECT_HR(S_OK, rig.Set(u"external_audio::split_audio_channels", i % 2 ? u"2" : u"4"));
  });
  EXPECT_THAT(rig.Get(u"qvrenderer::external_audio_props::split_audio_channels"), U16Eq(u"2"));
}

// ---- formats ----

TEST(RendererFormats, CallsGoToTheActiveDevicesFormatPartElseToTheRenderersOwn) {
  Rig rig;
  // Only the first device gets a format part; the second stays without one for the loop at the
  // end.
  rig.first->hasFormat = true;
  rig.Build();
  CComQIPtr<IQvFormat> format(rig.renderer);
  ASSERT_TRUE(format);
  LONG count = 0;
  ASSERT_HR(S_OK, format->FormatVideoGetCount(eVxFT_Input, &count));
  // The fake's own answer. The renderer's lists are longer, so a count above 7 further down shows
  // that they were used.
  EXPECT_EQ(7, count);
  EXPECT_EQ(u"VideoGetCount", rig.first->last);
  rig.first->last.clear();
  // A format type outside the valid range and an output format that is not yet allowed are both
  // refused by the renderer; `last` stays empty because neither call reaches the device.
  EXPECT_HR(E_INVALIDARG, format->FormatVideoGetCount(static_cast<eVxFormatType>(4), &count));
  VX_AUD_PROPS audio{2, 48000, 16, 0};
  EXPECT_HR(E_INVALIDARG, format->FormatAudioSet(eVxFT_Output, &audio));
  EXPECT_TRUE(rig.first->last.empty());
  // Once allowed, setting the output format reaches the device as a set of its convert format.
  rig.Impl()->FormatOutputSetAllow(true);
  ASSERT_HR(S_OK, format->FormatAudioSet(eVxFT_Output, &audio));
  EXPECT_EQ(u"AudioSet", rig.first->last);
  EXPECT_EQ(eVxFT_Convert, rig.first->lastType);

  // A device without a format part, and no device: the renderer's own lists.
  for (LONG index : {1, -1}) {
    ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, index, nullptr));
    // Cleared, so that a count left from an earlier call cannot pass the check.
    count = 0;
    ASSERT_HR(S_OK, format->FormatVideoGetCount(eVxFT_Input, &count));
    EXPECT_GT(count, 7);
  }
}

}  // namespace

