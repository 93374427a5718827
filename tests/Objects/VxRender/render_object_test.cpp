// The renderer object over a frame-level renderer whose device modules are fakes: start, stop and
// close, frames to the device, input channel checks, IVxDevice in both modes, property routing,
// formats, deck and preview forwarding, the interface map and the command table.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Base/VxModule.h"
#include "CoVxRender.h"
#include "RendererTest.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"

namespace renderer_test {
namespace {

// Drives a CCoVxRender object through its public interfaces and reads the effects back from a
// FakeDevice: frames from its counter, calls from its log, properties from Prop(). The fixture
// installs a renderer factory in SetUp, and each test then calls Make() itself, so a test can
// change the registry before the object exists. The object's own property tree is read separately,
// by the "qvrenderer::" prefix or through m_pXMLProps, to tell what stayed in the object from what
// went to the device. The factory and the registry value outlive a single object, so TearDown
// resets both.
constexpr HRESULT kHrEmpty = static_cast<HRESULT>(0x800710D2);
constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kHrInvalidIndex = static_cast<HRESULT>(0x80070585);
constexpr HRESULT kHrWrongState = static_cast<HRESULT>(0x80040227);
// Both the test that writes the "quorvel" value and the TearDown that deletes it go through this
// path under HKEY_CURRENT_USER.
constexpr LPCWSTR kKey = u"Software\\Corvane\\Tessaly\\VxRenderer";

// Tells a null string from an empty one: null gives "<null>", an empty BSTR gives "". A comparison
// with "" therefore also demands that the string was really set.
std::u16string Str(const CComBSTR& s) { return s.m_str ? std::u16string(s.m_str) : u"<null>"; }

// A renderer object whose frame-level renderer finds one fake DekTec module with two outputs.
class RenderObject : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    device_ = FakeDevice::Make(u"Dek", 2);
    device_->hasFormat = true;
    // The factory captures `this`, so TearDown has to replace it before the fixture is destroyed.
    CCoVxRender::RendererMakeSet([this](const XMLNodePtr& tree, IQvDevice** out) {
      // These settings go into the tree before CreateForTree is given it further down.
      for (auto [key, value] : {std::pair{u"devices.enabled", u"DeckTek"}, std::pair{u"webrtc.enabled", u"false"},
                                std::pair{u"object.hook_quit", u"false"}})
        XMLParse::PropsStringSet(tree, key, value, true, false);
      // The inner lambda gets a counted pointer of its own, so the device lives as long as the
      // lambda does, without relying on the fixture.
      CComPtr<FakeDevice> device = device_;
      auto create = [device](CComExternal<IQvDevice>& holder, REFCLSID clsid, bool) -> HRESULT {
        // Any other class identifier is answered as not registered, which leaves the fake as the
        // one device module found.
        return IsEqualGUID(clsid, kDekTec) ? holder.Attach(static_cast<IQvDevice*>(device.p)) : REGDB_E_CLASSNOTREG;
      };
      return CCoQvRenderer::CreateForTree(tree, out, create);
    });
  }
  void TearDown() override {
    // The object goes first, while COM is still initialized; impl_ holds no reference and is
    // cleared right after it.
    object_.Release();
    impl_ = nullptr;
    CCoVxRender::RendererMakeSet({});
    HKEY key = nullptr;
    // Opens the key without creating it: where it does not exist there is no value to delete.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      // Deleted here rather than in the test that writes it, because a failed ASSERT leaves the
      // test early but still runs TearDown. A value left behind would keep later objects without
      // their frame-level renderer.
      RegDeleteValueW(key, u"quorvel");
      RegCloseKey(key);
    }
    CoUninitialize();
  }
  void Make() {
    CComObject<CCoVxRender>* made = nullptr;
    // CreateInstance hands out an object with a reference count of zero; the assignment to object_
    // below takes the first reference.
    ASSERT_HR(S_OK, CComObject<CCoVxRender>::CreateInstance(&made));
    impl_ = made;
    object_ = made;
  }
  template <class I>
  CComQIPtr<I> As() {
    // Asks through QueryInterface, as a client would, so the result is null if the interface map
    // lacks I. Used as a temporary, the pointer holds its reference until the end of the full
    // expression, which covers `As<I>()->Call()`.
    return CComQIPtr<I>(object_);
  }
  CComPtr<IUnknown> Frame() {
    VX_AV_PROPS props{};
    props.vidProps.eVideoFormat = eVxVF_HD1080_50i;
    props.vidProps.fccType = eQvCC_UYVY;
    CComPtr<IUnknown> frame;
    // EXPECT, since ASSERT cannot be used in a function that returns a value: after a failure the
    // caller may get a null frame.
    EXPECT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &frame.p, nullptr));
    return frame;
  }

  CComPtr<FakeDevice> device_;
  // The same object as object_, without a reference, for members such as RendererGet and
  // m_pXMLProps. Valid only while object_ holds the object.
  CCoVxRender* impl_ = nullptr;
  CComPtr<IVxObject> object_;
};

TEST_F(RenderObject, StartWithoutSourceOpensTheDeviceNamesTheObjectAndStartsOnce) {
  Make();
  ASSERT_TRUE(impl_->RendererGet());
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  CComBSTR name, device;
  object_->ObjectNameGet(&name);
  LONG index = -1;
  impl_->RendererGet()->DeviceGet(eQvDT_Video, &index, &device);
  // The expected name is built from the device the renderer reports, so the test does not depend
  // on which output was chosen.
  EXPECT_EQ(u"VxRenderer [" + std::u16string(device.m_str ? device.m_str : u"") + u"]", Str(name));
  // Preset to a value other than the expected one, so a getter that writes nothing fails the
  // check. The same goes for the -1 in `channels`, where 0 is expected.
  eVxState state = eVxS_Closed;
  object_->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Running, state);
  LONG channels = -1;
  As<IVxReceiver>()->ReceiverChannelGetCount(&channels);
  EXPECT_EQ(0, channels);
  // A second start is no error but has no effect: it returns S_FALSE, and the device's log still
  // holds a single DeviceOpen.
  EXPECT_HR(S_FALSE, object_->ObjectStart(nullptr));
  auto calls = device_->Calls();
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), u"DeviceOpen"));

  EXPECT_HR(S_OK, object_->ObjectClose());
  // Closing a closed object succeeds too.
  EXPECT_HR(S_OK, object_->ObjectClose());
  calls = device_->Calls();
  EXPECT_GE(std::count(calls.begin(), calls.end(), u"DeviceClose"), 1);
  // A named object keeps its name.
  ASSERT_HR(S_OK, object_->ObjectNameSet(CComBSTR(u"Program")));
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  // Frees the earlier string first: the getter overwrites the pointer it is given, which would
  // leak a string still held there.
  name.Empty();
  object_->ObjectNameGet(&name);
  EXPECT_EQ(u"Program", Str(name));
}

// The frame-level renderer holds the object's callback from construction on: the object's last
// release still destroys both, and the renderer lets its device go.
TEST_F(RenderObject, TheLastReleaseDestroysTheObjectWithItsRenderer) {
  Make();
  const ULONG held = device_->Refs();
  // Guards the last check: if the renderer held no reference to begin with, a final count of 1
  // would prove nothing. The factory set in SetUp captures the fixture, not the device, so it adds
  // none.
  ASSERT_GT(held, 1u);
  object_.Release();
  impl_ = nullptr;
  EXPECT_EQ(1u, device_->Refs());  // only the test holds the device now
}

TEST_F(RenderObject, PutFramesReachTheDeviceAndTheLastFrameStore) {
  Make();
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  CComPtr<IUnknown> frame = Frame();
  ASSERT_TRUE(frame);
  EXPECT_HR(S_OK, As<IVxReceiver>()->ReceiverPutFrame(nullptr, frame));
  EXPECT_EQ(1, device_->frames.load());
  CComPtr<IVxFrame> last;
  EXPECT_HR(S_OK, object_->ObjectFrameGet(&last, nullptr));
  EXPECT_TRUE(last);
  // End and flush notices address the empty provider list.
  EXPECT_HR(kHrEmpty, As<IVxReceiver>()->ReceiverPutFlush(nullptr));
  EXPECT_HR(kHrEmpty, As<IVxReceiver>()->ReceiverPutEOS(nullptr, 0));
}

// A plug-in that notes how many frames the device had when it saw each frame.
class SeeingPlugin : public CRefCounted<SeeingPlugin, IVxPlugin, IQvProcess> {
 public:
  explicit SeeingPlugin(FakeDevice* device) : device_(device) {}
  std::vector<int> seen;
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown*, IUnknown** result) override {
    // Notes the count before this frame is added: the first frame sees 0 if the plug-in runs ahead
    // of the device.
    seen.push_back(device_->frames.load());
    // Offers no replacement frame; the original still goes on, as the test's count of three at the
    // device shows.
    if (result) *result = nullptr;
    return S_OK;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(ProcessFrame)(IQvFrame*, IQvFrame**, LONG*, BSTR) override { return E_NOTIMPL; }

 private:
  // Not counted: the fixture's device_ has to outlive the plug-in's use.
  FakeDevice* device_;
};

TEST_F(RenderObject, PlugInsSeeEveryFrameBeforeTheDevice) {
  Make();
  auto plugin = SeeingPlugin::Make(device_.p);
  // Added before the start, so that the very first frame already passes through the plug-in.
  ASSERT_HR(S_OK, As<IVxPlugins>()->PluginsAdd(static_cast<IVxPlugin*>(plugin.p), 0));
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_HR(S_OK, As<IVxReceiver>()->ReceiverPutFrame(nullptr, Frame()));
  // Had the device been served first, the list would read 1, 2, 3.
  EXPECT_EQ((std::vector<int>{0, 1, 2}), plugin->seen);
  EXPECT_EQ(3, device_->frames.load());
  // Closing removes the plug-ins.
  ASSERT_HR(S_OK, object_->ObjectClose());
  LONG count = -1;
  As<IVxPlugins>()->PluginsGetCount(&count);
  EXPECT_EQ(0, count);
}

// Keys of the object's own tree, set and read past the frame-level renderer's routing.
HRESULT OwnSet(IVxObject* object, const std::u16string& key, LPCWSTR value) {
  // For example, the key "stat::breaks" is set as "qvrenderer::stat::breaks".
  return CComQIPtr<IVxProps>(object)->PropsSet(CComBSTR((u"qvrenderer::" + key).c_str()), CComBSTR(value));
}
std::u16string OwnGet(IVxObject* object, const std::u16string& key) {
  CComBSTR value;
  CComQIPtr<IVxProps>(object)->PropsGet(CComBSTR((u"qvrenderer::" + key).c_str()), &value);
  return Str(value);
}

TEST_F(RenderObject, EachStartRestartsTheStatisticsInTheNodesTheSettingsName) {
  Make();
  ASSERT_HR(S_OK, OwnSet(object_, u"stat::breaks", u"5"));  // left from an earlier run
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  EXPECT_EQ(u"1", OwnGet(object_, u"stat::reset_counter"));
  // The 5 written before the start is gone: a start clears the old figures as well as counting
  // itself in reset_counter.
  EXPECT_EQ(u"0", OwnGet(object_, u"stat::breaks"));
  EXPECT_EQ(u"false", OwnGet(object_, u"stat::live"));
  EXPECT_EQ(u"1", OwnGet(object_, u"stat_out::reset_counter"));
  // Closed in between, because starting a running object returns S_FALSE and would not be a new
  // run.
  ASSERT_HR(S_OK, object_->ObjectClose());

  // An empty path leaves its statistics alone; another path is made when missing.
  ASSERT_HR(S_OK, OwnSet(object_, u"statistics.extended", u""));
  ASSERT_HR(S_OK, OwnSet(object_, u"statistics.output", u"out::counters"));
  ASSERT_HR(S_OK, OwnSet(object_, u"stat::breaks", u"5"));
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  // Still 1 from the first start, and `breaks` keeps its 5: with an empty path the second start
  // did not touch this node.
  EXPECT_EQ(u"1", OwnGet(object_, u"stat::reset_counter"));
  EXPECT_EQ(u"5", OwnGet(object_, u"stat::breaks"));
  // Also still 1, since the output statistics now go to another node. That node shows 1 rather
  // than 2, so the counter belongs to the node and not to the object.
  EXPECT_EQ(u"1", OwnGet(object_, u"stat_out::reset_counter"));
  EXPECT_EQ(u"1", OwnGet(object_, u"out::counters::reset_counter"));
}

// A client's callback: the frames it was given, and on which thread.
class FrameCallback : public CRefCounted<FrameCallback, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override { return S_OK; }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown* frame) override {
    // Frames may arrive on another thread while the test waits. Both lists grow under one lock, so
    // the same index in each refers to the same call.
    std::lock_guard<std::mutex> guard(lock_);
    // Keeps a reference, so the frame can still be compared and read after the callback has
    // returned.
    frames_.emplace_back(frame);
    threads_.push_back(GetCurrentThreadId());
    cv_.notify_all();
    return S_OK;
  }
  // The n-th frame (from 1) and its thread, once it came (null after 5 s).
  std::pair<CComPtr<IUnknown>, DWORD> Wait(size_t n) {
    std::unique_lock<std::mutex> guard(lock_);
    // Waits for at least n frames, not exactly n, so a frame that came early or an extra one does
    // not make it miss.
    if (!cv_.wait_for(guard, std::chrono::seconds(5), [&] { return frames_.size() >= n; })) return {};
    return {frames_[n - 1], threads_[n - 1]};
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<CComPtr<IUnknown>> frames_;
  std::vector<DWORD> threads_;
};

ULONG VideoBytes(IUnknown* frame) {
  CComQIPtr<IQvFrame> qv(frame);
  QV_FRAME_INFO info{};
  // A failed read gives the largest ULONG, so it is not taken for a frame without a picture, which
  // gives 0.
  if (!qv || FAILED(qv->QvAllGet(&info))) return ~0u;
  return info.cbVideo;
}

TEST_F(RenderObject, FrameEventsFollowTheSyncAndDataSettings) {
  Make();
  auto callback = FrameCallback::Make();
  ASSERT_HR(S_OK, object_->ObjectCallbackSet(callback, 7));
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  struct Case {
    LPCWSTR sync, data;
    bool sameFrame, onThisThread, withPicture;
  } const cases[] = {
      {u"false", u"false", false, false, false},  // a copy of the properties, later
      {u"false", u"true", false, false, true},    // a copy with the picture, later
      {u"true", u"false", true, true, true},      // the frame itself, at once
  };
  // One byte value for the whole picture: 1920 pixels at two bytes make a row of 3840 bytes, times
  // 1080 rows. The cast makes the multiplication run in size_t.
  const std::vector<BYTE> picture(static_cast<size_t>(3840) * 1080, 0x80);
  // Runs on across the cases because the callback keeps all its frames: the third case waits for
  // frame 3.
  size_t n = 0;
  for (const Case& c : cases) {
    // Set while the object is running: each case expects the new values to hold for the very next
    // frame, without a restart.
    ASSERT_HR(S_OK, OwnSet(object_, u"on_frame.sync", c.sync));
    ASSERT_HR(S_OK, OwnSet(object_, u"on_frame.data", c.data));
    CComPtr<IUnknown> frame(Frame1080i50(picture.data(), nullptr, 1920).p);
    const ULONG bytes = VideoBytes(frame);
    ASSERT_GT(bytes, 0u);
    ASSERT_HR(S_OK, As<IVxReceiver>()->ReceiverPutFrame(nullptr, frame));
    // Waiting here, before the next case changes the settings, keeps a late callback from being
    // judged under the wrong ones.
    const auto [got, thread] = callback->Wait(++n);
    ASSERT_TRUE(got) << n;
    EXPECT_EQ(c.sameFrame, ComSameObject(got, frame)) << n;
    // With sync on, the callback runs inside ReceiverPutFrame and so on the test's own thread;
    // otherwise it comes on another one.
    EXPECT_EQ(c.onThisThread, thread == GetCurrentThreadId()) << n;
    EXPECT_EQ(c.withPicture ? bytes : 0u, VideoBytes(got)) << n;
  }
  object_->ObjectCallbackSet(nullptr, 0);
}

// A frame on its way into the device when the renderer stops (a put waits up to a second for room
// in a full queue): the stop closes the device only once that put is back, since a frame put into
// a closed device starts its output again; a frame that comes after the stop goes nowhere.
TEST_F(RenderObject, RealClockAStopClosesTheDeviceAfterTheFrameBeingPutAndTakesNoneAfter) {
  Make();
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  const auto closes = [&] {
    const auto calls = device_->Calls();
    return std::count(calls.begin(), calls.end(), u"DeviceClose");
  };
  // Manual-reset events stay set once signalled, so it does not matter whether the waiting side
  // gets there first.
  HANDLE inPut = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Starts at -1 so that a hook that never got past its wait is not mistaken for one that saw 0
  // closes.
  std::atomic<long> closesInPut{-1};
  // Holds the put inside the device: reports that it has arrived, waits to be released, then
  // counts the closes while the put is still under way.
  device_->onPut = [&] {
    SetEvent(inPut);
    WaitForSingleObject(release, 60000);
    closesInPut = static_cast<long>(closes());
  };
  CComPtr<IUnknown> frame = Frame();
  std::thread sender([&] { As<IVxReceiver>()->ReceiverPutFrame(nullptr, frame); });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inPut, 60000));
  // Closed from a thread of its own, since ObjectClose waits for the put and the put waits for
  // `release`, which this thread has yet to set.
  std::thread closer([&] { object_->ObjectClose(); });
  Sleep(200);  // the close would have reached the device by now, were it not waiting
  SetEvent(release);
  sender.join();
  closer.join();
  // Cleared only after both threads are joined, when nothing can be running the hook; the later
  // puts then pass straight through.
  device_->onPut = nullptr;
  EXPECT_EQ(0, closesInPut.load()) << "the device closed under the frame being put";
  EXPECT_GE(closes(), 1);
  // Refused with S_FALSE, not with an error, and the device's count stays at 1.
  EXPECT_HR(S_FALSE, As<IVxReceiver>()->ReceiverPutFrame(nullptr, Frame()));
  EXPECT_EQ(1, device_->frames.load());
  // The next start takes frames again.
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  EXPECT_HR(S_OK, As<IVxReceiver>()->ReceiverPutFrame(nullptr, Frame()));
  EXPECT_EQ(2, device_->frames.load());
  CloseHandle(inPut);
  CloseHandle(release);
}

TEST_F(RenderObject, ChannelChecksOfUnknownChannelsAndSenders) {
  Make();
  CComQIPtr<IVxReceiver_I> in(object_);
  CComPtr<IUnknown> frame = Frame();
  // The missing channel name decides the result before the sender does: the same object and frame
  // fail with E_NOINTERFACE once a name is given.
  EXPECT_HR(E_INVALIDARG, in->MediaReceive(nullptr, object_, frame));
  // The renderer is no sender.
  EXPECT_HR(E_NOINTERFACE, in->MediaReceive(CComBSTR(u"x"), object_, frame));
  EXPECT_HR(E_NOINTERFACE, As<IVxReceiver>()->ReceiverChannelAdd(object_, nullptr, nullptr));
  // An empty name and an unknown name fail with different codes, and both are pinned here.
  EXPECT_HR(E_NOTIMPL, As<IVxReceiver>()->ReceiverChannelRemove(CComBSTR(u"")));
  EXPECT_HR(kHrNotFound, As<IVxReceiver>()->ReceiverChannelRemove(CComBSTR(u"auto-ch")));
}

TEST(DeviceTypeFromName, TypeTextsAndOptionNames) {
  struct Case {
    LPCWSTR text;
    eQvDeviceType type;
    LPCWSTR option;
  };
  // Type texts match in any letter case. The numbered extra audio types run from 2 to 16, so
  // "ext_audio.1" and "ext_audio.17" come back whole as option names. A type prefix before "::" is
  // dropped from the option: "renderer::keying" gives "keying", with the type eQvDT_All.
  const Case cases[] = {
      {u"VIDEO", eQvDT_Video, nullptr},       {u"Renderer", eQvDT_Video, nullptr},
      {u"mask", eQvDT_Video, nullptr},        {u"audio", eQvDT_Audio, nullptr},
      {u"ext_audio", eQvDT_ExtAudio, nullptr}, {u"ext_audio.2", eQvDT_ExtAudio_2, nullptr},
      {u"ext_audio.16", eQvDT_ExtAudio_16, nullptr}, {u"tslink", eQvDT_TsLink, nullptr},
      {u"ext_audio.17", eQvDT_All, u"ext_audio.17"}, {u"ext_audio.1", eQvDT_All, u"ext_audio.1"},
      {u"renderer::keying", eQvDT_All, u"keying"},   {u"Video::line-out", eQvDT_All, u"line-out"},
      {u"keying", eQvDT_All, u"keying"},             {nullptr, eQvDT_All, u""},
  };
  for (const Case& c : cases) {
    CComBSTR option;
    bool mask = false;
    // addressof gives the address of the CComBSTR itself; its overloaded & would give that of the
    // BSTR inside.
    EXPECT_EQ(c.type, DeviceTypeFromName(c.text, std::addressof(option), &mask));
    // A null `option` in a case means its text is not checked, while u"" requires an empty string
    // that is really set, as for the null text.
    if (c.option) {
      EXPECT_EQ(c.option, Str(option));
    }
    // The null test comes first because a string cannot be built from a null pointer. "VIDEO" and
    // "mask" give the same type, so this flag is all that tells them apart.
    EXPECT_EQ(c.text && std::u16string(c.text) == u"mask", mask);
  }
}

TEST_F(RenderObject, DeviceInterfaceOnTheFrameLevelRenderer) {
  Make();
  CComQIPtr<IVxDevice> dev(object_);
  LONG count = 0;
  // With 1 as its first argument the call lists the device types; with 0, further down, it lists
  // the devices of the type named.
  ASSERT_HR(S_OK, dev->DeviceGetCount(1, nullptr, &count));
  // At least five: the names and order of the first five are fixed below, and further types may
  // follow them.
  ASSERT_GE(count, 5);
  const LPCWSTR types[] = {u"video", u"mask", u"audio", u"ext-audio", u"tslink"};
  for (LONG i = 0; i < 5; ++i) {
    CComBSTR name;
    EXPECT_HR(S_OK, dev->DeviceGetByIndex(1, nullptr, i, &name, nullptr));
    EXPECT_EQ(types[i], Str(name));
  }
  CComBSTR none;
  // `count` is the first index past the end.
  EXPECT_HR(kHrInvalidIndex, dev->DeviceGetByIndex(1, nullptr, count, &none, nullptr));

  ASSERT_HR(S_OK, dev->DeviceGetCount(0, CComBSTR(u"renderer"), &count));
  // The two outputs given to FakeDevice::Make in SetUp. Their names end in the output's index, so
  // index 1 is "Dek1".
  EXPECT_EQ(2, count);
  CComBSTR name, description;
  EXPECT_HR(S_OK, dev->DeviceGetByIndex(0, CComBSTR(u"renderer"), 1, &name, &description));
  EXPECT_EQ(u"Dek1", Str(name));
  EXPECT_EQ(u"isBusy=false", Str(description));
  // "DEK1" finds "Dek1" in spite of the letter case, and the device's log shows it resolved to
  // index 1 with the parameter passed along.
  EXPECT_HR(S_OK, dev->DeviceSet(CComBSTR(u"renderer"), CComBSTR(u"DEK1"), CComBSTR(u"p")));
  const auto calls = device_->Calls();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), u"DeviceSet(1,p)"));
  EXPECT_HR(static_cast<HRESULT>(0x80070490), dev->DeviceSet(CComBSTR(u"renderer"), CComBSTR(u"nope"), nullptr));
  // An option name with no options is set as a property of that name.
  EXPECT_HR(S_OK, dev->DeviceSet(CComBSTR(u"renderer::line-out"), CComBSTR(u"SDI 2"), nullptr));
  EXPECT_EQ(u"SDI 2", device_->Prop(u"line-out"));
}

TEST_F(RenderObject, PropertiesGoToTheDeviceAndOverlayKeysAlsoStayHere) {
  Make();
  CComQIPtr<IVxProps> props(object_);
  // Both interfaces lead to one address, so a client setting properties through either reaches the
  // same implementation.
  EXPECT_EQ(static_cast<void*>(As<IQvProps>().p), static_cast<void*>(props.p));
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"device::keying"), CComBSTR(u"internal")));
  // The "device::" prefix is taken off on the way: the device sees plain "keying", the same key
  // that the unprefixed call below sets.
  EXPECT_EQ(u"internal", device_->Prop(u"keying"));
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"keying"), CComBSTR(u"external")));
  EXPECT_EQ(u"external", device_->Prop(u"keying"));
  CComBSTR value;
  // An unknown key gives S_FALSE, which SUCCEEDED() accepts, so callers have to compare with S_OK
  // to know that a value came back.
  EXPECT_HR(S_FALSE, props->PropsGet(CComBSTR(u"no.such.key"), &value));

  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"overlay_rms"), CComBSTR(u"true")));
  EXPECT_EQ(u"true", device_->Prop(u"overlay_rms"));
  CComBSTR own;
  BYTE found = 0;
  // Reads the object's tree directly, since a PropsGet could be answered by the device.
  XMLParse::PropsGetStr(impl_->m_pXMLProps, u"overlay_rms", own, nullptr, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(u"true", Str(own));
  // Reset because the variable is reused: the 1 left from the overlay key must not count for
  // "keying", which went to the device alone.
  found = 0;
  XMLParse::PropsGetStr(impl_->m_pXMLProps, u"keying", own, nullptr, &found);
  EXPECT_FALSE(found);
}

TEST_F(RenderObject, OutputFormatQueriesAreTheFrameLevelRenderersAndItsSetIsRefused) {
  Make();
  CComQIPtr<IVxFormat> format(object_);
  LONG count = 0;
  ASSERT_HR(S_OK, format->FormatVideoGetCount(eVxFT_Output, &count));
  EXPECT_EQ(7, count);  // the fake device's own list
  VX_VID_PROPS video{};
  video.eVideoFormat = eVxVF_HD1080_50i;
  // Refused even for a format that is valid in itself, the one Frame() uses.
  EXPECT_HR(E_INVALIDARG, format->FormatVideoSet(eVxFT_Output, &video));
}

TEST_F(RenderObject, InterfacesConnectionPointsCommandsDeckAndPreview) {
  Make();
  CComQIPtr<IConnectionPointContainer> container(object_);
  ASSERT_TRUE(container);
  CComPtr<IEnumConnectionPoints> points;
  ASSERT_HR(S_OK, container->EnumConnectionPoints(&points));
  // One enumerator is stepped a point at a time, so the order of the connection points is checked
  // as well as their presence.
  const IID order[] = {IID_IVxEvents, IID_IVxEventsEvent, IID_IVxEventsFrame};
  for (const IID& iid : order) {
    CComPtr<IConnectionPoint> point;
    ULONG got = 0;
    ASSERT_HR(S_OK, points->Next(1, &point.p, &got));
    IID seen{};
    point->GetConnectionInterface(&seen);
    EXPECT_TRUE(IsEqualIID(iid, seen));
  }
  eVxBMDDeckControlError error{};
  // With a frame-level renderer present, deck and preview calls fail with E_NOINTERFACE; without
  // one they fail with kHrEmpty, as the last test shows.
  EXPECT_HR(E_NOINTERFACE, As<IVxDeckControl>()->DeckPlay(&error));
  EXPECT_HR(E_NOINTERFACE, As<IVxPreview>()->PreviewEnable(nullptr, 1, 1));

  // Started first so that "stop" has a running state to leave; the refused "pause" before it must
  // not get in its way.
  ASSERT_HR(S_OK, object_->ObjectStart(nullptr));
  EXPECT_HR(E_NOINTERFACE, object_->ObjectCommandExecute(CComBSTR(u"pause"), nullptr, nullptr, nullptr));
  EXPECT_HR(S_OK, object_->ObjectCommandExecute(CComBSTR(u"stop"), nullptr, nullptr, nullptr));
  eVxState state = eVxS_Running;
  object_->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Closed, state);
}

TEST_F(RenderObject, WithoutTheFrameLevelRendererNothingIsPlayedOut) {
  const std::u16string no = u"false";
  // Written before Make(), so the value is in place when the object is constructed. The size is in
  // bytes and includes the terminating null: (5 + 1) * 2 = 12 for "false".
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kKey, u"quorvel", REG_SZ, no.c_str(),
                                           static_cast<DWORD>((no.size() + 1) * 2)));
  Make();
  ASSERT_FALSE(impl_->RendererGet());
  EXPECT_HR(kHrEmpty, object_->ObjectStart(nullptr));
  eVxBMDDeckControlError error{};
  EXPECT_HR(kHrEmpty, As<IVxDeckControl>()->DeckPlay(&error));
  EXPECT_HR(kHrEmpty, As<IVxPreview>()->PreviewEnable(nullptr, 1, 1));
  EXPECT_HR(kHrEmpty, As<IVxPreview>()->PreviewWindowSetVB6(nullptr, 0));

  CComQIPtr<IVxDevice> dev(object_);
  CComBSTR name;
  EXPECT_HR(kHrWrongState, dev->DeviceGet(CComBSTR(u"renderer"), &name, nullptr, nullptr));
  // Without the renderer the error depends on the device type: the same card name gives one code
  // for "renderer" and another for "audio".
  EXPECT_HR(kHrNotFound, dev->DeviceSet(CComBSTR(u"renderer"), CComBSTR(u"card"), nullptr));
  EXPECT_HR(static_cast<HRESULT>(0x80070003), dev->DeviceSet(CComBSTR(u"audio"), CComBSTR(u"card"), nullptr));
  LONG count = -1;
  ASSERT_HR(S_OK, dev->DeviceGetCount(0, CComBSTR(u"renderer"), &count));
  EXPECT_EQ(0, count);
  // `count` is 0 here, so this asks for the first entry of an empty list.
  EXPECT_HR(E_INVALIDARG, dev->DeviceGetByIndex(0, CComBSTR(u"renderer"), count, &name, nullptr));
  // The prefix is no route here: the key is a path of the object's own tree.
  CComQIPtr<IVxProps> props(object_);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"device::keying"), CComBSTR(u"on")));
  CComBSTR own;
  XMLParse::PropsGetStr(impl_->m_pXMLProps, u"device::keying", own);
  EXPECT_EQ(u"on", Str(own));
}

}  // namespace
}  // namespace renderer_test
